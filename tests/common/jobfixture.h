// SPDX-License-Identifier: MIT
#pragma once

#include "fakeserver.h"

#include <Errand/errand.h>
#include <Ostrel/job.h>
#include <Ostrel/session.h>

#include <QList>
#include <QSignalSpy>

#include <memory>

namespace OstrelTest {

// A session on a fresh scripted server that greets (with `greeting`, by default an OK) and then
// plays the given steps. Both live until reset() (call it from the test's cleanup()), so a job and
// its server can be checked afterwards.
class JobFixture
{
public:
    Ostrel::Session *open(const QList<QByteArray> &steps,
                          const QList<QByteArray> &greeting = FakeServer::greeting())
    {
        m_server = std::make_unique<FakeServer>();
        m_server->setScenario(greeting + steps);
        m_server->startAndWait();
        m_session = std::make_unique<Ostrel::Session>(QStringLiteral("127.0.0.1"), m_server->port());
        return m_session.get();
    }

    // Ends the client side only, for scenarios that expect the client to close.
    void closeSession() { m_session.reset(); }

    void reset()
    {
        m_session.reset();
        m_server.reset();
    }

    FakeServer &server() { return *m_server; }

private:
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<Ostrel::Session> m_session;
};

// Starts `job` and waits for its one result; the job stays alive for the checks.
inline bool runToResult(Ostrel::Job *job, int waitMs)
{
    job->setAutoDelete(false);
    QSignalSpy results(job, &Errand::result);
    job->start();
    return results.wait(waitMs) && results.size() == 1;
}

} // namespace OstrelTest
