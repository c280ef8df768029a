// SPDX-License-Identifier: MIT
// The message reader: server bytes become Response records in the session's worker thread, through
// the SessionThread the session itself uses, connected over loopback to a server that sends the
// input and closes. The input is everything the server sends.
#include "fuzzsupport.h"

#include "session/response_p.h"
#include "session/sessionthread_p.h"

#include <cstddef>
#include <cstdint>

using namespace OstrelFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    application();
    static OneShotServer server;
    server.setInput(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    QEventLoop loop;
    bool connected = false;
    bool disconnected = false;
    bool unreachable = false;
    qsizetype responses = 0;
    {
        Ostrel::SessionThread thread(QStringLiteral("127.0.0.1"), server.port());
        QObject::connect(&thread, &Ostrel::SessionThread::responsesAvailable, &loop, [&] {
            QList<Ostrel::ResponseBatch> taken = thread.takeResponses();
            for (const Ostrel::ResponseBatch &batch : std::as_const(taken)) {
                for (const Ostrel::Response &response : batch.parsed()) {
                    ++responses;
                    // The text form is what logs and error texts show: build it too.
                    (void)response.toString();
                }
            }
            thread.responsesDelivered(std::move(taken));
        });
        QObject::connect(&thread, &Ostrel::SessionThread::socketConnected, &loop, [&] { connected = true; });
        QObject::connect(&thread, &Ostrel::SessionThread::socketDisconnected, &loop, [&] {
            disconnected = true;
            loop.quit();
        });
        // Only a connection that was never made ends without a disconnection (loopback out of ports,
        // say): the input is then skipped, it found nothing.
        QObject::connect(&thread, &Ostrel::SessionThread::socketError, &loop, [&] {
            if (!connected) {
                unreachable = true;
                loop.quit();
            }
        });
        thread.start();
        runUntil([&] { return disconnected || unreachable; }, loop, 5000,
                 "the reader did not report the end of the stream");
    }
    (void)responses;
    return 0;
}
