// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "jobs/message/fetchreply_p.h"
#include "messagetext.h"
#include "testjob.h"

#include <Lingo/lingo.h>
#include <Ostrel/fetchjob.h>
#include <Ostrel/session.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

using Scope = FetchJob::FetchScope;

namespace {

// Bound of every wait; client and server answer in milliseconds.
constexpr int WaitMs = 20000;

// The PEEK form asks for the fields without the server setting \Seen on the message. The tests
// compare this text byte for byte, so the order of the field names matters.
const QByteArray headerFields =
    "BODY.PEEK[HEADER.FIELDS (TO FROM MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)]";
// A server answers a BODY.PEEK request under the name BODY, so the scripted replies need this
// second form of the same section.
const QByteArray headerFieldsReply =
    "BODY[HEADER.FIELDS (TO FROM MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)]";

// The command each mode sends for 1:* without parts, after the tag.
QByteArray plainCommand(Scope::Mode mode)
{
    // There is no default label, so a compiler that checks enum switches can point out a mode
    // added to FetchScope but not here.
    switch (mode) {
    case Scope::HeaderFields:
        return "FETCH 1:* (RFC822.SIZE INTERNALDATE " + headerFields + " FLAGS UID)";
    case Scope::FlagsOnly:
        return "FETCH 1:* (FLAGS UID)";
    case Scope::StructureOnly:
        return "FETCH 1:* (BODYSTRUCTURE UID)";
    case Scope::BodyOnly:
        return "FETCH 1:* (BODY.PEEK[] UID)";
    case Scope::WholeMessage:
        return "FETCH 1:* (RFC822.SIZE INTERNALDATE BODY.PEEK[] FLAGS UID)";
    case Scope::HeaderFieldsAndBody:
        return "FETCH 1:* (BODY.PEEK[] FLAGS UID)";
    case Scope::WholeHeader:
        return "FETCH 1:* (RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER] FLAGS UID)";
    case Scope::HeaderFieldsAndBinary:
        return "FETCH 1:* (" + headerFields + " FLAGS UID)";
    }
    // Reached only when the value is none of the enumerators, for example after a cast from a
    // wrong int in a data row.
    return {};
}

// "{<size>}" CR LF and the bytes: a literal inside a reply.
QByteArray literal(const QByteArray &bytes)
{
    // The size counts bytes, not characters: "hello" becomes {5}, while decodedGreeting with its
    // five letters becomes {7}, as ü and ß take two bytes each in UTF-8.
    return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

// A reply line with literals, sent as it is: the step adds the final CR LF.
QByteArray reply(const QByteArray &line)
{
    return FakeServer::raw(line + "\r\n");
}

// The encoded subject and the +0100 offset both have to be decoded: rows that use this header
// expect "Grüße from Alice" and 09:00:00Z for the 10:00 given here. The empty line at the end
// closes the header.
const QByteArray plainHeader = "From: Alice Example <alice@example.org>\r\n"
                               "Subject: =?UTF-8?B?R3LDvMOfZQ==?= from Alice\r\n"
                               "Date: Tue, 05 Mar 2024 10:00:00 +0100\r\n"
                               "\r\n";
// Without a Date field, a date in the resulting record can come only from INTERNALDATE.
const QByteArray undatedHeader = "Subject: No date\r\n\r\n";
// This is 102 bytes long, while the rows that send it announce RFC822.SIZE 120. The expected size
// of 120 therefore shows that the record takes the server's number and not the length of the
// literal.
const QByteArray plainMessage = "From: bob@example.org\r\n"
                                "Subject: Plain\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\n"
                                "\r\n"
                                "line one\r\n"
                                "line two\r\n";
// Used with both kinds of part content: BODY[n] brings the base64 text that this header announces,
// BINARY[n] brings bytes the server has already decoded, for which the header's encoding no longer
// holds.
const QByteArray base64MimeHeader = "Content-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-Encoding: base64\r\n"
                                    "\r\n";
// "Grüße" in UTF-8, decoded by the server.
const QByteArray decodedGreeting = "Gr\xc3\xbc\xc3\x9f"
                                   "e";

// Records what a fetch job signals, in order.
struct Recorder
{
    // Create the recorder after the job and before run(), or early signals are missed. The lambdas
    // hold `this`, while the connections end with the job and not with the recorder, so the
    // recorder must stay in place, uncopied, for as long as the job can emit.
    explicit Recorder(FetchJob *job)
    {
        // QMap iterates in ascending key order, so a batch with messages 10, 2 and 9 is noted as
        // "batch 2,9,10" whatever order the replies had. A key that comes again in a later batch
        // replaces the whole earlier record here, and its fields are not combined.
        QObject::connect(job, &FetchJob::messagesAvailable, job, [this](const QMap<qint64, Message> &batch) {
            QByteArrayList keys;
            for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                keys << QByteArray::number(it.key());
                messages.insert(it.key(), it.value());
            }
            // Kept apart from the merged map: the sum of the sizes shows whether a record was
            // delivered twice, which the map alone would hide.
            batchSizes << batch.size();
            events << "batch " + keys.join(',');
        });
        // The set is noted in IMAP notation, so the expected events can be written like the reply
        // itself, for example "vanished 300:303,405".
        QObject::connect(job, &FetchJob::messagesVanished, job,
                         [this](const ImapSet &uids) { events << "vanished " + uids.toImapSequenceSet(); });
        QObject::connect(job, &FetchJob::messageExpunged, job, [this](ImapSet::Id sequence) {
            events << "expunged " + QByteArray::number(sequence);
        });
        // The error code goes into the same list as the batches. That is how tests prove the
        // order, for instance that "batch 1" comes before "result 100".
        QObject::connect(job, &Errand::result, job,
                         [this](Errand *j) { events << "result " + QByteArray::number(j->error()); });
    }

    // One list for all four signals, so that their order relative to each other can be compared as
    // well as their content.
    QByteArrayList events;
    QList<qsizetype> batchSizes;
    QMap<qint64, Message> messages; // every batch, merged
};

} // namespace

// The fetch job against the scripted server: the command of every mode, the reading of every
// item into records, batching, expunges and vanished UIDs, odd replies, and what it refuses.
class FetchJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase() once before the tests and cleanup() after each test function,
    // once per data row. A slot named like a test with _data added supplies that test's rows.
    void initTestCase();
    void cleanup();
    void defaults();
    void metaTypes();
    void command_data();
    void command();
    void refusedPart_data();
    void refusedPart();
    void reading_data();
    void reading();
    void untagged_data();
    void untagged();
    void manyMessagesFewBatches();
    void numbers_data();
    void numbers();
    void flagsInAnyOrder();
    void fullBatchesGoAtOnce_data();
    void fullBatchesGoAtOnce();
    void batchesWhileRunning();
    void finalFlushOnFailure();
    void connectionLostDeliversFirst();
    void mailBoxCaptured();
    void germanTexts();

private:
    // A session after PREAUTH and the SELECT of INBOX (tag 1) on a fresh server that then plays
    // `steps`.
    Session *openSession(const QList<QByteArray> &steps);
    // On such a session, a UID FETCH 1:* of flags, not started.
    FetchJob *uidFlagsOfAll(const QList<QByteArray> &steps);
    // Starts the job and waits for its result. True means that it ended with exactly one result,
    // not that it succeeded: the failure tests expect true here and then look at error().
    bool run(Job *job);

    // Declared before the session, because members are destroyed in reverse order: the session
    // goes while its server still exists, the same order that cleanup() uses.
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<Session> m_session;
};

// This runs once for the whole class, so a test that changes the language has to set it back to
// "en" itself, as germanTexts() does.
void FetchJobTest::initTestCase()
{
    // The expected texts are the English sources, whatever the machine's language.
    Lingo::setLanguages({QStringLiteral("en")});
}

// Runs also after a test that left early through a failed QVERIFY or QCOMPARE, so the tests need
// no teardown of their own and each row starts without a server or session.
void FetchJobTest::cleanup()
{
    // The session goes first, while the server it is connected to still exists.
    m_session.reset();
    m_server.reset();
}

// The SELECT uses up tag A000001, which is why the scripts of the tests begin with A000002. Call
// this once per test: a second call replaces the server and the session, and pointers from the
// first call dangle. The returned session stays owned by m_session.
Session *FetchJobTest::openSession(const QList<QByteArray> &steps)
{
    m_server = std::make_unique<FakeServer>();
    // The script has to be complete before the server starts. The steps of the test follow the
    // greeting and the SELECT, so they must contain just what comes after these.
    m_server->setScenario(FakeServer::preauth() << "C: A000001 SELECT \"INBOX\""
                                                << "S: A000001 OK [READ-WRITE] SELECT done" << steps);
    // The server must be running before its port is asked for in the next statement.
    m_server->startAndWait();
    m_session = std::make_unique<Session>(QStringLiteral("127.0.0.1"), m_server->port());
    (new TestJob(m_session.get(), {"SELECT \"INBOX\""}))->start();
    // The SELECT has been started but not waited for. The caller's job is started behind it, and
    // the script checks that the two commands arrive in that order.
    return m_session.get();
}

// Returned unstarted so that the caller can attach a Recorder first. The steps must begin with the
// matching command, A000002 UID FETCH 1:* (FLAGS UID).
FetchJob *FetchJobTest::uidFlagsOfAll(const QList<QByteArray> &steps)
{
    auto *job = new FetchJob(openSession(steps));
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    job->setScope(scope);
    job->setUidBased(true);
    // An end of 0 leaves the range open: ImapSet(1, 0) is written as 1:* in the command, whereas
    // ImapSet(1, 5) would be 1:5.
    job->setSequenceSet(ImapSet(1, 0));
    return job;
}

bool FetchJobTest::run(Job *job)
{
    // Without this the job could delete itself after its result, and the tests could no longer
    // read its error, text and mailbox.
    job->setAutoDelete(false);
    // The spy has to exist before start(), or a result could be missed.
    QSignalSpy results(job, &Errand::result);
    job->start();
    // wait() counts only a signal that arrives while it runs the event loop and gives false after
    // WaitMs. The size check also turns down a job that reported its result twice.
    return results.wait(WaitMs) && results.size() == 1;
}

// Checks the values before any setter is called, then that every setter is read back unchanged.
// Nothing is started here, so no server is needed.
void FetchJobTest::defaults()
{
    const Scope scope;
    QCOMPARE(scope.mode, Scope::BodyOnly);
    // Pins the numeric values as well as the names: 0 for the first mode, 3 for the default and 7
    // for the last of the eight. Inserting or reordering enumerators would shift them and fail
    // here.
    QCOMPARE(int(scope.mode), 3);
    QVERIFY(scope.parts.isEmpty());
    QCOMPARE(scope.changedSince, 0u);
    QCOMPARE(scope.qresync, false);
    QCOMPARE(int(Scope::HeaderFields), 0);
    QCOMPARE(int(Scope::HeaderFieldsAndBinary), 7);

    // No server is started for this port; the session only serves to construct the job. It is
    // declared first so that it outlives the job on the stack.
    Session session(QStringLiteral("127.0.0.1"), 1);
    FetchJob job(&session);
    QCOMPARE(job.sequenceSet(), ImapSet());
    QCOMPARE(job.isUidBased(), false);
    // Called without an argument, this function reads the setting instead of changing it. The
    // check further down expects it to agree with gmailExtensionsEnabled().
    QCOMPARE(job.setGmailExtensionsEnabled(), false);
    QCOMPARE(job.mailBox(), QString());
    QCOMPARE(job.scope().mode, Scope::BodyOnly);

    Scope changed;
    changed.mode = Scope::HeaderFieldsAndBinary;
    changed.parts = {"1", "2.3"};
    changed.changedSince = 99;
    changed.qresync = true;
    job.setScope(changed);
    job.setUidBased(true);
    job.setGmailExtensionsEnabled(true);
    job.setSequenceSet(ImapSet(4, 9));
    QCOMPARE(job.scope().mode, Scope::HeaderFieldsAndBinary);
    QCOMPARE(job.scope().parts, QList<QByteArray>({"1", "2.3"}));
    QCOMPARE(job.scope().changedSince, 99u);
    QCOMPARE(job.scope().qresync, true);
    QCOMPARE(job.isUidBased(), true);
    QCOMPARE(job.setGmailExtensionsEnabled(), true);
    QCOMPARE(job.gmailExtensionsEnabled(), true);
    QCOMPARE(job.sequenceSet(), ImapSet(4, 9));

    const Message message;
    // -1 marks a record for which no UID was read. It differs from 0, which the reading rows
    // expect when a UID was sent but was not a usable number.
    QCOMPARE(message.uid, -1);
    QCOMPARE(message.size, 0);
    QVERIFY(message.flags.isEmpty() && message.attributes.isEmpty() && message.parts.isEmpty());
    // A null message means that nothing of the message itself was asked for or read, as opposed to
    // an empty one; the rows of reading_data() depend on that difference.
    QVERIFY(message.message.isNull());
}

void FetchJobTest::metaTypes()
{
    // fromName() finds a type only if it is registered under this very name, so the lookup by name
    // comes first and is then compared with the type known at compile time.
    const QMetaType byName = QMetaType::fromName("QMap<qint64,Ostrel::Message>");
    QVERIFY(byName.isValid());
    using Messages = QMap<qint64, Message>;
    QCOMPARE(byName, QMetaType::fromType<Messages>());
    QCOMPARE(QMetaType::fromName("Ostrel::Message"), QMetaType::fromType<Message>());
}

// Each row gives the settings of a job and the exact command they must produce, without the tag.
// command() puts the expected text into the server's script, so a difference in order or spacing
// fails the row.
void FetchJobTest::command_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArrayList>("parts");
    QTest::addColumn<bool>("uid");
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<bool>("gmail");
    QTest::addColumn<qulonglong>("changedSince");
    QTest::addColumn<bool>("qresync");
    QTest::addColumn<QByteArray>("command");

    const QByteArrayList none;
    const QByteArrayList two{"1", "2"};
    // Covers the rows in which only mode and parts vary: set 1:5, sequence numbers, no Gmail items
    // and no CHANGEDSINCE. Rows that need another value for one of these spell out all columns
    // below.
    const auto row = [](const char *name, Scope::Mode mode, const QByteArrayList &parts,
                        const QByteArray &command) {
        QTest::newRow(name) << int(mode) << parts << false << QByteArray("1:5") << false << qulonglong(0)
                            << false << command;
    };
    row("default-scope", Scope::BodyOnly, none, "FETCH 1:5 (BODY.PEEK[] UID)");
    row("header-fields", Scope::HeaderFields, none,
        "FETCH 1:5 (RFC822.SIZE INTERNALDATE " + headerFields + " FLAGS UID)");
    // With parts this mode changes its meaning: it asks for the MIME header of each part and drops
    // size, date, message header fields and flags.
    row("header-fields-parts", Scope::HeaderFields, two,
        "FETCH 1:5 (BODY.PEEK[1.MIME] BODY.PEEK[2.MIME] UID)");
    row("flags-only", Scope::FlagsOnly, none, "FETCH 1:5 (FLAGS UID)");
    // "x y" would be refused in a mode that sends its parts. Here it neither reaches the command
    // nor stops the job, so parts are checked only where they are used.
    row("flags-only-ignores-parts", Scope::FlagsOnly, {"x y"}, "FETCH 1:5 (FLAGS UID)");
    row("structure-only", Scope::StructureOnly, none, "FETCH 1:5 (BODYSTRUCTURE UID)");
    row("structure-only-ignores-parts", Scope::StructureOnly, two, "FETCH 1:5 (BODYSTRUCTURE UID)");
    row("body-only-part", Scope::BodyOnly, {"1.2"}, "FETCH 1:5 (BODY.PEEK[1.2] UID)");
    row("body-only-parts", Scope::BodyOnly, {"1", "2.1.3"}, "FETCH 1:5 (BODY.PEEK[1] BODY.PEEK[2.1.3] UID)");
    // In this mode the specifier is sent as it stands, so the section words are allowed, alone or
    // behind a part number. MIME is used behind a number here; refusedPart_data() has it alone as
    // an error.
    row("body-only-section-words", Scope::BodyOnly, {"HEADER", "TEXT", "1.MIME", "2.HEADER", "3.TEXT"},
        "FETCH 1:5 (BODY.PEEK[HEADER] BODY.PEEK[TEXT] BODY.PEEK[1.MIME] BODY.PEEK[2.HEADER] "
        "BODY.PEEK[3.TEXT] "
        "UID)");
    row("whole-message", Scope::WholeMessage, none,
        "FETCH 1:5 (RFC822.SIZE INTERNALDATE BODY.PEEK[] FLAGS UID)");
    row("whole-message-ignores-parts", Scope::WholeMessage, two,
        "FETCH 1:5 (RFC822.SIZE INTERNALDATE BODY.PEEK[] FLAGS UID)");
    // Without parts the whole body is fetched, and since that contains the header, the header
    // fields are not requested separately. With parts, in the next rows, they are, followed by a
    // MIME header and content pair for each part.
    row("header-fields-and-body", Scope::HeaderFieldsAndBody, none, "FETCH 1:5 (BODY.PEEK[] FLAGS UID)");
    row("header-fields-and-body-part", Scope::HeaderFieldsAndBody, {"2"},
        "FETCH 1:5 (" + headerFields + " BODY.PEEK[2.MIME] BODY.PEEK[2] FLAGS UID)");
    row("header-fields-and-body-parts", Scope::HeaderFieldsAndBody, two,
        "FETCH 1:5 (" + headerFields +
            " BODY.PEEK[1.MIME] BODY.PEEK[1] BODY.PEEK[2.MIME] BODY.PEEK[2] FLAGS UID)");
    row("whole-header", Scope::WholeHeader, none,
        "FETCH 1:5 (RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER] FLAGS UID)");
    row("whole-header-ignores-parts", Scope::WholeHeader, two,
        "FETCH 1:5 (RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER] FLAGS UID)");
    // Without parts there is no content to ask for, and unlike HeaderFieldsAndBody this mode does
    // not fall back to the whole body.
    row("header-fields-and-binary", Scope::HeaderFieldsAndBinary, none,
        "FETCH 1:5 (" + headerFields + " FLAGS UID)");
    // Only the content is requested through BINARY. The MIME header still comes through BODY.PEEK,
    // because the record needs the part's type and charset from it.
    row("header-fields-and-binary-parts", Scope::HeaderFieldsAndBinary, {"1", "2.1"},
        "FETCH 1:5 (" + headerFields +
            " BODY.PEEK[1.MIME] BINARY.PEEK[1] BODY.PEEK[2.1.MIME] BINARY.PEEK[2.1] FLAGS UID)");

    // The set goes out sorted and with neighbours joined: 9,7,8,12 becomes 7:9,12. UID stays in
    // the item list even though the command itself is a UID FETCH.
    QTest::newRow("uid-set-optimized")
        << int(Scope::FlagsOnly) << none << true << QByteArray("9,7,8,12") << false << qulonglong(0) << false
        << QByteArray("UID FETCH 7:9,12 (FLAGS UID)");
    // All options together, which fixes their order: the mode's items, then UID, then the three
    // Gmail items, and the CHANGEDSINCE modifier in its own parentheses behind the list.
    QTest::newRow("everything")
        << int(Scope::HeaderFields) << none << true << QByteArray("100:*") << true << qulonglong(12345)
        << true
        << "UID FETCH 100:* (RFC822.SIZE INTERNALDATE " + headerFields +
               " FLAGS UID X-GM-LABELS X-GM-MSGID X-GM-THRID) (CHANGEDSINCE 12345 VANISHED)";
    QTest::newRow("gmail-flags") << int(Scope::FlagsOnly) << none << false << QByteArray("1") << true
                                 << qulonglong(0) << false
                                 << QByteArray("FETCH 1 (FLAGS UID X-GM-LABELS X-GM-MSGID X-GM-THRID)");
    // The largest unsigned 64-bit value, 2^64 - 1. A conversion through a signed type on the way
    // would turn it into -1.
    QTest::newRow("changedsince") << int(Scope::FlagsOnly) << none << true << QByteArray("1:*") << false
                                  << qulonglong(18446744073709551615ull) << false
                                  << QByteArray(
                                         "UID FETCH 1:* (FLAGS UID) (CHANGEDSINCE 18446744073709551615)");
    // VANISHED is defined only together with CHANGEDSINCE, so with changedSince at 0 the qresync
    // flag adds nothing to the command.
    QTest::newRow("qresync-without-changedsince")
        << int(Scope::FlagsOnly) << none << true << QByteArray("1:*") << false << qulonglong(0) << true
        << QByteArray("UID FETCH 1:* (FLAGS UID)");
    QTest::newRow("changedsince-vanished-parts")
        << int(Scope::BodyOnly) << QByteArrayList{"1"} << true << QByteArray("5:6") << false << qulonglong(7)
        << true << QByteArray("UID FETCH 5:6 (BODY.PEEK[1] UID) (CHANGEDSINCE 7 VANISHED)");
    // Not checked: the server answers BAD.
    QTest::newRow("empty-set-sent-as-is") << int(Scope::FlagsOnly) << none << false << QByteArray() << false
                                          << qulonglong(0) << false << QByteArray("FETCH  (FLAGS UID)");
}

void FetchJobTest::command()
{
    QFETCH(int, mode);
    QFETCH(QByteArrayList, parts);
    QFETCH(bool, uid);
    QFETCH(QByteArray, set);
    QFETCH(bool, gmail);
    QFETCH(qulonglong, changedSince);
    QFETCH(bool, qresync);
    QFETCH(QByteArray, command);

    // The script is the check: the server expects exactly this line under the next tag. The reply
    // carries no data, so the job only has to end without an error.
    Session *session = openSession({"C: A000002 " + command, "S: A000002 OK FETCH completed"});
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::Mode(mode);
    scope.parts = parts;
    scope.changedSince = changedSince;
    scope.qresync = qresync;
    job->setScope(scope);
    job->setUidBased(uid);
    job->setGmailExtensionsEnabled(gmail);
    // Parsing the text form lets the rows give sets as they appear in IMAP, including open ranges
    // such as 100:* and unsorted ones.
    job->setSequenceSet(ImapSet::fromImapSequenceSet(set));
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
}

// Each row has at least one specifier that must not get into a command. `shown` is how the error
// text quotes it: control bytes appear as \x and two hex digits, other characters as they are.
void FetchJobTest::refusedPart_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArrayList>("parts");
    QTest::addColumn<QString>("shown");

    // The first part is valid. One bad specifier is enough to refuse the whole job, and the text
    // names the bad one.
    QTest::newRow("letters") << int(Scope::BodyOnly) << QByteArrayList{"1", "abc"} << QStringLiteral("abc");
    // Put into BODY.PEEK[...] unchanged, this would close the bracket early and add a second item
    // to the command.
    QTest::newRow("bracket-injection")
        << int(Scope::BodyOnly) << QByteArrayList{"1] BODY[2"} << QStringLiteral("1] BODY[2");
    // The line break would end the command and make the server read the rest as a command of its
    // own.
    QTest::newRow("line-break") << int(Scope::BodyOnly) << QByteArrayList{"1\r\nA000009 LOGOUT"}
                                << QStringLiteral("1\\x0d\\x0aA000009 LOGOUT");
    // The length is given because the constructor would otherwise stop at the NUL and yield a
    // plain "1", which is valid.
    QTest::newRow("nul") << int(Scope::BodyOnly) << QByteArrayList{QByteArray("1\0", 2)}
                         << QStringLiteral("1\\x00");
    QTest::newRow("space") << int(Scope::HeaderFields) << QByteArrayList{"1 2"} << QStringLiteral("1 2");
    QTest::newRow("empty") << int(Scope::BodyOnly) << QByteArrayList{QByteArray()} << QString();
    // Part numbers count from 1, and as the next row shows, a number may not begin with a zero at
    // any level.
    QTest::newRow("zero") << int(Scope::BodyOnly) << QByteArrayList{"0"} << QStringLiteral("0");
    QTest::newRow("leading-zero") << int(Scope::BodyOnly) << QByteArrayList{"1.02"} << QStringLiteral("1.02");
    QTest::newRow("trailing-dot") << int(Scope::HeaderFieldsAndBody) << QByteArrayList{"1."}
                                  << QStringLiteral("1.");
    QTest::newRow("double-dot") << int(Scope::HeaderFieldsAndBinary) << QByteArrayList{"1..2"}
                                << QStringLiteral("1..2");
    // This mode appends .MIME to each part, which needs a part number in front, so TEXT is refused
    // here although BodyOnly accepts it.
    QTest::newRow("word-where-mime-is-added")
        << int(Scope::HeaderFields) << QByteArrayList{"TEXT"} << QStringLiteral("TEXT");
    // BINARY takes part numbers only. The same kind of specifier, 3.TEXT, is accepted in BodyOnly
    // by a row of command_data().
    QTest::newRow("word-in-binary") << int(Scope::HeaderFieldsAndBinary) << QByteArrayList{"1.TEXT"}
                                    << QStringLiteral("1.TEXT");
    QTest::newRow("mime-without-part")
        << int(Scope::BodyOnly) << QByteArrayList{"MIME"} << QStringLiteral("MIME");
    // The section words are matched in upper case only.
    QTest::newRow("lower-case-word") << int(Scope::BodyOnly) << QByteArrayList{"text"}
                                     << QStringLiteral("text");
    QTest::newRow("header-fields-list") << int(Scope::BodyOnly) << QByteArrayList{"HEADER.FIELDS (FROM)"}
                                        << QStringLiteral("HEADER.FIELDS (FROM)");
    // The two bytes are UTF-8 for é. The text shows the character and not two escapes, so only
    // control bytes are escaped there.
    QTest::newRow("eight-bit") << int(Scope::BodyOnly) << QByteArrayList{"1\xc3\xa9"}
                               << QStringLiteral("1\u00e9");
}

// A refused job ends with its error and sends nothing: the next command is the next tag.
void FetchJobTest::refusedPart()
{
    QFETCH(int, mode);
    QFETCH(QByteArrayList, parts);
    QFETCH(QString, shown);

    // NOOP is expected under A000002, the tag the fetch would have used. Had the job sent
    // anything, the server would have received another line first.
    Session *session = openSession({"C: A000002 NOOP", "S: A000002 OK NOOP done"});
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::Mode(mode);
    scope.parts = parts;
    job->setScope(scope);
    job->setSequenceSet(ImapSet(1, 5));
    job->setAutoDelete(false);
    // Both spies are set up before start(), so that a result or a batch is counted however early
    // it comes.
    QSignalSpy refused(job, &Errand::result);
    QSignalSpy batches(job, &FetchJob::messagesAvailable);
    job->start();
    // The refused job is not waited for directly. By the time the NOOP has made its round trip,
    // the refusal must have been reported, which the counts below check.
    QVERIFY(run(new TestJob(session, {"NOOP"})));
    verifyScenarioDone(*m_server);
    QCOMPARE(refused.size(), 1);
    // The same code is expected for a NO reply and for a lost connection in later tests; only the
    // text tells these cases apart.
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(),
             QStringLiteral("Fetch failed: \"%1\" is not a message part specifier.").arg(shown));
    QCOMPARE(batches.size(), 0);
    // The mailbox is recorded when the command goes out, so a job that sent nothing has none.
    QCOMPARE(job->mailBox(), QString());
}

// Each row scripts the server's replies and gives the text that messagesText() must make of the
// collected records, one entry per message. Values the record lacks are left out of that text, and
// line breaks in a body appear as "|".
void FetchJobTest::reading_data()
{
    QTest::addColumn<int>("mode");
    // Empty: the mode's command without parts (plainCommand()).
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArrayList>("expected");
    // Warnings that must be written (regular expressions).
    QTest::addColumn<QStringList>("warnings");

    const QString truncated = QStringLiteral("^FETCH reply got truncated, skipping\\.$");
    // Leaves the command column empty, so reading() fills in the one for the mode. Only a row
    // whose job asks for parts has to give its own.
    const auto row = [](const char *name, Scope::Mode mode, const QList<QByteArray> &replies,
                        const QByteArrayList &expected, const QStringList &warnings = {}) {
        QTest::newRow(name) << int(mode) << QByteArray() << replies << expected << warnings;
    };

    // \Recent is sent but not expected, here and in the rows below: it describes the session and
    // is not kept with the message.
    row("flags-uid-size", Scope::FlagsOnly,
        {"S: * 3 FETCH (UID 42 FLAGS (\\Seen \\Recent) RFC822.SIZE 1234)"},
        {"3: uid=42 size=1234 flags=\\Seen"});
    // A single flag without parentheses is not valid IMAP but is still read as a list of one.
    row("flags-bare-atom", Scope::FlagsOnly, {"S: * 3 FETCH (FLAGS \\Seen UID 1)"},
        {"3: uid=1 flags=\\Seen"});
    row("flags-empty-list", Scope::FlagsOnly, {"S: * 3 FETCH (FLAGS () UID 1)"}, {"3: uid=1"});
    row("flags-recent-only", Scope::FlagsOnly, {"S: * 3 FETCH (FLAGS (\\Recent) UID 1)"}, {"3: uid=1"});
    // The double space must not produce an empty flag between \Seen and \Draft.
    row("flags-extra-spaces", Scope::FlagsOnly, {"S: * 3 FETCH (FLAGS (\\Seen  \\Draft $Work) UID 1)"},
        {"3: uid=1 flags=\\Seen,\\Draft,$Work"});
    // A value that is no number gives 0 and does not stop the reading of the items behind it. The
    // size of -5 is treated the same way and so does not appear in the text.
    row("uid-not-a-number", Scope::FlagsOnly, {"S: * 3 FETCH (UID x12 RFC822.SIZE -5)"}, {"3: uid=0"});
    // 2^63 - 1 still fits the signed 64-bit UID. One more, in the next row, does not and is read
    // as 0 instead of wrapping to a negative number.
    row("uid-largest", Scope::FlagsOnly, {"S: * 3 FETCH (UID 9223372036854775807)"},
        {"3: uid=9223372036854775807"});
    row("uid-overflow", Scope::FlagsOnly, {"S: * 3 FETCH (UID 9223372036854775808)"}, {"3: uid=0"});
    // 2^32 as a message number; cut to 32 bits it would become 0.
    row("sequence-number-64-bit", Scope::FlagsOnly, {"S: * 4294967296 FETCH (UID 1)"}, {"4294967296: uid=1"});
    // To get to the UID the reader has to step over whole values: a nested list, a quoted string
    // and a literal. The {3} covers just the "abc" at the start of the next line, and the list
    // goes on behind it.
    row("modseq-and-unknown-items-skipped", Scope::FlagsOnly,
        {"S: * 3 FETCH (MODSEQ (12) ENVELOPE (NIL \"x\" NIL) BODY (\"TEXT\" \"PLAIN\") X-UNKNOWN {3}",
         "S: abc UID 5)"},
        {"3: uid=5"});
    // The Gmail items are kept as attributes with their raw text, the labels with parentheses and
    // quotes. They are read although this job did not enable the Gmail extensions.
    row("gmail-items", Scope::FlagsOnly,
        {"S: * 1 FETCH (X-GM-LABELS (\\Inbox \"My label\") X-GM-MSGID 1278455344230334865 "
         "X-GM-THRID 1266894439832287888 UID 7)"},
        {"1: uid=7 X-GM-LABELS=(\\Inbox \"My label\") X-GM-MSGID=1278455344230334865 "
         "X-GM-THRID=1266894439832287888"});
    // An empty label list is kept as "()", so "no labels" can be told from "not reported". An
    // empty FLAGS list leaves no such trace in the text.
    row("gmail-empty-labels", Scope::FlagsOnly, {"S: * 1 FETCH (X-GM-LABELS () UID 7)"},
        {"1: uid=7 X-GM-LABELS=()"});
    // The time is converted to UTC: 09:03:07 at +0100 is 08:03:07Z.
    row("internaldate-imap-form", Scope::HeaderFields,
        {"S: * 2 FETCH (UID 8 INTERNALDATE \"05-Mar-2024 09:03:07 +0100\")"},
        {"2: uid=8 msg=(date=2024-03-05T08:03:07Z;{})"});
    // IMAP pads a one-digit day with a space. The offset also moves the date: 23:59:59 at -0800
    // plus eight hours is 07:59:59Z on the next day.
    row("internaldate-day-with-space", Scope::HeaderFields,
        {"S: * 2 FETCH (INTERNALDATE \" 5-Mar-2024 23:59:59 -0800\")"},
        {"2: msg=(date=2024-03-06T07:59:59Z;{})"});
    row("internaldate-rfc2822-fallback", Scope::HeaderFields,
        {"S: * 2 FETCH (INTERNALDATE \"Tue, 05 Mar 2024 09:03:07 +0000\")"},
        {"2: msg=(date=2024-03-05T09:03:07Z;{})"});
    // A date that cannot be read is left out, but the record still gets its message, since the
    // mode asks for header data.
    row("internaldate-unreadable", Scope::HeaderFields, {"S: * 2 FETCH (INTERNALDATE \"yesterday\")"},
        {"2: msg=({})"});
    // The section name contains spaces and parentheses and has to be taken as one name up to its
    // "]". The Date field wins over INTERNALDATE: the result is 5 March, not 1 January.
    row("header-fields-split-name", Scope::HeaderFields,
        {reply("* 1 FETCH (UID 7 RFC822.SIZE 99 FLAGS (\\Seen) INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" " +
               headerFieldsReply + ' ' + literal(plainHeader) + ")")},
        {"1: uid=7 size=99 flags=\\Seen msg=(subject=Grüße from Alice;from=Alice Example "
         "<alice@example.org>;date=2024-03-05T09:00:00Z;{})"});
    row("header-without-date-keeps-internaldate", Scope::HeaderFields,
        {reply("* 1 FETCH (INTERNALDATE \"01-Jan-2024 12:00:00 +0000\" " + headerFieldsReply + ' ' +
               literal(undatedHeader) + ")")},
        {"1: msg=(subject=No date;date=2024-01-01T12:00:00Z;{})"});
    // The items may come in either order. INTERNALDATE must still fill in the missing date when
    // the header has been read before it.
    row("header-before-internaldate", Scope::WholeHeader,
        {reply("* 1 FETCH (BODY[HEADER] " + literal(undatedHeader) +
               " INTERNALDATE \"02-Jan-2024 12:00:00 +0000\" RFC822.SIZE 20)")},
        {"1: size=20 msg=(subject=No date;date=2024-01-02T12:00:00Z;{})"});
    // In a header mode the record gets an empty message even if no header came. In BodyOnly and
    // FlagsOnly the same kind of reply leaves it null, as two rows further down show.
    row("header-mode-without-header", Scope::HeaderFields, {"S: * 1 FETCH (UID 3 FLAGS ())"},
        {"1: uid=3 msg=({})"});
    row("whole-message", Scope::WholeMessage,
        {reply("* 1 FETCH (RFC822.SIZE 120 BODY[] " + literal(plainMessage) + " FLAGS (\\Seen) UID 4)")},
        {"1: uid=4 size=120 flags=\\Seen msg=(subject=Plain;from=bob@example.org;{text/plain text=line "
         "one|line "
         "two|})"});
    // The "~" in front of the size marks the binary form of a literal. Whole-message content read
    // this way ends in the same record as with BODY[].
    row("binary-whole", Scope::BodyOnly, {reply("* 1 FETCH (BINARY[] ~" + literal(plainMessage) + ")")},
        {"1: msg=(subject=Plain;from=bob@example.org;{text/plain text=line one|line two|})"});
    row("body-only-no-message-without-body", Scope::BodyOnly, {"S: * 1 FETCH (UID 4)"}, {"1: uid=4"});
    row("flags-mode-no-mime-objects", Scope::FlagsOnly, {"S: * 1 FETCH (UID 4 FLAGS (\\Seen))"},
        {"1: uid=4 flags=\\Seen"});
    // A bare HEADER belongs to the message itself and is parsed into it, while BODY[TEXT] in the
    // last row is stored as a part named TEXT.
    row("body-only-header-section", Scope::BodyOnly,
        {reply("* 1 FETCH (BODY[HEADER] " + literal(undatedHeader) + ")")}, {"1: msg=(subject=No date;{})"});
    // The structure alone builds a tree of content types without any text. In the expected form
    // cte=0 stands for the part sent as 7BIT and cte=3 for the BASE64 one.
    row("structure", Scope::StructureOnly,
        {"S: * 1 FETCH (UID 2 BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" 12 "
         "1 NIL "
         "NIL NIL NIL)(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 1234 NIL "
         "(\"ATTACHMENT\" "
         "(\"FILENAME\" \"a.pdf\")) NIL NIL) \"MIXED\" (\"BOUNDARY\" \"b1\") NIL NIL NIL))"},
        {"1: uid=2 msg=({multipart/mixed [{text/plain cte=0}, {application/pdf cte=3 file=a.pdf}]})"});
    row("part-body", Scope::BodyOnly, {reply("* 1 FETCH (BODY[1.2] " + literal("hello") + " UID 9)")},
        {"1: uid=9 part[1.2]={text=hello}"});
    // NIL content still creates the part, so the caller can see that it was answered, with nothing
    // in it.
    row("part-body-nil", Scope::BodyOnly, {"S: * 1 FETCH (BODY[2] NIL UID 9)"}, {"1: uid=9 part[2]={}"});
    // The MIME header and the body arrive as separate items and are joined into one part. Its
    // encoding stays base64 (cte=3), and the text is decoded when it is read.
    row("part-header-then-body", Scope::HeaderFieldsAndBody,
        {reply("* 1 FETCH (BODY[2.MIME] " + literal(base64MimeHeader) + " BODY[2] " +
               literal("R3LDvMOfZQ==") + " UID 9)")},
        {"1: uid=9 part[2]={text/plain cte=3 text=" + decodedGreeting + "} msg=({})"});
    // The header of an embedded message creates its part but is not parsed into the outer message,
    // so its subject does not appear.
    row("part-header-of-message-part", Scope::BodyOnly,
        {reply("* 1 FETCH (BODY[3.HEADER] " + literal(undatedHeader) + ")")}, {"1: part[3]={}"});
    // The header says base64 but the bytes are already decoded, so the encoding must be changed
    // from cte=3 to cte=1. Otherwise the greeting would be decoded a second time and ruined.
    row("binary-after-mime", Scope::HeaderFieldsAndBinary,
        {reply("* 1 FETCH (UID 5 BODY[2.MIME] " + literal(base64MimeHeader) + " BINARY[2] ~" +
               literal(decodedGreeting) + ")")},
        {"1: uid=5 part[2]={text/plain cte=1 text=" + decodedGreeting + "} msg=({})"});
    // The same part with the items swapped: the MIME header that comes later must not bring its
    // base64 encoding back over content that is already decoded.
    row("binary-before-mime", Scope::HeaderFieldsAndBinary,
        {reply("* 1 FETCH (UID 5 BINARY[2] ~" + literal(decodedGreeting) + " BODY[2.MIME] " +
               literal(base64MimeHeader) + ")")},
        {"1: uid=5 part[2]={text/plain cte=1 text=" + decodedGreeting + "} msg=({})"});
    row("binary-with-header-fields", Scope::HeaderFieldsAndBinary,
        {reply("* 1 FETCH (UID 5 " + headerFieldsReply + ' ' + literal(plainHeader) + " BODY[1.MIME] " +
               literal(base64MimeHeader) + " BINARY[1] ~" + literal(decodedGreeting) + " FLAGS ())")},
        {"1: uid=5 part[1]={text/plain cte=1 text=" + decodedGreeting +
         "} msg=(subject=Grüße from Alice;from=Alice Example "
         "<alice@example.org>;date=2024-03-05T09:00:00Z;{})"});

    // The reply arrives in pieces, cut inside the section name and inside the literal.
    const QByteArray whole = "* 1 FETCH (UID 7 " + headerFieldsReply + ' ' + literal(plainHeader) + ")\r\n";
    // The first cut falls behind the ten bytes "HEADER.FIE", within a word of the section name.
    const qsizetype cut1 = whole.indexOf("HEADER.FIE") + 10;
    // The second cut falls behind the eight bytes "From: Al", inside the literal. The search is
    // case-sensitive, so the FROM in the section name does not match.
    const qsizetype cut2 = whole.indexOf("From: Al") + 8;
    // The pieces go out through raw() and not reply(): `whole` has its own final CR LF, and one
    // added after each piece would corrupt the data.
    row("reply-in-pieces", Scope::HeaderFields,
        {FakeServer::raw(whole.first(cut1)), FakeServer::raw(whole.sliced(cut1, cut2 - cut1)),
         FakeServer::raw(whole.sliced(cut2))},
        {"1: uid=7 msg=(subject=Grüße from Alice;from=Alice Example "
         "<alice@example.org>;date=2024-03-05T09:00:00Z;{})"});

    // Replies cut short or malformed: what was read before stays; nothing is read past the list.
    row("truncated-name-without-value", Scope::FlagsOnly, {"S: * 4 FETCH (UID 9 FLAGS)"}, {"4: uid=9"},
        {truncated});
    // The record is created from the message number alone, so it is delivered even though no item
    // in it could be read.
    row("truncated-uid-alone", Scope::FlagsOnly, {"S: * 4 FETCH (UID)"}, {"4: "}, {truncated});
    // The search for "]" runs to the end of the list and takes the rest with it. The UID read
    // before stays, and the empty message comes from the mode.
    row("section-never-closed", Scope::HeaderFields, {"S: * 5 FETCH (UID 3 BODY[HEADER.FIELDS (FROM) x y)"},
        {"5: uid=3 msg=({})"}, {truncated});
    row("section-closed-without-value", Scope::HeaderFields,
        {"S: * 5 FETCH (UID 3 BODY[HEADER.FIELDS (FROM)])"}, {"5: uid=3 msg=({})"}, {truncated});
    // A new FLAGS item replaces the earlier list and is not added to it, so \Seen is gone.
    row("second-reply-updates-first", Scope::FlagsOnly,
        {"S: * 5 FETCH (UID 10 FLAGS (\\Seen))", "S: * 5 FETCH (UID 10 FLAGS (\\Deleted))"},
        {"5: uid=10 flags=\\Deleted"});
    // An unsolicited FLAGS reply after the fetched data keeps the UID, size and body.
    row("later-flags-keep-body", Scope::WholeMessage,
        {reply("* 1 FETCH (RFC822.SIZE 120 BODY[] " + literal(plainMessage) + " UID 4)"),
         "S: * 1 FETCH (FLAGS (\\Flagged))"},
        {"1: uid=4 size=120 flags=\\Flagged msg=(subject=Plain;from=bob@example.org;{text/plain "
         "text=line one|line two|})"});
    row("later-flags-keep-header", Scope::HeaderFields,
        {reply("* 1 FETCH (UID 7 " + headerFieldsReply + ' ' + literal(plainHeader) + ")"),
         "S: * 1 FETCH (FLAGS (\\Seen))"},
        {"1: uid=7 flags=\\Seen msg=(subject=Grüße from Alice;from=Alice Example "
         "<alice@example.org>;date=2024-03-05T09:00:00Z;{})"});
    // Items for one message number are collected in one record even if the server spreads them
    // over several replies.
    row("items-split-over-replies", Scope::FlagsOnly,
        {"S: * 6 FETCH (FLAGS (\\Seen) X-GM-MSGID 12)", "S: * 6 FETCH (UID 11 RFC822.SIZE 0)"},
        {"6: uid=11 flags=\\Seen X-GM-MSGID=12"});
    // The order is by number, neither by arrival (9, 2, 10) nor by text, which would put 10 before
    // 2.
    row("ordered-by-sequence-number", Scope::FlagsOnly,
        {"S: * 9 FETCH (UID 19)", "S: * 2 FETCH (UID 12)", "S: * 10 FETCH (UID 20)"},
        {"2: uid=12", "9: uid=19", "10: uid=20"});

    QTest::newRow("body-parts-with-command")
        << int(Scope::BodyOnly) << QByteArray("FETCH 1:* (BODY.PEEK[1] BODY.PEEK[TEXT] UID)")
        << QList<QByteArray>{reply("* 1 FETCH (UID 3 BODY[1] " + literal("one") + " BODY[TEXT] " +
                                   literal("all") + ")")}
        << QByteArrayList{"1: uid=3 part[1]={text=one} part[TEXT]={text=all}"} << QStringList();
}

void FetchJobTest::reading()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArrayList, expected);
    QFETCH(QStringList, warnings);

    // The row helper leaves the command empty; the fallback then expects the mode's command for
    // 1:* as written by plainCommand().
    if (command.isEmpty()) {
        command = plainCommand(Scope::Mode(mode));
    }
    Session *session =
        openSession(QList<QByteArray>{"C: A000002 " + command} << replies << "S: A000002 OK FETCH completed");
    // Must be set before the job runs. Qt Test also fails the row if an announced warning does not
    // appear, so this both silences and requires it.
    for (const QString &warning : std::as_const(warnings)) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    }
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::Mode(mode);
    // The parts are not a column of their own but are recognised from the command text. A new row
    // with other parts needs its own case here, or the job will send a command the script does not
    // expect.
    if (command.contains("BODY.PEEK[1] BODY.PEEK[TEXT]")) {
        scope.parts = {"1", "TEXT"};
    }
    job->setScope(scope);
    job->setSequenceSet(ImapSet(1, 0));
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);
    QCOMPARE(job->error(), 0);
    QCOMPARE(messagesText(recorder.messages), expected);
    // Nothing may be signalled after the result.
    QCOMPARE(recorder.events.last(), QByteArray("result 0"));
}

void FetchJobTest::untagged_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    // The signals in order, batches left out.
    QTest::addColumn<QByteArrayList>("events");

    QTest::newRow("expunge") << QList<QByteArray>{"S: * 5 EXPUNGE"} << QByteArrayList{"expunged 5"};
    // 2^33 as a message number, which a 32-bit type would cut to 0.
    QTest::newRow("expunge-64-bit") << QList<QByteArray>{"S: * 8589934592 EXPUNGE"}
                                    << QByteArrayList{"expunged 8589934592"};
    // Expunges from before this session (EARLIER) and current ones, in the next row, are reported
    // through the same signal.
    QTest::newRow("vanished-earlier")
        << QList<QByteArray>{"S: * VANISHED (EARLIER) 300:303,405"} << QByteArrayList{"vanished 300:303,405"};
    // With QRESYNC enabled the server reports expunges this way.
    QTest::newRow("vanished-now") << QList<QByteArray>{"S: * VANISHED 41,43:45"}
                                  << QByteArrayList{"vanished 41,43:45"};
    // EXPUNGE and VANISHED share one order. That matters for callers because each EXPUNGE shifts
    // the numbers of the messages behind it.
    QTest::newRow("in-order") << QList<QByteArray>{"S: * 7 EXPUNGE", "S: * VANISHED (EARLIER) 9",
                                                   "S: * 3 EXPUNGE"}
                              << QByteArrayList{"expunged 7", "vanished 9", "expunged 3"};
    // None of these may cause a signal or a record: wrong case, missing or surplus words, message
    // numbers that are 0, negative, too large or no number, and replies of other kinds. The valid
    // FETCH that untagged() appends must still be read afterwards.
    QTest::newRow("odd-replies-ignored") << QList<QByteArray>{"S: * abc EXPUNGE",
                                                              "S: * 0 EXPUNGE",
                                                              "S: * -3 EXPUNGE",
                                                              "S: * 5 expunge",
                                                              "S: * 5 EXPUNGE extra",
                                                              "S: * VANISHED (EARLIER)",
                                                              "S: * VANISHED (EARLIER) 1 2",
                                                              "S: * VANISHED",
                                                              "S: * 3 FETCH",
                                                              "S: * 3 FETCH UID 4",
                                                              "S: * 3 FETCH (UID 4) extra",
                                                              "S: * 3 fetch (UID 4)",
                                                              "S: * x FETCH (UID 4)",
                                                              "S: * 0 FETCH (UID 4)",
                                                              "S: * 99999999999999999999 FETCH (UID 4)",
                                                              "S: * 3 EXISTS",
                                                              "S: * OK [ALERT] still here",
                                                              "S: * FETCH (UID 4)"}
                                         << QByteArrayList();
}

void FetchJobTest::untagged()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArrayList, events);

    // The rejected message numbers are worth a warning.
    for (const char *number : {"abc", "0", "-3"}) {
        // The warning is announced only if the row contains the reply, because an announced
        // warning that does not appear fails the test.
        if (replies.contains(QByteArray("S: * ") + number + " EXPUNGE")) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^EXPUNGE without a message number")));
        }
    }
    // The last of these numbers has twenty digits and exceeds even the unsigned 64-bit range.
    for (const char *number : {"x", "0", "99999999999999999999"}) {
        if (replies.contains(QByteArray("S: * ") + number + " FETCH (UID 4)")) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^FETCH without a message number")));
        }
    }
    // The FETCH for message 2 is sent after the replies of the row. It shows that the job still
    // reads on, and its batch marks the point before which every event must have arrived.
    Session *session = openSession(QList<QByteArray>{"C: A000002 FETCH 1:* (FLAGS UID)"}
                                   << replies << "S: * 2 FETCH (UID 12)"
                                   << "S: A000002 OK FETCH completed");
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    job->setScope(scope);
    job->setSequenceSet(ImapSet(1, 0));
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);

    QByteArrayList seen;
    for (const QByteArray &event : std::as_const(recorder.events)) {
        if (event.startsWith("expunged") || event.startsWith("vanished")) {
            seen << event;
        }
    }
    QCOMPARE(seen, events);
    // Passed on at once: each comes before the batch that holds the FETCH sent after it.
    const qsizetype batch = recorder.events.indexOf("batch 2");
    QVERIFY2(batch >= 0, recorder.events.join(" / ").constData());
    // indexOf() gives -1 for a missing event, which would pass this check; the comparison of
    // `seen` with `events` above has already ruled that out.
    for (const QByteArray &event : std::as_const(events)) {
        QVERIFY(recorder.events.indexOf(event) < batch);
    }
    // Exactly this one record: the malformed FETCH replies for message 3 must not have left one
    // behind.
    QCOMPARE(messagesText(recorder.messages), QByteArrayList{"2: uid=12"});
    QCOMPARE(recorder.events.last(), QByteArray("result 0"));
}

// Many replies reach the caller in few batches, every record once, the last batch before the
// result; nothing stays in the job.
void FetchJobTest::manyMessagesFewBatches()
{
    constexpr int count = 3000;
    QList<QByteArray> steps{"C: A000002 UID FETCH 1:* (FLAGS UID)"};
    for (int i = 1; i <= count; ++i) {
        // UIDs are offset by 1000, so a record that mixed up UID and message number would show:
        // message 1 has UID 1001.
        steps << "S: * " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(1000 + i) +
                     " FLAGS (\\Seen))";
    }
    steps << "S: A000002 OK FETCH completed";
    FetchJob *job = uidFlagsOfAll(steps);
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);

    qsizetype delivered = 0;
    for (const qsizetype size : std::as_const(recorder.batchSizes)) {
        QVERIFY(size > 0);
        delivered += size;
    }
    // Together the next two checks prove that each record came once: the batch sizes add up to
    // 3000, and there are 3000 different keys.
    QCOMPARE(delivered, count);
    QCOMPARE(recorder.messages.size(), count);
    // Fewer than 300 batches for 3000 replies, so on average more than ten records share one
    // signal.
    QVERIFY2(recorder.batchSizes.size() < count / 10,
             QByteArray::number(recorder.batchSizes.size()).constData());
    QCOMPARE(recorder.messages.first().uid, 1001);
    QCOMPARE(recorder.messages.last().uid, 1000 + count);
    QVERIFY(recorder.messages.last().message.isNull());
    QCOMPARE(recorder.events.last(), QByteArray("result 0"));
    // The entry right before the result is a batch, so the remaining records are handed over
    // before the job reports its end.
    QVERIFY(recorder.events.at(recorder.events.size() - 2).startsWith("batch "));
}

// The numbers of replies: digits only, and nothing that does not fit is read as a value.
void FetchJobTest::numbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("unsignedOk");
    QTest::addColumn<quint64>("unsignedValue");
    QTest::addColumn<bool>("signedOk");

    QTest::newRow("small") << QByteArray("42") << true << quint64(42) << true;
    QTest::newRow("zero") << QByteArray("0") << true << quint64(0) << true;
    // Nineteen digits can fit the unsigned range, which ends at 18446744073709551615, but these
    // are beyond the signed limit of 9223372036854775807.
    QTest::newRow("nineteen-digits") << QByteArray("9999999999999999999") << true
                                     << quint64(9999999999999999999ULL) << false;
    QTest::newRow("signed-max") << QByteArray("9223372036854775807") << true
                                << quint64(9223372036854775807ULL) << true;
    QTest::newRow("signed-max-plus-one")
        << QByteArray("9223372036854775808") << true << quint64(9223372036854775808ULL) << false;
    QTest::newRow("unsigned-max") << QByteArray("18446744073709551615") << true
                                  << quint64(18446744073709551615ULL) << false;
    // Same number of digits as the maximum and just one larger, so counting digits is not enough
    // to detect the overflow.
    QTest::newRow("unsigned-max-plus-one")
        << QByteArray("18446744073709551616") << false << quint64(0) << false;
    QTest::newRow("twenty-nines") << QByteArray("99999999999999999999") << false << quint64(0) << false;
    // Twenty-four digits but a small value: leading zeros must not count towards a length limit.
    QTest::newRow("leading-zeros") << QByteArray("000000000000000000000042") << true << quint64(42) << true;
    QTest::newRow("empty") << QByteArray() << false << quint64(0) << false;
    QTest::newRow("sign") << QByteArray("-1") << false << quint64(0) << false;
    QTest::newRow("plus") << QByteArray("+1") << false << quint64(0) << false;
    QTest::newRow("letter") << QByteArray("4a") << false << quint64(0) << false;
    QTest::newRow("space") << QByteArray("4 ") << false << quint64(0) << false;
    // A byte above 0x7f, which a locale-dependent or sign-extending digit test could misjudge.
    QTest::newRow("high-byte") << QByteArray("4\xb9") << false << quint64(0) << false;
}

void FetchJobTest::numbers()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, unsignedOk);
    QFETCH(quint64, unsignedValue);
    QFETCH(bool, signedOk);

    // 7 is no expected value in any row, so the comparisons below show whether a failed read left
    // the output alone.
    quint64 unsignedNumber = 7;
    QCOMPARE(FetchReply::readUnsignedNumber(text, &unsignedNumber), unsignedOk);
    QCOMPARE(unsignedNumber, unsignedOk ? unsignedValue : quint64(7));
    qint64 signedNumber = 7;
    QCOMPARE(FetchReply::readNumber(text, &signedNumber), signedOk);
    // The cast is exact here, because signedOk is set only in rows whose value fits qint64.
    QCOMPARE(signedNumber, signedOk ? qint64(unsignedValue) : qint64(7));
}

// Replies out of order and a repeated one land in their own records; records with the same flag
// value get equal lists that stay their own, and more flag combinations than the reader keeps at
// hand all read correctly.
void FetchJobTest::flagsInAnyOrder()
{
    // The low four bits of the number choose the labels: 5 is 0101 and gives $Label0 and $Label2.
    // The pattern repeats every 16 messages, so there are 16 combinations, including none at all
    // for 16 and 32.
    const auto flagsOf = [](int sequence) {
        QByteArrayList flags;
        for (int bit = 0; bit < 4; ++bit) {
            if (sequence & (1 << bit)) {
                flags << "$Label" + QByteArray::number(bit);
            }
        }
        return flags;
    };
    QList<QByteArray> steps{"C: A000002 UID FETCH 1:* (FLAGS UID)"};
    QList<int> order;
    // Messages 40 down to 21 come first, then 1 to 20, so neither ascending arrival nor a fixed
    // direction can be relied on.
    for (int i = 40; i >= 21; --i) {
        order << i;
    }
    for (int i = 1; i <= 20; ++i) {
        order << i;
    }
    // \Recent is added to every reply and must be dropped each time. For 16 and 32 it is the only
    // flag, which leaves an empty list.
    for (const int i : std::as_const(order)) {
        steps << "S: * " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(100 + i) + " FLAGS (" +
                     flagsOf(i).join(' ') + " \\Recent))";
    }
    // A later reply for a message read before: its flags replace the earlier ones.
    steps << "S: * 30 FETCH (FLAGS (\\Seen))";
    steps << "S: A000002 OK FETCH completed";
    FetchJob *job = uidFlagsOfAll(steps);
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);

    QCOMPARE(recorder.messages.size(), 40);
    for (int i = 1; i <= 40; ++i) {
        const Message &record = recorder.messages.value(i);
        QCOMPARE(record.uid, 100 + i);
        // Message 30 first had $Label1 to $Label3 (30 is 11110 in binary); the later reply must
        // leave \Seen alone.
        QCOMPARE(record.flags, i == 30 ? QByteArrayList{"\\Seen"} : flagsOf(i));
    }
    // 17 and 33 carry the same flags; changing one record leaves the other alone.
    Message changed = recorder.messages.value(17);
    // The lists may share their data internally, so a change has to detach the copy and not reach
    // other records.
    changed.flags << "\\Flagged";
    QCOMPARE(recorder.messages.value(33).flags, flagsOf(33));
}

// Replies that come without a pause can keep the timer from its turn; a batch that reaches the
// limit of records or bytes goes at once all the same, so what the job holds stays bounded.
void FetchJobTest::fullBatchesGoAtOnce_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bodySize"); // 0: no body
    QTest::addColumn<int>("largestBatch");

    // Twice the limit plus 100 records, so that the limit is reached more than once and a
    // remainder is left for the end.
    const int records = int(FetchReply::batchRecords);
    QTest::newRow("records") << int(Scope::FlagsOnly) << 2 * records + 100 << 0 << records;
    // Each reply's item data is the body and a few bytes more.
    constexpr int bodySize = 64 * 1024;
    // The limit divided by the body size, rounded up. With a limit of 150 KiB, for example, three
    // bodies of 64 KiB would reach it, so no batch could hold more than three records.
    QTest::newRow("bytes") << int(Scope::BodyOnly) << 40 << bodySize
                           << int((FetchReply::batchBytes + bodySize - 1) / bodySize);
}

void FetchJobTest::fullBatchesGoAtOnce()
{
    QFETCH(int, mode);
    QFETCH(int, count);
    QFETCH(int, bodySize);
    QFETCH(int, largestBatch);
    const QByteArray body = "Subject: big\r\n\r\n" + QByteArray(bodySize, 'x');
    // plainCommand() starts with FETCH; the UID prefix matches the setUidBased(true) below.
    QList<QByteArray> steps{"C: A000002 UID " + plainCommand(Scope::Mode(mode))};
    for (int i = 1; i <= count; ++i) {
        const QByteArray start = "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(100 + i);
        // A body needs a literal and therefore goes through reply(), while the short flags reply
        // can be an ordinary script line.
        steps << (bodySize == 0 ? "S: " + start + " FLAGS (\\Seen))"
                                : reply(start + " BODY[] " + literal(body) + ')'));
    }
    steps << "S: A000002 OK FETCH completed";
    Session *session = openSession(steps);
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::Mode(mode);
    job->setScope(scope);
    job->setUidBased(true);
    job->setSequenceSet(ImapSet(1, 0));
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);

    QCOMPARE(recorder.messages.size(), count);
    for (const qsizetype size : std::as_const(recorder.batchSizes)) {
        // The upper bound is the point of the test: however fast the replies come, no batch may
        // hold more than the limit allows.
        QVERIFY2(size <= largestBatch, QByteArray::number(size).constData());
    }
    // Follows from the upper bound: `count` records in batches of at most `largestBatch` need this
    // many batches, rounded up.
    QVERIFY(recorder.batchSizes.size() >= (count + largestBatch - 1) / largestBatch);
    QCOMPARE(recorder.messages.last().uid, 100 + count);
    if (bodySize > 0) {
        // The body begins after the empty line, so the Subject line of the literal must not be
        // part of it.
        QCOMPARE(recorder.messages.last().message->body(), QByteArray(bodySize, 'x'));
    }
    QCOMPARE(recorder.events.last(), QByteArray("result 0"));
}

// While the server pauses the timer delivers what came so far; the rest comes with the final flush.
void FetchJobTest::batchesWhileRunning()
{
    // The W step pauses the server between the two replies, long enough for the job's timer to
    // fire while the command is still open.
    Session *session = openSession({"C: A000002 FETCH 1:* (FLAGS UID)", "S: * 1 FETCH (UID 11)", "W: 1000",
                                    "S: * 2 FETCH (UID 12)", "S: A000002 OK FETCH completed"});
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    job->setScope(scope);
    job->setSequenceSet(ImapSet(1, 0));
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);
    // The second batch holds only message 2: what was delivered is not sent again.
    QCOMPARE(recorder.events, QByteArrayList({"batch 1", "batch 2", "result 0"}));
}

// A NO reply ends the job with an error, but the records read until then are still handed over,
// before the result.
void FetchJobTest::finalFlushOnFailure()
{
    Session *session = openSession({"C: A000002 FETCH 1:* (FLAGS UID)", "S: * 1 FETCH (UID 11)",
                                    "S: A000002 NO [SERVERBUG] partly failed"});
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    job->setScope(scope);
    job->setSequenceSet(ImapSet(1, 0));
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);
    // run() returned true although the job failed; the failure shows in the code 100.
    QCOMPARE(recorder.events, QByteArrayList({"batch 1", "result 100"}));
    QCOMPARE(job->errorText(),
             QStringLiteral("Fetch failed, server replied: A000002 NO partly failed [ SERVERBUG  ]"));
}

void FetchJobTest::connectionLostDeliversFirst()
{
    // The X step drops the connection while the command is still waiting for its tagged reply, so
    // the end comes from the session and not from a server answer.
    Session *session = openSession({"C: A000002 FETCH 1:* (FLAGS UID)", "S: * 1 FETCH (UID 11)", "X"});
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    job->setScope(scope);
    job->setSequenceSet(ImapSet(1, 0));
    Recorder recorder(job);
    QVERIFY(run(job));
    verifyScenarioDone(*m_server);
    // The same order as after a NO reply: the record first, then the error.
    QCOMPARE(recorder.events, QByteArrayList({"batch 1", "result 100"}));
    QCOMPARE(job->errorText(), QStringLiteral("Connection to server lost."));
}

// The mailbox selected when the command went out, kept after another one is selected.
void FetchJobTest::mailBoxCaptured()
{
    Session *session = openSession({"C: A000002 FETCH 1 (FLAGS UID)", "S: A000002 OK FETCH completed",
                                    "C: A000003 SELECT \"Other\"", "S: A000003 OK [READ-WRITE] SELECT done"});
    auto *job = new FetchJob(session);
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    job->setScope(scope);
    job->setSequenceSet(ImapSet(1));
    // Still empty although a SELECT has been started, because the job takes the mailbox over only
    // when its command goes out.
    QCOMPARE(job->mailBox(), QString());
    QVERIFY(run(job));
    QCOMPARE(job->mailBox(), QStringLiteral("INBOX"));
    QVERIFY(run(new TestJob(session, {"SELECT \"Other\""})));
    verifyScenarioDone(*m_server);
    // Confirms that the session has really moved on; otherwise the last check would prove nothing.
    QCOMPARE(session->selectedMailBox(), QStringLiteral("Other"));
    QCOMPARE(job->mailBox(), QStringLiteral("INBOX"));
}

void FetchJobTest::germanTexts()
{
    // Points the translations of this domain to the build directory, so the test does not depend
    // on an installed catalog.
    Lingo::setCatalogDirectory("libostrel6", QStringLiteral(OSTREL_LOCALE_BUILD_DIR));
    Lingo::setLanguages({QStringLiteral("de")});
    Session *session = openSession({"C: A000002 NOOP", "S: A000002 OK NOOP done"});
    auto *job = new FetchJob(session);
    Scope scope;
    // Any refused specifier will do; the job ends with a translated text without sending a
    // command, so NOOP again gets tag A000002.
    scope.parts = {"abc"};
    job->setScope(scope);
    job->setAutoDelete(false);
    job->start();
    const bool finished = run(new TestJob(session, {"NOOP"}));
    // The language goes back before the first check, because a failing QVERIFY leaves the function
    // at once and later tests would then see German texts.
    Lingo::setLanguages({QStringLiteral("en")});
    QVERIFY(finished);
    verifyScenarioDone(*m_server);
    // The language is English again by now, so the German text shows that the message was put
    // together when the job was refused and is not translated on reading.
    QCOMPARE(job->errorText(),
             QStringLiteral("Abruf fehlgeschlagen: \u201eabc\u201c bezeichnet keinen Nachrichtenteil."));
}

// Runs the tests in a QCoreApplication: sockets and timers get their event loop, and no display is
// needed.
QTEST_GUILESS_MAIN(FetchJobTest)
#include "tst_fetchjob.moc"
