// SPDX-License-Identifier: MIT
#include "tests/jobs/message/scriptedsession.h"

#include <Lingo/lingo.h>
#include <Ostrel/idlejob.h>

#include <QTest>

using namespace Ostrel;
using namespace OstrelTest;

// One mailBoxStats(): message count and recent count.
using Stats = QPair<int, int>;

namespace {

// Turns the recorded mailBoxStats() signals into pairs. One signal from another job or for another
// mailbox makes the whole result the single pair (-99, -99), which no expected list here holds, so
// a wrong sender or mailbox name fails the caller's comparison.
QList<Stats> statsOf(const QSignalSpy &spy, IdleJob *job, const QString &mailBox)
{
    QList<Stats> stats;
    for (const QList<QVariant> &arguments : spy) {
        if (arguments.at(0).value<IdleJob *>() != job || arguments.at(1).toString() != mailBox) {
            return {{-99, -99}};
        }
        stats << Stats(arguments.at(2).toInt(), arguments.at(3).toInt());
    }
    return stats;
}

// Reads the second signal argument as a 64-bit number, since pairing_data() expects 3000000000,
// which a 32-bit int cannot hold.
QList<qint64> numbersOf(const QSignalSpy &spy)
{
    QList<qint64> numbers;
    for (const QList<QVariant> &arguments : spy) {
        numbers << arguments.at(1).toLongLong();
    }
    return numbers;
}

} // namespace

// The idle job against the scripted server: pairing of the counts, flag changes, the watchdog
// switched off and put back, stop() before IDLE went out, and the endings.
class IdleJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls initTestCase() once before the other slots; pairing_data() fills the table
    // whose rows pairing() runs through.
    void initTestCase();
    void typicalExchange();
    void pairing_data();
    void pairing();
    void loneCountAfterTimer();
    void watchdogOffWhileIdling();
    void stopBeforeStart();
    void rejected();
    void connectionLostWhileIdling();
    void lastMailBoxFollowsSession();
};

void IdleJobTest::initTestCase()
{
    // The tests compare whole error texts, so they need a fixed language whatever the machine is
    // set to.
    Lingo::setLanguages({QStringLiteral("en")});
}

void IdleJobTest::typicalExchange()
{
    ScriptedSession scripted;
    // The SELECT uses tag A000001, so the IDLE goes out as A000002. The 23 and the 1 travel in one
    // piece and form a pair, while the 24 gets no RECENT after it.
    scripted.open(FakeServer::select("INBOX", 1)
                  << "C: A000002 IDLE"
                  << "S: + idling" << FakeServer::raw("* 23 EXISTS\r\n* 1 RECENT\r\n") << "S: * 24 EXISTS"
                  << "S: * 7 FETCH (FLAGS (\\Seen) UID 99)"
                  << "C: DONE"
                  << "S: A000002 OK IDLE terminated");
    QVERIFY(scripted.runLines({"SELECT \"INBOX\""}));
    auto *job = new IdleJob(scripted.session.get());
    // The job is still read after its result, so it must not delete itself then.
    job->setAutoDelete(false);
    QSignalSpy stats(job, &IdleJob::mailBoxStats);
    QSignalSpy flags(job, &IdleJob::mailBoxMessageFlagsChanged);
    QSignalSpy result(job, &Errand::result);
    // Before any reply both counts are -1, which stands for "not known" and differs from a
    // reported 0.
    QCOMPARE(job->lastMessageCount(), -1);
    QCOMPARE(job->lastRecentCount(), -1);
    job->start();

    // (24, -1) comes from the timer, 200 ms after the last line.
    QTRY_COMPARE_WITH_TIMEOUT(stats.size(), 2, ScriptWaitMs);
    QCOMPARE(statsOf(stats, job, QStringLiteral("INBOX")), (QList<Stats>{{23, 1}, {24, -1}}));
    // The flag signal carries 7, the number in front of FETCH, not the UID 99 inside it.
    QCOMPARE(numbersOf(flags), QList<qint64>{7});
    QCOMPARE(job->lastMessageCount(), 24);
    // The earlier recent count of 1 is not carried over: the last counts are those of the last
    // signal, here (24, -1).
    QCOMPARE(job->lastRecentCount(), -1);
    QVERIFY(result.isEmpty());

    // Makes the job send DONE, which the script waits for before it gives the tagged OK.
    job->stop();
    QVERIFY(result.wait(ScriptWaitMs));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    // The timer had already delivered the 24, so the tagged reply finds nothing pending and adds
    // no third signal.
    QCOMPARE(stats.size(), 2);
}

// Each row holds raw server lines, the expected pairs and the expected sequence numbers. A pair
// goes out once both counts are there, when a second count of the same kind arrives, or at the
// tagged reply; a count that did not come is -1.
void IdleJobTest::pairing_data()
{
    QTest::addColumn<QByteArray>("lines"); // sent in one piece, before the tagged reply
    QTest::addColumn<QList<Stats>>("stats");
    QTest::addColumn<QList<qint64>>("changed");

    QTest::newRow("exists-then-recent")
        << QByteArray("* 23 EXISTS\r\n* 1 RECENT\r\n") << QList<Stats>{{23, 1}} << QList<qint64>{};
    QTest::newRow("recent-then-exists")
        << QByteArray("* 2 RECENT\r\n* 10 EXISTS\r\n") << QList<Stats>{{10, 2}} << QList<qint64>{};
    // The second EXISTS pushes the first out; the tagged reply flushes the second.
    QTest::newRow("exists-twice") << QByteArray("* 5 EXISTS\r\n* 6 EXISTS\r\n")
                                  << QList<Stats>{{5, -1}, {6, -1}} << QList<qint64>{};
    // The mirror case: the second RECENT pushes out (-1, 1), and the tagged reply flushes (-1, 2).
    QTest::newRow("recent-twice") << QByteArray("* 1 RECENT\r\n* 2 RECENT\r\n")
                                  << QList<Stats>{{-1, 1}, {-1, 2}} << QList<qint64>{};
    // A count still waiting for its partner when the job ends is delivered, not lost.
    QTest::newRow("pending-count-before-result")
        << QByteArray("* 9 EXISTS\r\n") << QList<Stats>{{9, -1}} << QList<qint64>{};
    // Lines of other kinds neither flush the pending 5 nor change it: the EXPUNGE does not turn it
    // into 4.
    QTest::newRow("other-lines-between")
        << QByteArray("* 5 EXISTS\r\n* OK Still here\r\n* 3 EXPUNGE\r\n* 1 RECENT\r\n")
        << QList<Stats>{{5, 1}} << QList<qint64>{};
    // Text that is no number reads as 0, not as -1, so both counts are there and make a pair.
    QTest::newRow("counts-not-numbers-zero")
        << QByteArray("* x EXISTS\r\n* y RECENT\r\n") << QList<Stats>{{0, 0}} << QList<qint64>{};
    // Three FETCH lines give three numbers: 7 despite the UID, 3000000000 beyond the 32-bit range,
    // and 0 for the unreadable z.
    QTest::newRow("fetch-gives-sequence-number")
        << QByteArray("* 7 FETCH (UID 99 FLAGS (\\Seen))\r\n* 3000000000 FETCH (FLAGS ())\r\n* z FETCH "
                      "(FLAGS ())\r\n")
        << QList<Stats>{} << QList<qint64>{7, 3000000000, 0};
    QTest::newRow("expunge-emits-nothing")
        << QByteArray("* 3 EXPUNGE\r\n") << QList<Stats>{} << QList<qint64>{};
    // The FETCH gets its own signal and leaves the pending 4 alone, which then pairs with a recent
    // count of 0.
    QTest::newRow("fetch-between-counts")
        << QByteArray("* 4 EXISTS\r\n* 4 FETCH (FLAGS ())\r\n* 0 RECENT\r\n") << QList<Stats>{{4, 0}}
        << QList<qint64>{4};
}

// The server ends the IDLE itself here, so that the pending count meets the tagged reply.
void IdleJobTest::pairing()
{
    QFETCH(QByteArray, lines);
    QFETCH(QList<Stats>, stats);
    QFETCH(QList<qint64>, changed);

    ScriptedSession scripted;
    // Nothing is selected, so the IDLE has the first tag and the signals carry an empty mailbox
    // name. The tagged OK travels with the lines, so it, and not the 200 ms timer, flushes what is
    // pending.
    scripted.open(
        {"C: A000001 IDLE", FakeServer::raw("+ idling\r\n" + lines + "A000001 OK IDLE terminated\r\n")});
    auto *job = new IdleJob(scripted.session.get());
    QSignalSpy statsSpy(job, &IdleJob::mailBoxStats);
    QSignalSpy changedSpy(job, &IdleJob::mailBoxMessageFlagsChanged);
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    QCOMPARE(statsOf(statsSpy, job, QString()), stats);
    QCOMPARE(numbersOf(changedSpy), changed);
    // The last counts equal the last pair sent, or stay at -1 when there was none: "recent-twice"
    // leaves -1 and 2.
    QCOMPARE(job->lastMessageCount(), stats.isEmpty() ? -1 : stats.last().first);
    QCOMPARE(job->lastRecentCount(), stats.isEmpty() ? -1 : stats.last().second);
    // This test sets no timeout itself; the session must show 30 again once idling is over.
    QCOMPARE(scripted.session->timeout(), 30);
}

// The server holds its tagged reply back until DONE, so before stop() only the timer can deliver
// the lone recent count.
void IdleJobTest::loneCountAfterTimer()
{
    ScriptedSession scripted;
    scripted.open(
        {"C: A000001 IDLE", "S: + idling", "S: * 2 RECENT", "C: DONE", "S: A000001 OK IDLE terminated"});
    auto *job = new IdleJob(scripted.session.get());
    job->setAutoDelete(false);
    QSignalSpy stats(job, &IdleJob::mailBoxStats);
    QSignalSpy result(job, &Errand::result);
    job->start();
    QVERIFY(stats.wait(ScriptWaitMs));
    QCOMPARE(statsOf(stats, job, QString()), (QList<Stats>{{-1, 2}}));
    job->stop();
    QVERIFY(result.wait(ScriptWaitMs));
    verifyScenarioDone(*scripted.server);
    // The timer's delivery cleared the pending count, so the end of the job does not send it
    // again.
    QCOMPARE(stats.size(), 1);
}

// A server silent for longer than the watchdog's interval keeps the idling connection; stop()
// puts the interval back at once, and after the result it is in force again.
void IdleJobTest::watchdogOffWhileIdling()
{
    ScriptedSession scripted;
    scripted.open({"C: A000001 IDLE", "S: + idling", "W: 1500", "S: * 4 EXISTS", "C: DONE",
                   "S: A000001 OK IDLE terminated", "C: A000002 NOOP"});
    SessionPrivate *sessionPrivate = TestJob::sessionPrivate(scripted.session.get());
    // The silence of 1500 in the script lasts five such intervals, so a watchdog left running
    // would cut the connection before the EXISTS.
    sessionPrivate->setSocketTimeout(300);
    QSignalSpy lost(scripted.session.get(), &Session::connectionLost);

    auto *job = new IdleJob(scripted.session.get());
    job->setAutoDelete(false);
    QSignalSpy stats(job, &IdleJob::mailBoxStats);
    QSignalSpy result(job, &Errand::result);
    job->start();
    QVERIFY(stats.wait(ScriptWaitMs));
    QCOMPARE(statsOf(stats, job, QString()), (QList<Stats>{{4, -1}}));
    QVERIFY(lost.isEmpty());
    // A timeout of -1 means that the watchdog is off.
    QCOMPARE(sessionPrivate->socketTimeout(), -1);

    job->stop();
    // Read before the event loop runs again, so it is stop() itself that restores the interval,
    // not the server's reply.
    QCOMPARE(sessionPrivate->socketTimeout(), 300);
    QVERIFY(result.wait(ScriptWaitMs));
    QCOMPARE(job->error(), 0);
    QCOMPARE(sessionPrivate->socketTimeout(), 300);

    // The server reads the NOOP and answers nothing: the watchdog ends the job.
    auto *noop = new TestJob(scripted.session.get(), {"NOOP"});
    QVERIFY(ScriptedSession::run(noop));
    QCOMPARE(noop->errorText(), QStringLiteral("Connection to server lost."));
    // The NOOP's loss is the only one; the silence while idling caused none.
    QCOMPARE(lost.size(), 1);
    verifyScenarioDone(*scripted.server);
}

// stop() before IDLE went out sends nothing and leaves the watchdog alone; the job then ends at
// its start without idling.
void IdleJobTest::stopBeforeStart()
{
    ScriptedSession scripted;
    // Both tags belong to NOOPs: an IDLE or DONE from the stopped jobs would not fit this script.
    scripted.open({"C: A000001 NOOP", "S: A000001 OK NOOP completed", "C: A000002 NOOP",
                   "S: A000002 OK NOOP completed", "E"});
    SessionPrivate *sessionPrivate = TestJob::sessionPrivate(scripted.session.get());
    sessionPrivate->setSocketTimeout(5000);

    // Never started.
    auto *unstarted = new IdleJob(scripted.session.get());
    unstarted->stop();
    QCOMPARE(sessionPrivate->socketTimeout(), 5000);
    // A job that was never started gets no result to delete itself on, so the test deletes it.
    delete unstarted;

    // Queued behind a running job.
    auto *first = new TestJob(scripted.session.get(), {"NOOP"});
    QSignalSpy firstDone(first, &Errand::result);
    first->start();
    auto *job = new IdleJob(scripted.session.get());
    job->setAutoDelete(false);
    QSignalSpy result(job, &Errand::result);
    job->start();
    // No event loop runs between the two calls, so the first job is still busy and the idle job
    // still queued.
    job->stop();
    QCOMPARE(sessionPrivate->socketTimeout(), 5000);
    QVERIFY(result.wait(ScriptWaitMs));
    QCOMPARE(firstDone.size(), 1);
    QCOMPARE(job->error(), 0);
    QCOMPARE(sessionPrivate->socketTimeout(), 5000);

    // This NOOP gets A000002, which shows that the stopped job used up no tag.
    QVERIFY(scripted.runLines({"NOOP"}));
    scripted.close();
    verifyScenarioDone(*scripted.server);
}

void IdleJobTest::rejected()
{
    ScriptedSession scripted;
    // The server refuses without a "+" line, so the job ends before it ever idles.
    scripted.open({"C: A000001 IDLE", "S: A000001 BAD Unknown command"});
    SessionPrivate *sessionPrivate = TestJob::sessionPrivate(scripted.session.get());
    sessionPrivate->setSocketTimeout(7000);
    auto *job = new IdleJob(scripted.session.get());
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 100);
    // The text ends with a space after the last word of the reply, and the comparison is exact.
    QCOMPARE(job->errorText(), QStringLiteral("Idle failed, server replied: A000001 BAD Unknown command "));
    QCOMPARE(sessionPrivate->socketTimeout(), 7000);
}

void IdleJobTest::connectionLostWhileIdling()
{
    ScriptedSession scripted;
    scripted.open({"C: A000001 IDLE", "S: + idling", "S: * 1 EXISTS", "X"});
    SessionPrivate *sessionPrivate = TestJob::sessionPrivate(scripted.session.get());
    sessionPrivate->setSocketTimeout(8000);
    auto *job = new IdleJob(scripted.session.get());
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), QStringLiteral("Connection to server lost."));
    // The interval is also put back when the connection drops and stop() was never called.
    QCOMPARE(sessionPrivate->socketTimeout(), 8000);
}

void IdleJobTest::lastMailBoxFollowsSession()
{
    ScriptedSession scripted;
    // The two counts come as separate lines but still make the one pair (3, 0), as the second
    // arrives before the timer fires.
    scripted.open(FakeServer::select("INBOX", 1)
                  << "C: A000002 IDLE"
                  << "S: + idling"
                  << "S: * 3 EXISTS"
                  << "S: * 0 RECENT"
                  << "C: DONE"
                  << "S: A000002 OK IDLE terminated" << FakeServer::select("Archive", 3));
    QVERIFY(scripted.runLines({"SELECT \"INBOX\""}));
    auto *job = new IdleJob(scripted.session.get());
    job->setAutoDelete(false);
    QSignalSpy stats(job, &IdleJob::mailBoxStats);
    QSignalSpy result(job, &Errand::result);
    job->start();
    QVERIFY(stats.wait(ScriptWaitMs));
    QCOMPARE(statsOf(stats, job, QStringLiteral("INBOX")), (QList<Stats>{{3, 0}}));
    QCOMPARE(job->lastMailBox(), QStringLiteral("INBOX"));
    job->stop();
    QVERIFY(result.wait(ScriptWaitMs));
    QVERIFY(scripted.runLines({"SELECT \"Archive\""}));
    verifyScenarioDone(*scripted.server);
    // The name is not frozen when the idling ends: the finished job reports whatever mailbox its
    // session selects later.
    QCOMPARE(job->lastMailBox(), QStringLiteral("Archive"));
}

// Runs the tests with an event loop but without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(IdleJobTest)
#include "tst_idlejob.moc"
