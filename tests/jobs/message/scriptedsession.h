// SPDX-License-Identifier: MIT
#pragma once

#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/job.h>
#include <Ostrel/session.h>

#include <QByteArray>
#include <QList>
#include <QSignalSpy>

#include <memory>

namespace OstrelTest {

// Bound of every wait; client and server answer in milliseconds.
constexpr int ScriptWaitMs = 20000;

// A scripted server that greets with PREAUTH, and a session on it: the first command of a test
// carries the tag A000001.
class ScriptedSession
{
public:
    Ostrel::Session *open(const QList<QByteArray> &steps)
    {
        server = std::make_unique<FakeServer>();
        server->setScenario(FakeServer::preauth() << steps);
        server->startAndWait();
        session = std::make_unique<Ostrel::Session>(QStringLiteral("127.0.0.1"), server->port());
        return session.get();
    }

    // The steps that put the session in UTF-8 mode, under tag(`tagNumber`).
    static QList<QByteArray> enableUtf8(int tagNumber = 1)
    {
        return {"C: " + FakeServer::tag(tagNumber) + " ENABLE UTF8=ACCEPT", "S: * ENABLED UTF8=ACCEPT",
                "S: " + FakeServer::tag(tagNumber) + " OK ENABLE completed"};
    }

    // Runs a job with the given command lines and checks its success (for ENABLE, SELECT, NOOP).
    bool runLines(const QList<QByteArray> &lines)
    {
        auto *job = new TestJob(session.get(), lines);
        return run(job) && job->error() == 0;
    }

    // Closes the client side, so that a final "E" step passes.
    void close() { session.reset(); }

    // Starts `job` and waits for its one result; the job stays alive for the checks. A job that
    // refuses its input on a running session ends inside start().
    static bool run(Ostrel::Job *job)
    {
        job->setAutoDelete(false);
        QSignalSpy results(job, &Errand::result);
        job->start();
        return (!results.isEmpty() || results.wait(ScriptWaitMs)) && results.size() == 1;
    }

    std::unique_ptr<FakeServer> server;
    std::unique_ptr<Ostrel::Session> session;
};

} // namespace OstrelTest
