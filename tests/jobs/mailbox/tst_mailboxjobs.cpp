// SPDX-License-Identifier: MIT
#include "jobfixture.h"

#include <Lingo/lingo.h>
#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/closejob.h>
#include <Ostrel/createjob.h>
#include <Ostrel/deletejob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/expungejob.h>
#include <Ostrel/namespacejob.h>
#include <Ostrel/renamejob.h>
#include <Ostrel/session.h>
#include <Ostrel/statusjob.h>
#include <Ostrel/subscribejob.h>
#include <Ostrel/unsubscribejob.h>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; client and server answer in milliseconds.
constexpr int WaitMs = 20000;

// "name|separator" per namespace, "NIL" for the separator U+0000.
QStringList shown(const QList<MailBoxDescriptor> &namespaces)
{
    // A descriptor with name "INBOX." and separator '.' becomes "INBOX.|.", so a single list
    // comparison covers names, separators and the order of the entries.
    QStringList result;
    for (const MailBoxDescriptor &ns : namespaces) {
        result << ns.name + QLatin1Char('|') +
                      (ns.separator.isNull() ? QStringLiteral("NIL") : QString(ns.separator));
    }
    return result;
}

// The pair {"UIDNEXT", 44} becomes "UIDNEXT=44". Order and repeated names survive, so the rows of
// status_data() can check both.
QByteArrayList shown(const QList<std::pair<QByteArray, qint64>> &status)
{
    QByteArrayList result;
    for (const auto &[name, value] : status) {
        result << name + '=' + QByteArray::number(value);
    }
    return result;
}

// The five management jobs by their command word, with one or two names.
Job *managementJob(Session *session, const QByteArray &command, const QString &name,
                   const QString &destination = QString())
{
    // The job comes back configured but not started, so a caller may read its getters first, as
    // accessors() does.
    if (command == "CREATE") {
        auto *job = new CreateJob(session);
        job->setMailBox(name);
        return job;
    }
    if (command == "DELETE") {
        auto *job = new DeleteJob(session);
        job->setMailBox(name);
        return job;
    }
    if (command == "SUBSCRIBE") {
        auto *job = new SubscribeJob(session);
        job->setMailBox(name);
        return job;
    }
    if (command == "UNSUBSCRIBE") {
        auto *job = new UnsubscribeJob(session);
        job->setMailBox(name);
        return job;
    }
    // Any command word not matched above ends here, so a misspelt word in a data row would produce
    // a rename job. This is the only branch that uses `destination`; the other four drop it.
    auto *job = new RenameJob(session);
    job->setSourceMailBox(name);
    job->setDestinationMailBox(destination);
    return job;
}

} // namespace

// The namespace, status, management, close and expunge jobs against the scripted server.
class MailboxJobsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase() once, and init() and cleanup() around each data row. A slot
    // ending in _data fills the table for the slot it is named after; namespaceRefused() and
    // accessors() have no table and run once.
    void initTestCase();
    void init();
    void cleanup();
    void namespaces_data();
    void namespaces();
    void namespaceRefused();
    void status_data();
    void status();
    void statusRefused_data();
    void statusRefused();
    void managementCommands_data();
    void managementCommands();
    void managementEndings_data();
    void managementEndings();
    void managementRefused_data();
    void managementRefused();
    void closeAndExpunge_data();
    void closeAndExpunge();
    void accessors();

private:
    // A session on a fresh server that greets, switches to UTF-8 mode when asked (tag 1) and then
    // plays `steps`.
    Session *openSession(const QList<QByteArray> &steps, bool utf8 = false)
    {
        // With `utf8` set, the mode switch has already used tag 1, so the first command in `steps`
        // must carry tag 2. The tests pick it with FakeServer::tag(utf8 ? 2 : 1).
        return utf8 ? m_fixture.openUtf8(steps) : m_fixture.open(steps);
    }
    // The result has to be checked before the getters of the job are read; the tests wrap it in
    // QVERIFY, which leaves the test function when it is false.
    bool run(Job *job) { return runToResult(job, WaitMs); }
    // Both callers make this their last statement, so no later check depends on whether it
    // succeeded.
    void checkRefusedSendsNothing(Job *job, const QString &errorText)
    {
        m_fixture.checkRefusedSendsNothing(job, errorText, WaitMs);
    }

    // Shared by all test functions. cleanup() resets it after each row, and the scripts rely on
    // that: each one counts its tags from the start again.
    JobFixture m_fixture;
};

void MailboxJobsTest::initTestCase()
{
    // The expected texts are the English sources, whatever the machine's language.
    Lingo::setLanguages({QStringLiteral("en")});
}

// Qt Test forgets the failOnWarning() patterns at the end of each test function, so this belongs
// here and not in initTestCase(). The pattern "." matches any message with at least one character.
void MailboxJobsTest::init()
{
    // Every warning a row expects is announced with QTest::ignoreMessage(); any other fails it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

// Qt Test calls this after a failed row too, so a test that returns early from a QVERIFY still
// gives up its session and server before the next row.
void MailboxJobsTest::cleanup()
{
    m_fixture.reset();
}

// `replies` are the lines the server sends between the command and its tagged OK. `containsEmpty`
// is true in exactly those rows where an entry with an empty name is left in the result.
// `unparsable` counts the entries that make the parser warn.
void MailboxJobsTest::namespaces_data()
{
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QStringList>("personal");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("shared");
    QTest::addColumn<bool>("containsEmpty");
    QTest::addColumn<int>("unparsable");

    const QStringList none;
    // Decodes UTF-8 because one row passes a non-ASCII prefix as raw bytes.
    const auto one = [](const char *entry) { return QStringList{QString::fromUtf8(entry)}; };

    QTest::newRow("root-personal") << false << FakeServer::serverLines({"* NAMESPACE ((\"\" \"/\")) NIL NIL"})
                                   << one("|/") << none << none << true << 0;
    QTest::newRow("three-lists") << false
                                 << FakeServer::serverLines(
                                        {"* NAMESPACE ((\"INBOX.\" \".\")) ((\"user.\" \".\")) "
                                         "((\"shared.\" \".\"))"})
                                 << one("INBOX.|.") << one("user.|.") << one("shared.|.") << false << 0;
    QTest::newRow("dovecot") << false
                             << FakeServer::serverLines(
                                    {"* NAMESPACE ((\"\" \"/\")) ((\"shared/\" \"/\")) NIL"})
                             << one("|/") << one("shared/|/") << none << true << 0;
    // NIL and, in the next row, an empty quoted string both end as a null QChar, which shown()
    // prints as "NIL".
    QTest::newRow("nil-separator") << false << FakeServer::serverLines({"* NAMESPACE ((\"\" NIL)) NIL NIL"})
                                   << one("|NIL") << none << none << true << 0;
    QTest::newRow("empty-separator") << false
                                     << FakeServer::serverLines({"* NAMESPACE ((\"Mail\" \"\")) NIL NIL"})
                                     << one("Mail|NIL") << none << none << false << 0;
    // The C++ literal puts two backslashes between the quotes on the wire, which is the
    // quoted-string escape for one. The expected text is a bar followed by that single backslash.
    QTest::newRow("escaped-separator")
        << false << FakeServer::serverLines({"* NAMESPACE ((\"\" \"\\\\\")) NIL NIL"}) << one("|\\") << none
        << none << true << 0;
    // "&AOQ-" is modified UTF-7 for U+00E4, whose UTF-8 bytes are c3 a4. The name is not empty, so
    // `containsEmpty` is false.
    QTest::newRow("utf7-prefix-decoded")
        << false << FakeServer::serverLines({"* NAMESPACE ((\"&AOQ-/\" \"/\")) NIL NIL"})
        << one("\xc3\xa4/|/") << none << none << false << 0;
    // The same bytes as in the row before, but in UTF-8 mode "&AOQ-" is plain text and must stay
    // as it is.
    QTest::newRow("utf7-prefix-kept-in-utf8-mode")
        << true << FakeServer::serverLines({"* NAMESPACE ((\"&AOQ-/\" \"/\")) NIL NIL"}) << one("&AOQ-/|/")
        << none << none << false << 0;
    QTest::newRow("extension-ignored")
        << false << FakeServer::serverLines({"* NAMESPACE ((\"\" \"/\" \"X-PARAM\" (\"VALUE\"))) NIL NIL"})
        << one("|/") << none << none << true << 0;
    // The entries follow each other without a space and keep their order. The first one has the
    // empty name, which is enough to make `containsEmpty` true.
    QTest::newRow("several-entries")
        << false
        << FakeServer::serverLines({"* NAMESPACE ((\"\" \"/\")(\"#mh/\" \"/\" \"X\" (\"A\" \"B\"))) NIL NIL"})
        << QStringList{QStringLiteral("|/"), QStringLiteral("#mh/|/")} << none << none << true << 0;
    // "{5}" announces the five bytes "Mail/" after a line break, so the reply spans two lines. It
    // is therefore given through raw(), with its line breaks written out.
    QTest::newRow("literal-prefix") << false
                                    << QList<QByteArray>{FakeServer::raw(
                                           "* NAMESPACE (({5}\r\nMail/ \"/\")) NIL NIL\r\n")}
                                    << one("Mail/|/") << none << none << false << 0;
    // An entry needs both a name and a separator. "Lonely" has one element and "()" has none; both
    // are dropped without a warning, hence `unparsable` 0, and the good entry between them is
    // kept.
    QTest::newRow("entry-without-separator-skipped")
        << false << FakeServer::serverLines({"* NAMESPACE ((\"Lonely\") (\"\" \"/\") ()) NIL NIL"})
        << one("|/") << none << none << true << 0;
    QTest::newRow("entry-not-a-list-skipped")
        << false << FakeServer::serverLines({"* NAMESPACE (Atom (\"\" \"/\")) NIL NIL"}) << one("|/") << none
        << none << true << 0;
    // The reader keeps a nested literal as raw bytes; announcing more than the entry holds leaves
    // the second parser short of bytes.
    QTest::newRow("cut-entry-warns-and-is-skipped")
        << false << QList<QByteArray>{FakeServer::raw("* NAMESPACE (({10}\r\nab) (\"b\" \"/\")) NIL NIL\r\n")}
        << one("b|/") << none << none << false << 1;
    // Star, NAMESPACE, one list and one NIL make four parts where a complete reply has five. The
    // whole reply is dropped, including its well-formed first list.
    QTest::newRow("four-parts-ignored")
        << false << FakeServer::serverLines({"* NAMESPACE ((\"\" \"/\")) NIL"}) << none << none << none
        << false << 0;
    // Here the count of five parts is right, but none of the last three is a list, so each gives
    // an empty result and no warning.
    QTest::newRow("not-lists-give-empty")
        << false << FakeServer::serverLines({"* NAMESPACE a b c"}) << none << none << none << false << 0;
    // The second reply replaces all three lists instead of adding to them: "u/" is gone from the
    // user list, and `containsEmpty` falls back to false along with the empty name.
    QTest::newRow("later-reply-replaces")
        << false
        << FakeServer::serverLines({"* NAMESPACE ((\"\" \"/\")) ((\"u/\" \"/\")) NIL",
                                    "* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL"})
        << one("INBOX.|.") << none << none << false << 0;
    // The reply word is compared with its case, so "namespace" does not count. A lone "*" has no
    // reply word at all and must be tolerated.
    QTest::newRow("other-replies-ignored")
        << false
        << FakeServer::serverLines({"* namespace ((\"\" \"/\")) NIL NIL", "* 3 EXISTS", "* OK hello", "*"})
        << none << none << none << false << 0;
}

void MailboxJobsTest::namespaces()
{
    QFETCH(bool, utf8);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QStringList, personal);
    QFETCH(QStringList, users);
    QFETCH(QStringList, shared);
    QFETCH(bool, containsEmpty);
    QFETCH(int, unparsable);

    const QByteArray tag = FakeServer::tag(utf8 ? 2 : 1);
    // Script lines starting with "C: " are what the client must send, and those starting with "S:
    // " are what the server answers. The replies of the row go in between, before the tagged line
    // ends the job.
    Session *session = openSession(
        QList<QByteArray>{"C: " + tag + " NAMESPACE"} << replies << "S: " + tag + " OK done", utf8);
    // Each skipped entry logs two warnings. Both must be announced before the job runs, once per
    // occurrence: an unannounced warning fails the row through init(), and an announced one that
    // never comes fails it as well.
    for (int i = 0; i < unparsable; ++i) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^The stream parser raised an exception during namespace list parsing: ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^namespacelist: ")));
    }
    auto *job = new NamespaceJob(session);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(shown(job->personalNamespaces()), personal);
    QCOMPARE(shown(job->userNamespaces()), users);
    QCOMPARE(shown(job->sharedNamespaces()), shared);
    QCOMPARE(job->containsEmptyNamespace(), containsEmpty);
}

// A refusal keeps what an earlier reply gave.
void MailboxJobsTest::namespaceRefused()
{
    Session *session = openSession(
        {"C: A000001 NAMESPACE", "S: * NAMESPACE ((\"\" \"/\")) NIL NIL", "S: A000001 NO [CANNOT] Not now"});
    auto *job = new NamespaceJob(session);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    // Throughout these tests 100 goes with a failed job and 0 with success.
    QCOMPARE(job->error(), 100);
    // The response code moves from before the text to the end, so "NO [CANNOT] Not now" becomes
    // "NO Not now [ CANNOT  ]". The comparison is exact, including the two spaces before the
    // closing bracket.
    QCOMPARE(job->errorText(),
             QStringLiteral("Namespace failed, server replied: A000001 NO Not now [ CANNOT  ]"));
    QCOMPARE(shown(job->personalNamespaces()), QStringList{QStringLiteral("|/")});
}

// `arguments` is the exact text expected on the wire after "STATUS ", and `status` lists the
// resulting pairs in the form made by shown().
void MailboxJobsTest::status_data()
{
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArrayList>("items");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArrayList>("status");

    const QByteArrayList common{"MESSAGES", "UIDNEXT", "UNSEEN"};
    const QString inbox = QStringLiteral("INBOX");

    // Three items are requested and two are answered. The result holds what the server sent,
    // without a placeholder for the missing UNSEEN.
    QTest::newRow("pairs-in-order") << false << inbox << common
                                    << QByteArray("\"INBOX\" (MESSAGES UIDNEXT UNSEEN)")
                                    << FakeServer::serverLines(
                                           {"* STATUS \"INBOX\" (MESSAGES 231 UIDNEXT 44)"})
                                    << QByteArrayList{"MESSAGES=231", "UIDNEXT=44"};
    // An empty item list is not refused: it is sent as "()" and the job succeeds with no pairs.
    QTest::newRow("no-items") << false << inbox << QByteArrayList() << QByteArray("\"INBOX\" ()")
                              << FakeServer::serverLines({"* STATUS INBOX ()"}) << QByteArrayList();
    QTest::newRow("server-spelling-kept")
        << false << inbox << common << QByteArray("\"INBOX\" (MESSAGES UIDNEXT UNSEEN)")
        << FakeServer::serverLines({"* STATUS INBOX (messages 1 UidNext 2)"})
        << QByteArrayList{"messages=1", "UidNext=2"};
    // The value is far above 4294967295, so it would be cut if it passed through a 32-bit integer
    // on its way to the qint64.
    QTest::newRow("64-bit-values") << false << inbox << QByteArrayList{"HIGHESTMODSEQ"}
                                   << QByteArray("\"INBOX\" (HIGHESTMODSEQ)")
                                   << FakeServer::serverLines(
                                          {"* STATUS INBOX (HIGHESTMODSEQ 7151940450070000)"})
                                   << QByteArrayList{"HIGHESTMODSEQ=7151940450070000"};
    // Pairs from a second reply are appended, so MESSAGES appears twice. This differs from the
    // namespace job, where a later reply replaces the earlier one.
    QTest::newRow("two-replies-both-kept")
        << false << inbox << common << QByteArray("\"INBOX\" (MESSAGES UIDNEXT UNSEEN)")
        << FakeServer::serverLines({"* STATUS INBOX (MESSAGES 1)", "* STATUS INBOX (MESSAGES 2 UNSEEN 0)"})
        << QByteArrayList{"MESSAGES=1", "MESSAGES=2", "UNSEEN=0"};
    // The mailbox name in the reply is not compared with the requested one; the pairs are taken
    // either way.
    QTest::newRow("other-mailbox-accepted")
        << false << inbox << common << QByteArray("\"INBOX\" (MESSAGES UIDNEXT UNSEEN)")
        << FakeServer::serverLines({"* STATUS \"Other\" (MESSAGES 9)"}) << QByteArrayList{"MESSAGES=9"};
    // One of these replies yields pairs. "abc" is no number and 99999999999999999999 exceeds the
    // qint64 maximum of 9223372036854775807, so both become 0, while UNSEEN has no value and is
    // dropped. The lower-case "status" line is ignored, so its 5 does not show up.
    QTest::newRow("odd-replies") << false << inbox << common
                                 << QByteArray("\"INBOX\" (MESSAGES UIDNEXT UNSEEN)")
                                 << FakeServer::serverLines(
                                        {"* 5 EXISTS", "* OK [UIDVALIDITY 3] x", "* STATUS", "* STATUS INBOX",
                                         "* STATUS INBOX MESSAGES",
                                         "* STATUS INBOX (MESSAGES abc UIDNEXT 99999999999999999999 UNSEEN)",
                                         "* status INBOX (MESSAGES 5)", "* STATUS INBOX NIL"})
                                 << QByteArrayList{"MESSAGES=0", "UIDNEXT=0"};
    // U+00FC becomes "&APw-", and a literal ampersand becomes "&-" because "&" opens an encoded
    // run in modified UTF-7.
    QTest::newRow("utf7-name") << false << QStringLiteral("Entw\u00fcrfe & Co") << QByteArrayList{"MESSAGES"}
                               << QByteArray("\"Entw&APw-rfe &- Co\" (MESSAGES)")
                               << FakeServer::serverLines({"* STATUS \"Entw&APw-rfe &- Co\" (MESSAGES 1)"})
                               << QByteArrayList{"MESSAGES=1"};
    // In UTF-8 mode the name goes out as its UTF-8 bytes, and the ampersand needs no escape.
    QTest::newRow("utf8-name") << true << QStringLiteral("Entw\u00fcrfe & Co") << QByteArrayList{"MESSAGES"}
                               << QByteArray("\"Entw\xc3\xbc"
                                             "rfe & Co\" (MESSAGES)")
                               << FakeServer::serverLines({"* STATUS \"Entw\xc3\xbc"
                                                           "rfe & Co\" (MESSAGES 1)"})
                               << QByteArrayList{"MESSAGES=1"};
    // The wire shows a\"b\\c: a backslash precedes the quote and the backslash. The server sends
    // no STATUS reply here, which is still a success with an empty result.
    QTest::newRow("quote-and-backslash-escaped")
        << false << QStringLiteral("a\"b\\c") << QByteArrayList{"UNSEEN"}
        << QByteArray("\"a\\\"b\\\\c\" (UNSEEN)") << QList<QByteArray>() << QByteArrayList();
    // CR and LF are 000D and 000A in UTF-16, encoded together as "AA0ACg". The name therefore fits
    // on one line and is accepted, unlike in UTF-8 mode, where statusRefused_data() expects an
    // error.
    QTest::newRow("line-break-utf7-encoded")
        << false << QStringLiteral("a\r\nb") << QByteArrayList{"UNSEEN"}
        << QByteArray("\"a&AA0ACg-b\" (UNSEEN)") << QList<QByteArray>() << QByteArrayList();
}

void MailboxJobsTest::status()
{
    QFETCH(bool, utf8);
    QFETCH(QString, mailBox);
    QFETCH(QByteArrayList, items);
    QFETCH(QByteArray, arguments);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArrayList, status);

    const QByteArray tag = FakeServer::tag(utf8 ? 2 : 1);
    Session *session = openSession(QList<QByteArray>{"C: " + tag + " STATUS " + arguments}
                                       << replies << "S: " + tag + " OK STATUS completed",
                                   utf8);
    auto *job = new StatusJob(session);
    job->setMailBox(mailBox);
    job->setDataItems(items);
    // The getters are read before the run to show that the setters store the values unchanged,
    // with no encoding applied yet.
    QCOMPARE(job->mailBox(), mailBox);
    QCOMPARE(job->dataItems(), items);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    // The text is compared before the code so that a failing row reports the reason and not just a
    // number; QCOMPARE returns at the first mismatch.
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    QCOMPARE(shown(job->status()), status);
}

// The rows with a bad item leave UTF-8 mode off. The rows with a bad name turn it on, because
// otherwise the name would be encoded into harmless ASCII and accepted.
void MailboxJobsTest::statusRefused_data()
{
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArrayList>("items");
    QTest::addColumn<QString>("errorText");

    const QString badName = QStringLiteral(
        "Status failed: the mailbox name holds a line break or a NUL byte and cannot be sent.");
    // Builds the expected sentence around the offending word. Control bytes must be given in the
    // form the message shows them, such as a backslash followed by x0d.
    const auto badWord = [](const char *shown) {
        return QStringLiteral("Status failed: \"%1\" cannot be sent to the server.")
            .arg(QString::fromUtf8(shown));
    };
    const QString inbox = QStringLiteral("INBOX");

    // A space would make one list element look like two items on the wire.
    QTest::newRow("item-with-space") << false << inbox << QByteArrayList{"MESSAGES UNSEEN"}
                                     << badWord("MESSAGES UNSEEN");
    // Sent as it is, the word would close the item list, end the line and start a second command.
    // The expected text shows CR and LF as the visible characters \x0d\x0a, so the message itself
    // stays on one line.
    QTest::newRow("item-injection") << false << inbox << QByteArrayList{"MESSAGES)\r\nA000002 DELETE INBOX"}
                                    << badWord("MESSAGES)\\x0d\\x0aA000002 DELETE INBOX");
    // One bad word refuses the whole job, even beside a valid item.
    QTest::newRow("item-empty") << false << inbox << QByteArrayList{"MESSAGES", ""} << badWord("");
    QTest::newRow("item-parenthesis") << false << inbox << QByteArrayList{"X)"} << badWord("X)");
    // The literal is split because E is a hexadecimal digit: without the break the compiler would
    // read it as part of the \x89 escape.
    QTest::newRow("item-8-bit") << false << inbox
                                << QByteArrayList{"UNS\xc3\x89"
                                                  "EN"}
                                << badWord("UNS\xc3\x89"
                                           "EN");
    QTest::newRow("name-lf-utf8") << true << QStringLiteral("a\nb") << QByteArrayList{"MESSAGES"} << badName;
    QTest::newRow("name-cr-lf-utf8") << true << QStringLiteral("INBOX\" (MESSAGES)\r\nA000003 DELETE \"INBOX")
                                     << QByteArrayList{"MESSAGES"} << badName;
    QTest::newRow("name-nul-utf8") << true << QString(QStringLiteral("a") + QChar(u'\0'))
                                   << QByteArrayList{"MESSAGES"} << badName;
}

void MailboxJobsTest::statusRefused()
{
    QFETCH(bool, utf8);
    QFETCH(QString, mailBox);
    QFETCH(QByteArrayList, items);
    QFETCH(QString, errorText);

    const QByteArray tag = FakeServer::tag(utf8 ? 2 : 1);
    // The script has no STATUS line. The first command the server accepts under the next free tag
    // is CAPABILITY, so a STATUS sent by the refused job would not match the script.
    Session *session = openSession({"C: " + tag + " CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                                    "S: " + tag + " OK CAPABILITY completed", "E"},
                                   utf8);
    auto *job = new StatusJob(session);
    job->setMailBox(mailBox);
    job->setDataItems(items);
    checkRefusedSendsNothing(job, errorText);
}

// `destination` stays empty except in the RENAME rows, and `arguments` is the exact text expected
// after the command word.
void MailboxJobsTest::managementCommands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QByteArray>("arguments");

    const QString archive = QStringLiteral("Archive/2024");
    const QString umlaut = QStringLiteral("Entw\u00fcrfe");
    // These four commands take one mailbox name and must encode it alike, so they share six rows
    // each, 24 in total. The lower-case word only serves to name the rows.
    for (const char *command : {"CREATE", "DELETE", "SUBSCRIBE", "UNSUBSCRIBE"}) {
        const QByteArray lower = QByteArray(command).toLower();
        QTest::addRow("%s-plain", lower.constData())
            << QByteArray(command) << false << archive << QString() << QByteArray("\"Archive/2024\"");
        QTest::addRow("%s-utf7", lower.constData())
            << QByteArray(command) << false << umlaut << QString() << QByteArray("\"Entw&APw-rfe\"");
        QTest::addRow("%s-utf8", lower.constData()) << QByteArray(command) << true << umlaut << QString()
                                                    << QByteArray("\"Entw\xc3\xbc"
                                                                  "rfe\"");
        QTest::addRow("%s-quote-escaped", lower.constData())
            << QByteArray(command) << false << QStringLiteral("My \"box\"") << QString()
            << QByteArray("\"My \\\"box\\\"\"");
        QTest::addRow("%s-backslash-escaped-utf8", lower.constData())
            << QByteArray(command) << true << QStringLiteral("a\\b") << QString() << QByteArray("\"a\\\\b\"");
        // An empty name is not refused or left out; it is sent as an empty quoted string.
        QTest::addRow("%s-empty", lower.constData())
            << QByteArray(command) << false << QString() << QString() << QByteArray("\"\"");
    }
    // The source comes first, then the destination, each in its own quotes, so the space in "Old
    // Drafts" does not split the name.
    QTest::newRow("rename-plain") << QByteArray("RENAME") << false << QStringLiteral("Drafts")
                                  << QStringLiteral("Old Drafts") << QByteArray("\"Drafts\" \"Old Drafts\"");
    // U+53F0 U+5317 becomes "&U,BTFw-". Modified UTF-7 writes a comma where ordinary base64 has a
    // slash, since a slash is a common hierarchy separator.
    QTest::newRow("rename-utf7") << QByteArray("RENAME") << false << umlaut << QStringLiteral("\u53f0\u5317")
                                 << QByteArray("\"Entw&APw-rfe\" \"&U,BTFw-\"");
    QTest::newRow("rename-utf8") << QByteArray("RENAME") << true << umlaut << QStringLiteral("\u53f0\u5317")
                                 << QByteArray("\"Entw\xc3\xbc"
                                               "rfe\" \"\xe5\x8f\xb0\xe5\x8c\x97\"");
    QTest::newRow("rename-escaped") << QByteArray("RENAME") << false << QStringLiteral("a\"")
                                    << QStringLiteral("\\b") << QByteArray("\"a\\\"\" \"\\\\b\"");
    // Tab is U+0009 and line feed is U+000A, encoded as "AAk" and "AAo". Both names are encoded,
    // so control characters pass outside UTF-8 mode.
    QTest::newRow("rename-control-utf7") << QByteArray("RENAME") << false << QStringLiteral("a\tb")
                                         << QStringLiteral("c\nd") << QByteArray("\"a&AAk-b\" \"c&AAo-d\"");
}

void MailboxJobsTest::managementCommands()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, utf8);
    QFETCH(QString, name);
    QFETCH(QString, destination);
    QFETCH(QByteArray, arguments);

    const QByteArray tag = FakeServer::tag(utf8 ? 2 : 1);
    // The untagged "* 3 EXISTS" has nothing to do with the command. It checks that such a job
    // passes over unrelated replies and ends at its own tag.
    Session *session = openSession({"C: " + tag + ' ' + command + ' ' + arguments, "S: * 3 EXISTS",
                                    "S: " + tag + " OK " + command + " completed"},
                                   utf8);
    Job *job = managementJob(session, command, name, destination);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
}

// `reply` is what follows the tag in the final line. An empty `errorText` means that the job must
// succeed, even where the server said NO.
void MailboxJobsTest::managementEndings_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("errorText");

    // A NO with this code means the mailbox is already there, which is the state CREATE was to
    // reach, so the job reports success.
    QTest::newRow("create-already-exists-succeeds")
        << QByteArray("CREATE") << QByteArray("NO [ALREADYEXISTS] Mailbox exists") << QString();
    QTest::newRow("create-already-exists-with-text-only")
        << QByteArray("CREATE") << QByteArray("NO [ALREADYEXISTS]") << QString();
    QTest::newRow("create-other-code-fails")
        << QByteArray("CREATE") << QByteArray("NO [CANNOT] Bad name")
        << QStringLiteral("Create failed, server replied: A000001 NO Bad name [ CANNOT  ]");
    // Without a response code the message ends in a space after the server's text, and the
    // comparison includes that space.
    QTest::newRow("create-no-without-code-fails")
        << QByteArray("CREATE") << QByteArray("NO Sorry")
        << QStringLiteral("Create failed, server replied: A000001 NO Sorry ");
    // The exception for ALREADYEXISTS needs a NO; the same code after BAD remains an error.
    QTest::newRow("create-bad-already-exists-fails")
        << QByteArray("CREATE") << QByteArray("BAD [ALREADYEXISTS] Mailbox exists")
        << QStringLiteral("Create failed, server replied: A000001 BAD Mailbox exists [ ALREADYEXISTS  ]");
    QTest::newRow("create-code-compared-exactly")
        << QByteArray("CREATE") << QByteArray("NO [alreadyexists] Mailbox exists")
        << QStringLiteral("Create failed, server replied: A000001 NO Mailbox exists [ alreadyexists  ]");
    QTest::newRow("create-nonexistent-fails")
        << QByteArray("CREATE") << QByteArray("NO [NONEXISTENT] Parent missing")
        << QStringLiteral("Create failed, server replied: A000001 NO Parent missing [ NONEXISTENT  ]");
    // The counterpart for DELETE: a mailbox that does not exist counts as deleted.
    QTest::newRow("delete-nonexistent-succeeds")
        << QByteArray("DELETE") << QByteArray("NO [NONEXISTENT] No such mailbox") << QString();
    QTest::newRow("delete-trycreate-fails")
        << QByteArray("DELETE") << QByteArray("NO [TRYCREATE] No such mailbox")
        << QStringLiteral("Delete failed, server replied: A000001 NO No such mailbox [ TRYCREATE  ]");
    // The exceptions are not interchangeable: the code that CREATE accepts is an error for DELETE,
    // as NONEXISTENT is for CREATE above.
    QTest::newRow("delete-already-exists-fails")
        << QByteArray("DELETE") << QByteArray("NO [ALREADYEXISTS] x")
        << QStringLiteral("Delete failed, server replied: A000001 NO x [ ALREADYEXISTS  ]");
    // The status word is compared with its case too. A lower-case "no" is still a failure, but it
    // does not reach the exception for NONEXISTENT.
    QTest::newRow("delete-lower-case-no-fails")
        << QByteArray("DELETE") << QByteArray("no [NONEXISTENT] x")
        << QStringLiteral("Delete failed, server replied: A000001 no x [ NONEXISTENT  ]");
    // RENAME, and SUBSCRIBE in the next row, have no such exception, so codes that other commands
    // tolerate are reported as errors.
    QTest::newRow("rename-already-exists-fails")
        << QByteArray("RENAME") << QByteArray("NO [ALREADYEXISTS] Target exists")
        << QStringLiteral("Rename failed, server replied: A000001 NO Target exists [ ALREADYEXISTS  ]");
    QTest::newRow("subscribe-no-fails")
        << QByteArray("SUBSCRIBE") << QByteArray("NO [NONEXISTENT] No such mailbox")
        << QStringLiteral("Subscribe failed, server replied: A000001 NO No such "
                          "mailbox [ NONEXISTENT  ]");
    QTest::newRow("unsubscribe-bad-fails")
        << QByteArray("UNSUBSCRIBE") << QByteArray("BAD Syntax")
        << QStringLiteral("Unsubscribe failed, server replied: A000001 BAD Syntax ");
    // The final line is the bare tag without a status word, which gives a message of its own.
    QTest::newRow("create-malformed") << QByteArray("CREATE") << QByteArray()
                                      << QStringLiteral("Create failed, malformed reply from the server.");
}

void MailboxJobsTest::managementEndings()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, errorText);

    const QByteArray arguments = command == "RENAME" ? "\"A\" \"B\"" : "\"A\"";
    Session *session = openSession({"C: A000001 " + command + ' ' + arguments,
                                    // Untagged replies change nothing, codes included.
                                    "S: * NO [ALREADYEXISTS] untagged", "S: * NO [NONEXISTENT] untagged",
                                    "S: A000001" + (reply.isEmpty() ? QByteArray() : ' ' + reply)});
    // The destination is passed for every command; managementJob() uses it only for RENAME.
    Job *job = managementJob(session, command, QStringLiteral("A"), QStringLiteral("B"));
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->errorText(), errorText);
    QCOMPARE(job->error(), errorText.isEmpty() ? 0 : 100);
}

void MailboxJobsTest::managementRefused_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("jobName");

    const QString good = QStringLiteral("Good");
    // Between raw quotes, the quote in this name would close the string and the line break would
    // end the command, leaving the rest as a command line of its own.
    const QString injected = QStringLiteral("x\"\r\nA000003 DELETE \"INBOX");
    const QString lf = QStringLiteral("a\nb");
    const QString nul = QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"));
    for (const char *command : {"CREATE", "DELETE", "SUBSCRIBE", "UNSUBSCRIBE"}) {
        const QByteArray lower = QByteArray(command).toLower();
        // Takes "C" from "CREATE" and "reate" from "create" to get "Create", the word that opens
        // the error text.
        const QString jobName = QString::fromLatin1(command).at(0) + QString::fromLatin1(lower.mid(1));
        QTest::addRow("%s-injection", lower.constData())
            << QByteArray(command) << injected << QString() << jobName;
        QTest::addRow("%s-lf", lower.constData()) << QByteArray(command) << lf << QString() << jobName;
        QTest::addRow("%s-nul", lower.constData()) << QByteArray(command) << nul << QString() << jobName;
    }
    // One bad name is enough to refuse a rename, whichever of the two it is, even if the other is
    // fine.
    QTest::newRow("rename-bad-source") << QByteArray("RENAME") << lf << good << QStringLiteral("Rename");
    QTest::newRow("rename-bad-destination")
        << QByteArray("RENAME") << good << injected << QStringLiteral("Rename");
    QTest::newRow("rename-nul-destination")
        << QByteArray("RENAME") << good << nul << QStringLiteral("Rename");
}

// In UTF-8 mode a name with a line break or NUL would go out raw: refused, nothing sent.
void MailboxJobsTest::managementRefused()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, name);
    QFETCH(QString, destination);
    QFETCH(QString, jobName);

    // The mode switch took A000001. CAPABILITY is expected under A000002, so the refused job must
    // not have used up that tag.
    Session *session = openSession(
        {"C: A000002 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A000002 OK CAPABILITY completed", "E"},
        true);
    checkRefusedSendsNothing(
        managementJob(session, command, name, destination),
        QStringLiteral("%1 failed: the mailbox name holds a line break or a NUL byte and cannot be sent.")
            .arg(jobName));
}

// `tagged` is the final line after its tag, and `modSeq` is 0 when no value is expected.
// `vanished` is written as a sequence set, and `unhandledLogged` counts the replies that must
// reach the debug log.
void MailboxJobsTest::closeAndExpunge_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QByteArray>("tagged");
    QTest::addColumn<quint64>("modSeq");
    QTest::addColumn<QByteArray>("vanished");
    QTest::addColumn<int>("unhandledLogged");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("close-modseq") << QByteArray("CLOSE") << QByteArrayList()
                                  << QByteArray("OK [HIGHESTMODSEQ 715] Close completed") << quint64(715)
                                  << QByteArray() << 0 << QString();
    // 90000000000000 does not fit into 32 bits, so the row fails if the value is narrowed anywhere
    // on its way to quint64.
    QTest::newRow("close-modseq-beyond-32-bits")
        << QByteArray("CLOSE") << QByteArrayList()
        << QByteArray("OK [HIGHESTMODSEQ 90000000000000] Close completed") << quint64(90000000000000)
        << QByteArray() << 0 << QString();
    // An untagged EXPUNGE during CLOSE has no effect on the result, and the row expects no log
    // line for it.
    QTest::newRow("close-none") << QByteArray("CLOSE") << QByteArrayList{"* 3 EXPUNGE"}
                                << QByteArray("OK Close completed") << quint64(0) << QByteArray() << 0
                                << QString();
    // "abc" gives 0 and no error. The 12 from the untagged reply must not remain as the result
    // either.
    QTest::newRow("close-not-a-number")
        << QByteArray("CLOSE") << QByteArrayList{"* OK [HIGHESTMODSEQ 12] x"}
        << QByteArray("OK [HIGHESTMODSEQ abc] y") << quint64(0) << QByteArray() << 0 << QString();
    // The value is read from the tagged line whatever its status, so a failed CLOSE still reports
    // 9.
    QTest::newRow("close-refused-keeps-modseq")
        << QByteArray("CLOSE") << QByteArrayList() << QByteArray("BAD [HIGHESTMODSEQ 9] No mailbox selected")
        << quint64(9) << QByteArray() << 0
        << QStringLiteral(
               "Close failed, server replied: A000001 BAD No mailbox selected [ HIGHESTMODSEQ 9  ]");
    QTest::newRow("close-code-compared-exactly")
        << QByteArray("CLOSE") << QByteArrayList() << QByteArray("OK [highestmodseq 9] x") << quint64(0)
        << QByteArray() << 0 << QString();
    QTest::newRow("expunge-vanished-and-modseq")
        << QByteArray("EXPUNGE") << QByteArrayList{"* VANISHED 405,407,410"}
        << QByteArray("OK [HIGHESTMODSEQ 20010715194045319] Expunged") << quint64(20010715194045319)
        << QByteArray("405,407,410") << 0 << QString();
    // The second VANISHED reply replaces the set: 425 alone remains, not the union with 405, 407
    // and 410.
    QTest::newRow("expunge-later-vanished-replaces")
        << QByteArray("EXPUNGE") << QByteArrayList{"* VANISHED 405,407,410", "* VANISHED 425"}
        << QByteArray("OK Expunged") << quint64(0) << QByteArray("425") << 0 << QString();
    // EXPUNGE takes the value from an untagged OK as well, yet the same reply is also logged as
    // unhandled, so the row expects both 12 and one log line.
    QTest::newRow("expunge-untagged-modseq-logged")
        << QByteArray("EXPUNGE") << QByteArrayList{"* OK [HIGHESTMODSEQ 12] Highest"}
        << QByteArray("OK Expunged") << quint64(12) << QByteArray() << 1 << QString();
    // Of the three replies only the FETCH is logged; the two EXPUNGE replies are passed over in
    // silence.
    QTest::newRow("expunge-expunge-silent-fetch-logged")
        << QByteArray("EXPUNGE") << QByteArrayList{"* 3 EXPUNGE", "* 3 FETCH (FLAGS ())", "* 2 EXPUNGE"}
        << QByteArray("OK Expunged") << quint64(0) << QByteArray() << 1 << QString();
    // A VANISHED without a set, a lone "*" and the two lower-case words are each logged, which
    // makes four, and none of them changes the result.
    QTest::newRow("expunge-odd-replies")
        << QByteArray("EXPUNGE") << QByteArrayList{"* VANISHED", "*", "* vanished 3", "* 3 expunge"}
        << QByteArray("OK Expunged") << quint64(0) << QByteArray() << 4 << QString();
    // The vanished set and the value both survive the refusal, next to the error text.
    QTest::newRow("expunge-refused") << QByteArray("EXPUNGE") << QByteArrayList{"* VANISHED 1:3"}
                                     << QByteArray("NO [HIGHESTMODSEQ 5] Read-only mailbox") << quint64(5)
                                     << QByteArray("1:3") << 0
                                     << QStringLiteral(
                                            "Expunge failed, server replied: A000001 NO Read-only mailbox "
                                            "[ HIGHESTMODSEQ 5  ]");
}

void MailboxJobsTest::closeAndExpunge()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArrayList, replies);
    QFETCH(QByteArray, tagged);
    QFETCH(quint64, modSeq);
    QFETCH(QByteArray, vanished);
    QFETCH(int, unhandledLogged);
    QFETCH(QString, errorText);

    Session *session = openSession(QList<QByteArray>{"C: A000001 " + command}
                                   << FakeServer::serverLines(replies) << "S: A000001 " + tagged);
    // The debug log of unhandled replies is switched on for this test only, whatever the rules say.
    static QLoggingCategory::CategoryFilter previous = nullptr;
    // installFilter() takes a plain function pointer, so the lambda cannot capture and `previous`
    // has to be static. Qt passes the existing categories to the new filter before installFilter()
    // returns, when `previous` is still null on the first row, hence the test inside.
    previous = QLoggingCategory::installFilter([](QLoggingCategory *category) {
        if (previous) {
            previous(category);
        }
        // The earlier filter has already run at this point, so this setting wins for "ostrel"
        // while other categories keep what it decided.
        if (qstrcmp(category->categoryName(), "ostrel") == 0) {
            category->setEnabled(QtDebugMsg, true);
        }
    });
    // One announcement covers one message, and an announced message that does not arrive fails the
    // row. This has to happen before the job runs.
    for (int i = 0; i < unhandledLogged; ++i) {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Unhandled response: ")));
    }
    // The result getters belong to the concrete classes, so a typed pointer is kept beside the
    // common one. Whichever is not null tells the checks below which job ran.
    CloseJob *closeJob = nullptr;
    ExpungeJob *expungeJob = nullptr;
    Job *job = nullptr;
    if (command == "CLOSE") {
        job = closeJob = new CloseJob(session);
    } else {
        job = expungeJob = new ExpungeJob(session);
    }
    // The result is kept and checked after the filter is restored. A QVERIFY around run() would
    // return on failure and leave the filter installed for the tests that follow.
    const bool finished = run(job);
    QLoggingCategory::installFilter(previous);
    QVERIFY(finished);
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->errorText(), errorText);
    QCOMPARE(job->error(), errorText.isEmpty() ? 0 : 100);
    if (closeJob) {
        QCOMPARE(closeJob->newHighestModSeq(), modSeq);
    } else {
        QCOMPARE(expungeJob->newHighestModSeq(), modSeq);
        // The expected text goes through the same ImapSet type, so sets are compared and not
        // spellings. The next check compares emptiness on its own, as the two sides must also
        // agree when no VANISHED arrived.
        QCOMPARE(expungeJob->vanishedMessages(), ImapSet::fromImapSequenceSet(vanished));
        QCOMPARE(expungeJob->vanishedMessages().isEmpty(), vanished.isEmpty());
    }
}

// The getters of the records and setters before any run.
void MailboxJobsTest::accessors()
{
    // The empty script is enough because no job in this function is started; the session is there
    // for the constructors.
    openSession({});
    RenameJob rename(m_fixture.session());
    rename.setSourceMailBox(QStringLiteral("a"));
    rename.setDestinationMailBox(QStringLiteral("b"));
    QCOMPARE(rename.sourceMailBox(), QStringLiteral("a"));
    QCOMPARE(rename.destinationMailBox(), QStringLiteral("b"));
    for (const char *command : {"CREATE", "DELETE", "SUBSCRIBE", "UNSUBSCRIBE"}) {
        // The job is never started, so the unique_ptr deletes it at the end of each pass.
        std::unique_ptr<Job> job(managementJob(m_fixture.session(), command, QStringLiteral("x")));
        QString name;
        // mailBox() is called on the concrete classes, so the type has to be found first. If no
        // cast matches, `name` stays empty and the comparison with "x" fails.
        if (auto *j = qobject_cast<CreateJob *>(job.get())) {
            name = j->mailBox();
        } else if (auto *j = qobject_cast<DeleteJob *>(job.get())) {
            name = j->mailBox();
        } else if (auto *j = qobject_cast<SubscribeJob *>(job.get())) {
            name = j->mailBox();
        } else if (auto *j = qobject_cast<UnsubscribeJob *>(job.get())) {
            name = j->mailBox();
        }
        QCOMPARE(name, QStringLiteral("x"));
    }
    // Before any reply the values are 0 and empty, the same results the rows above expect when the
    // server sends nothing useful.
    ExpungeJob expunge(m_fixture.session());
    QCOMPARE(expunge.newHighestModSeq(), quint64(0));
    QVERIFY(expunge.vanishedMessages().isEmpty());
    CloseJob close(m_fixture.session());
    QCOMPARE(close.newHighestModSeq(), quint64(0));
    NamespaceJob ns(m_fixture.session());
    QVERIFY(!ns.containsEmptyNamespace());

    // Ordered by name, then by separator; equal when both match.
    const MailBoxDescriptor a{QStringLiteral("A"), QLatin1Char('/')};
    // '.' is U+002E and '/' is U+002F, so with equal names this one sorts before `a`.
    const MailBoxDescriptor aDot{QStringLiteral("A"), QLatin1Char('.')};
    // Its separator is the smaller one, yet `a` must sort before it: the separator counts only
    // when the names are equal.
    const MailBoxDescriptor b{QStringLiteral("B"), QLatin1Char('.')};
    // 'B' is U+0042 and 'a' is U+0061, so an order that respects case puts "B" first; ignoring
    // case would turn it round.
    const MailBoxDescriptor lower{QStringLiteral("a"), QLatin1Char('.')};
    QVERIFY(a == MailBoxDescriptor(a));
    QVERIFY(a != aDot);
    QVERIFY(aDot < a);
    QVERIFY(a < b);
    QVERIFY(b < lower);
    // A value must not be less than itself, or sorting and ordered containers would misbehave.
    QVERIFY(!(a < a));
    // Usable in QVariant and signals.
    QCOMPARE(QVariant::fromValue(QList<MailBoxDescriptor>{a, b}).value<QList<MailBoxDescriptor>>(),
             (QList<MailBoxDescriptor>{a, b}));
    // The lookup goes by the full name including the namespace and is valid only once the list
    // type is registered with the meta-type system.
    QVERIFY(QMetaType::fromName("QList<Ostrel::MailBoxDescriptor>").isValid());
}

// Creates a QCoreApplication, which provides the event loop without needing a display. The
// generated moc file is included below because the Q_OBJECT class is defined in a source file, not
// in a header.
QTEST_GUILESS_MAIN(MailboxJobsTest)
#include "tst_mailboxjobs.moc"
