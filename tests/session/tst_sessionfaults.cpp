// SPDX-License-Identifier: MIT
// Servers that misbehave on purpose or by accident: connections cut or stalled at awkward points,
// replies past the session's limits, and messages nobody asked for. The simpler cuts (a closed
// connection in a line, a list or a literal, a stray parenthesis) are in tst_session's badServer().
#include "fakeserver.h"
#include "logcatcher.h"
#include "testjob.h"

#include <Ostrel/appendjob.h>
#include <Ostrel/idlejob.h>
#include <Ostrel/loginjob.h>

#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using Ostrel::Session;
using namespace OstrelTest;
using namespace Qt::StringLiterals;

namespace {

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

TestJob *startJob(Session *session, const QList<QByteArray> &lines)
{
    auto *job = new TestJob(session, lines);
    job->start();
    return job;
}

constexpr qsizetype AppendSize = 4 * 1024 * 1024;

// The job that runs when the connection goes: a NOOP, an IDLE or an APPEND of AppendSize bytes.
Ostrel::Job *startRunningJob(Session *session, const QByteArray &kind)
{
    Ostrel::Job *job = nullptr;
    if (kind == "IDLE") {
        job = new Ostrel::IdleJob(session);
    } else if (kind == "APPEND") {
        auto *append = new Ostrel::AppendJob(session);
        append->setMailBox(QStringLiteral("INBOX"));
        append->setContent(QByteArray(AppendSize, 'x'));
        job = append;
    } else {
        job = new TestJob(session, {kind});
    }
    job->setAutoDelete(false);
    job->start();
    return job;
}

} // namespace

class SessionFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void limitsDefaultAndSet();
    void connectionEnds_data();
    void connectionEnds();
    void strayMessages_data();
    void strayMessages();
    void replyInPieces_data();
    void replyInPieces();
    void closeDuringTlsHandshake();
    void fetchRepliesNotHeldWhileBlocked();
    void slowLiteralKeepsWatchdogAway();
};

void SessionFaultsTest::limitsDefaultAndSet()
{
    Session session(Host, 1);
    QCOMPARE(session.maxLineLength(), 16 * 1024 * 1024);
    QCOMPARE(session.maxLiteralSize(), 1024 * 1024 * 1024);
    QCOMPARE(session.maxNestingDepth(), 100);

    session.setMaxLineLength(1000);
    session.setMaxLiteralSize(qint64(4) << 30);
    session.setMaxNestingDepth(20);
    QCOMPARE(session.maxLineLength(), 1000);
    QCOMPARE(session.maxLiteralSize(), qint64(4) << 30);
    QCOMPARE(session.maxNestingDepth(), 20);

    session.setMaxLineLength(0);
    session.setMaxLiteralSize(-1);
    session.setMaxNestingDepth(0);
    QCOMPARE(session.maxLineLength(), 1);
    QCOMPARE(session.maxLiteralSize(), 0);
    QCOMPARE(session.maxNestingDepth(), 1);
}

// Every row loses the connection while a job runs and two more wait: the running job ends with the
// loss, the waiting ones are deleted without a result, the session reports the loss once, and the
// log says why when there is more to say than that the server closed.
void SessionFaultsTest::connectionEnds_data()
{
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<QList<QByteArray>>("steps"); // after the PREAUTH greeting
    QTest::addColumn<int>("timeoutMs");           // the watchdog; 0: the default
    QTest::addColumn<qint64>("maxLineLength");    // 0: the default
    QTest::addColumn<qint64>("maxLiteralSize");   // 0: the default
    QTest::addColumn<QString>("warning");         // a fragment of a warning that must be logged

    using L = QList<QByteArray>;
    const QByteArray noop = client(1, "NOOP");
    const QString stopped = QStringLiteral("The server stopped in the middle of a message");
    const QString pastLimit = QStringLiteral("Closing the connection, the server went past a limit:");
    const QString literalLimit = QStringLiteral("above the maximum literal size of");

    // Silence: the watchdog, and the parser that waits no longer than it for the rest of a message.
    QTest::newRow("silent-in-literal")
        << "NOOP"_ba << L{noop, FakeServer::raw("* 1 FETCH (BODY[] {100}\r\nabc"), "E"} << 300 << qint64(0)
        << qint64(0) << stopped;
    QTest::newRow("silent-in-line") << "NOOP"_ba << L{noop, FakeServer::raw("* 1 EXI"), "E"} << 300
                                    << qint64(0) << qint64(0) << stopped;
    QTest::newRow("silent-in-nested-list")
        << "NOOP"_ba << L{noop, FakeServer::raw("* 1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\""), "E"} << 300
        << qint64(0) << qint64(0) << stopped;
    // BYE announces a close; a server that keeps the socket open anyway is ended by the watchdog.
    QTest::newRow("bye-then-silence")
        << "NOOP"_ba << L{noop, "S: * BYE Shutting down", "E"} << 300 << qint64(0) << qint64(0) << QString();

    // Limits: refused where they are passed, and nothing after that is read.
    QTest::newRow("literal-2-gib") << "NOOP"_ba
                                   << L{noop, FakeServer::raw("* 1 FETCH (BODY[] {2147483648}\r\nabc"), "E"}
                                   << 0 << qint64(0) << qint64(0) << literalLimit;
    QTest::newRow("literal-2-gb-without-line-end")
        << "NOOP"_ba << L{noop, FakeServer::raw("* 1 FETCH (BODY[] {2000000000}"), "E"} << 0 << qint64(0)
        << qint64(0) << literalLimit;
    QTest::newRow("literal-past-lowered-limit")
        << "NOOP"_ba
        << L{noop, FakeServer::raw("* 1 FETCH (BODY[] {1001}\r\n" + QByteArray(1001, 'a') + ")\r\n"), "E"}
        << 0 << qint64(0) << qint64(1000) << literalLimit;
    // Ten megabytes without a line end: refused after about one.
    QByteArray numbers = "* SEARCH";
    for (int n = 1; numbers.size() < 10 * 1000 * 1000; ++n) {
        numbers += ' ' + QByteArray::number(n);
    }
    QTest::newRow("line-10-mb") << "NOOP"_ba << L{noop, FakeServer::raw(numbers), "E"} << 0
                                << qint64(1024 * 1024) << qint64(0)
                                << QStringLiteral("maximum line length of 1048576 bytes");
    QTest::newRow("line-past-limit-with-line-end")
        << "NOOP"_ba << L{noop, "S: * OK " + QByteArray(1000, 'a'), "S: * 1 EXISTS", "E"} << 0 << qint64(1000)
        << qint64(0) << pastLimit;
    // Outer list and 100 more: one level too deep for the default.
    QTest::newRow("nesting-101") << "NOOP"_ba
                                 << L{noop, "S: * 1 FETCH (X " + QByteArray(100, '(') + QByteArray(101, ')'),
                                      "E"}
                                 << 0 << qint64(0) << qint64(0)
                                 << QStringLiteral("maximum nesting depth of 100");

    // The server goes away while the client is busy with a command of its own.
    QTest::newRow("close-during-idle")
        << "IDLE"_ba << L{client(1, "IDLE"), "S: + idling", FakeServer::raw("* 1 FETCH (FLAGS (\\Se"), "X"}
        << 0 << qint64(0) << qint64(0) << QString();
    QTest::newRow("close-during-append-literal")
        << "APPEND"_ba
        << L{"H: A000001 APPEND \"INBOX\" {" + QByteArray::number(AppendSize) + '}', "S: + Ready", "X"} << 0
        << qint64(0) << qint64(0) << QString();
}

void SessionFaultsTest::connectionEnds()
{
    QFETCH(QByteArray, job);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(int, timeoutMs);
    QFETCH(qint64, maxLineLength);
    QFETCH(qint64, maxLiteralSize);
    QFETCH(QString, warning);

    FakeServer fake;
    fake.addScenario(FakeServer::preauth() + steps);
    fake.startAndWait();
    LogCatcher log;
    auto session = std::make_unique<Session>(Host, fake.port());
    if (timeoutMs != 0) {
        TestJob::sessionPrivate(session.get())->setSocketTimeout(timeoutMs);
    }
    if (maxLineLength != 0) {
        session->setMaxLineLength(maxLineLength);
    }
    if (maxLiteralSize != 0) {
        session->setMaxLiteralSize(maxLiteralSize);
    }
    QSignalSpy lost(session.get(), &Session::connectionLost);
    QSignalSpy failed(session.get(), &Session::connectionFailed);

    Ostrel::Job *running = startRunningJob(session.get(), job);
    QSignalSpy results(running, &Errand::result);
    QPointer<TestJob> queued1 = startJob(session.get(), {"NOOP"});
    QPointer<TestJob> queued2 = startJob(session.get(), {"NOOP"});
    QSignalSpy queuedResults1(queued1.data(), &Errand::result);
    QSignalSpy queuedResults2(queued2.data(), &Errand::result);

    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(results.size(), 1);
    QCOMPARE(running->error(), 100);
    QCOMPARE(running->errorText(), LostText);
    QVERIFY(!queued1);
    QVERIFY(!queued2);
    QCOMPARE(queuedResults1.size(), 0);
    QCOMPARE(queuedResults2.size(), 0);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(session->state(), Session::Disconnected);
    QCOMPARE(session->jobQueueSize(), 0);
    if (!warning.isEmpty()) {
        QVERIFY2(log.count(warning) >= 1, qPrintable(warning));
    }
    session.reset();
    QCOMPARE(lost.size(), 1);
}

// Messages that answer nothing the session asked: they reach the running job, or nobody, and are
// otherwise ignored; each job ends with its own tagged reply and the session goes on.
void SessionFaultsTest::strayMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("steps"); // after the PREAUTH greeting
    QTest::addColumn<bool>("beforeAnyJob");   // the jobs start once the session has logged the stray message
    QTest::addColumn<QString>("secondError"); // the CHECK job's error text; empty: success

    using L = QList<QByteArray>;
    // The text form of a reply ends in a space.
    const QString refused = QStringLiteral("Test failed, server replied: A000002 NO Refused ");
    const QList<QByteArray> first = {client(1, "NOOP"), server(1, "OK Done")};
    const QList<QByteArray> second = {client(2, "CHECK"), server(2, "NO Refused")};

    QTest::newRow("tag-never-sent") << L{client(1, "NOOP"), server(99, "BAD Who?"), server(1, "OK Done")} +
                                           second
                                    << false << refused;
    // The early OK must not end the CHECK job that later gets the tag: it ends with its real reply.
    QTest::newRow("tag-of-queued-job")
        << L{client(1, "NOOP"), server(2, "OK Too early"), server(1, "OK Done")} + second << false << refused;
    QTest::newRow("continuation-to-noop") << L{client(1, "NOOP"),  "S: + Go ahead", server(1, "OK Done"),
                                               client(2, "CHECK"), "S: + Again",    server(2, "OK Checked")}
                                          << false << QString();
    QTest::newRow("untagged-with-no-job") << L{"S: * 5 EXISTS"} + first + second << true << refused;
    QTest::newRow("tagged-with-no-job") << L{server(1, "OK Spoofed")} + first + second << true << refused;
    QTest::newRow("continuation-with-no-job") << L{"S: + Nobody asked"} + first + second << true << refused;
}

void SessionFaultsTest::strayMessages()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(bool, beforeAnyJob);
    QFETCH(QString, secondError);

    FakeServer fake;
    fake.addScenario(FakeServer::preauth() + steps);
    fake.startAndWait();
    LogCatcher log;
    Session session(Host, fake.port());
    QSignalSpy lost(&session, &Session::connectionLost);
    if (beforeAnyJob) {
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("with no job to handle it")), 1, WaitMs);
    }
    TestJob *noop = startJob(&session, {"NOOP"});
    TestJob *check = startJob(&session, {"CHECK"});
    QTRY_VERIFY_WITH_TIMEOUT(check->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QVERIFY(noop->isFinished());
    QCOMPARE(noop->error(), 0);
    QCOMPARE(noop->responses.last(), words("A000001 OK Done"));
    QCOMPARE(check->errorText(), secondError);
    QCOMPARE(check->error(), secondError.isEmpty() ? 0 : 100);
    QCOMPARE(session.state(), Session::Authenticated);
    QCOMPARE(lost.size(), 0);
}

// A reply that arrives in pieces reads exactly as one that arrives whole.
void SessionFaultsTest::replyInPieces_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");

    const QByteArray reply = "* 1 FETCH (UID 5 FLAGS (\\Seen) BODY[] {12}\r\nhello\r\nworld)\r\n"
                             "* OK [ALERT] Mind the gap\r\n"
                             "A000001 OK Fetched\r\n";
    QList<QByteArray> bytewise;
    for (const char c : reply) {
        bytewise << FakeServer::raw(QByteArray(1, c));
    }
    QTest::newRow("whole") << QList<QByteArray>{FakeServer::raw(reply)};
    QTest::newRow("one-byte-at-a-time") << bytewise;
}

void SessionFaultsTest::replyInPieces()
{
    QFETCH(QList<QByteArray>, steps);

    FakeServer fake;
    fake.addScenario(FakeServer::preauth() << client(1, "FETCH 1 (UID FLAGS BODY[])") << steps);
    fake.startAndWait();
    Session session(Host, fake.port());
    TestJob *job = startJob(&session, {"FETCH 1 (UID FLAGS BODY[])"});
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);

    QCOMPARE(job->error(), 0);
    const QList<Ostrel::Response> expected = {
        response({str("*"), str("1"), str("FETCH"),
                  list({"UID", "5", "FLAGS", "(\\Seen)", "BODY[]", "hello\r\nworld"})}),
        response({str("*"), str("OK"), str("Mind"), str("the"), str("gap")}, {str("ALERT")}),
        words("A000001 OK Fetched"),
    };
    QCOMPARE(job->responses, expected);
}

// Untagged FETCH replies are held back briefly to be delivered together. One must still reach the
// job while the worker waits for the rest of the next, which stalls in its literal for two seconds.
void SessionFaultsTest::fetchRepliesNotHeldWhileBlocked()
{
    FakeServer fake;
    fake.addScenario(FakeServer::preauth()
                     << client(1, "FETCH 1:2 (FLAGS BODY[])")
                     << FakeServer::raw("* 1 FETCH (FLAGS ())\r\n* 2 FETCH (BODY[] {10}\r\nhello")
                     << "W: 2000" << FakeServer::raw("world)\r\n") << server(1, "OK Fetched"));
    fake.startAndWait();
    Session session(Host, fake.port());
    TestJob *job = startJob(&session, {"FETCH 1:2 (FLAGS BODY[])"});
    QTRY_COMPARE_WITH_TIMEOUT(job->responses.size(), 1, 1900);
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->responses.size(), 3);
    QCOMPARE(job->responses.at(1).content.at(3).toList(), (QList<QByteArray>{"BODY[]", "helloworld"}));
}

// Reads are told to the watchdog at most every few milliseconds, also while the worker is blocked
// in a literal: one that comes a byte every few milliseconds for longer than the watchdog's
// interval does not end the connection. (The close of a watchdog that fired waits until the
// worker has read the message, so the tagged reply comes a little later.)
void SessionFaultsTest::slowLiteralKeepsWatchdogAway()
{
    QList<QByteArray> steps = FakeServer::preauth() << client(1, "FETCH 1 (BODY[])")
                                                    << FakeServer::raw("* 1 FETCH (BODY[] {100}\r\n");
    for (int i = 0; i < 100; ++i) {
        steps << "W: 5" << FakeServer::raw("x");
    }
    steps << FakeServer::raw(")\r\n") << "W: 100" << server(1, "OK Fetched");
    FakeServer fake;
    fake.addScenario(steps);
    fake.startAndWait();
    Session session(Host, fake.port());
    TestJob::sessionPrivate(&session)->setSocketTimeout(300);
    TestJob *job = startJob(&session, {"FETCH 1 (BODY[])"});
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), WaitMs);
    verifyScenarioDone(fake);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->responses.at(0).content.at(3).toList(),
             (QList<QByteArray>{"BODY[]", QByteArray(100, 'x')}));
}

// Implicit TLS with a server that reads the client's hello and hangs up: the login fails, the
// session reports the loss and disposes of the job behind the login.
void SessionFaultsTest::closeDuringTlsHandshake()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QByteArray hello;
    connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        QTcpSocket *socket = listener.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&hello, socket] {
            hello += socket->readAll();
            socket->abort();
        });
    });

    Session session(Host, listener.serverPort());
    QSignalSpy lost(&session, &Session::connectionLost);
    QSignalSpy failed(&session, &Session::connectionFailed);
    auto *login = new Ostrel::LoginJob(&session);
    login->setAutoDelete(false);
    login->setUserName(QStringLiteral("user"));
    login->setPassword(QStringLiteral("secret"));
    login->setEncryptionMode(Ostrel::LoginJob::SSLorTLS);
    QSignalSpy results(login, &Errand::result);
    login->start();
    QPointer<TestJob> queued = startJob(&session, {"NOOP"});

    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, WaitMs);
    QVERIFY(!hello.isEmpty());
    QCOMPARE(hello.at(0), '\x16'); // a TLS handshake record
    QVERIFY(login->error() != 0);
    QCOMPARE(login->errorText(), login->error() == 123 ? LostText : QStringLiteral("SSL handshake failed."));
    QTRY_COMPARE_WITH_TIMEOUT(lost.size() + failed.size(), 1, WaitMs);
    QVERIFY(!queued);
    QCOMPARE(session.state(), Session::Disconnected);
    QCOMPARE(session.jobQueueSize(), 0);
}

QTEST_GUILESS_MAIN(SessionFaultsTest)
#include "tst_sessionfaults.moc"
