// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "logcatcher.h"
#include "testjob.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "session/sessionthread_p.h"

#include <QSemaphore>

#include <functional>
#include <memory>

using Ostrel::Session;
using namespace OstrelTest;

namespace {

// Bound of every wait for the client or the server; both answer in milliseconds.
constexpr int WaitMs = 10000;
const QString Host = QStringLiteral("127.0.0.1");
const QString LostText = QStringLiteral("Connection to server lost.");

QByteArray client(int tagNumber, const QByteArray &line)
{
    return "C: " + FakeServer::tag(tagNumber) + ' ' + line;
}

QByteArray server(int tagNumber, const QByteArray &line)
{
    return "S: " + FakeServer::tag(tagNumber) + ' ' + line;
}

// A loopback port on which nothing listens (it did a moment ago).
quint16 closedPort()
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    return listener.serverPort();
}

TestJob *startJob(Session *session, const QList<QByteArray> &lines)
{
    auto *job = new TestJob(session, lines);
    job->start();
    return job;
}

QList<qsizetype> queueSizes(const QSignalSpy &spy)
{
    QList<qsizetype> sizes;
    for (const QList<QVariant> &arguments : spy) {
        sizes.append(arguments.at(0).value<qsizetype>());
    }
    return sizes;
}

// A TestJob that runs a hook (once) on the first untagged message, before recording it.
class HookedJob : public TestJob
{
public:
    using TestJob::TestJob;
    std::function<void()> onFirstUntagged;

protected:
    void handleResponse(const Ostrel::Response &response) override
    {
        if (onFirstUntagged && !response.content.isEmpty() && response.content.at(0).toString() == "*") {
            std::exchange(onFirstUntagged, nullptr)();
        }
        TestJob::handleResponse(response);
    }
};

// A TestJob that checks the body of every "* n FETCH (UID n BODY[] {...})" against @p expected
// and keeps nothing of it: the worker may then read later literals into the same blocks.
class BodyCheckingJob : public TestJob
{
public:
    BodyCheckingJob(Ostrel::Session *session, const QList<QByteArray> &lines,
                    std::function<QByteArray(int)> expected)
        : TestJob(session, lines)
        , m_expected(std::move(expected))
    {}
    int bodies = 0;
    int wrongBodies = 0;

protected:
    void handleResponse(const Ostrel::Response &response) override
    {
        const QList<QByteArray> items = response.content.value(3).toList();
        if (items.size() == 4) {
            ++bodies;
            if (items.at(3) != m_expected(items.at(1).toInt())) {
                ++wrongBodies;
            }
        }
        handleErrorReplies(response);
    }

private:
    std::function<QByteArray(int)> m_expected;
};

using BodyOf = std::function<QByteArray(int)>;

// "* n FETCH (UID n BODY[] {...}...)" with the body of each n = 1..count.
QByteArray bodyReplies(int count, const BodyOf &body)
{
    QByteArray bytes;
    for (int n = 1; n <= count; ++n) {
        const QByteArray number = QByteArray::number(n);
        const QByteArray content = body(n);
        bytes += "* " + number + " FETCH (UID " + number + " BODY[] {" + QByteArray::number(content.size()) +
                 "}\r\n" + content + ")\r\n";
    }
    return bytes;
}

// Plays @p replySteps to a BodyCheckingJob's command, which must see @p count bodies, each its own.
void checkBodies(const QList<QByteArray> &replySteps, const BodyOf &body, int count)
{
    FakeServer fake;
    fake.addScenario(FakeServer::preauth() << client(1, "X-MANY") << replySteps);
    fake.startAndWait();
    Session session(Host, fake.port());
    auto *job = new BodyCheckingJob(&session, {"X-MANY"}, body);
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(job->error(), 0);
    QCOMPARE(job->bodies, count);
    QCOMPARE(job->wrongBodies, 0);
}

// "* n FETCH (UID n ...)" for n = 1..count, then the tagged OK of tag 1.
QByteArray fetchReply(int count, const QByteArray &item)
{
    QByteArray bytes;
    for (int n = 1; n <= count; ++n) {
        const QByteArray number = QByteArray::number(n);
        bytes += "* " + number + " FETCH (UID " + number + ' ' + item + ")\r\n";
    }
    return bytes + FakeServer::tag(1) + " OK Fetch completed\r\n";
}

} // namespace

class SessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tagsCountFromOneAndWrap();
    void queueRunsJobsOneAtATime_data();
    void queueRunsJobsOneAtATime();
    void states_data();
    void states();
    void utf8Announcement_data();
    void utf8Announcement();
    void byeReachesNoJob();
    void messageWithoutJobIsDropped();
    void commandsOfOneJobKeepTheirOrder();
    void lineBreakInCommandIsNeverSent();
    void watchdog_data();
    void watchdog();
    void repliesBeforeCloseReachTheJob_data();
    void repliesBeforeCloseReachTheJob();
    void connectionLoss_data();
    void connectionLoss();
    void connectionFailure();
    void destruction_data();
    void destruction();
    void badServer_data();
    void badServer();
    void destroyedRunningJobFreesQueue();
    void resultOfQueuedJobLeavesRunningJob();
    void destructionWithBlockedWorker();
    void destructionAtApplicationExit();
    void slowApplicationPausesReading_data();
    void slowApplicationPausesReading();
    void nestedEventLoopKeepsOrder();
    void largeLiteralsInRecycledBlocks();
    void lateRestOfLargeMessage_data();
    void lateRestOfLargeMessage();
    void shortReplyAfterLongOne();
};

void SessionTest::tagsCountFromOneAndWrap()
{
    // The counter is 16 bits wide: the 65536th command wraps to "A000000".
    constexpr int Commands = 65536;
    QList<QByteArray> steps = FakeServer::greeting();
    for (int n = 1; n <= Commands; ++n) {
        steps << client(n % 65536, "NOOP");
    }
    FakeServer fake;
    fake.addScenario(steps);
    fake.startAndWait();
    Session session(Host, fake.port());
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::NotAuthenticated, WaitMs);

    Ostrel::SessionPrivate *const d = TestJob::sessionPrivate(&session);
    QList<QByteArray> tags;
    for (int n = 1; n <= Commands; ++n) {
        tags << d->sendCommand("NOOP");
    }
    QCOMPARE(tags.first(), "A000001");
    QCOMPARE(tags.at(65534), "A065535");
    QCOMPARE(tags.last(), "A000000");
    // The server compares every line byte for byte: no trailing space after an empty argument.
    verifyScenarioDone(fake);
}

void SessionTest::queueRunsJobsOneAtATime_data()
{
    QTest::addColumn<int>("jobCount");
    QTest::addColumn<QList<qsizetype>>("sizeSignals");
    QTest::addColumn<QList<qsizetype>>("sizesAtStart");

    QTest::newRow("one-job") << 1 << QList<qsizetype>{1, 0} << QList<qsizetype>{1};
    QTest::newRow("three-jobs") << 3 << QList<qsizetype>{1, 2, 3, 2, 1, 0} << QList<qsizetype>{3, 2, 1};
}

void SessionTest::queueRunsJobsOneAtATime()
{
    QFETCH(int, jobCount);
    QFETCH(QList<qsizetype>, sizeSignals);
    QFETCH(QList<qsizetype>, sizesAtStart);

    QList<QByteArray> steps = FakeServer::greeting();
    QStringList expectedLog;
    for (int n = 1; n <= jobCount; ++n) {
        steps << client(n, "NOOP") << server(n, "OK NOOP completed");
        expectedLog << QStringLiteral("start %1").arg(n) << QStringLiteral("result %1").arg(n);
    }
    FakeServer fake;
    fake.addScenario(steps);
    fake.startAndWait();
    Session session(Host, fake.port());
    QSignalSpy sizes(&session, &Session::jobQueueSizeChanged);
    QCOMPARE(session.jobQueueSize(), 0);

    // Started before the greeting: they wait for it.
    QStringList log;
    QList<TestJob *> jobs;
    for (int n = 1; n <= jobCount; ++n) {
        auto *job = new TestJob(&session, {"NOOP"});
        job->setObjectName(QString::number(n));
        job->eventLog = &log;
        connect(job, &Errand::result, job,
                [&log, job] { log << QStringLiteral("result ") + job->objectName(); });
        job->start();
        jobs << job;
    }
    QCOMPARE(session.jobQueueSize(), jobCount);
    QTRY_VERIFY_WITH_TIMEOUT(jobs.last()->isFinished(), WaitMs);

    QCOMPARE(log, expectedLog);
    for (int i = 0; i < jobCount; ++i) {
        QCOMPARE(jobs.at(i)->stateAtStart, Session::NotAuthenticated);
        QCOMPARE(jobs.at(i)->queueSizeAtStart, sizesAtStart.at(i));
        QCOMPARE(jobs.at(i)->error(), 0);
    }
    QCOMPARE(queueSizes(sizes), sizeSignals);
    QCOMPARE(session.jobQueueSize(), 0);
    verifyScenarioDone(fake);
}

void SessionTest::states_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QList<QByteArray>>("jobs"); // one command line per job, run in order
    QTest::addColumn<Session::State>("state");
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QList<int>>("changes"); // the new state of every stateChanged()
    QTest::addColumn<QByteArray>("greeting");

    const QByteArray ready = "Fake IMAP server ready";
    const QByteArray preauthText = "Fake IMAP server ready, logged in as user";
    const QList<QByteArray> preauth = FakeServer::preauth();
    const QList<QByteArray> selected = preauth + FakeServer::select("INBOX", 1);
    const QByteArray selectInbox = "SELECT \"INBOX\"";
    const QString aUmlaut = QString::fromUtf8("\xc3\xa4");
    using S = Session::State;

    QTest::newRow("greeting-ok") << FakeServer::greeting() << QList<QByteArray>{} << S::NotAuthenticated
                                 << QString() << QList<int>{1} << ready;
    QTest::newRow("greeting-preauth")
        << preauth << QList<QByteArray>{} << S::Authenticated << QString() << QList<int>{2} << preauthText;
    // The text form without "*" and the status: the response code comes last.
    QTest::newRow("greeting-with-code")
        << QList<QByteArray>{"S: * OK [CAPABILITY IMAP4rev1] Ready"} << QList<QByteArray>{}
        << S::NotAuthenticated << QString() << QList<int>{1} << QByteArray("Ready [ CAPABILITY IMAP4rev1  ]");
    QTest::newRow("login") << FakeServer::greeting() + FakeServer::login("user", "secret", 1)
                           << QList<QByteArray>{"LOGIN \"user\" \"secret\""} << S::Authenticated << QString()
                           << QList<int>{1, 2} << ready;
    QTest::newRow("login-refused") << FakeServer::greeting() +
                                          QList<QByteArray>{client(1, "LOGIN \"user\" \"wrong\""),
                                                            server(1, "NO [AUTHENTICATIONFAILED] Invalid")}
                                   << QList<QByteArray>{"LOGIN \"user\" \"wrong\""} << S::NotAuthenticated
                                   << QString() << QList<int>{1} << ready;
    QTest::newRow("authenticate") << FakeServer::greeting() +
                                         QList<QByteArray>{client(1, "AUTHENTICATE PLAIN AHVzZXIAc2VjcmV0"),
                                                           server(1, "OK Logged in")}
                                  << QList<QByteArray>{"AUTHENTICATE PLAIN AHVzZXIAc2VjcmV0"}
                                  << S::Authenticated << QString() << QList<int>{1, 2} << ready;
    QTest::newRow("select") << selected << QList<QByteArray>{selectInbox} << S::Selected
                            << QStringLiteral("INBOX") << QList<int>{2, 3} << preauthText;
    QTest::newRow("examine") << preauth + QList<QByteArray>{client(1, "EXAMINE \"Archive\""),
                                                            server(1, "OK [READ-ONLY] EXAMINE completed")}
                             << QList<QByteArray>{"EXAMINE \"Archive\""} << S::Selected
                             << QStringLiteral("Archive") << QList<int>{2, 3} << preauthText;
    QTest::newRow("select-refused") << preauth +
                                           QList<QByteArray>{client(1, "SELECT \"Nope\""),
                                                             server(1, "NO [NONEXISTENT] No such mailbox")}
                                    << QList<QByteArray>{"SELECT \"Nope\""} << S::Authenticated << QString()
                                    << QList<int>{2} << preauthText;
    QTest::newRow("failed-select-after-select")
        << selected + QList<QByteArray>{client(2, "SELECT \"Nope\""), server(2, "NO No such mailbox")}
        << QList<QByteArray>{selectInbox, "SELECT \"Nope\""} << S::Authenticated << QString()
        << QList<int>{2, 3, 2} << preauthText;
    QTest::newRow("reselect") << selected + FakeServer::select("Sent", 2)
                              << QList<QByteArray>{selectInbox, "SELECT \"Sent\""} << S::Selected
                              << QStringLiteral("Sent") << QList<int>{2, 3} << preauthText;
    QTest::newRow("select-unquoted-name")
        << preauth + QList<QByteArray>{client(1, "SELECT INBOX"), server(1, "OK SELECT completed")}
        << QList<QByteArray>{"SELECT INBOX"} << S::Selected << QString() << QList<int>{2, 3} << preauthText;
    // The quoted argument is read with its escapes undone: the name that was selected.
    QTest::newRow("select-escaped-quote")
        << preauth + QList<QByteArray>{client(1, "SELECT \"a\\\"b\""), server(1, "OK SELECT completed")}
        << QList<QByteArray>{"SELECT \"a\\\"b\""} << S::Selected << QStringLiteral("a\"b") << QList<int>{2, 3}
        << preauthText;
    QTest::newRow("select-modified-utf7")
        << preauth + QList<QByteArray>{client(1, "SELECT \"&AOQ-\""), server(1, "OK SELECT completed")}
        << QList<QByteArray>{"SELECT \"&AOQ-\""} << S::Selected << aUmlaut << QList<int>{2, 3} << preauthText;
    QTest::newRow("select-utf8-after-enable")
        << preauth + QList<QByteArray>{client(1, "ENABLE UTF8=ACCEPT"), "S: * ENABLED UTF8=ACCEPT",
                                       server(1, "OK Enabled"), client(2, "SELECT \"\xc3\xa4\""),
                                       server(2, "OK SELECT completed")}
        << QList<QByteArray>{"ENABLE UTF8=ACCEPT", "SELECT \"\xc3\xa4\""} << S::Selected << aUmlaut
        << QList<int>{2, 3} << preauthText;
    QTest::newRow("close") << selected +
                                  QList<QByteArray>{client(2, "CLOSE"), server(2, "OK CLOSE completed")}
                           << QList<QByteArray>{selectInbox, "CLOSE"} << S::Authenticated << QString()
                           << QList<int>{2, 3, 2} << preauthText;
    QTest::newRow("close-refused") << selected +
                                          QList<QByteArray>{client(2, "CLOSE"), server(2, "NO Not now")}
                                   << QList<QByteArray>{selectInbox, "CLOSE"} << S::Selected
                                   << QStringLiteral("INBOX") << QList<int>{2, 3} << preauthText;
    // Messages whose first part is no tag (a blank line, a list, an empty quoted string) are no
    // reply to the last LOGIN, SELECT or CLOSE, whose tags are empty once answered.
    QTest::newRow("empty-tag-not-authenticated")
        << FakeServer::greeting() + QList<QByteArray>{client(1, "NOOP"), "S: \"\" OK", server(1, "OK Done")}
        << QList<QByteArray>{"NOOP"} << S::NotAuthenticated << QString() << QList<int>{1} << ready;
    QTest::newRow("empty-tag-authenticated")
        << preauth + QList<QByteArray>{client(1, "NOOP"), "S: \"\" OK", "S: (x) OK", server(1, "OK Done")}
        << QList<QByteArray>{"NOOP"} << S::Authenticated << QString() << QList<int>{2} << preauthText;
    QTest::newRow("empty-tag-selected") << selected + QList<QByteArray>{client(2, "NOOP"), "S: ", "S: (x) NO",
                                                                        "S: \"\" OK", server(2, "OK Done")}
                                        << QList<QByteArray>{selectInbox, "NOOP"} << S::Selected
                                        << QStringLiteral("INBOX") << QList<int>{2, 3} << preauthText;
}

void SessionTest::states()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QList<QByteArray>, jobs);
    QFETCH(Session::State, state);
    QFETCH(QString, mailbox);
    QFETCH(QList<int>, changes);
    QFETCH(QByteArray, greeting);

    FakeServer fake;
    fake.addScenario(steps);
    fake.startAndWait();
    Session session(Host, fake.port());
    QSignalSpy stateChanges(&session, &Session::stateChanged);
    QList<TestJob *> started;
    for (const QByteArray &line : jobs) {
        started << startJob(&session, {line});
    }
    if (started.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(stateChanges.size(), changes.size(), WaitMs);
    } else {
        TestJob *const last = started.last();
        QTRY_VERIFY_WITH_TIMEOUT(last->isFinished(), WaitMs);
        QVERIFY2(!last->statesAtResponses.isEmpty(), qPrintable(last->errorText()));
        // The tagged reply has changed the state before the job sees it.
        QCOMPARE(last->statesAtResponses.last(), state);
    }
    verifyScenarioDone(fake);

    QCOMPARE(session.state(), state);
    QCOMPARE(session.selectedMailBox(), mailbox);
    QCOMPARE(session.serverGreeting(), greeting);
    QList<int> newStates;
    Session::State previous = Session::Disconnected;
    for (const QList<QVariant> &arguments : std::as_const(stateChanges)) {
        QCOMPARE(arguments.at(1).value<Session::State>(), previous);
        previous = arguments.at(0).value<Session::State>();
        newStates << previous;
    }
    QCOMPARE(newStates, changes);
}

void SessionTest::utf8Announcement_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("utf8-accept-lower-case") << QByteArray("* ENABLED utf8=accept") << true;
    QTest::newRow("utf8-accept-after-other") << QByteArray("* ENABLED CONDSTORE UTF8=ACCEPT") << true;
    QTest::newRow("condstore-only") << QByteArray("* ENABLED CONDSTORE") << false;
    QTest::newRow("nothing-enabled") << QByteArray("* ENABLED") << false;
    QTest::newRow("capability-is-no-announcement") << QByteArray("* CAPABILITY UTF8=ACCEPT") << false;
}

void SessionTest::utf8Announcement()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, enabled);

    FakeServer fake;
    fake.addScenario(FakeServer::preauth()
                     << client(1, "ENABLE UTF8=ACCEPT") << "S: " + line << server(1, "OK Enabled"));
    fake.startAndWait();
    Session session(Host, fake.port());
    TestJob *job = startJob(&session, {"ENABLE UTF8=ACCEPT"});
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(TestJob::sessionPrivate(&session)->isUtf8Enabled(), enabled);
    QCOMPARE(job->responses.size(), 2); // the job sees the announcement too
}

void SessionTest::byeReachesNoJob()
{
    FakeServer fake;
    fake.addScenario(FakeServer::preauth() << client(1, "NOOP") << "S: * BYE Server shutting down"
                                           << server(1, "OK NOOP completed"));
    fake.startAndWait();
    Session session(Host, fake.port());
    QSignalSpy stateChanges(&session, &Session::stateChanged);
    QSignalSpy lost(&session, &Session::connectionLost);
    TestJob *job = startJob(&session, {"NOOP"});
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(job->responses, QList<Ostrel::Response>{words("A000001 OK NOOP completed")});
    QCOMPARE(job->error(), 0);
    QCOMPARE(session.state(), Session::Authenticated);
    QCOMPARE(stateChanges.size(), 1); // the greeting's
    QCOMPARE(lost.size(), 0);
}

void SessionTest::messageWithoutJobIsDropped()
{
    FakeServer fake;
    fake.addScenario(FakeServer::greeting()
                     << "S: * 5 EXISTS" << client(1, "NOOP") << server(1, "OK NOOP completed"));
    fake.startAndWait();
    LogCatcher log;
    // The text form and its hexadecimal bytes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^A message was received from the server with no job to handle "
                                           "it:.*\\* 5 EXISTS .*2a20352045584953545320")));
    Session session(Host, fake.port());
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("with no job to handle it")), 1, WaitMs);

    TestJob *job = startJob(&session, {"NOOP"});
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);
    QCOMPARE(job->responses, QList<Ostrel::Response>{words("A000001 OK NOOP completed")});
}

void SessionTest::commandsOfOneJobKeepTheirOrder()
{
    // Twenty commands sent at once leave in the order sent; the job ends with the last reply and
    // keeps the error of the one that failed.
    constexpr int Commands = 20;
    QList<QByteArray> lines;
    QList<QByteArray> steps = FakeServer::preauth();
    for (int n = 1; n <= Commands; ++n) {
        lines << "X-STEP " + QByteArray::number(n);
        steps << client(n, lines.last());
    }
    steps << server(1, "NO [ALERT] First refused");
    for (int n = 2; n <= Commands; ++n) {
        steps << server(n, "OK Done");
    }
    FakeServer fake;
    fake.addScenario(steps);
    fake.startAndWait();
    Session session(Host, fake.port());
    TestJob *job = startJob(&session, lines);
    qsizetype responsesAtResult = -1;
    connect(job, &Errand::result, job, [&] { responsesAtResult = job->responses.size(); });
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(responsesAtResult, Commands);
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(),
             QStringLiteral("Test failed, server replied: A000001 NO First refused [ ALERT  ]"));
}

void SessionTest::lineBreakInCommandIsNeverSent()
{
    // The last guard behind the jobs' own checks: a line that would smuggle a second command is
    // not written at all, and its job fails; the session goes on.
    FakeServer fake;
    fake.addScenario(FakeServer::preauth() << client(2, "NOOP") << server(2, "OK Done"));
    fake.startAndWait();
    Session session(Host, fake.port());
    TestJob *smuggler = startJob(&session, {"NOOP x\r\nA000002 DELETE INBOX"});
    TestJob *next = startJob(&session, {"NOOP"});
    QTRY_VERIFY_WITH_TIMEOUT(next->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QVERIFY(smuggler->isFinished());
    QCOMPARE(smuggler->error(), 100);
    QCOMPARE(smuggler->errorText(),
             QStringLiteral("Test failed, server replied: A000001 BAD Command not sent: it "
                            "holds a line break [ CLIENTBUG  ]"));
    QCOMPARE(next->error(), 0);
}

void SessionTest::watchdog_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<bool>("fires");

    QTest::newRow("silent-running-job") << 1 << (FakeServer::greeting() << client(1, "NOOP") << "E") << true;
    QTest::newRow("silent-before-greeting") << 1 << QList<QByteArray>{"E"} << true;
    QTest::newRow("switched-off") << -1 << (FakeServer::greeting() << client(1, "NOOP")) << false;
}

void SessionTest::watchdog()
{
    QFETCH(int, timeout);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(bool, fires);

    FakeServer fake;
    fake.addScenario(steps);
    fake.startAndWait();
    auto session = std::make_unique<Session>(Host, fake.port());
    // From one second to the row's value: switching off must stop a running watchdog too.
    session->setTimeout(1);
    session->setTimeout(timeout);
    QCOMPARE(session->timeout(), timeout);
    QSignalSpy lost(session.get(), &Session::connectionLost);
    TestJob *job = startJob(session.get(), {"NOOP"});
    QSignalSpy result(job, &Errand::result);

    if (fires) {
        QVERIFY(lost.wait(WaitMs));
        QCOMPARE(result.size(), 1);
        QCOMPARE(job->error(), 100);
        QCOMPARE(job->errorText(), LostText);
        QCOMPARE(session->state(), Session::Disconnected);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(job->started, WaitMs);
        QVERIFY(!result.wait(1500));
        QCOMPARE(lost.size(), 0);
        QCOMPARE(session->jobQueueSize(), 1);
    }
    session.reset();
    verifyScenarioDone(fake);
}

void SessionTest::repliesBeforeCloseReachTheJob_data()
{
    QTest::addColumn<QList<QByteArray>>("replies"); // sent right before the server closes
    QTest::addColumn<QList<Ostrel::Response>>("received");

    QTest::newRow("together") << QList<QByteArray>{"S: * BYE Logging out", "S: * 1 EXISTS", "S: * 2 EXISTS"}
                              << QList<Ostrel::Response>{words("* 1 EXISTS"), words("* 2 EXISTS")};
    // The last bytes come while the earlier ones are still being read.
    QByteArray first;
    QByteArray second;
    QList<Ostrel::Response> received;
    for (int n = 1; n <= 300; ++n) {
        first += "* " + QByteArray::number(n) + " EXPUNGE\r\n";
        received << words("* " + QByteArray::number(n) + " EXPUNGE");
    }
    for (int n = 1; n <= 30; ++n) {
        second += "* " + QByteArray::number(n) + " RECENT\r\n";
        received << words("* " + QByteArray::number(n) + " RECENT");
    }
    QTest::newRow("in-two-parts") << QList<QByteArray>{FakeServer::raw(first), "W: 1",
                                                       FakeServer::raw(second)}
                                  << received;
}

void SessionTest::repliesBeforeCloseReachTheJob()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QList<Ostrel::Response>, received);

    FakeServer fake;
    fake.addScenario(FakeServer::preauth() + QList<QByteArray>{client(1, "LOGOUT")} + replies +
                     QList<QByteArray>{server(1, "OK LOGOUT completed"), "X"});
    fake.startAndWait();
    Session session(Host, fake.port());
    QSignalSpy lost(&session, &Session::connectionLost);
    TestJob *job = startJob(&session, {"LOGOUT"});
    qsizetype lossesAtResult = -1;
    connect(job, &Errand::result, job, [&] { lossesAtResult = lost.size(); });
    QVERIFY(lost.wait(WaitMs));
    verifyScenarioDone(fake);

    QCOMPARE(lossesAtResult, 0);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->responses, received + QList<Ostrel::Response>{words("A000001 OK LOGOUT completed")});
}

void SessionTest::connectionLoss_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<bool>("closedByClient");

    QTest::newRow("server-closes") << (FakeServer::preauth() << client(1, "NOOP") << "X") << false;
    QTest::newRow("session-close") << (FakeServer::preauth() << client(1, "NOOP") << "E") << true;
}

void SessionTest::connectionLoss()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(bool, closedByClient);

    FakeServer fake;
    fake.addScenario(steps);
    fake.startAndWait();
    auto owned = std::make_unique<Session>(Host, fake.port());
    Session &session = *owned;
    QSignalSpy lost(&session, &Session::connectionLost);
    QSignalSpy failed(&session, &Session::connectionFailed);
    QSignalSpy sizes(&session, &Session::jobQueueSizeChanged);
    QSignalSpy stateChanges(&session, &Session::stateChanged);
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::Authenticated, WaitMs);

    TestJob *running = startJob(&session, {"NOOP"});
    QPointer<TestJob> queued1 = startJob(&session, {"NOOP"});
    QPointer<TestJob> queued2 = startJob(&session, {"NOOP"});
    QSignalSpy queuedResults1(queued1.data(), &Errand::result);
    QSignalSpy queuedResults2(queued2.data(), &Errand::result);
    QVERIFY(running->started);
    if (closedByClient) {
        session.close();
    }
    QVERIFY(lost.wait(WaitMs));
    verifyScenarioDone(fake);

    QVERIFY(running->isFinished());
    QCOMPARE(running->error(), 100);
    QCOMPARE(running->errorText(), LostText);
    QVERIFY(!queued1);
    QVERIFY(!queued2);
    QCOMPARE(queuedResults1.size(), 0);
    QCOMPARE(queuedResults2.size(), 0);
    QCOMPARE(queueSizes(sizes), (QList<qsizetype>{1, 2, 3, 2, 0}));
    QCOMPARE(session.jobQueueSize(), 0);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(stateChanges.last().at(0).value<Session::State>(), Session::Disconnected);
    QCOMPARE(stateChanges.last().at(1).value<Session::State>(), Session::Authenticated);

    // The loss has been told: deleting the session tells of no further end, and a job started
    // since then ends with the session.
    QPointer<TestJob> late = startJob(&session, {"NOOP"});
    QSignalSpy lateResults(late.data(), &Errand::result);
    owned.reset();
    QVERIFY(!late);
    QCOMPARE(lateResults.size(), 1);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(failed.size(), 0);
}

void SessionTest::connectionFailure()
{
    auto owned = std::make_unique<Session>(Host, closedPort());
    Session &session = *owned;
    QCOMPARE(session.timeout(), 30);
    QSignalSpy lost(&session, &Session::connectionLost);
    QSignalSpy failed(&session, &Session::connectionFailed);
    QSignalSpy stateChanges(&session, &Session::stateChanged);
    TestJob *first = startJob(&session, {"NOOP"});
    QPointer<TestJob> second = startJob(&session, {"NOOP"});
    int failuresAtResult = -1;
    connect(first, &Errand::result, first, [&] { failuresAtResult = int(failed.size()); });

    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), WaitMs);
    QCOMPARE(failuresAtResult, 1); // connectionFailed() comes first
    QVERIFY(!first->started);
    QCOMPARE(first->error(), 100);
    QCOMPARE(first->errorText(), LostText);
    QCOMPARE(first->socketError(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(!second);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(lost.size(), 0);
    QCOMPARE(stateChanges.size(), 0);
    QCOMPARE(session.jobQueueSize(), 0);

    // Told once: not again when the session is deleted.
    owned.reset();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(lost.size(), 0);
}

void SessionTest::destruction_data()
{
    QTest::addColumn<bool>("connected");

    QTest::newRow("never-connected") << false;
    QTest::newRow("connected") << true;
}

void SessionTest::destruction()
{
    QFETCH(bool, connected);

    FakeServer fake;
    // The untagged reply tells the test that the command has arrived.
    fake.addScenario(FakeServer::preauth() << client(1, "NOOP") << "S: * OK Still here"
                                           << "E");
    quint16 port = closedPort();
    if (connected) {
        fake.startAndWait();
        port = fake.port();
    }
    auto session = std::make_unique<Session>(Host, port);
    QSignalSpy lost(session.get(), &Session::connectionLost);
    QSignalSpy failed(session.get(), &Session::connectionFailed);
    TestJob *first = startJob(session.get(), {"NOOP"});
    QPointer<TestJob> second = startJob(session.get(), {"NOOP"});
    QSignalSpy secondResults(second.data(), &Errand::result);
    int error = -1;
    QString errorText;
    connect(first, &Errand::result, first, [&] {
        error = first->error();
        errorText = first->errorText();
    });
    QPointer<TestJob> firstGuard = first;
    if (connected) {
        QTRY_COMPARE_WITH_TIMEOUT(first->responses.size(), 1, WaitMs);
    }

    session.reset();
    QCOMPARE(error, 100);
    QCOMPARE(errorText, LostText);
    QVERIFY(!firstGuard); // deleted with its session
    QVERIFY(!second);
    QCOMPARE(secondResults.size(), 0);
    QCOMPARE(lost.size(), connected ? 1 : 0);
    QCOMPARE(failed.size(), connected ? 0 : 1);
    if (connected) {
        verifyScenarioDone(fake);
    }
}

void SessionTest::badServer_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QString>("warning"); // a warning that must be written, or empty

    const QList<QByteArray> running = FakeServer::greeting() << client(1, "NOOP");
    const QString inconsistent = QStringLiteral("Inconsistent state, probably due to some packet loss");

    QTest::newRow("no-greeting") << QList<QByteArray>{"X"} << QString();
    QTest::newRow("garbage-greeting") << QList<QByteArray>{"S: \x01\x02garbage\xff \x7f", "E"} << QString();
    QTest::newRow("bad-greeting") << QList<QByteArray>{"S: * BAD Not today", "E"} << QString();
    QTest::newRow("blank-greeting") << QList<QByteArray>{"S: ", "E"} << QString();
    QTest::newRow("bye-greeting") << QList<QByteArray>{"S: * BYE Too many connections", "X"} << QString();
    QTest::newRow("stray-paren-greeting") << QList<QByteArray>{"S: )", "E"} << inconsistent;
    QTest::newRow("close-after-greeting") << (FakeServer::greeting() << "X") << QString();
    QTest::newRow("close-after-command") << (running + QList<QByteArray>{"X"}) << QString();
    QTest::newRow("garbage-line") << (running + QList<QByteArray>{"S: \x01\x02garbage\xff", "X"})
                                  << QString();
    QTest::newRow("stray-paren") << (running + QList<QByteArray>{"S: * 1 FETCH )", "E"}) << inconsistent;
    QTest::newRow("close-mid-line") << (running + QList<QByteArray>{FakeServer::raw("* 1 EXI"), "X"})
                                    << QString();
    QTest::newRow("close-in-list") << (running +
                                       QList<QByteArray>{FakeServer::raw("* 1 FETCH (FLAGS (\\Seen"), "X"})
                                   << QString();
    QTest::newRow("close-in-literal")
        << (running + QList<QByteArray>{FakeServer::raw("* 1 FETCH (BODY[] {10}\r\nabc"), "X"})
        << QStringLiteral("The stream parser raised an exception:");
    QTest::newRow("close-after-untagged") << (running + QList<QByteArray>{"S: * 1 EXISTS", "X"}) << QString();
    QTest::newRow("close-after-continuation")
        << (running + QList<QByteArray>{"S: + Ready", "X"}) << QString();
}

void SessionTest::badServer()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QString, warning);

    FakeServer fake;
    fake.addScenario(steps);
    fake.startAndWait();
    LogCatcher log;
    auto session = std::make_unique<Session>(Host, fake.port());
    QSignalSpy lost(session.get(), &Session::connectionLost);
    QSignalSpy failed(session.get(), &Session::connectionFailed);
    TestJob *job = startJob(session.get(), {"NOOP"});
    QPointer<TestJob> queued = startJob(session.get(), {"NOOP"});
    QSignalSpy queuedResults(queued.data(), &Errand::result);

    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), LostText);
    QVERIFY(!queued);
    QCOMPARE(queuedResults.size(), 0);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(session->state(), Session::Disconnected);
    QCOMPARE(session->jobQueueSize(), 0);
    if (!warning.isEmpty()) {
        QVERIFY2(log.count(warning) >= 1, qPrintable(warning));
    }
    verifyScenarioDone(fake);
}

void SessionTest::destroyedRunningJobFreesQueue()
{
    FakeServer fake;
    // The first job gets no reply: it is destroyed while it waits.
    fake.addScenario(FakeServer::preauth()
                     << client(1, "NOOP") << client(2, "CHECK") << server(2, "OK CHECK completed"));
    fake.startAndWait();
    Session session(Host, fake.port());
    QSignalSpy sizes(&session, &Session::jobQueueSizeChanged);
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::Authenticated, WaitMs);

    TestJob *running = startJob(&session, {"NOOP"});
    TestJob *queued = startJob(&session, {"NOOP"});
    TestJob *last = startJob(&session, {"CHECK"});
    delete queued; // leaves the queue
    QCOMPARE(session.jobQueueSize(), 2);
    delete running;
    QCOMPARE(session.jobQueueSize(), 1);
    QVERIFY(!last->started); // started from the event loop, after the destruction

    QTRY_VERIFY_WITH_TIMEOUT(last->isFinished(), WaitMs);
    verifyScenarioDone(fake);
    QCOMPARE(last->error(), 0);
    QCOMPARE(queueSizes(sizes), (QList<qsizetype>{1, 2, 3, 2, 1, 0}));
}

void SessionTest::resultOfQueuedJobLeavesRunningJob()
{
    FakeServer fake;
    // "E": nothing more is sent after the running job's command.
    fake.addScenario(FakeServer::preauth() << client(1, "NOOP") << server(1, "OK NOOP completed") << "E");
    fake.startAndWait();
    auto session = std::make_unique<Session>(Host, fake.port());
    QSignalSpy sizes(session.get(), &Session::jobQueueSizeChanged);
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Authenticated, WaitMs);

    TestJob *running = startJob(session.get(), {"NOOP"});
    TestJob *queued = startJob(session.get(), {"NOOP"});
    queued->finishNow(); // by its owner, before its turn
    QCOMPARE(session->jobQueueSize(), 1);
    QVERIFY(!running->isFinished());

    QTRY_VERIFY_WITH_TIMEOUT(running->isFinished(), WaitMs);
    QCOMPARE(running->error(), 0);
    QCOMPARE(running->responses.size(), 1);
    QVERIFY(!queued->started);
    QCOMPARE(queueSizes(sizes), (QList<qsizetype>{1, 2, 1, 0}));
    session.reset();
    verifyScenarioDone(fake);
}

void SessionTest::destructionWithBlockedWorker()
{
    // The destructor terminates the blocked worker thread, which ASan and TSan do not survive.
    if (qEnvironmentVariableIsSet("OSTREL_SANITIZED")) {
        QSKIP("terminates a thread, which the sanitizers do not survive");
    }
    FakeServer fake;
    // Half a literal, then silence: the worker waits in the parser for the rest.
    fake.addScenario(FakeServer::greeting()
                     << client(1, "NOOP") << FakeServer::raw("* 1 EXISTS\r\n* 2 FETCH (BODY[] {100}\r\nabc"));
    fake.startAndWait();
    auto session = std::make_unique<Session>(Host, fake.port());
    TestJob *job = startJob(session.get(), {"NOOP"});
    QTRY_COMPARE_WITH_TIMEOUT(job->responses.size(), 1, WaitMs);

    QElapsedTimer timer;
    timer.start();
    session.reset();
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
    verifyScenarioDone(fake);
}

// A session parented to the application object is destroyed after QCoreApplication's own
// destructor has run, when posted events are no longer delivered: its worker must still stop at
// once rather than be waited for and then terminated.
void SessionTest::destructionAtApplicationExit()
{
#if defined(__SANITIZE_THREAD__)
    QSKIP("ThreadSanitizer does not survive the clone() with which QProcess starts a program");
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    QSKIP("ThreadSanitizer does not survive the clone() with which QProcess starts a program");
#endif
#endif
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&program, &QProcess::finished);
    QElapsedTimer timer;
    timer.start();
    program.start(QStringLiteral(SESSION_AT_EXIT), QStringList());
    QVERIFY2(program.waitForStarted(WaitMs), qPrintable(program.errorString()));
    QVERIFY(finished.wait(3 * WaitMs));
    const QByteArray output = program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QVERIFY2(!output.contains("refuses to die"), output.constData());
    // The worker is waited for 10 s before it is terminated.
    QVERIFY2(timer.elapsed() < 8000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
}

void SessionTest::slowApplicationPausesReading_data()
{
    QTest::addColumn<int>("countLimit");
    QTest::addColumn<int>("byteLimit");
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<int>("records");

    QTest::newRow("count-limit") << 50 << (1 << 30) << QByteArray("FLAGS (\\Seen)") << 5000;
    const QByteArray body(1000, 'x');
    QTest::newRow("byte-limit") << (1 << 20) << 8192 << QByteArray("BODY[] {1000}\r\n" + body) << 500;
    // More than the socket may read ahead while paused: reading must resume from the kernel.
    QTest::newRow("beyond-read-buffer") << 50 << (1 << 30) << QByteArray("BODY[] {1000}\r\n" + body) << 4000;
}

void SessionTest::slowApplicationPausesReading()
{
    // While the application thread is busy, the worker parses up to the limit of undelivered
    // responses and then stops reading; what the server sends on waits in the kernel. Once the
    // application gets back to its event loop everything arrives, in order.
    QFETCH(int, countLimit);
    QFETCH(int, byteLimit);
    QFETCH(QByteArray, item);
    QFETCH(int, records);

    FakeServer fake;
    fake.addScenario(FakeServer::preauth()
                     << client(1, "X-MANY") << FakeServer::raw(fetchReply(records, item)));
    fake.startAndWait();
    Session session(Host, fake.port());
    Ostrel::SessionThread *worker = TestJob::sessionPrivate(&session)->sessionThread();
    worker->setUndeliveredLimit(countLimit, byteLimit);
    QSemaphore paused;
    connect(
        worker, &Ostrel::SessionThread::readingPaused, worker, [&] { paused.release(); },
        Qt::DirectConnection);

    auto *job = new HookedJob(&session, {"X-MANY"});
    int pausesWhileBusy = 0;
    qsizetype highWaterWhileBusy = 0;
    qint64 bufferedWhileBusy = -1;
    job->onFirstUntagged = [&] {
        // The application thread is kept busy here: no event of the session is delivered.
        QVERIFY(paused.tryAcquire(1, WaitMs));
        pausesWhileBusy = worker->readPauses();
        highWaterWhileBusy = worker->undeliveredHighWater();
        // Asked in the worker, which is idle in its event loop while paused.
        QMetaObject::invokeMethod(
            worker, [&] { bufferedWhileBusy = worker->bufferedBytes(); }, Qt::BlockingQueuedConnection);
    };
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(job->error(), 0);
    QCOMPARE(pausesWhileBusy, 1);
    QVERIFY2(highWaterWhileBusy <= countLimit, qPrintable(QString::number(highWaterWhileBusy)));
    // What Qt reads ahead of the parser is capped; the parser keeps at most a few pieces more.
    QVERIFY2(bufferedWhileBusy >= 0 && bufferedWhileBusy <= 3 * Ostrel::SessionThread::SocketReadBufferSize,
             qPrintable(QString::number(bufferedWhileBusy)));
    QVERIFY(worker->readPauses() >= 1);
    QVERIFY(worker->undeliveredHighWater() <= countLimit);
    // The byte limit is checked between messages: one message may go beyond it.
    QVERIFY(worker->undeliveredBytesHighWater() < byteLimit + item.size());

    QCOMPARE(job->responses.size(), records + 1);
    for (int n = 1; n <= records; ++n) {
        const Ostrel::Response &record = job->responses.at(n - 1);
        QCOMPARE(record.content.value(1, str("")).toString(), QByteArray::number(n));
        QCOMPARE(record.content.value(3, str("")).toList().value(1), QByteArray::number(n));
    }
}

void SessionTest::nestedEventLoopKeepsOrder()
{
    // A handler that runs an event loop of its own (a dialog, say) sees the messages after its own
    // delivered inside that loop; the outer dispatch then goes on after them, not before.
    constexpr int Records = 2000;
    FakeServer fake;
    fake.addScenario(FakeServer::preauth()
                     << client(1, "X-MANY") << FakeServer::raw(fetchReply(Records, "FLAGS ()")));
    fake.startAndWait();
    Session session(Host, fake.port());
    auto *job = new HookedJob(&session, {"X-MANY"});
    job->onFirstUntagged = [&] {
        // An event loop of the handler's own, until later messages have reached the job in it.
        QTRY_VERIFY_WITH_TIMEOUT(job->responses.size() > 10, WaitMs);
    };
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(job->error(), 0);
    QCOMPARE(job->responses.size(), Records + 1);
    // The job records the first message after its hook, so behind those of the nested loop; all
    // others come in wire order, whichever loop delivered them.
    QByteArrayList order;
    for (const Ostrel::Response &r : std::as_const(job->responses)) {
        order.append(r.content.value(1, str("")).toString());
    }
    const qsizetype first = order.indexOf("1");
    QVERIFY2(first > 10, qPrintable(QString::number(first)));
    order.remove(first);
    QByteArrayList expected;
    for (int n = 2; n <= Records; ++n) {
        expected.append(QByteArray::number(n));
    }
    expected.append("OK");
    QCOMPARE(order, expected);
}

void SessionTest::largeLiteralsInRecycledBlocks()
{
    // Bodies of 20 to 60 KB, each its own bytes, in one write: the blocks of spent ones come back
    // to the worker and later bodies are read into them, which must hold exactly their own bytes.
    constexpr int Records = 300;
    const auto body = [](int n) {
        QByteArray bytes(20000 + (n * 7919) % 40000, char('a' + n % 26));
        bytes.replace(0, 8, QByteArray::number(n).rightJustified(8, '0'));
        return bytes;
    };
    checkBodies({FakeServer::raw(bodyReplies(Records, body)), server(1, "OK Fetch completed")}, body,
                Records);
}

void SessionTest::lateRestOfLargeMessage_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("bodySize");

    // After large messages the worker waits for more than the rest of the last one.
    QTest::newRow("end-of-download") << 5 << 40000;
    // A message alone: the worker waits for the rest of its literal.
    QTest::newRow("one-message") << 1 << 300000;
}

void SessionTest::lateRestOfLargeMessage()
{
    // The rest of the last message comes a while after its first part, and nothing after it: the
    // worker waits for bytes in bulk only briefly, and then reads what comes as it comes.
    QFETCH(int, records);
    QFETCH(int, bodySize);
    const auto body = [bodySize](int n) { return QByteArray(bodySize, char('a' + n % 26)); };
    QByteArray reply = bodyReplies(records, body);
    const QByteArray tail = reply.right(bodySize / 2 + 3);
    reply.chop(tail.size());
    checkBodies({FakeServer::raw(reply), "W: 200", FakeServer::raw(tail), server(1, "OK Fetch completed")},
                body, records);
}

void SessionTest::shortReplyAfterLongOne()
{
    // The worker refills spent messages in place, in the batches they came back in, and hands a
    // batch over with the ones it did not refill: a short reply after a long one reaches its job
    // as sent, and what the first job kept of its messages stays as it was.
    constexpr int Records = 2000;
    FakeServer fake;
    fake.addScenario(FakeServer::preauth()
                     << client(1, "X-MANY") << FakeServer::raw(fetchReply(Records, "FLAGS ()"))
                     << client(2, "X-FEW") << "S: * 7 FETCH (UID 7 FLAGS (\\Seen))" << server(2, "OK done"));
    fake.startAndWait();
    Session session(Host, fake.port());
    TestJob *many = startJob(&session, {"X-MANY"});
    TestJob *few = startJob(&session, {"X-FEW"});
    QTRY_VERIFY_WITH_TIMEOUT(few->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(many->error(), 0);
    QCOMPARE(many->responses.size(), Records + 1);
    for (int n = 1; n <= Records; ++n) {
        QCOMPARE(many->responses.at(n - 1).toString(),
                 "* " + QByteArray::number(n) + " FETCH ( UID " + QByteArray::number(n) + " FLAGS () ) ");
    }
    QCOMPARE(few->error(), 0);
    QByteArrayList seen;
    for (const Ostrel::Response &response : std::as_const(few->responses)) {
        seen.append(response.toString());
    }
    QCOMPARE(seen, QByteArrayList({"* 7 FETCH ( UID 7 FLAGS (\\Seen) ) ", FakeServer::tag(2) + " OK done "}));
}

QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
