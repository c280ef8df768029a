// SPDX-License-Identifier: MIT
#include "scriptedsession.h"

#include <Lingo/lingo.h>
#include <Ostrel/appendjob.h>
#include <Ostrel/copyjob.h>
#include <Ostrel/movejob.h>

#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// A copy or a move job, configured alike.
Job *transferJob(Session *session, bool move, const ImapSet &set, bool uidBased, const QString &mailBox)
{
    // The setters are called through the concrete job types, so both branches repeat the same four
    // steps. A setting added to one branch has to be added to the other, or the copy and move rows
    // no longer test the same setup.
    if (move) {
        auto *job = new MoveJob(session);
        job->setSequenceSet(set);
        job->setUidBased(uidBased);
        job->setMailBox(mailBox);
        return job;
    }
    auto *job = new CopyJob(session);
    job->setSequenceSet(set);
    job->setUidBased(uidBased);
    job->setMailBox(mailBox);
    return job;
}

// Reads the UIDs back from a job made by transferJob(). The cast to MoveJob is tried first and
// yields null for a copy job. The second cast is not checked, so a job that is neither a move nor
// a copy must not be passed in.
ImapSet resultingUids(Job *job)
{
    if (auto *move = qobject_cast<MoveJob *>(job)) {
        return move->resultingUids();
    }
    return qobject_cast<CopyJob *>(job)->resultingUids();
}

} // namespace

// Append, copy and move against the scripted server: the commands, the literal after the
// continuation request, APPENDUID and COPYUID, and what is refused before sending.
class AppendJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase() once before the other functions, and runs a function such as
    // appendCommand() once per row of appendCommand_data(). The pairing goes by name alone, so the
    // two have to be renamed together.
    void initTestCase();
    void appendCommand_data();
    void appendCommand();
    void appendUid_data();
    void appendUid();
    void contentNotCopied();
    void secondContinuationIgnored();
    void noContinuationEndsByWatchdog();
    void appendRefused_data();
    void appendRefused();
    void transferCommand_data();
    void transferCommand();
    void copyUid_data();
    void copyUid();
    void transferRefused_data();
    void transferRefused();
};

// Fixes the language and the default locale for the whole run, before any job is created.
void AppendJobTest::initTestCase()
{
    // The error texts compared in the tests below are the English ones.
    Lingo::setLanguages({QStringLiteral("en")});
    // Dates must come out in English whatever the locale.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

// Each row gives the settings of one append job and the command line they must produce. The number
// in braces is the byte count of the content column, so the two have to be changed together.
void AppendJobTest::appendCommand_data()
{
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArrayList>("flags");
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("utf8Mode");
    QTest::addColumn<QByteArray>("command"); // without the tag, up to the literal's header

    // The zone is 3600 seconds ahead of UTC, so 10:03:07 local time must be sent as 09:03:07
    // +0000.
    const QDateTime march(QDate(2024, 3, 5), QTime(10, 3, 7), QTimeZone(3600));
    // The header line and the blank line take 14 bytes and the final line end 2. Hence 1234 - 16 =
    // 1218 letters bring the message to exactly the 1234 bytes announced in the command.
    const QByteArray message1234 = "Subject: x\r\n\r\n" + QByteArray(1234 - 16, 'a') + "\r\n";
    QTest::newRow("flags-and-date") << QStringLiteral("Sent") << QByteArrayList{"\\Seen"} << march
                                    << message1234 << false
                                    << QByteArray(
                                           "APPEND \"Sent\" (\\Seen) \"05-Mar-2024 09:03:07 +0000\" {1234}");
    // \Recent belongs to the server and a client cannot set it, so the job drops it. Nothing is
    // left of the list then, and the parentheses must go too. The null date leaves out the
    // date-time as well.
    QTest::newRow("recent-only-no-list")
        << QStringLiteral("INBOX") << QByteArrayList{"\\Recent"} << QDateTime() << QByteArray("hello")
        << false << QByteArray("APPEND \"INBOX\" {5}");
    // Only \Recent is taken out; the flags on either side of it keep their order.
    QTest::newRow("recent-among-others")
        << QStringLiteral("INBOX") << QByteArrayList{"$Forwarded", "\\Recent", "\\Draft"} << QDateTime()
        << QByteArray("hello") << false << QByteArray("APPEND \"INBOX\" ($Forwarded \\Draft) {5}");
    // At five hours behind UTC, 23:59:59 on 31 December 2023 is 04:59:59 on 1 January 2024, so the
    // conversion changes day, month and year together. With no flags the date follows the mailbox
    // name directly.
    QTest::newRow("date-only-two-digit-day")
        << QStringLiteral("INBOX") << QByteArrayList{}
        << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), QTimeZone(-18000)) << QByteArray("hello")
        << false << QByteArray("APPEND \"INBOX\" \"01-Jan-2024 04:59:59 +0000\" {5}");
    // A one-digit day is padded with a zero, and a time already in UTC is not shifted.
    QTest::newRow("date-in-utc") << QStringLiteral("INBOX") << QByteArrayList{}
                                 << QDateTime(QDate(2024, 7, 9), QTime(8, 0), QTimeZone::utc())
                                 << QByteArray("x") << false
                                 << QByteArray("APPEND \"INBOX\" \"09-Jul-2024 08:00:00 +0000\" {1}");
    // Outside UTF-8 mode a name travels in modified UTF-7: the letter U+00FC becomes "&APw-" and
    // the ASCII letters around it stay as they are.
    QTest::newRow("name-modified-utf7")
        << QStringLiteral("Entw\u00fcrfe") << QByteArrayList{} << QDateTime() << QByteArray("x") << false
        << QByteArray("APPEND \"Entw&APw-rfe\" {1}");
    // The same name in UTF-8 mode goes out as the bytes C3 BC. The escape \xbc ends at the "r"
    // only because that is no hex digit; another letter there could become part of the escape.
    QTest::newRow("name-utf8-mode") << QStringLiteral("Entw\u00fcrfe") << QByteArrayList{} << QDateTime()
                                    << QByteArray("x") << true
                                    << QByteArray("APPEND \"Entw\xc3\xbcrfe\" {1}");
    // A quote and a backslash inside a quoted string each get a backslash in front.
    QTest::newRow("name-quoted") << QStringLiteral("a\"b\\c") << QByteArrayList{} << QDateTime()
                                 << QByteArray("x") << false << QByteArray(R"(APPEND "a\"b\\c" {1})");
    // The length 7 has to be given: without it the QByteArray would end at the NUL byte and hold 3
    // bytes. The row shows that the content is counted and sent by size and not as a C string.
    QTest::newRow("content-with-line-ends-and-nul")
        << QStringLiteral("INBOX") << QByteArrayList{} << QDateTime() << QByteArray("a\r\n\0b\r\n", 7)
        << false << QByteArray("APPEND \"INBOX\" {7}");
}

// Configures an append job from the row, checks that the getters return what was set, then runs it
// against a script that expects exactly this command and literal.
void AppendJobTest::appendCommand()
{
    QFETCH(QString, mailBox);
    QFETCH(QByteArrayList, flags);
    QFETCH(QDateTime, date);
    QFETCH(QByteArray, content);
    QFETCH(bool, utf8Mode);
    QFETCH(QByteArray, command);

    // Tags are counted per session. The ENABLE command uses up A000001 in UTF-8 mode, so the
    // APPEND then carries A000002.
    const QByteArray tag = FakeServer::tag(utf8Mode ? 2 : 1);
    ScriptedSession scripted;
    // The server sends the continuation request itself; the literal follows the header inline.
    scripted.open((utf8Mode ? ScriptedSession::enableUtf8() : QList<QByteArray>())
                  << "C: " + tag + ' ' + command + "\r\n" + content << "S: " + tag + " OK APPEND completed");
    // The mode has to be on before the append job starts, because it decides how the mailbox name
    // is encoded.
    if (utf8Mode) {
        QVERIFY(scripted.runLines({"ENABLE UTF8=ACCEPT"}));
    }
    auto *job = new AppendJob(scripted.session.get());
    job->setMailBox(mailBox);
    job->setFlags(flags);
    job->setInternalDate(date);
    job->setContent(content);
    QCOMPARE(job->mailBox(), mailBox);
    QCOMPARE(job->flags(), flags);
    QCOMPARE(job->internalDate(), date);
    QCOMPARE(job->content(), content);
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    // The scripted reply carries no APPENDUID code, and 0 stands for an unknown UID.
    QCOMPARE(job->uid(), qint64(0));
}

// Each row ends with a reply tagged A000001, which is what completes the job; lines before it are
// untagged.
void AppendJobTest::appendUid_data()
{
    QTest::addColumn<QByteArrayList>("replies"); // after the literal; the last is the tagged reply
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<QString>("errorText");

    // The code holds the UIDVALIDITY first and the UID second, so 3955 is wanted and not 38505.
    QTest::newRow("appenduid") << QByteArrayList{"A000001 OK [APPENDUID 38505 3955] APPEND completed"}
                               << qint64(3955) << QString();
    // 4294967295 is 2^32 - 1, the largest UID that IMAP allows. It does not fit a signed 32-bit
    // integer.
    QTest::newRow("appenduid-above-2^31")
        << QByteArrayList{"A000001 OK [APPENDUID 1 4294967295] Done"} << qint64(4294967295) << QString();
    QTest::newRow("no-uidplus") << QByteArrayList{"A000001 OK APPEND completed"} << qint64(0) << QString();
    // With only one number the UID is missing. The code is then passed over, and the append still
    // counts as a success.
    QTest::newRow("appenduid-short") << QByteArrayList{"A000001 OK [APPENDUID 38505] Done"} << qint64(0)
                                     << QString();
    // The code may come in an untagged reply before the end; the tagged reply without a code must
    // not reset the 12 to 0.
    QTest::newRow("appenduid-untagged")
        << QByteArrayList{"* OK [APPENDUID 7 12] early", "A000001 OK Done"} << qint64(12) << QString();
    // The text is compared in full, so the response code after the message and the two spaces
    // before the closing bracket are part of the expectation.
    QTest::newRow("refused")
        << QByteArrayList{"A000001 NO [TRYCREATE] No such mailbox"} << qint64(0)
        << QStringLiteral("Append failed, server replied: A000001 NO No such mailbox [ TRYCREATE  ]");
}

void AppendJobTest::appendUid()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(qint64, uid);
    QFETCH(QString, errorText);

    ScriptedSession scripted;
    scripted.open(QList<QByteArray>{"C: A000001 APPEND \"INBOX\" {5}\r\nhello"}
                  << FakeServer::serverLines(replies));
    auto *job = new AppendJob(scripted.session.get());
    job->setMailBox(QStringLiteral("INBOX"));
    job->setContent("hello");
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    // An empty errorText column marks a row that must succeed; otherwise the error is 100 and the
    // text is compared as well.
    QCOMPARE(job->error(), errorText.isEmpty() ? 0 : 100);
    if (!errorText.isEmpty()) {
        QCOMPARE(job->errorText(), errorText);
    }
    QCOMPARE(job->uid(), uid);
}

// The job hands the caller's bytes on as they are, without a copy of its own.
void AppendJobTest::contentNotCopied()
{
    // 1 << 20 is 1048576, the count that the expected literal header names.
    const QByteArray content(1 << 20, 'x');
    ScriptedSession scripted;
    scripted.open({"C: A000001 APPEND \"INBOX\" {1048576}\r\n" + content, "S: A000001 OK Done"});
    auto *job = new AppendJob(scripted.session.get());
    job->setMailBox(QStringLiteral("INBOX"));
    job->setContent(content);
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->content().constData(), content.constData());
}

// A continuation request after the literal has gone out gets no answer: the next bytes the
// server reads are the next command.
void AppendJobTest::secondContinuationIgnored()
{
    ScriptedSession scripted;
    // If the job answered the second "+", another "hello" would reach the server ahead of "A000002
    // NOOP" and the fourth step would not match.
    scripted.open({"C: A000001 APPEND \"INBOX\" {5}\r\nhello", "S: + Ready for more?", "S: A000001 OK Done",
                   "C: A000002 NOOP", "S: A000002 OK NOOP completed"});
    // This has to be registered before the job runs. Qt Test also fails the function when the
    // announced warning does not appear, so the line checks that the second request was noticed.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Ignoring a continuation request")));
    auto *job = new AppendJob(scripted.session.get());
    job->setMailBox(QStringLiteral("INBOX"));
    job->setContent("hello");
    QVERIFY(ScriptedSession::run(job));
    QCOMPARE(job->error(), 0);
    // The NOOP gives the server something to read after the append, which is how stray bytes would
    // show up.
    QVERIFY(scripted.runLines({"NOOP"}));
    verifyScenarioDone(*scripted.server);
}

// A server that reads the APPEND line and never asks for the literal: the session's watchdog ends
// the job instead of leaving it waiting for ever.
void AppendJobTest::noContinuationEndsByWatchdog()
{
    ScriptedSession scripted;
    // The scenario ends after the greeting: the connection stays open and nothing is read.
    scripted.open({});
    // This has to be set before the job starts, and the timeout has to run out well within
    // ScriptWaitMs, or run() gives up before the watchdog ends the job.
    TestJob::sessionPrivate(scripted.session.get())->setSocketTimeout(300);
    auto *job = new AppendJob(scripted.session.get());
    job->setMailBox(QStringLiteral("INBOX"));
    job->setContent("hello");
    // A spy records only what is emitted after its creation, so it is set up before run().
    QSignalSpy lost(scripted.session.get(), &Session::connectionLost);
    QVERIFY(ScriptedSession::run(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), QStringLiteral("Connection to server lost."));
    QCOMPARE(lost.size(), 1);
}

// Each row holds one value that would break the syntax of the command line, with the exact error
// text for it.
void AppendJobTest::appendRefused_data()
{
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArrayList>("flags");
    QTest::addColumn<QString>("errorText");

    // The parenthesis would close the flag list early. The message names the offending flag only,
    // not the valid one after it.
    QTest::newRow("flag-closes-list")
        << QStringLiteral("INBOX") << QByteArrayList{"\\Seen)", "\\Draft"}
        << QStringLiteral("Append failed: \"\\Seen)\" cannot be sent to the server.");
    // The line break would end the command, and the server would take "A2 LOGOUT" for a command of
    // its own. In the error text the control characters appear as \x0d and \x0a.
    QTest::newRow("flag-ends-line")
        << QStringLiteral("INBOX") << QByteArrayList{"a\r\nA2 LOGOUT"}
        << QStringLiteral("Append failed: \"a\\x0d\\x0aA2 LOGOUT\" cannot be sent to the server.");
    // One list entry with a space in it would reach the server as two flags.
    QTest::newRow("flag-with-space")
        << QStringLiteral("INBOX") << QByteArrayList{"\\Seen \\Draft"}
        << QStringLiteral("Append failed: \"\\Seen \\Draft\" cannot be sent to the server.");
    // An empty entry is refused, unlike an empty list, which appendCommand_data() expects to be
    // accepted.
    QTest::newRow("flag-empty") << QStringLiteral("INBOX") << QByteArrayList{""}
                                << QStringLiteral("Append failed: \"\" cannot be sent to the server.");
    // For a mailbox name the error text describes the problem without repeating the name.
    QTest::newRow("mailbox-line-break")
        << QStringLiteral("Ar\r\nA2 LOGOUT") << QByteArrayList{}
        << QStringLiteral(
               "Append failed: the mailbox name holds a line break or a NUL byte and cannot be sent.");
}

// In UTF-8 mode, where a control character of a name would go out as it is.
void AppendJobTest::appendRefused()
{
    QFETCH(QString, mailBox);
    QFETCH(QByteArrayList, flags);
    QFETCH(QString, errorText);

    ScriptedSession scripted;
    // After ENABLE the server expects the NOOP under A000002. That holds only if the refused
    // append neither sent a byte nor used up a tag.
    scripted.open(ScriptedSession::enableUtf8() << "C: A000002 NOOP"
                                                << "S: A000002 OK NOOP completed"
                                                << "E");
    QVERIFY(scripted.runLines({"ENABLE UTF8=ACCEPT"}));
    auto *job = new AppendJob(scripted.session.get());
    job->setMailBox(mailBox);
    job->setFlags(flags);
    job->setContent("hello");
    QVERIFY(ScriptedSession::run(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), errorText);
    // The session must still work after a refusal.
    QVERIFY(scripted.runLines({"NOOP"}));
    // The client has to close before the check, because the script's last step is "E".
    scripted.close();
    verifyScenarioDone(*scripted.server);
}

// Each row gives the settings of a copy or move job and its command line. Sets, UID prefix and
// name encoding are spread over both kinds, as they are expected to behave alike.
void AppendJobTest::transferCommand_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<ImapSet>("set");
    QTest::addColumn<bool>("uidBased");
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArray>("command"); // without the tag

    ImapSet scattered;
    // The numbers are added out of order; the command must list them sorted, with 2, 3 and 4
    // joined to 2:4.
    scattered.add(QList<qint64>{7, 2, 3, 4});
    QTest::newRow("copy") << false << scattered << false << QStringLiteral("Archive")
                          << QByteArray("COPY 2:4,7 \"Archive\"");
    // An end of 0 leaves the range open and is written as "*".
    QTest::newRow("uid-copy") << false << ImapSet(10, 0) << true << QStringLiteral("Archive")
                              << QByteArray("UID COPY 10:* \"Archive\"");
    QTest::newRow("copy-non-ascii-name") << false << ImapSet(3) << false << QStringLiteral("Entw\u00fcrfe")
                                         << QByteArray("COPY 3 \"Entw&APw-rfe\"");
    QTest::newRow("move") << true << scattered << false << QStringLiteral("Trash")
                          << QByteArray("MOVE 2:4,7 \"Trash\"");
    // A range of UIDs combined with a quote in the name, which has to be escaped here just as in
    // APPEND.
    QTest::newRow("uid-move") << true << ImapSet(42, 69) << true << QStringLiteral("a\"b")
                              << QByteArray(R"(UID MOVE 42:69 "a\"b")");
}

void AppendJobTest::transferCommand()
{
    QFETCH(bool, move);
    QFETCH(ImapSet, set);
    QFETCH(bool, uidBased);
    QFETCH(QString, mailBox);
    QFETCH(QByteArray, command);

    ScriptedSession scripted;
    scripted.open({"C: A000001 " + command, "S: A000001 OK Done"});
    Job *job = transferJob(scripted.session.get(), move, set, uidBased, mailBox);
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    // The plain OK brings no COPYUID code, so the set stays empty.
    QVERIFY(resultingUids(job).isEmpty());
    // The static casts rely on transferJob() choosing the class by the same flag.
    if (move) {
        auto *moveJob = static_cast<MoveJob *>(job);
        QCOMPARE(moveJob->mailBox(), mailBox);
        QCOMPARE(moveJob->isUidBased(), uidBased);
    } else {
        auto *copyJob = static_cast<CopyJob *>(job);
        QCOMPARE(copyJob->mailBox(), mailBox);
        QCOMPARE(copyJob->isUidBased(), uidBased);
        // The set is the second word of "COPY 2:4,7 ..." but the third of "UID COPY 10:* ...",
        // hence index 1 or 2.
        QCOMPARE(copyJob->sequenceSet().toImapSequenceSet(), command.split(' ').at(uidBased ? 2 : 1));
    }
}

// The uids column is the destination set that the job must report, written as an IMAP set; empty
// means none was reported.
void AppendJobTest::copyUid_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<QByteArrayList>("replies"); // the last is the tagged reply
    QTest::addColumn<QByteArray>("uids");
    QTest::addColumn<int>("error");

    // COPYUID holds the UIDVALIDITY, the source UIDs and the destination UIDs. The last are
    // wanted: 304 and 319:320 became the three messages 3956:3958.
    QTest::newRow("copy-tagged") << false
                                 << QByteArrayList{"A000001 OK [COPYUID 38505 304,319:320 3956:3958] Done"}
                                 << QByteArray("3956:3958") << 0;
    // For a move the code arrives untagged ahead of the EXPUNGE lines, which must not disturb the
    // result.
    QTest::newRow("move-untagged-expunges-ignored")
        << true
        << QByteArrayList{"* OK [COPYUID 432432 42:69 1202:1229] Moved", "* 22 EXPUNGE", "* 22 EXPUNGE",
                          "A000001 OK Done"}
        << QByteArray("1202:1229") << 0;
    // The sets are not merged: the later code wins. Its UID also lies above 2^31.
    QTest::newRow("move-later-replaces-earlier")
        << true << QByteArrayList{"* OK [COPYUID 1 1 5]", "* OK [COPYUID 1 2 3000000000]", "A000001 OK Done"}
        << QByteArray("3000000000") << 0;
    QTest::newRow("copyuid-short-ignored")
        << false << QByteArrayList{"A000001 OK [COPYUID 38505 304] Done"} << QByteArray() << 0;
    // A code without both sets is ignored and does not clear what an earlier one brought.
    QTest::newRow("short-keeps-earlier")
        << true << QByteArrayList{"* OK [COPYUID 1 1 5]", "A000001 OK [COPYUID 1] Done"} << QByteArray("5")
        << 0;
    QTest::newRow("no-uidplus") << false << QByteArrayList{"A000001 OK COPY completed"} << QByteArray() << 0;
    // A failed move still reports the UIDs received before the refusal.
    QTest::newRow("refused-after-copyuid")
        << true << QByteArrayList{"* OK [COPYUID 1 1 5]", "A000001 NO [TRYCREATE] No such mailbox"}
        << QByteArray("5") << 100;
}

void AppendJobTest::copyUid()
{
    QFETCH(bool, move);
    QFETCH(QByteArrayList, replies);
    QFETCH(QByteArray, uids);
    QFETCH(int, error);

    ScriptedSession scripted;
    // The rows differ in their replies only, so the command is the same for all but the verb. The
    // explicit QByteArray makes "+" join byte arrays instead of adding to a char pointer.
    scripted.open(
        QList<QByteArray>{QByteArray("C: A000001 UID ") + (move ? "MOVE" : "COPY") + " 1:9 \"Target\""}
        << FakeServer::serverLines(replies));
    Job *job = transferJob(scripted.session.get(), move, ImapSet(1, 9), true, QStringLiteral("Target"));
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), error);
    if (error != 0) {
        // Only the start is compared, up to the NO; the server's own wording after it is left
        // open.
        QVERIFY2(job->errorText().startsWith(move
                                                 ? QStringLiteral("Move failed, server replied: A000001 NO")
                                                 : QStringLiteral("Copy failed, server replied: A000001 NO")),
                 qPrintable(job->errorText()));
    }
    QCOMPARE(resultingUids(job).toImapSequenceSet(), uids);
}

// The same refusal is expected from both job classes; the row chooses the class and the verb in
// the error text.
void AppendJobTest::transferRefused_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

void AppendJobTest::transferRefused()
{
    QFETCH(bool, move);

    ScriptedSession scripted;
    // As in appendRefused(), the NOOP under A000002 proves that the refused job sent nothing and
    // took no tag.
    scripted.open(ScriptedSession::enableUtf8() << "C: A000002 NOOP"
                                                << "S: A000002 OK NOOP completed"
                                                << "E");
    QVERIFY(scripted.runLines({"ENABLE UTF8=ACCEPT"}));
    // The set is valid, so the line break in the name is the only ground for refusal; the quote
    // alone would merely be escaped.
    Job *job =
        transferJob(scripted.session.get(), move, ImapSet(1), false, QStringLiteral("a\"\r\nA3 LOGOUT"));
    QVERIFY(ScriptedSession::run(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(),
             QStringLiteral("%1 failed: the mailbox name holds a line break or a NUL byte and "
                            "cannot be sent.")
                 .arg(move ? QStringLiteral("Move") : QStringLiteral("Copy")));
    QVERIFY(scripted.runLines({"NOOP"}));
    scripted.close();
    verifyScenarioDone(*scripted.server);
}

// Provides main() with a QCoreApplication, whose event loop the waits need, and without any GUI.
QTEST_GUILESS_MAIN(AppendJobTest)
#include "tst_appendjob.moc"
