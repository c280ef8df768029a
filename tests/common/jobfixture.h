// SPDX-License-Identifier: MIT
#pragma once

#include "fakeserver.h"

#include <Errand/errand.h>
#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/job.h>
#include <Ostrel/session.h>

#include <QList>
#include <QSignalSpy>
#include <QTest>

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

    // open() after FakeServer::enableUtf8() (tag 1), with the session switched to UTF-8 mode by an
    // EnableJob that runs first: the job under test sends its first command under tag 2.
    Ostrel::Session *openUtf8(const QList<QByteArray> &steps,
                              const QList<QByteArray> &greeting = FakeServer::greeting())
    {
        Ostrel::Session *session = open(FakeServer::enableUtf8() + steps, greeting);
        auto *enable = new Ostrel::EnableJob(session);
        enable->setCapabilities({QStringLiteral("UTF8=ACCEPT")});
        enable->start();
        return session;
    }

    Ostrel::Session *session() const { return m_session.get(); }

    // Ends the client side only, for scenarios that expect the client to close.
    void closeSession() { m_session.reset(); }

    // Starts `job`, which must refuse its input, and then a CapabilitiesJob. The refusal is error 100
    // with `errorText`, and nothing is sent for it: the server's scenario ends with the CAPABILITY
    // command under the next tag, its reply and "E", which fails on any other byte.
    void checkRefusedSendsNothing(Ostrel::Job *job, const QString &errorText, int waitMs = 20000)
    {
        job->setAutoDelete(false);
        QSignalSpy refused(job, &Errand::result);
        job->start();
        auto *next = new Ostrel::CapabilitiesJob(job->session());
        next->setAutoDelete(false);
        QSignalSpy nextResult(next, &Errand::result);
        next->start();
        QVERIFY(nextResult.wait(waitMs));
        QCOMPARE(nextResult.size(), 1);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(job->error(), 100);
        QCOMPARE(job->errorText(), errorText);
        QCOMPARE(next->error(), 0);
        closeSession();
        verifyScenarioDone(*m_server);
    }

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
