// SPDX-License-Identifier: MIT
// The namespace list parsing of NamespaceJob. The first input byte chooses the mode (bit 0: the
// server announces UTF8=ACCEPT first); the rest is what follows "* NAMESPACE " on the reply line,
// normally three lists of entries or NIL. The job runs on a real session over loopback, so the
// lists reach it through the message reader exactly as a server's would.
#include "sessionharness.h"

#include <Ostrel/namespacejob.h>

#include <cstddef>
#include <cstdint>

using namespace OstrelFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    QByteArray reply = "* PREAUTH ready\r\n";
    if (data[0] & 0x01) {
        reply += "* ENABLED UTF8=ACCEPT\r\n";
    }
    reply += "* NAMESPACE " + QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)) +
             "\r\nA000001 OK done\r\n";

    runJob(
        reply,
        [](Ostrel::Session *session) -> Ostrel::Job * {
            auto *job = new Ostrel::NamespaceJob(session);
            job->setAutoDelete(false); // deleted with the session
            return job;
        },
        [](Ostrel::Job *job) {
            auto *namespaces = static_cast<Ostrel::NamespaceJob *>(job);
            for (const auto &list : {namespaces->personalNamespaces(), namespaces->userNamespaces(),
                                     namespaces->sharedNamespaces()}) {
                for (const Ostrel::MailBoxDescriptor &descriptor : list) {
                    (void)descriptor.name.size();
                }
            }
            (void)namespaces->containsEmptyNamespace();
        });
    return 0;
}
