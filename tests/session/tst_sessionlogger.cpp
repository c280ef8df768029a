// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "logcatcher.h"
#include "testjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Ostrel::Session;
using namespace OstrelTest;

namespace {

// Upper bound in milliseconds for the wait in converse(), which returns as soon as the loss is
// signalled, so the full ten seconds pass only in a failing run.
constexpr int WaitMs = 10000;
const QString Host = QStringLiteral("127.0.0.1");

// Greeting, login and three more commands, the last a SELECT under tag A000004; the server then
// closes the connection.
QList<QByteArray> conversation()
{
    // The tags have to run on without a gap, 1 for the login up to 4 for the SELECT, in the order
    // in which converse() starts its jobs.
    return FakeServer::greeting() + FakeServer::login("user", "secret", 1) +
           QList<QByteArray>{"C: A000002 NOOP", "S: A000002 OK NOOP completed", "C: A000003 CHECK",
                             "S: A000003 OK CHECK completed"} +
           FakeServer::select("INBOX", 4) + QList<QByteArray>{"X"};
}

// Plays conversation() on a new session and returns once the server has closed it.
void converse(FakeServer &fake)
{
    fake.addScenario(conversation());
    fake.startAndWait();
    auto session = std::make_unique<Session>(Host, fake.port());
    // Watching begins before the first job starts, so the loss cannot slip by unseen.
    QSignalSpy lost(session.get(), &Session::connectionLost);
    QList<TestJob *> jobs;
    const QList<QByteArray> lines{"LOGIN \"user\" \"secret\"", "NOOP", "CHECK", "SELECT \"INBOX\""};
    for (const QByteArray &line : lines) {
        // The whole batch is started at once; the session works through it in this order, which
        // gives the jobs the tags A000001 to A000004 of the scenario.
        jobs << new TestJob(session.get(), {line});
        jobs.last()->start();
    }
    // A failing check returns from converse() alone, not from the test that called it. Callers
    // therefore ask QTest::currentTestFailed() before they go on. The session is destroyed on
    // return, so they look at its log only after it is gone.
    QVERIFY(lost.wait(WaitMs));
    for (const TestJob *job : std::as_const(jobs)) {
        QVERIFY(job->isFinished());
        QVERIFY2(job->error() == 0, qPrintable(job->errorText()));
    }
    QCOMPARE(session->selectedMailBox(), QStringLiteral("INBOX"));
    verifyScenarioDone(fake);
}

// Hidden entries are listed as well, because a log made from an empty prefix would have a name
// that starts with a dot.
QStringList filesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Port 0 lets the system pick a free port. The listener closes when it goes out of scope, so the
// number returned is one on which nobody listens any more.
quint16 closedPort()
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    return listener.serverPort();
}

} // namespace

// Each test sets or leaves OSTREL_LOGFILE, runs sessions and then looks at the files in a
// temporary directory of its own. The variable belongs to the whole process, so it must not
// outlive the test that set it.
class SessionLoggerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void noFileWithoutPrefix_data();
    void noFileWithoutPrefix();
    void oneFilePerSession();
    void lineFormat();
    void unwritablePath();
};

void SessionLoggerTest::cleanup()
{
    // Qt Test calls this after each test function and each data row, also after a failed one. The
    // "unset" row relies on it.
    qunsetenv("OSTREL_LOGFILE");
}

void SessionLoggerTest::noFileWithoutPrefix_data()
{
    // False leaves the variable out of the environment, true sets it to an empty value; both must
    // behave alike.
    QTest::addColumn<bool>("set");

    QTest::newRow("unset") << false;
    QTest::newRow("empty") << true;
}

void SessionLoggerTest::noFileWithoutPrefix()
{
    QFETCH(bool, set);

    // An empty prefix would make files named ".<pid>.<n>" in the working directory.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString previousDirectory = QDir::currentPath();
    // Files with a relative name would land here, where filesIn() finds them, instead of in the
    // directory the test was started from.
    QVERIFY(QDir::setCurrent(directory.path()));
    if (set) {
        qputenv("OSTREL_LOGFILE", "");
    }
    FakeServer fake;
    converse(fake);
    // Restored before the check for failure below, so that a failed conversation does not leave
    // later tests in a directory that is about to be removed.
    QDir::setCurrent(previousDirectory);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(filesIn(directory.path()), QStringList());
}

void SessionLoggerTest::oneFilePerSession()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    qputenv("OSTREL_LOGFILE", QFile::encodeName(directory.filePath(QStringLiteral("imap"))));
    // No server is needed: creating a session is enough to make its log file.
    const quint16 port = closedPort();
    {
        // Both sessions are alive at the same time, and both are gone before the directory is
        // read.
        Session first(Host, port);
        Session second(Host, port);
    }

    // "imap.<pid>.<n>": the numbering is shared by the whole process, so earlier sessions of this
    // test program may have taken the first numbers.
    const QStringList files = filesIn(directory.path());
    QCOMPARE(files.size(), 2);
    const QRegularExpression name(
        QStringLiteral("^imap\\.%1\\.(\\d+)$").arg(QCoreApplication::applicationPid()));
    QList<int> numbers;
    for (const QString &file : files) {
        const QRegularExpressionMatch match = name.match(file);
        QVERIFY2(match.hasMatch(), qPrintable(file));
        numbers << match.captured(1).toInt();
    }
    // Sorted as numbers, since the order by name would put "imap.7.10" before "imap.7.9".
    std::sort(numbers.begin(), numbers.end());
    QVERIFY(numbers.first() >= 1);
    // Two sessions made one after the other take neighbouring numbers, for example 4 and 5.
    QCOMPARE(numbers.last(), numbers.first() + 1);
}

void SessionLoggerTest::lineFormat()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    qputenv("OSTREL_LOGFILE", QFile::encodeName(directory.filePath(QStringLiteral("imap"))));
    FakeServer fake;
    converse(fake);
    if (QTest::currentTestFailed()) {
        return;
    }

    const QStringList files = filesIn(directory.path());
    QCOMPARE(files.size(), 1);
    QFile file(directory.filePath(files.first()));
    // Mail traffic: for the owner's eyes only.
    QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    // Nothing before the login's reply; the text form of every message, trimmed; "X" for the loss.
    QCOMPARE(log,
             QByteArray("C: A000002 NOOP\n"
                        "S: A000002 OK NOOP completed\n"
                        "C: A000003 CHECK\n"
                        "S: A000003 OK CHECK completed\n"
                        "C: A000004 SELECT \"INBOX\"\n"
                        "S: * FLAGS ( \\Answered \\Flagged \\Deleted \\Seen \\Draft )\n"
                        "S: * OK Flags permitted [ PERMANENTFLAGS ( \\Answered \\Flagged \\Deleted \\Seen "
                        "\\Draft \\* )  ]\n"
                        "S: * 172 EXISTS\n"
                        "S: * 1 RECENT\n"
                        "S: * OK UIDs valid [ UIDVALIDITY 3857529045  ]\n"
                        "S: * OK Predicted next UID [ UIDNEXT 4392  ]\n"
                        "S: A000004 OK SELECT completed [ READ-WRITE  ]\n"
                        "X\n"));
}

void SessionLoggerTest::unwritablePath()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // A prefix below a plain file: no one can create it, root included.
    QFile blocker(directory.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("OSTREL_LOGFILE", QFile::encodeName(directory.filePath(QStringLiteral("file/imap"))));

    LogCatcher log;
    // Qt Test fails the test if this message does not come, so the warning is demanded here and
    // not just silenced.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^Could not open log file for writing:.*file/imap")));
    FakeServer fake;
    converse(fake);
    if (QTest::currentTestFailed()) {
        return;
    }
    // One warning for the whole session, although the conversation has many lines to log.
    // converse() passing shows that the session works without its log.
    QCOMPARE(log.count(QStringLiteral("Could not open log file")), 1);
    QCOMPARE(log.count(QStringLiteral("device not open")), 0); // no complaint for every line
}

QTEST_GUILESS_MAIN(SessionLoggerTest)
#include "tst_sessionlogger.moc"
