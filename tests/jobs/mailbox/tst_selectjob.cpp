// SPDX-License-Identifier: MIT
#include "jobfixture.h"
#include "testjob.h"
#include "tests/jobs/message/messagetext.h"

#include <Lingo/lingo.h>
#include <Ostrel/selectjob.h>
#include <Ostrel/session.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; client and server answer in milliseconds.
constexpr int WaitMs = 20000;

// What the job read, in one line.
QByteArray stateText(const SelectJob *job)
{
    // The text has a fixed field order, so a single QCOMPARE covers what the job read and a
    // failure shows the whole state. Lists are joined with commas and an empty list leaves nothing
    // after the equals sign. The read-only flag must stay last and one digit long, because some
    // rows of reading_data() derive their expectation by replacing the final character.
    return "flags=" + job->flags().join(',') + " permanent=" + job->permanentFlags().join(',') +
           " exists=" + QByteArray::number(job->messageCount()) +
           " recent=" + QByteArray::number(job->recentCount()) +
           " unseen=" + QByteArray::number(job->firstUnseenIndex()) +
           " uidvalidity=" + QByteArray::number(job->uidValidity()) +
           " uidnext=" + QByteArray::number(job->nextUid()) +
           " modseq=" + QByteArray::number(job->highestModSequence()) +
           " ro=" + QByteArray::number(job->isOpenReadOnly());
}

// The state of a job that has heard nothing: -1 marks a number the server did not report, which
// keeps it apart from a real 0 such as "0 EXISTS". The mod-sequence is unsigned and uses 0 for the
// same purpose.
const QByteArray nothingRead =
    "flags= permanent= exists=-1 recent=-1 unseen=-1 uidvalidity=-1 uidnext=-1 modseq=0 ro=0";

// Records what a select job signals, in order.
struct Recorder
{
    // The lambdas capture this recorder, so it has to stay alive while the job can signal. Create
    // it before the job runs, or early signals are missed. With the job as context object the
    // connections end when the job is destroyed.
    explicit Recorder(SelectJob *job)
    {
        // A QMap iterates in key order, so the event lists sequence numbers ascending whatever the
        // order of arrival: replies for 9 and then 2 in one batch give "modified 2,9". Inserting
        // into the shared map replaces an entry from an earlier batch, so the latest state of a
        // message remains.
        QObject::connect(job, &SelectJob::modified, job, [this](const QMap<qint64, Message> &batch) {
            QByteArrayList keys;
            for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                keys << QByteArray::number(it.key());
                messages.insert(it.key(), it.value());
            }
            batchSizes << batch.size();
            events << "modified " + keys.join(',');
        });
        // The set is turned back into IMAP notation, which lets a test compare it with the text
        // the server sent, for example "vanished 300:310,405".
        QObject::connect(job, &SelectJob::vanished, job,
                         [this](const ImapSet &uids) { events << "vanished " + uids.toImapSequenceSet(); });
        // The error code goes into the same list as the other signals, so a test can prove that
        // nothing was signalled after the result.
        QObject::connect(job, &Errand::result, job,
                         [this](Errand *j) { events << "result " + QByteArray::number(j->error()); });
    }

    // One list for the three signals; their relative order is part of what the tests check.
    QByteArrayList events;
    // Number of messages in each modified signal, in order of delivery. The sum shows whether a
    // message was delivered twice, which the merged map below would hide.
    QList<qsizetype> batchSizes;
    // Union of the batches, keyed by sequence number and not by UID.
    QMap<qint64, Message> messages;
};

} // namespace

// The select job against the scripted server: the command, the untagged data it reads, READ-ONLY,
// the vanished and batched modified signals, failures and what it refuses to send.
class SelectJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the tests, and cleanup() after each test function and each
    // data row. A slot ending in _data fills the table for the slot of the same name without the
    // suffix.
    void initTestCase();
    void cleanup();
    void defaults();
    void command_data();
    void command();
    void utf8Names_data();
    void utf8Names();
    void reading_data();
    void reading();
    void modified_data();
    void modified();
    void vanished_data();
    void vanished();
    void manyChangesFewBatches();
    void batchesWhileRunning();
    void failures_data();
    void failures();
    void connectionLostDeliversFirst();
    void germanTexts();

private:
    // A session after PREAUTH on a fresh server that then plays `steps`.
    Session *openSession(const QList<QByteArray> &steps)
    {
        // PREAUTH spares the login, so the first command of a test carries the tag A000001. In the
        // steps, "C: " is a line expected from the client and "S: " a line the server sends.
        return m_fixture.open(steps, FakeServer::preauth());
    }
    // Starts the job as well as waiting for it. True means that a result came, not that it was a
    // success: failures() passes this check with error code 100, so callers must look at error()
    // themselves.
    bool run(Job *job) { return runToResult(job, WaitMs); }

    // Shared by the tests but reset between them, so tags start again at A000001 for each row.
    JobFixture m_fixture;
};

void SelectJobTest::initTestCase()
{
    // The expected texts are the English sources, whatever the machine's language.
    Lingo::setLanguages({QStringLiteral("en")});
}

void SelectJobTest::cleanup()
{
    // Also runs when a failed check has left the test function early, so the tests need no
    // teardown of their own.
    m_fixture.reset();
}

void SelectJobTest::defaults()
{
    // The job is never started here, so no scripted server is needed. The session is declared
    // first because the job refers to it and locals are destroyed in reverse order.
    Session session(QStringLiteral("127.0.0.1"), 1);
    SelectJob job(&session);
    QCOMPARE(job.mailBox(), QString());
    QCOMPARE(job.isOpenReadOnly(), false);
    QCOMPARE(job.condstoreEnabled(), false);
    QCOMPARE(stateText(&job), nothingRead);
    job.setMailBox(QStringLiteral("Archive"));
    job.setOpenReadOnly(true);
    QCOMPARE(job.mailBox(), QStringLiteral("Archive"));
    QCOMPARE(job.isOpenReadOnly(), true);
    // QRESYNC brings CONDSTORE with it, so the getter turns true without setCondstoreEnabled()
    // having been called. The later call can still switch it off.
    job.setQResync(1, 2, ImapSet(3, 4));
    QCOMPARE(job.condstoreEnabled(), true);
    job.setCondstoreEnabled(false);
    QCOMPARE(job.condstoreEnabled(), false);
}

// Each row pairs the setters' input with the exact command line expected on the wire. Where
// qresync is false, the zeros and the empty set after it only fill the columns and never reach the
// job.
void SelectJobTest::command_data()
{
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("condstore");
    // Whether setQResync() is called, and with what.
    QTest::addColumn<bool>("qresync");
    // Signed 64 bits hold both the unset value -1 and the largest 32-bit UIDVALIDITY, 4294967295.
    QTest::addColumn<qint64>("uidValidity");
    // Mod-sequences use the full unsigned 64-bit range here; a signed column could not carry the
    // largest value tested below.
    QTest::addColumn<qulonglong>("modSequence");
    QTest::addColumn<QByteArray>("knownUids");
    // Called after setQResync() when 0 or 1.
    QTest::addColumn<int>("condstoreAfter");
    // The command without its tag, which command() puts in front.
    QTest::addColumn<QByteArray>("command");

    const QString inbox = QStringLiteral("INBOX");
    QTest::newRow("select") << inbox << false << false << false << qint64(0) << qulonglong(0) << QByteArray()
                            << -1 << QByteArray("SELECT \"INBOX\"");
    QTest::newRow("examine") << QStringLiteral("Archive/2023") << true << false << false << qint64(0)
                             << qulonglong(0) << QByteArray() << -1 << QByteArray("EXAMINE \"Archive/2023\"");
    QTest::newRow("condstore") << inbox << false << true << false << qint64(0) << qulonglong(0)
                               << QByteArray() << -1 << QByteArray("SELECT \"INBOX\" (CONDSTORE)");
    QTest::newRow("examine-condstore") << inbox << true << true << false << qint64(0) << qulonglong(0)
                                       << QByteArray() << -1 << QByteArray("EXAMINE \"INBOX\" (CONDSTORE)");
    // The known UIDs follow the two numbers as a third item, in the notation they were given in.
    QTest::newRow("qresync-with-uids")
        << inbox << false << false << true << qint64(67) << qulonglong(90) << QByteArray("41:211,214:541")
        << -1 << QByteArray("SELECT \"INBOX\" (QRESYNC (67 90 41:211,214:541))");
    // A mod-sequence of 0 is still sent as long as a UIDVALIDITY is set, and an empty UID set
    // leaves out the third item together with its space.
    QTest::newRow("qresync-no-modseq")
        << inbox << false << false << true << qint64(67) << qulonglong(0) << QByteArray() << -1
        << QByteArray("SELECT \"INBOX\" (QRESYNC (67 0))");
    // With -1 and 0 there is nothing to resynchronize from, so the parameter shrinks to the
    // CONDSTORE that setQResync() switched on.
    QTest::newRow("qresync-unset-values-is-condstore")
        << inbox << false << false << true << qint64(-1) << qulonglong(0) << QByteArray() << -1
        << QByteArray("SELECT \"INBOX\" (CONDSTORE)");
    QTest::newRow("qresync-only-modseq")
        << inbox << false << false << true << qint64(-1) << qulonglong(5) << QByteArray() << -1
        << QByteArray("SELECT \"INBOX\" (QRESYNC (-1 5))");
    // The limits are 2^32 - 1 and 2^64 - 1. Going through a narrower or signed type anywhere on
    // the way would change the digits.
    QTest::newRow("qresync-largest-values")
        << inbox << false << false << true << qint64(4294967295) << qulonglong(18446744073709551615ull)
        << QByteArray("1:*") << -1
        << QByteArray("SELECT \"INBOX\" (QRESYNC (4294967295 18446744073709551615 1:*))");
    // Switching CONDSTORE off afterwards drops the whole parameter, even though a UIDVALIDITY of 5
    // was given.
    QTest::newRow("qresync-then-condstore-off")
        << inbox << false << false << true << qint64(5) << qulonglong(0) << QByteArray() << 0
        << QByteArray("SELECT \"INBOX\"");
    // Switching CONDSTORE on again keeps the resync values, and the command then names QRESYNC
    // alone, without a CONDSTORE beside it.
    QTest::newRow("examine-qresync") << inbox << true << false << true << qint64(5) << qulonglong(0)
                                     << QByteArray() << 1 << QByteArray("EXAMINE \"INBOX\" (QRESYNC (5 0))");
    // Without the C++ escapes, the name a"b\c goes out as "a\"b\\c": a backslash is put before the
    // quote and before the backslash, as an IMAP quoted string needs.
    QTest::newRow("quote-and-backslash-escaped")
        << QStringLiteral("a\"b\\c") << false << false << false << qint64(0) << qulonglong(0) << QByteArray()
        << -1 << QByteArray("SELECT \"a\\\"b\\\\c\"");
    // U+00FC is 0000000011111100 in UTF-16. Padded to 18 bits and cut into sixes it gives 0, 15
    // and 48, in Base64 "APw", which modified UTF-7 encloses in "&" and "-".
    QTest::newRow("modified-utf7") << QStringLiteral("Entw\u00fcrfe") << false << false << false << qint64(0)
                                   << qulonglong(0) << QByteArray() << -1
                                   << QByteArray("SELECT \"Entw&APw-rfe\"");
    // In modified UTF-7 control characters are encoded, so the line stays one line.
    QTest::newRow("line-break-encoded-in-utf7")
        << QStringLiteral("a\r\nb") << false << false << false << qint64(0) << qulonglong(0) << QByteArray()
        << -1 << QByteArray("SELECT \"a&AA0ACg-b\"");
}

// The server script is the main check: it expects the row's command line, and verifyScenarioDone()
// confirms that the script was played. The rest makes sure that the tagged OK moved the session to
// the selected state.
void SelectJobTest::command()
{
    QFETCH(QString, mailbox);
    QFETCH(bool, readOnly);
    QFETCH(bool, condstore);
    QFETCH(bool, qresync);
    QFETCH(qint64, uidValidity);
    QFETCH(qulonglong, modSequence);
    QFETCH(QByteArray, knownUids);
    QFETCH(int, condstoreAfter);
    QFETCH(QByteArray, command);

    Session *session = openSession({"C: A000001 " + command, "S: A000001 OK done"});
    auto *job = new SelectJob(session);
    job->setMailBox(mailbox);
    job->setOpenReadOnly(readOnly);
    job->setCondstoreEnabled(condstore);
    // The order of the setters matters. The plain CONDSTORE value is set before setQResync(),
    // which turns the option on by itself; a false set after it would cancel the resync.
    if (qresync) {
        job->setQResync(uidValidity, modSequence, ImapSet::fromImapSequenceSet(knownUids));
    }
    // The -1 of most rows skips this call, so the state left by setQResync() is what gets sent.
    if (condstoreAfter >= 0) {
        job->setCondstoreEnabled(condstoreAfter == 1);
    }
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    QCOMPARE(session->state(), Session::Selected);
    // The session keeps the name as the caller gave it, not the modified UTF-7 form from the
    // command line.
    QCOMPARE(session->selectedMailBox(), mailbox);
}

void SelectJobTest::utf8Names_data()
{
    QTest::addColumn<QString>("mailbox");
    // Empty: refused.
    QTest::addColumn<QByteArray>("command");

    // The umlaut travels as its two UTF-8 bytes C3 BC inside the quotes, not as "&APw-".
    QTest::newRow("raw-utf8") << QStringLiteral("Entw\u00fcrfe") << QByteArray("SELECT \"Entw\xc3\xbcrfe\"");
    QTest::newRow("cr") << QStringLiteral("a\rb") << QByteArray();
    // Sent raw, the part after the line feed would reach the server as a command line of its own.
    QTest::newRow("lf-then-command") << QStringLiteral("a\nA000009 DELETE INBOX") << QByteArray();
    // The zero character is part of the QString, which has two characters here.
    QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0)) << QByteArray();
}

// After ENABLE UTF8=ACCEPT names go out as UTF-8, where a CR, LF or NUL can never be sent.
void SelectJobTest::utf8Names()
{
    QFETCH(QString, mailbox);
    QFETCH(QByteArray, command);

    // For a refused name the script expects a NOOP tagged A000002. That tag directly follows the
    // ENABLE, so the row also proves that the refused job wrote nothing and used up no tag.
    const QByteArray next = command.isEmpty() ? QByteArray("NOOP") : command;
    Session *session = openSession(FakeServer::enableUtf8() << "C: A000002 " + next << "S: A000002 OK done");
    // ENABLE has to be finished before the select job starts, since the encoding of the name
    // depends on it.
    QVERIFY(run(new TestJob(session, {"ENABLE UTF8=ACCEPT"})));
    auto *job = new SelectJob(session);
    job->setMailBox(mailbox);
    // The job is examined after the event loop has run for another job, so it must not delete
    // itself once its result is out.
    job->setAutoDelete(false);
    // Set up before start(), so the result is counted however early it comes.
    QSignalSpy result(job, &Errand::result);
    job->start();
    if (command.isEmpty()) {
        // The NOOP drives the event loop; by the time it is answered the refused job must have
        // given exactly one result.
        QVERIFY(run(new TestJob(session, {"NOOP"})));
        QCOMPARE(result.size(), 1);
        QCOMPARE(job->error(), 100);
        QCOMPARE(job->errorText(),
                 QStringLiteral(
                     "Select failed: the mailbox name holds a line break or a NUL byte and cannot be sent."));
        // A refusal leaves the session where PREAUTH put it.
        QCOMPARE(session->state(), Session::Authenticated);
    } else {
        // The result depends on the server's answer, which arrives through the event loop, so it
        // cannot have been emitted before this wait begins.
        QVERIFY(result.wait(WaitMs));
        QCOMPARE(job->error(), 0);
        QCOMPARE(session->selectedMailBox(), mailbox);
    }
    verifyScenarioDone(m_fixture.server());
}

void SelectJobTest::reading_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("tagged");
    QTest::addColumn<QByteArray>("expected");

    // mid(1, 6) takes six steps starting at the second. The command in front and the tagged reply
    // are left out because reading() adds its own.
    QTest::newRow("typical") << false << FakeServer::select("INBOX", 1).mid(1, 6)
                             << QByteArray("OK [READ-WRITE] done")
                             << QByteArray(
                                    "flags=\\Answered,\\Flagged,\\Deleted,\\Seen,\\Draft "
                                    "permanent=\\Answered,\\Flagged,\\Deleted,\\Seen,\\Draft,\\* exists=172 "
                                    "recent=1 unseen=-1 uidvalidity=3857529045 uidnext=4392 modseq=0 ro=0");
    QTest::newRow("nothing-reported") << false << QList<QByteArray>() << QByteArray("OK done") << nothingRead;
    // Zero messages is a reported count and replaces the -1.
    QTest::newRow("condstore-items")
        << false
        << QList<QByteArray>{"S: * OK [HIGHESTMODSEQ 18446744073709551615] Highest",
                             "S: * OK [UNSEEN 12] First", "S: * 0 EXISTS", "S: * 0 RECENT"}
        << QByteArray("OK done")
        << QByteArray("flags= permanent= exists=0 recent=0 unseen=12 uidvalidity=-1 uidnext=-1 "
                      "modseq=18446744073709551615 ro=0");
    // A later FLAGS reply replaces the list and is not merged into it: \Seen followed by \Draft
    // leaves \Draft alone.
    QTest::newRow("later-report-overwrites")
        << false << QList<QByteArray>{"S: * 3 EXISTS",
                                      "S: * 4 EXISTS",
                                      "S: * OK [UIDVALIDITY 5] x",
                                      "S: * OK [UIDVALIDITY 6] y",
                                      "S: * FLAGS (\\Seen)",
                                      "S: * FLAGS (\\Draft)"}
        << QByteArray("OK done")
        << QByteArray("flags=\\Draft permanent= exists=4 recent=-1 unseen=-1 uidvalidity=6 uidnext=-1 "
                      "modseq=0 ro=0");
    // A number counts only if its whole text parses and fits. UIDVALIDITY stays 5 after "abc", the
    // mod-sequence stays 7 after 2^64, one more than 64 bits hold, and "1x" is not read as 1.
    QTest::newRow("unreadable-numbers-keep-values")
        << false
        << QList<QByteArray>{"S: * OK [UIDVALIDITY 5] x",
                             "S: * OK [UIDVALIDITY abc] x",
                             "S: * OK [UIDNEXT -1] x",
                             "S: * OK [HIGHESTMODSEQ 7] x",
                             "S: * OK [HIGHESTMODSEQ 18446744073709551616] x",
                             "S: * OK [UNSEEN 1x] x",
                             "S: * OK [UIDNEXT] x"}
        << QByteArray("OK done")
        << QByteArray(
               "flags= permanent= exists=-1 recent=-1 unseen=-1 uidvalidity=5 uidnext=-1 modseq=7 ro=0");
    QTest::newRow("empty-lists") << false
                                 << QList<QByteArray>{"S: * FLAGS ()", "S: * OK [PERMANENTFLAGS ()] none"}
                                 << QByteArray("OK done") << nothingRead;
    // Counts are limited to 2147483647, the largest 32-bit signed value. One more is dropped
    // rather than wrapped to a negative number, so exists stays -1.
    QTest::newRow("huge-counts-ignored")
        << false
        << QList<QByteArray>{"S: * 2147483647 RECENT", "S: * 2147483648 EXISTS",
                             "S: * 99999999999999999999 EXISTS"}
        << QByteArray("OK done")
        << QByteArray("flags= permanent= exists=-1 recent=2147483647 unseen=-1 uidvalidity=-1 uidnext=-1 "
                      "modseq=0 ro=0");
    // Replies that are too short, have no list where one is expected or hold no usable number must
    // leave the state untouched. READ-ONLY in an untagged OK has no effect either; the tagged
    // reply decides, as the next row shows.
    QTest::newRow("odd-replies-ignored") << false
                                         << QList<QByteArray>{"S: * 5 exists",
                                                              "S: * 5 Exists",
                                                              "S: * ok [UIDVALIDITY 9] x",
                                                              "S: * OK [READ-WRITE]",
                                                              "S: * OK",
                                                              "S: * OK [READ-ONLY] untagged",
                                                              "S: * FLAGS",
                                                              "S: * FLAGS \\Seen",
                                                              "S: * 5",
                                                              "S: *",
                                                              "S: * -5 EXISTS",
                                                              "S: * x EXISTS",
                                                              "S: * 5 FETCH",
                                                              "S: * 5 FETCH UID",
                                                              "S: * NO [ALERT] careful",
                                                              "S: * OK [UIDVALIDITY]",
                                                              "S: * OK [PERMANENTFLAGS \\Seen] flat"}
                                         << QByteArray("OK done") << nothingRead;
    // The last character of the text is the read-only digit, so this turns "ro=0" into "ro=1" and
    // keeps the rest.
    QTest::newRow("tagged-read-only")
        << false << QList<QByteArray>() << QByteArray("OK [READ-ONLY] done") << nothingRead.chopped(1) + '1';
    // READ-WRITE in the answer does not take back the read-only mode the caller asked for.
    QTest::newRow("examine-stays-read-only")
        << true << QList<QByteArray>() << QByteArray("OK [READ-WRITE] done") << nothingRead.chopped(1) + '1';
    QTest::newRow("read-only-lower-case-ignored")
        << false << QList<QByteArray>() << QByteArray("OK [read-only] done") << nothingRead;
}

void SelectJobTest::reading()
{
    QFETCH(bool, readOnly);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, tagged);
    QFETCH(QByteArray, expected);

    // The server must see the verb that fits the flag, otherwise the script does not go on to the
    // replies.
    const QByteArray command = readOnly ? "EXAMINE" : "SELECT";
    Session *session = openSession(QList<QByteArray>{"C: A000001 " + command + " \"INBOX\""}
                                   << replies << "S: A000001 " + tagged);
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    job->setOpenReadOnly(readOnly);
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(stateText(job), expected);
    // Without FETCH replies nothing is modified.
    QCOMPARE(recorder.events, QByteArrayList{"result 0"});
}

void SelectJobTest::modified_data()
{
    // The replies stand between a UIDVALIDITY line and the tagged OK that modified() adds. The
    // expected strings are in the form of messagesText(), one per message, starting with the
    // sequence number.
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<bool>("truncated");

    QTest::newRow("uid-flags-modseq")
        << QList<QByteArray>{"S: * 12 FETCH (UID 100 FLAGS (\\Seen \\Answered) MODSEQ (555))"}
        << QByteArrayList{"12: uid=100 flags=\\Seen,\\Answered MODSEQ=u555"} << false;
    // A bare flag is read as a list with one entry.
    QTest::newRow("flag-without-parentheses")
        << QList<QByteArray>{"S: * 12 FETCH (FLAGS \\Seen)"} << QByteArrayList{"12: flags=\\Seen"} << false;
    QTest::newRow("no-flags") << QList<QByteArray>{"S: * 12 FETCH (UID 7 FLAGS ())"}
                              << QByteArrayList{"12: uid=7"} << false;
    QTest::newRow("recent-kept") << QList<QByteArray>{"S: * 12 FETCH (FLAGS (\\Recent))"}
                                 << QByteArrayList{"12: flags=\\Recent"} << false;
    // Unlike the numbers of the mailbox state, which keep their old value, an unreadable UID or
    // MODSEQ in a FETCH is stored as 0.
    QTest::newRow("unreadable-numbers-are-zero") << QList<QByteArray>{"S: * 12 FETCH (UID x MODSEQ (y))"}
                                                 << QByteArrayList{"12: uid=0 MODSEQ=u0"} << false;
    QTest::newRow("largest-modseq") << QList<QByteArray>{"S: * 1 FETCH (MODSEQ (18446744073709551615))"}
                                    << QByteArrayList{"1: MODSEQ=u18446744073709551615"} << false;
    // An unknown item must be skipped together with its value. The quoted date holds a space but
    // is one value; counting it as two would shift the pairs and lose the UID at the end.
    QTest::newRow("other-items-skipped")
        << QList<QByteArray>{"S: * 1 FETCH (RFC822.SIZE 5 X-GM-MSGID 7 INTERNALDATE \"01-Jan-2024 00:00:00 "
                             "+0000\" UID 3)"}
        << QByteArrayList{"1: uid=3"} << false;
    // FLAGS has no value here, so reading stops there. The UID read before it is still delivered.
    QTest::newRow("truncated-keeps-what-came")
        << QList<QByteArray>{"S: * 12 FETCH (UID 100 FLAGS)"} << QByteArrayList{"12: uid=100"} << true;
    QTest::newRow("same-message-twice-later-wins")
        << QList<QByteArray>{"S: * 3 FETCH (UID 30 FLAGS (\\Seen) MODSEQ (8))",
                             "S: * 3 FETCH (UID 30 FLAGS (\\Deleted) MODSEQ (9))"}
        << QByteArrayList{"3: uid=30 flags=\\Deleted MODSEQ=u9"} << false;
    // The message for sequence number 9 arrives first but is listed second, because the map is
    // sorted.
    QTest::newRow("keyed-by-sequence-number")
        << QList<QByteArray>{"S: * 9 FETCH (UID 90)", "S: * 2 FETCH (UID 20)"}
        << QByteArrayList{"2: uid=20", "9: uid=90"} << false;
}

void SelectJobTest::modified()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArrayList, expected);
    QFETCH(bool, truncated);

    // This has to be registered before the job runs. It does more than silence the warning: Qt
    // Test fails the test if the announced message never appears.
    if (truncated) {
        QTest::ignoreMessage(QtWarningMsg, "SELECT reply got truncated, skipping.");
    }
    Session *session = openSession(
        QList<QByteArray>{"C: A000001 SELECT \"INBOX\" (QRESYNC (67 90))", "S: * OK [UIDVALIDITY 67] x"}
        << replies << "S: A000001 OK done");
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    job->setQResync(67, 90, ImapSet());
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(messagesText(recorder.messages), expected);
    QCOMPARE(recorder.events.last(), QByteArray("result 0"));
    // The last gathered changes must be out before the result, since a caller may take the result
    // as the end of the data.
    QVERIFY(recorder.events.at(recorder.events.size() - 2).startsWith("modified "));
    // Only the flags and the mod-sequence travel; no MIME objects.
    for (const Message &message : std::as_const(recorder.messages)) {
        QVERIFY(message.message.isNull() && message.parts.isEmpty());
    }
}

void SelectJobTest::vanished_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArrayList>("events");

    QTest::newRow("earlier") << QList<QByteArray>{"S: * VANISHED (EARLIER) 300:310,405"}
                             << QByteArrayList{"vanished 300:310,405", "result 0"};
    // The parts are counted with the star: "* VANISHED 300" has three, while the accepted form
    // with (EARLIER) has four.
    QTest::newRow("three-parts-ignored")
        << QList<QByteArray>{"S: * VANISHED 300"} << QByteArrayList{"result 0"};
    QTest::newRow("five-parts-ignored")
        << QList<QByteArray>{"S: * VANISHED (EARLIER) 300 301"} << QByteArrayList{"result 0"};
    // Vanished UIDs are signalled as they arrive while changes are gathered first. So "7:8"
    // overtakes the FETCH sent before it, and receivers cannot rely on the server's order between
    // the two signals.
    QTest::newRow("at-once-before-the-changes")
        << QList<QByteArray>{"S: * VANISHED (EARLIER) 5", "S: * 1 FETCH (UID 6 MODSEQ (3))",
                             "S: * VANISHED (EARLIER) 7:8"}
        << QByteArrayList{"vanished 5", "vanished 7:8", "modified 1", "result 0"};
}

void SelectJobTest::vanished()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArrayList, events);

    Session *session = openSession(QList<QByteArray>{"C: A000001 SELECT \"INBOX\" (QRESYNC (67 90 1:10))"}
                                   << replies << "S: A000001 OK done");
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    // The range 1 to 10 becomes the third QRESYNC item, "1:10", in the command above.
    job->setQResync(67, 90, ImapSet(1, 10));
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(recorder.events, events);
}

// Guards the batching: a long run of changes must arrive complete, but in far fewer signals than
// there are messages.
void SelectJobTest::manyChangesFewBatches()
{
    constexpr int count = 3000;
    QList<QByteArray> steps{"C: A000001 SELECT \"INBOX\" (QRESYNC (67 90))"};
    for (int i = 1; i <= count; ++i) {
        // Message i gets the UID i and the mod-sequence 100 + i, so the last of the 3000 can be
        // checked by value.
        steps << "S: * " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) +
                     " FLAGS () MODSEQ (" + QByteArray::number(100 + i) + "))";
    }
    steps << "S: A000001 OK done";
    Session *session = openSession(steps);
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    job->setQResync(67, 90);
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    qsizetype delivered = 0;
    for (const qsizetype size : std::as_const(recorder.batchSizes)) {
        delivered += size;
    }
    // The sum of the batch sizes and the number of distinct keys must both be 3000. Together they
    // rule out a lost message as well as one delivered twice.
    QCOMPARE(delivered, count);
    QCOMPARE(recorder.messages.size(), count);
    // Fewer than 300 signals are allowed for the 3000 messages. The exact number depends on
    // timing, so only this bound is checked, and the actual number is printed on failure.
    QVERIFY2(recorder.batchSizes.size() < count / 10,
             QByteArray::number(recorder.batchSizes.size()).constData());
    // The highest key comes last in the map: message 3000 with mod-sequence 3100.
    QCOMPARE(recorder.messages.last().attributes.value("MODSEQ").toULongLong(), 100u + count);
    QCOMPARE(recorder.events.last(), QByteArray("result 0"));
}

void SelectJobTest::batchesWhileRunning()
{
    // The W step holds back the second FETCH. The first change must be signalled during that
    // pause, so two separate events are expected instead of one "modified 1,2" at the end.
    Session *session =
        openSession({"C: A000001 SELECT \"INBOX\" (CONDSTORE)", "S: * 1 FETCH (UID 11 MODSEQ (5))", "W: 1000",
                     "S: * 2 FETCH (UID 12 MODSEQ (6))", "S: A000001 OK done"});
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    job->setCondstoreEnabled(true);
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(recorder.events, QByteArrayList({"modified 1", "modified 2", "result 0"}));
}

void SelectJobTest::failures_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("tagged");
    // The error text shows the response code behind the message, although the server sent it in
    // front.
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QByteArrayList>("events");

    // The reply's text form ends in a space when it carries no response code.
    QTest::newRow("no-with-code")
        << QList<QByteArray>() << QByteArray("A000001 NO [TRYCREATE] no such mailbox")
        << QStringLiteral("Select failed, server replied: A000001 NO no such mailbox [ TRYCREATE  ]")
        << QByteArrayList{"result 100"};
    // Changes read before the refusal are still delivered, and ahead of the result.
    QTest::newRow("changes-flushed-before-no")
        << QList<QByteArray>{"S: * 1 FETCH (UID 11 MODSEQ (5))"} << QByteArray("A000001 BAD not now")
        << QStringLiteral("Select failed, server replied: A000001 BAD not now ")
        << QByteArrayList{"modified 1", "result 100"};
    // A tag without a status word cannot be quoted as an answer, so it gets a text of its own.
    QTest::newRow("tag-alone") << QList<QByteArray>() << QByteArray("A000001")
                               << QStringLiteral("Select failed, malformed reply from the server.")
                               << QByteArrayList{"result 100"};
    QTest::newRow("lower-case-ok") << QList<QByteArray>() << QByteArray("A000001 ok done")
                                   << QStringLiteral("Select failed, server replied: A000001 ok done ")
                                   << QByteArrayList{"result 100"};
}

void SelectJobTest::failures()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, tagged);
    QFETCH(QString, errorText);
    QFETCH(QByteArrayList, events);

    // The EXISTS line comes before the row's replies, so each row has some state that must survive
    // the failure.
    Session *session = openSession(QList<QByteArray>{"C: A000001 SELECT \"INBOX\"", "S: * 4 EXISTS"}
                                   << replies << "S: " + tagged);
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), errorText);
    QCOMPARE(recorder.events, events);
    // What came before the failure stays readable.
    QCOMPARE(job->messageCount(), 4);
    // A failed select must not leave the session believing that a mailbox is open.
    QVERIFY(session->state() != Session::Selected);
}

void SelectJobTest::connectionLostDeliversFirst()
{
    // The X step drops the connection, so the tagged reply never comes. The gathered change must
    // be flushed on this path too, before the error result.
    Session *session =
        openSession({"C: A000001 SELECT \"INBOX\" (CONDSTORE)", "S: * 1 FETCH (UID 11 MODSEQ (5))", "X"});
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    job->setCondstoreEnabled(true);
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(recorder.events, QByteArrayList({"modified 1", "result 100"}));
    // The text is that of the lost connection, without the "Select failed" the job puts before a
    // server's refusal.
    QCOMPARE(job->errorText(), QStringLiteral("Connection to server lost."));
}

// The job's name has a translation context of its own.
void SelectJobTest::germanTexts()
{
    // The catalogs come from the build tree, so the test does not depend on an installed
    // translation.
    Lingo::setCatalogDirectory("libostrel6", QStringLiteral(OSTREL_LOCALE_BUILD_DIR));
    Lingo::setLanguages({QStringLiteral("de")});
    Session *session = openSession({"C: A000001 SELECT \"INBOX\"", "S: A000001 NO [NONEXISTENT] nope"});
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    // The outcome is kept rather than checked at once: QVERIFY returns from the function on
    // failure, and German would then stay set for whatever runs next.
    const bool finished = run(job);
    Lingo::setLanguages({QStringLiteral("en")});
    QVERIFY(finished);
    verifyScenarioDone(m_fixture.server());
    // The text is still German after the switch back to English, so it was fixed when the job
    // failed and is not translated on reading. The server's own words stay as they were sent.
    QCOMPARE(
        job->errorText(),
        QStringLiteral("Auswahl fehlgeschlagen, der Server antwortete: A000001 NO nope [ NONEXISTENT  ]"));
}

// Creates a QCoreApplication, which gives the event loop without needing a display. The moc output
// is included below because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(SelectJobTest)
#include "tst_selectjob.moc"
