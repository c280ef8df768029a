// SPDX-License-Identifier: MIT
// Runs one job on a real session connected over loopback to a server that sends the fuzz input and
// closes: the job sees exactly what a hostile server could make it see, through the session's own
// reader thread, and must end with its result.
#pragma once

#include "fuzzsupport.h"

#include <Ostrel/job.h>
#include <Ostrel/session.h>

#include <functional>
#include <memory>

namespace OstrelFuzz {

// Plays `serverBytes` (greeting included) to a new session running the job that `makeJob` creates
// and configures, and returns once the job has ended and the session has seen the connection go.
// `inspect`, when given, runs on the job at its result, as an application reads the job's results.
inline void runJob(const QByteArray &serverBytes,
                   const std::function<Ostrel::Job *(Ostrel::Session *)> &makeJob,
                   const std::function<void(Ostrel::Job *)> &inspect = {})
{
    application();
    static OneShotServer server;
    server.setInput(serverBytes);

    QEventLoop loop;
    bool finished = false;
    bool disconnected = false;
    {
        auto session = std::make_unique<Ostrel::Session>(QStringLiteral("127.0.0.1"), server.port());
        QObject::connect(session.get(), &Ostrel::Session::connectionLost, &loop, [&] {
            disconnected = true;
            loop.quit();
        });
        QObject::connect(session.get(), &Ostrel::Session::connectionFailed, &loop, [&] {
            disconnected = true;
            loop.quit();
        });
        Ostrel::Job *job = makeJob(session.get());
        QObject::connect(job, &Errand::result, &loop, [&](Errand *) {
            if (finished) {
                fail("a job reported its result twice");
            }
            finished = true;
            if (inspect) {
                inspect(job);
            }
            (void)job->errorString();
            loop.quit();
        });
        job->start();
        runUntil(
            [&] { return finished && disconnected; }, loop, 5000,
            "the job did not end, or the session did not see the connection go, after the server closed");
    }
}

} // namespace OstrelFuzz
