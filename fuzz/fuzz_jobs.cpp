// SPDX-License-Identifier: MIT
// Every job type against arbitrary server replies. The first input byte picks the job from the
// table below (modulo its size); the rest is all the server sends, greeting included, before it
// closes. Tags are predictable: the job's first command is A000001, its second A000002.
//
// To cover a new job type add one line to `jobKinds`: a name and a function that creates the job on
// the session and configures it as a typical caller would. Append at the end, so that the first
// byte of existing corpus files keeps choosing the same job.
#include "sessionharness.h"

#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/idjob.h>
#include <Ostrel/loginjob.h>
#include <Ostrel/logoutjob.h>
#include <Ostrel/namespacejob.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

using namespace Ostrel;
using namespace OstrelFuzz;

namespace {

LoginJob *login(Session *session, LoginJob::EncryptionMode encryption, LoginJob::AuthenticationMode mode)
{
    auto *job = new LoginJob(session);
    job->setUserName(QStringLiteral("alice"));
    job->setPassword(QStringLiteral("alice-password"));
    job->setEncryptionMode(encryption);
    job->setAuthenticationMode(mode);
    return job;
}

struct JobKind
{
    const char *name;
    Job *(*make)(Session *session);
};

const JobKind jobKinds[] = {
    {"capabilities", [](Session *s) -> Job * { return new CapabilitiesJob(s); }},
    {"id",
     [](Session *s) -> Job * {
         auto *job = new IdJob(s);
         job->setField("name", "Ostrel");
         job->setField("version", "0.1");
         return job;
     }},
    {"enable",
     [](Session *s) -> Job * {
         auto *job = new EnableJob(s);
         job->setCapabilities({QStringLiteral("QRESYNC"), QStringLiteral("UTF8=ACCEPT")});
         return job;
     }},
    {"logout", [](Session *s) -> Job * { return new LogoutJob(s); }},
    {"login-cleartext",
     [](Session *s) -> Job * { return login(s, LoginJob::Unencrypted, LoginJob::ClearText); }},
    {"login-plain", [](Session *s) -> Job * { return login(s, LoginJob::Unencrypted, LoginJob::Plain); }},
    {"login-login", [](Session *s) -> Job * { return login(s, LoginJob::Unencrypted, LoginJob::Login); }},
    {"login-cram-md5",
     [](Session *s) -> Job * { return login(s, LoginJob::Unencrypted, LoginJob::CramMD5); }},
    {"login-starttls", [](Session *s) -> Job * { return login(s, LoginJob::STARTTLS, LoginJob::ClearText); }},
    {"namespace", [](Session *s) -> Job * { return new NamespaceJob(s); }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const JobKind &kind = jobKinds[data[0] % std::size(jobKinds)];
    runJob(QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)), kind.make);
    return 0;
}
