// SPDX-License-Identifier: MIT
#include "jobfixture.h"
#include "testjob.h"

#include <Lingo/lingo.h>
#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/getmetadatajob.h>
#include <Ostrel/setmetadatajob.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; client and server answer in milliseconds.
constexpr int WaitMs = 20000;

// Plain int copies of the enum values, because the data tables carry the dialect in an int column.
// setJob() and getJob() cast them back to ServerCapability.
constexpr int Metadata = MetaDataJobBase::MetadataCapability;
constexpr int AnnotateMore = MetaDataJobBase::AnnotateMoreCapability;

// "name=value" pairs in order, separated by spaces; line breaks shown as \r and \n.
QByteArray shown(const QMap<QByteArray, QByteArray> &map)
{
    // QMap iterates in key order, so equal maps give equal text however they were filled. An empty
    // map gives an empty text.
    QByteArrayList items;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QByteArray value = it.value();
        value.replace('\r', "\\r").replace('\n', "\\n");
        items << it.key() + '=' + value;
    }
    return items.join(' ');
}

// "mailbox{name=value ...}" for every mailbox, in byte order of the names.
QByteArray shown(const QHash<QString, QMap<QByteArray, QByteArray>> &mailboxes)
{
    // QHash has no fixed iteration order, so the names are sorted before the text is built;
    // without that the expected texts could not be compared. The empty name of the server itself
    // sorts first, which is why one expected text starts with "{".
    QStringList names = mailboxes.keys();
    std::sort(names.begin(), names.end());
    QByteArrayList items;
    // as_const keeps the range-for from detaching the list, since only const access is needed.
    for (const QString &name : std::as_const(names)) {
        items << name.toUtf8() + '{' + shown(mailboxes.value(name)) + '}';
    }
    return items.join(' ');
}

// "entry[attribute=value ...]" for every entry, as received.
QByteArray shown(const QMap<QByteArray, QMap<QByteArray, QByteArray>> &entries)
{
    QByteArrayList items;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // The inner map goes through the first overload. A METADATA entry is stored under an empty
        // attribute name, so it shows as "/shared/comment[=hi]", while an annotation shows as
        // "/comment[value.shared=hi]".
        items << it.key() + '[' + shown(it.value()) + ']';
    }
    return items.join(' ');
}

// Configures a set job without running it; the caller passes it to run() or to
// checkRefusedSendsNothing(). The entries are a flat list of names and values in turn, so {"/a",
// "1", "/b", ""} adds /a with "1" and /b with an empty value, which stands for removal.
SetMetaDataJob *setJob(Session *session, int capability, const QString &mailBox,
                       const QByteArrayList &entries)
{
    auto *job = new SetMetaDataJob(session);
    // The dialect is set before any entry is added, so addMetaData() can already see it.
    job->setServerCapability(MetaDataJobBase::ServerCapability(capability));
    job->setMailBox(mailBox);
    // The bound i + 1 < size skips a trailing name that has no value and keeps an empty list from
    // being read at all. With four items i takes the values 0 and 2.
    for (qsizetype i = 0; i + 1 < entries.size(); i += 2) {
        job->addMetaData(entries.at(i), entries.at(i + 1));
    }
    return job;
}

// The counterpart of setJob() for reading: here the entries are names only, and an empty list
// leaves the job without a requested entry.
GetMetaDataJob *getJob(Session *session, int capability, const QString &mailBox,
                       const QByteArrayList &entries)
{
    auto *job = new GetMetaDataJob(session);
    job->setServerCapability(MetaDataJobBase::ServerCapability(capability));
    job->setMailBox(mailBox);
    for (const QByteArray &entry : entries) {
        // Names are passed on in the given order, repeats included, so the rows can show that
        // sorting and dropping duplicates is the job's own work.
        job->addRequestedEntry(entry);
    }
    return job;
}

} // namespace

// The metadata jobs in both dialects against the scripted server: the bytes they send (the literal
// form included), how they read the replies and the error codes, and what they refuse to send.
class MetaDataJobsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot once, before the first test function.
    void initTestCase();
    // Qt Test calls this slot after every data row, also after one that failed.
    void cleanup();
    // Qt Test pairs the slots by name: a slot ending in _data fills the table, and the slot
    // without that ending runs once for each row of it.
    void getCommand_data();
    void getCommand();
    void getReplies_data();
    void getReplies();
    void setCommand_data();
    void setCommand();
    void setEndings_data();
    void setEndings();
    void getEndings_data();
    void getEndings();
    void continuationWithoutLiteral_data();
    void continuationWithoutLiteral();
    void refused_data();
    void refused();

private:
    // The steps are the server's script, played in order: "C: " is a line expected from the
    // client, "S: " a line sent to it, "X" drops the connection, and "E" demands silence until the
    // session closes.
    Session *openSession(const QList<QByteArray> &steps) { return m_fixture.open(steps); }
    // True means that the job reached its result in time, not that it succeeded. The rows that
    // expect error 100 need true here as well, and read error() afterwards.
    bool run(Job *job) { return runToResult(job, WaitMs); }

    // Shared by all test functions: it opens the session and holds the scripted server that
    // verifyScenarioDone() looks at. Because cleanup() resets it, a session belongs to one data
    // row.
    JobFixture m_fixture;
};

void MetaDataJobsTest::initTestCase()
{
    // The expected texts are the English sources, whatever the machine's language.
    Lingo::setLanguages({QStringLiteral("en")});
}

void MetaDataJobsTest::cleanup()
{
    // Each row needs a fresh session, since the scripts of most tables expect the job's command
    // under the first tag, A000001. A session carried over from an earlier row would already have
    // used that tag.
    m_fixture.reset();
}

void MetaDataJobsTest::getCommand_data()
{
    // A value streamed into a row must have exactly the type of its column. That is why the rows
    // spell out qint64(-2) and QByteArray(...): a bare -2 is an int and would not be accepted for
    // the qint64 column.
    QTest::addColumn<int>("capability");
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<int>("depth");      // -1: setDepth() not called
    QTest::addColumn<qint64>("maxSize"); // -2: setMaximumSize() not called
    QTest::addColumn<QByteArray>("command");

    const QString inbox = QStringLiteral("INBOX");
    using Get = GetMetaDataJob;

    QTest::newRow("one-entry") << Metadata << inbox << QByteArrayList{"/shared/comment"} << -1 << qint64(-2)
                               << QByteArray("C: A000001 GETMETADATA \"INBOX\" (/shared/comment)");
    // The same name is requested twice and the private one second. The command holds each name
    // once, in byte order, so the order of the calls does not show on the wire.
    QTest::newRow("entries-in-byte-order-once")
        << Metadata << inbox << QByteArrayList{"/shared/comment", "/private/comment", "/shared/comment"} << -1
        << qint64(-2) << QByteArray("C: A000001 GETMETADATA \"INBOX\" (/private/comment /shared/comment)");
    // Both options share one parenthesised list placed before the mailbox name, DEPTH first.
    QTest::newRow("depth-infinity-and-maxsize")
        << Metadata << inbox << QByteArrayList{"/shared"} << int(Get::DepthInfinity) << qint64(1024)
        << QByteArray("C: A000001 GETMETADATA (DEPTH infinity MAXSIZE 1024) \"INBOX\" (/shared)");
    QTest::newRow("depth-one") << Metadata << inbox << QByteArrayList{"/private/vendor"} << int(Get::DepthOne)
                               << qint64(-2)
                               << QByteArray("C: A000001 GETMETADATA (DEPTH 1) \"INBOX\" (/private/vendor)");
    QTest::newRow("depth-zero-sends-no-option")
        << Metadata << inbox << QByteArrayList{"/shared/comment"} << int(Get::DepthZero) << qint64(-2)
        << QByteArray("C: A000001 GETMETADATA \"INBOX\" (/shared/comment)");
    // The test casts 7 to Depth although it matches no named depth used here; the job then behaves
    // as for DepthZero and sends no DEPTH option.
    QTest::newRow("unknown-depth-is-zero")
        << Metadata << inbox << QByteArrayList{"/shared/comment"} << 7 << qint64(-2)
        << QByteArray("C: A000001 GETMETADATA \"INBOX\" (/shared/comment)");
    // Zero is a real limit and is sent; only a negative size counts as no limit. The option list
    // then holds MAXSIZE alone.
    QTest::newRow("maxsize-zero-alone")
        << Metadata << inbox << QByteArrayList{"/shared/comment"} << -1 << qint64(0)
        << QByteArray("C: A000001 GETMETADATA (MAXSIZE 0) \"INBOX\" (/shared/comment)");
    // 5000000000 is above the 32-bit maximum of 4294967295. Cut down to 32 bits it would go out as
    // 705032704, so the row fails if the size is narrowed anywhere on its way.
    QTest::newRow("64-bit-maxsize") << Metadata << inbox << QByteArrayList{"/shared/comment"} << -1
                                    << qint64(5000000000)
                                    << QByteArray("C: A000001 GETMETADATA (MAXSIZE 5000000000) \"INBOX\" "
                                                  "(/shared/comment)");
    // -5 differs from the marker -2, so setMaximumSize(-5) really is called here and it is the job
    // that leaves the option out.
    QTest::newRow("negative-maxsize-not-sent")
        << Metadata << inbox << QByteArrayList{"/shared/comment"} << -1 << qint64(-5)
        << QByteArray("C: A000001 GETMETADATA \"INBOX\" (/shared/comment)");
    // Without entries the parenthesised list is dropped altogether. The set command differs: it
    // sends an empty "()" in that case.
    QTest::newRow("no-entries") << Metadata << inbox << QByteArrayList() << -1 << qint64(-2)
                                << QByteArray("C: A000001 GETMETADATA \"INBOX\"");
    // A null mailbox name is sent as the empty quoted string, which in this protocol addresses the
    // server's own entries instead of a mailbox.
    QTest::newRow("server-entries") << Metadata << QString()
                                    << QByteArrayList{"/shared/admin", "/shared/comment"} << -1 << qint64(-2)
                                    << QByteArray(
                                           "C: A000001 GETMETADATA \"\" (/shared/admin /shared/comment)");
    // Mailbox names travel in modified UTF-7. The letter U+00FC has the bits 0000000011111100,
    // which split into groups of six as 0, 15 and 48 (padded), giving "APw" between "&" and "-".
    QTest::newRow("mailbox-modified-utf7")
        << Metadata << QStringLiteral("Entw\u00fcrfe") << QByteArrayList{"/private/comment"} << -1
        << qint64(-2) << QByteArray("C: A000001 GETMETADATA \"Entw&APw-rfe\" (/private/comment)");

    // In this dialect the prefix becomes an attribute: "/shared/comment" is asked for as the entry
    // "/comment" with "value.shared". A single entry or attribute goes without parentheses.
    QTest::newRow("annotatemore-one")
        << AnnotateMore << inbox << QByteArrayList{"/shared/comment"} << -1 << qint64(-2)
        << QByteArray("C: A000001 GETANNOTATION \"INBOX\" \"/comment\" \"value.shared\"");
    // Entries and attributes are collected into two separately sorted lists, so the link between
    // them is lost: the request for /shared/b and /private/a also asks for /private/b and
    // /shared/a.
    QTest::newRow("annotatemore-lists-in-byte-order")
        << AnnotateMore << inbox << QByteArrayList{"/shared/b", "/private/a"} << -1 << qint64(-2)
        << QByteArray("C: A000001 GETANNOTATION \"INBOX\" (\"/a\" \"/b\") (\"value.priv\" \"value.shared\")");
    // Both names reduce to the same entry, which is sent once and without parentheses, while the
    // two attributes form a list.
    QTest::newRow("annotatemore-one-entry-two-attributes")
        << AnnotateMore << inbox << QByteArrayList{"/shared/comment", "/private/comment"} << -1 << qint64(-2)
        << QByteArray("C: A000001 GETANNOTATION \"INBOX\" \"/comment\" (\"value.priv\" \"value.shared\")");
    QTest::newRow("annotatemore-depth-and-maxsize-not-sent")
        << AnnotateMore << inbox << QByteArrayList{"/private/comment"} << int(Get::DepthInfinity)
        << qint64(10) << QByteArray("C: A000001 GETANNOTATION \"INBOX\" \"/comment\" \"value.priv\"");
    // Entry names are sent quoted in this dialect, so a double quote inside a name is escaped with
    // a backslash. In GETMETADATA they go unquoted, and refused_data() expects such names to be
    // turned down there.
    QTest::newRow("annotatemore-quoted-escaped")
        << AnnotateMore << QStringLiteral("a\"b") << QByteArrayList{"/shared/x\"y"} << -1 << qint64(-2)
        << QByteArray("C: A000001 GETANNOTATION \"a\\\"b\" \"/x\\\"y\" \"value.shared\"");
    // A name without "/shared" or "/private" has no attribute: the empty one is asked for.
    QTest::newRow("annotatemore-unprefixed-name")
        << AnnotateMore << inbox << QByteArrayList{"/vendor/x"} << -1 << qint64(-2)
        << QByteArray("C: A000001 GETANNOTATION \"INBOX\" \"/vendor/x\" \"\"");
    // Neither an entry nor an attribute is sent, so the command ends after the mailbox name.
    QTest::newRow("annotatemore-no-entries") << AnnotateMore << inbox << QByteArrayList() << -1 << qint64(-2)
                                             << QByteArray("C: A000001 GETANNOTATION \"INBOX\"");
}

void MetaDataJobsTest::getCommand()
{
    QFETCH(int, capability);
    QFETCH(QString, mailBox);
    QFETCH(QByteArrayList, entries);
    QFETCH(int, depth);
    QFETCH(qint64, maxSize);
    QFETCH(QByteArray, command);

    // The script ends with a bare OK, since only the bytes of the command matter in this test.
    Session *session = openSession({command, "S: A000001 OK done"});
    GetMetaDataJob *job = getJob(session, capability, mailBox, entries);
    // The marker leaves the job at its own default, so those rows also prove that nothing is sent
    // when the setter was not called.
    if (depth != -1) {
        job->setDepth(GetMetaDataJob::Depth(depth));
    }
    if (maxSize != -2) {
        job->setMaximumSize(maxSize);
    }
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    // QCOMPARE leaves the function at the first mismatch and prints both values. With the text
    // compared before the code, an unexpected failure shows the job's message and not just a
    // number.
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    QCOMPARE(int(job->serverCapability()), capability);
    // The getter returns the name as it was set, not the encoded form that went to the server.
    QCOMPARE(job->mailBox(), mailBox);
}

void MetaDataJobsTest::getReplies_data()
{
    QTest::addColumn<int>("capability");
    QTest::addColumn<QList<QByteArray>>("replies");
    // Flattened (METADATA name, metaData() of it) pairs for the job's mailbox INBOX.
    QTest::addColumn<QByteArrayList>("values");
    // allMetaDataForMailboxes(), and allMetaData("INBOX") as received.
    QTest::addColumn<QByteArray>("mailboxes");
    // Keeps the server's own split into entry and attribute, whereas the mailboxes column has
    // annotation values renamed to METADATA style. One annotation thus reads
    // "/comment[value.shared=hi]" here and "/shared/comment=hi" there.
    QTest::addColumn<QByteArray>("received");

    // An entry that the server did not report reads as an empty value, as /private/comment does
    // here.
    QTest::newRow("value") << Metadata
                           << FakeServer::serverLines({"* METADATA \"INBOX\" (/shared/comment \"hi\")"})
                           << QByteArrayList{"/shared/comment", "hi", "/private/comment", ""}
                           << QByteArray("INBOX{/shared/comment=hi}") << QByteArray("/shared/comment[=hi]");
    // NIL is stored as an empty value. metaData() therefore returns the same for NIL as for an
    // entry that never arrived; only the maps, which still list the entry, tell the two apart.
    QTest::newRow("nil-stored-empty")
        << Metadata << FakeServer::serverLines({"* METADATA INBOX (/shared/comment NIL)"})
        << QByteArrayList{"/shared/comment", ""} << QByteArray("INBOX{/shared/comment=}")
        << QByteArray("/shared/comment[=]");
    // The number in braces counts the bytes after the line break: "line", CR LF and "two" make 4 +
    // 2 + 3 = 9. Line breaks inside a literal belong to the value, so the reply is given as raw
    // bytes and not as separate lines.
    QTest::newRow("literal-value-with-line-breaks")
        << Metadata
        << QList<QByteArray>{FakeServer::raw("* METADATA \"INBOX\" (/shared/comment {9}\r\nline\r\ntwo "
                                             "/private/comment {2}\r\n\r\n)\r\n")}
        << QByteArrayList{"/shared/comment", "line\r\ntwo", "/private/comment", "\r\n"}
        << QByteArray("INBOX{/private/comment=\\r\\n /shared/comment=line\\r\\ntwo}")
        << QByteArray("/private/comment[=\\r\\n] /shared/comment[=line\\r\\ntwo]");
    // Names and values are read in pairs, so the last name without a value is dropped and appears
    // in neither map.
    QTest::newRow("pairs-and-odd-trailing-entry")
        << Metadata << FakeServer::serverLines({"* METADATA INBOX (/a \"1\" /b \"2\" /c)"})
        << QByteArrayList{"/a", "1", "/c", ""} << QByteArray("INBOX{/a=1 /b=2}")
        << QByteArray("/a[=1] /b[=2]");
    // Replies for one mailbox are merged: the second INBOX reply adds /b and replaces the "1" of
    // /a by "4". metaData() looks only at the job's own mailbox, hence the empty result for
    // /shared/admin, which was reported for the server.
    QTest::newRow("several-mailboxes-names-decoded")
        << Metadata
        << FakeServer::serverLines({"* METADATA \"\" (/shared/admin \"mailto:a@b\")",
                                    "* METADATA INBOX (/a \"1\")", "* METADATA \"Entw&APw-rfe\" (/a \"2\")",
                                    "* METADATA INBOX (/b \"3\" /a \"4\")"})
        << QByteArrayList{"/a", "4", "/shared/admin", ""}
        << QByteArray("{/shared/admin=mailto:a@b} Entw\xc3\xbc"
                      "rfe{/a=2} INBOX{/a=4 /b=3}")
        << QByteArray("/a[=4] /b[=3]");
    // This form only names changed entries, without a list of values, so nothing is stored from
    // it.
    QTest::newRow("unsolicited-names-only-ignored")
        << Metadata << FakeServer::serverLines({"* METADATA \"INBOX\" /shared/comment /private/comment"})
        << QByteArrayList() << QByteArray() << QByteArray();
    // Each dialect reads its own reply only; the last row of this table shows the reverse case.
    QTest::newRow("annotation-ignored-in-metadata-dialect")
        << Metadata
        << FakeServer::serverLines({"* ANNOTATION \"INBOX\" \"/comment\" (\"value.shared\" \"hi\")"})
        << QByteArrayList{"/shared/comment", ""} << QByteArray() << QByteArray();
    // None of these stores anything: the reply name in lower case, a reply without a list, one
    // with an empty list, a METADATA code inside an OK reply, and an unrelated reply.
    QTest::newRow("other-replies-ignored")
        << Metadata
        << FakeServer::serverLines({"* metadata INBOX (/a \"1\")", "* METADATA INBOX", "* METADATA INBOX ()",
                                    "* OK [METADATA LONGENTRIES 5] x", "* 3 EXISTS"})
        << QByteArrayList{"/a", ""} << QByteArray() << QByteArray();

    QTest::newRow("annotation") << AnnotateMore
                                << FakeServer::serverLines(
                                       {"* ANNOTATION \"INBOX\" \"/comment\" (\"value.shared\" \"hi\")"})
                                << QByteArrayList{"/shared/comment", "hi", "/private/comment", ""}
                                << QByteArray("INBOX{/shared/comment=hi}")
                                << QByteArray("/comment[value.shared=hi]");
    // Attributes other than the two values keep the entry's own name.
    QTest::newRow("annotation-attributes")
        << AnnotateMore
        << FakeServer::serverLines(
               {"* ANNOTATION INBOX \"/comment\" (\"value.shared\" \"s\" \"value.priv\" \"p\" "
                "\"size.shared\" "
                "\"1\")"})
        << QByteArrayList{"/shared/comment", "s", "/private/comment", "p"}
        << QByteArray("INBOX{/comment=1 /private/comment=p /shared/comment=s}")
        << QByteArray("/comment[size.shared=1 value.priv=p value.shared=s]");
    // One reply may carry several entries, each followed by its attribute list. The final "/c" has
    // no list and is dropped.
    QTest::newRow("annotation-two-entries")
        << AnnotateMore
        << FakeServer::serverLines(
               {"* ANNOTATION INBOX \"/a\" (\"value.shared\" \"1\") \"/b\" (\"value.priv\" \"2\") \"/c\""})
        << QByteArrayList{"/shared/a", "1", "/private/b", "2", "/shared/b", ""}
        << QByteArray("INBOX{/private/b=2 /shared/a=1}") << QByteArray("/a[value.shared=1] /b[value.priv=2]");
    // Unlike in a METADATA reply, NIL is not turned into an empty value here but stays the three
    // letters.
    QTest::newRow("annotation-nil-kept-as-text")
        << AnnotateMore << FakeServer::serverLines({"* ANNOTATION INBOX \"/comment\" (\"value.shared\" NIL)"})
        << QByteArrayList{"/shared/comment", "NIL"} << QByteArray("INBOX{/shared/comment=NIL}")
        << QByteArray("/comment[value.shared=NIL]");
    // The first reply stops after the entry name and the second has NIL where the attribute list
    // belongs; neither stores anything.
    QTest::newRow("annotation-four-parts-ignored")
        << AnnotateMore
        << FakeServer::serverLines({"* ANNOTATION INBOX \"/comment\"", "* ANNOTATION INBOX \"/a\" NIL"})
        << QByteArrayList{"/shared/comment", ""} << QByteArray() << QByteArray();
    QTest::newRow("metadata-ignored-in-annotatemore")
        << AnnotateMore << FakeServer::serverLines({"* METADATA INBOX (/shared/comment \"hi\")"})
        << QByteArrayList{"/shared/comment", ""} << QByteArray() << QByteArray();
}

void MetaDataJobsTest::getReplies()
{
    QFETCH(int, capability);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArrayList, values);
    QFETCH(QByteArray, mailboxes);
    QFETCH(QByteArray, received);

    // The request is the same for all rows of a dialect, although many replies report other
    // entries. The job stores what the server sends, whether it was asked for or not.
    const QByteArray command =
        capability == Metadata
            ? QByteArray("C: A000001 GETMETADATA \"INBOX\" (/shared/comment)")
            : QByteArray("C: A000001 GETANNOTATION \"INBOX\" \"/comment\" \"value.shared\"");
    // The replies go between the command and the tagged OK, because that OK ends the job.
    Session *session = openSession(QList<QByteArray>{command} << replies << "S: A000001 OK done");
    GetMetaDataJob *job = getJob(session, capability, QStringLiteral("INBOX"), {"/shared/comment"});
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    // Walks the flat list of names and expected values two at a time, like setJob(). An empty
    // list, as in the names-only row, checks no single value.
    for (qsizetype i = 0; i + 1 < values.size(); i += 2) {
        QCOMPARE(job->metaData(values.at(i)), values.at(i + 1));
    }
    QCOMPARE(shown(job->allMetaDataForMailboxes()), mailboxes);
    QCOMPARE(shown(job->allMetaData(QStringLiteral("INBOX"))), received);
    // Without an argument allMetaData() must agree with the lookup for the mailbox the job was
    // created for.
    QCOMPARE(job->allMetaData(), job->allMetaDataForMailbox(QStringLiteral("INBOX")));
}

void MetaDataJobsTest::setCommand_data()
{
    QTest::addColumn<int>("capability");
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArrayList>("entries"); // (name, value) pairs, in the order added
    QTest::addColumn<QByteArray>("command");

    const QString inbox = QStringLiteral("INBOX");

    // An empty value is sent as NIL, which removes the entry. The names are quoted in this
    // command, unlike in GETMETADATA, and sorted in byte order.
    QTest::newRow("simple-byte-order-nil-removes")
        << Metadata << inbox << QByteArrayList{"/shared/comment", "hello", "/private/comment", ""}
        << QByteArray(
               "C: A000001 SETMETADATA \"INBOX\" (\"/private/comment\" NIL \"/shared/comment\" \"hello\")");
    // Double quotes and backslashes are escaped in names as well as in values.
    QTest::newRow("simple-escaped") << Metadata << inbox << QByteArrayList{"/shared/a\"b", "say \"hi\" \\o/"}
                                    << QByteArray(
                                           "C: A000001 SETMETADATA \"INBOX\" (\"/shared/a\\\"b\" \"say "
                                           "\\\"hi\\\" \\\\o/\")");
    QTest::newRow("simple-later-value-replaces")
        << Metadata << QString() << QByteArrayList{"/private/x", "1", "/private/x", "2"}
        << QByteArray("C: A000001 SETMETADATA \"\" (\"/private/x\" \"2\")");
    QTest::newRow("no-entries-empty-list")
        << Metadata << inbox << QByteArrayList() << QByteArray("C: A000001 SETMETADATA \"INBOX\" ()");
    // A quoted string cannot hold a line break, so the value goes as a literal with its byte count
    // in front: 5 + 2 + 5 = 12 for "line1", CR LF, "line2".
    QTest::newRow("literal-one-value")
        << Metadata << inbox << QByteArrayList{"/shared/comment", "line1\r\nline2"}
        << QByteArray("C: A000001 SETMETADATA \"INBOX\" (\"/shared/comment\" "
                      "{12}\r\nline1\r\nline2)");
    // One value with a line break switches the whole command to literals: "plain" would fit in
    // quotes but is sent with the count 5.
    QTest::newRow("literal-every-value-a-literal")
        << Metadata << inbox << QByteArrayList{"/b", "plain", "/a", "x\ny"}
        << QByteArray("C: A000001 SETMETADATA \"INBOX\" (\"/a\" {3}\r\nx\ny \"/b\" {5}\r\nplain)");
    // A carriage return on its own is enough to choose the literal form.
    QTest::newRow("literal-lone-cr") << Metadata << inbox << QByteArrayList{"/a", "\r"}
                                     << QByteArray("C: A000001 SETMETADATA \"INBOX\" (\"/a\" {1}\r\n\r)");
    // An entry to remove goes as NIL in place: a literal "NIL" would be stored as text.
    QTest::newRow("literal-removals-as-nil-in-place")
        << Metadata << inbox << QByteArrayList{"/a", "", "/b", "x\r\ny", "/c", "", "/d", ""}
        << QByteArray(
               "C: A000001 SETMETADATA \"INBOX\" (\"/a\" NIL \"/b\" {4}\r\nx\r\ny \"/c\" NIL \"/d\" NIL)");
    // The NIL is sent together with the text that leads to the next literal, so the removal must
    // not consume a continuation request of its own.
    QTest::newRow("literal-removal-between-literals")
        << Metadata << inbox << QByteArrayList{"/a", "1\n", "/b", "", "/c", "2\n"}
        << QByteArray("C: A000001 SETMETADATA \"INBOX\" (\"/a\" {2}\r\n1\n \"/b\" NIL \"/c\" {2}\r\n2\n)");
    // Only values become literals; the names stay quoted and escaped in this form too.
    QTest::newRow("literal-keys-escaped")
        << Metadata << inbox << QByteArrayList{"/a\\b", "\n"}
        << QByteArray("C: A000001 SETMETADATA \"INBOX\" (\"/a\\\\b\" {1}\r\n\n)");

    QTest::newRow("annotatemore-simple")
        << AnnotateMore << inbox << QByteArrayList{"/shared/comment", "hello"}
        << QByteArray("C: A000001 SETANNOTATION \"INBOX\" \"/comment\" "
                      "(\"value.shared\" \"hello\")");
    // Both names belong to the one entry "/comment", so the command carries one list with two
    // attributes, in byte order, and the empty value as NIL.
    QTest::newRow("annotatemore-both-attributes")
        << AnnotateMore << inbox << QByteArrayList{"/shared/comment", "s", "/private/comment", ""}
        << QByteArray(
               "C: A000001 SETANNOTATION \"INBOX\" \"/comment\" (\"value.priv\" NIL \"value.shared\" \"s\")");
    // One command sets one entry: the last name decides it.
    QTest::newRow("annotatemore-last-entry-wins")
        << AnnotateMore << inbox << QByteArrayList{"/shared/a", "1", "/private/b", "2"}
        << QByteArray(
               "C: A000001 SETANNOTATION \"INBOX\" \"/b\" (\"value.priv\" \"2\" \"value.shared\" \"1\")");
    // The rules of the METADATA form hold here too: the removal stays NIL in place and the other
    // value is a literal of 1 + 2 + 1 = 4 bytes.
    QTest::newRow("annotatemore-literal")
        << AnnotateMore << inbox << QByteArrayList{"/shared/comment", "a\r\nb", "/private/comment", ""}
        << QByteArray("C: A000001 SETANNOTATION \"INBOX\" \"/comment\" (\"value.priv\" NIL \"value.shared\" "
                      "{4}\r\na\r\nb)");
}

void MetaDataJobsTest::setCommand()
{
    QFETCH(int, capability);
    QFETCH(QString, mailBox);
    QFETCH(QByteArrayList, entries);
    QFETCH(QByteArray, command);

    Session *session = openSession({command, "S: A000001 OK Setmetadata completed"});
    SetMetaDataJob *job = setJob(session, capability, mailBox, entries);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    // A successful job must leave the error flags unset, besides reporting no error.
    QCOMPARE(int(job->metaDataErrors()), 0);
}

void MetaDataJobsTest::setEndings_data()
{
    QTest::addColumn<int>("capability");
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");
    // The value of metaDataErrors(), which is separate from error(): a refused command can fail
    // with 100 and still set no flag.
    QTest::addColumn<int>("errors");

    const QByteArray metadata = "C: A000001 SETMETADATA \"INBOX\" (\"/shared/comment\" \"x\")";
    const QByteArray annotation = "C: A000001 SETANNOTATION \"INBOX\" \"/comment\" (\"value.shared\" \"x\")";
    // Builds the text from the reply as the job prints it, with the response code moved behind the
    // message and a space after each word. "NO [METADATA TOOMANY] too many" thus becomes "NO too
    // many [ METADATA TOOMANY  ]", with two spaces before the bracket.
    const auto failed = [](const char *reply) {
        return QStringLiteral("SetMetaData failed, server replied: ") + QLatin1String(reply);
    };
    using Set = SetMetaDataJob;

    QTest::newRow("ok") << Metadata << QList<QByteArray>{metadata, "S: A000001 OK done"} << 0 << QString()
                        << 0;
    QTest::newRow("no-toomany") << Metadata
                                << QList<QByteArray>{metadata, "S: A000001 NO [METADATA TOOMANY] too many"}
                                << 100 << failed("A000001 NO too many [ METADATA TOOMANY  ]")
                                << int(Set::TooManyEntries);
    QTest::newRow("no-maxsize") << Metadata
                                << QList<QByteArray>{metadata, "S: A000001 NO [METADATA MAXSIZE 100] too big"}
                                << 100 << failed("A000001 NO too big [ METADATA MAXSIZE 100  ]")
                                << int(Set::EntryTooBig);
    // The flag does not depend on the number, so the shorter code must set it as well.
    QTest::newRow("no-maxsize-without-number")
        << Metadata << QList<QByteArray>{metadata, "S: A000001 NO [METADATA MAXSIZE] too big"} << 100
        << failed("A000001 NO too big [ METADATA MAXSIZE  ]") << int(Set::EntryTooBig);
    QTest::newRow("no-noprivate") << Metadata
                                  << QList<QByteArray>{metadata, "S: A000001 NO [METADATA NOPRIVATE] none"}
                                  << 100 << failed("A000001 NO none [ METADATA NOPRIVATE  ]")
                                  << int(Set::NoPrivateMetadata);
    // The older dialect has its own words for the codes, but they map to the same flags: TOOBIG
    // here and MAXSIZE above both give EntryTooBig.
    QTest::newRow("no-annotatemore-toobig")
        << AnnotateMore << QList<QByteArray>{annotation, "S: A000001 NO [ANNOTATEMORE TOOBIG] big"} << 100
        << failed("A000001 NO big [ ANNOTATEMORE TOOBIG  ]") << int(Set::EntryTooBig);
    QTest::newRow("no-annotatemore-toomany")
        << AnnotateMore << QList<QByteArray>{annotation, "S: A000001 NO [ANNOTATEMORE TOOMANY] many"} << 100
        << failed("A000001 NO many [ ANNOTATEMORE TOOMANY  ]") << int(Set::TooManyEntries);
    // Dovecot's answer for its read-only server entries.
    QTest::newRow("no-cannot-no-flag")
        << Metadata << QList<QByteArray>{metadata, "S: A000001 NO [CANNOT] read-only"} << 100
        << failed("A000001 NO read-only [ CANNOT  ]") << 0;
    // TOOMANY counts only as the last word of the code. MAXSIZE, in contrast, may be followed by
    // its number.
    QTest::newRow("no-toomany-with-extra-word-no-flag")
        << Metadata << QList<QByteArray>{metadata, "S: A000001 NO [METADATA TOOMANY 5] x"} << 100
        << failed("A000001 NO x [ METADATA TOOMANY 5  ]") << 0;
    // Without a response code the printed reply still ends with a space, which belongs to the
    // expected text.
    QTest::newRow("no-without-code") << Metadata << QList<QByteArray>{metadata, "S: A000001 NO denied"} << 100
                                     << failed("A000001 NO denied ") << 0;
    // The code is evaluated for NO only: BAD fails the job but sets no flag, even with the same
    // code.
    QTest::newRow("bad-with-code-no-flag")
        << Metadata << QList<QByteArray>{metadata, "S: A000001 BAD [METADATA TOOMANY] x"} << 100
        << failed("A000001 BAD x [ METADATA TOOMANY  ]") << 0;
    // Anything but OK fails the job, but the flag needs NO in upper case.
    QTest::newRow("lower-case-no-fails-without-flag")
        << Metadata << QList<QByteArray>{metadata, "S: A000001 no [METADATA TOOMANY] x"} << 100
        << failed("A000001 no x [ METADATA TOOMANY  ]") << 0;
    // A tagged line without a status gets a message of its own that does not quote the reply.
    QTest::newRow("malformed") << Metadata << QList<QByteArray>{metadata, "S: A000001"} << 100
                               << QStringLiteral("SetMetaData failed, malformed reply from the server.") << 0;
    // Only a line with the job's own tag can end it. Untagged lines and one with another tag pass
    // without effect, even when they hold NO or an error code.
    QTest::newRow("untagged-replies-ignored")
        << Metadata
        << QList<QByteArray>{metadata, "S: * NO [METADATA TOOMANY] x", "S: * METADATA INBOX (/a \"1\")",
                             "S: A000002 NO not mine", "S: A000001 OK done"}
        << 0 << QString() << 0;
    // The server drops the connection instead of answering. The job must then end with an error
    // and not wait until the time limit.
    QTest::newRow("connection-lost") << Metadata << QList<QByteArray>{metadata, "X"} << 100
                                     << QStringLiteral("Connection to server lost.") << 0;
}

void MetaDataJobsTest::setEndings()
{
    QFETCH(int, capability);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(int, error);
    QFETCH(QString, errorText);
    QFETCH(int, errors);

    Session *session = openSession(steps);
    SetMetaDataJob *job = setJob(session, capability, QStringLiteral("INBOX"), {"/shared/comment", "x"});
    // The job has to reach its result in every row, including the lost connection.
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), error);
    QCOMPARE(job->errorText(), errorText);
    QCOMPARE(int(job->metaDataErrors()), errors);
}

void MetaDataJobsTest::getEndings_data()
{
    QTest::addColumn<int>("capability");
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QString>("errorText");

    // As with the set job, the trailing space after the quoted reply is part of the text.
    QTest::newRow("metadata-no") << Metadata
                                 << QList<QByteArray>{"C: A000001 GETMETADATA \"INBOX\" (/shared/comment)",
                                                      "S: A000001 NO no mailbox"}
                                 << QStringLiteral(
                                        "GetMetaData failed, server replied: A000001 NO no mailbox ");
    // The get job names itself after its dialect, "GetAnnotation" here. The set job does not: its
    // texts say "SetMetaData" in both dialects.
    QTest::newRow("annotatemore-renamed")
        << AnnotateMore
        << QList<QByteArray>{"C: A000001 GETANNOTATION \"INBOX\" \"/comment\" \"value.shared\"",
                             "S: A000001 BAD unknown command"}
        << QStringLiteral("GetAnnotation failed, server replied: A000001 BAD unknown command ");
    QTest::newRow("metadata-malformed")
        << Metadata << QList<QByteArray>{"C: A000001 GETMETADATA \"INBOX\" (/shared/comment)", "S: A000001"}
        << QStringLiteral("GetMetaData failed, malformed reply from the server.");
}

void MetaDataJobsTest::getEndings()
{
    QFETCH(int, capability);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QString, errorText);

    Session *session = openSession(steps);
    GetMetaDataJob *job = getJob(session, capability, QStringLiteral("INBOX"), {"/shared/comment"});
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    // Every row of this table is a failure with the same code, so the code has no column and only
    // the text varies.
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), errorText);
}

void MetaDataJobsTest::continuationWithoutLiteral_data()
{
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QList<QByteArray>>("steps");

    // No literal is part of this command, so the server's "+" line has nothing to release.
    QTest::newRow("simple-form") << QByteArrayList{"/a", "1"}
                                 << QList<QByteArray>{"C: A000001 SETMETADATA \"INBOX\" (\"/a\" \"1\")",
                                                      "S: + go ahead"};
    // The single literal, two bytes long, has been sent and the command is complete, so this
    // further "+" line comes too late to belong to anything.
    QTest::newRow("after-the-last-literal")
        << QByteArrayList{"/a", "1\n", "/b", ""}
        << QList<QByteArray>{"C: A000001 SETMETADATA \"INBOX\" (\"/a\" {2}\r\n1\n \"/b\" NIL)", "S: + more?"};
}

// The job sends nothing for a continuation request that no literal waits for: the server's "E"
// fails on any byte before the session closes.
void MetaDataJobsTest::continuationWithoutLiteral()
{
    QFETCH(QByteArrayList, entries);
    QFETCH(QList<QByteArray>, steps);

    // Extends the fetched copy of the steps: the job is ended normally first, then the server
    // watches for stray bytes.
    Session *session = openSession(steps << "S: A000001 OK done"
                                         << "E");
    SetMetaDataJob *job = setJob(session, Metadata, QStringLiteral("INBOX"), entries);
    // Has to be registered before the job runs. It also makes the warning mandatory, because Qt
    // Test fails a function whose expected message never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Continuation request without a "
                                                                         "pending literal ignored")));
    QVERIFY(run(job));
    QCOMPARE(job->error(), 0);
    // The "E" step finishes only when the session closes, so closing must come before the check
    // that the script is done.
    m_fixture.closeSession();
    verifyScenarioDone(m_fixture.server());
}

void MetaDataJobsTest::refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("capability");
    // True opens the session through openUtf8(), where mailbox names are not put into modified
    // UTF-7.
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArrayList>("entries"); // names for "get", (name, value) pairs for "set"
    QTest::addColumn<QString>("errorText");

    const QString get = QStringLiteral("get");
    const QString set = QStringLiteral("set");
    const QString inbox = QStringLiteral("INBOX");
    // Both places are filled by one arg() call, so a percent sign in the first text could not be
    // taken for a place marker. The word is given as the job prints it, with control bytes as \x0d
    // or \x0a.
    const auto badWord = [](const char *job, const char *word) {
        return QStringLiteral("%1 failed: \"%2\" cannot be sent to the server.")
            .arg(QLatin1String(job), QLatin1String(word));
    };
    const auto nul = [](const char *job, const char *entry) {
        return QStringLiteral("%1 failed: the value of the entry \"%2\" holds a NUL byte and cannot be sent.")
            .arg(QLatin1String(job), QLatin1String(entry));
    };
    // The place for the job's name stays open here; each row that uses the text fills it with
    // arg().
    const QString badName =
        QStringLiteral("%1 failed: the mailbox name holds a line break or a NUL byte and cannot be sent.");

    // Entry names stand unquoted in GETMETADATA. The line break in this one would end the command
    // early and make the rest of the name a second command.
    QTest::newRow("get-entry-injects-command")
        << get << Metadata << false << inbox << QByteArrayList{"/shared/a)\r\nA000002 LOGOUT"}
        << badWord("GetMetaData", "/shared/a)\\x0d\\x0aA000002 LOGOUT");
    // Unquoted, the space would turn one name into two.
    QTest::newRow("get-entry-with-space")
        << get << Metadata << false << inbox << QByteArrayList{"/shared/a b"}
        << badWord("GetMetaData", "/shared/a b");
    // One bad name refuses the whole job, even though the first entry is fine; the text quotes the
    // bad one.
    QTest::newRow("get-entry-closes-list")
        << get << Metadata << false << inbox << QByteArrayList{"/shared/comment", "/shared/x)"}
        << badWord("GetMetaData", "/shared/x)");
    QTest::newRow("get-entry-wildcard") << get << Metadata << false << inbox << QByteArrayList{"/shared/*"}
                                        << badWord("GetMetaData", "/shared/*");
    QTest::newRow("get-entry-quoted") << get << Metadata << false << inbox << QByteArrayList{"\"/shared\""}
                                      << badWord("GetMetaData", "\"/shared\"");
    // An empty name would leave no word at all in the list, so it is refused too. This is not the
    // same as having no entries, which getCommand_data() accepts.
    QTest::newRow("get-entry-empty") << get << Metadata << false << inbox << QByteArrayList{""}
                                     << badWord("GetMetaData", "");
    // Quoting does not help against a carriage return, which a quoted string cannot hold. The text
    // shows the name after the split, without "/shared".
    QTest::newRow("get-annotatemore-entry-cr")
        << get << AnnotateMore << false << inbox << QByteArrayList{"/shared/a\rb"}
        << badWord("GetAnnotation", "/a\\x0db");
    // Modified UTF-7 writes a line feed in encoded form. With UTF-8 names it would reach the
    // command as it is, so the mailbox rows use such a session.
    QTest::newRow("get-mailbox-lf-in-utf8")
        << get << Metadata << true << QStringLiteral("a\nb") << QByteArrayList{"/shared/comment"}
        << badName.arg(QLatin1String("GetMetaData"));
    QTest::newRow("get-annotatemore-mailbox-cr-in-utf8")
        << get << AnnotateMore << true << QStringLiteral("a\rb") << QByteArrayList{"/shared/comment"}
        << badName.arg(QLatin1String("GetAnnotation"));
    QTest::newRow("set-name-lf") << set << Metadata << false << inbox << QByteArrayList{"/shared/a\nb", "x"}
                                 << badWord("SetMetaData", "/shared/a\\x0ab");
    // The explicit length is needed, since a byte array built from the bare text would end at the
    // NUL and hold only "a".
    QTest::newRow("set-value-nul") << set << Metadata << false << inbox
                                   << QByteArrayList{"/shared/comment", QByteArray("a\0b", 3)}
                                   << nul("SetMetaData", "/shared/comment");
    // The line break in the first value calls for the literal form, but a literal cannot carry a
    // NUL byte either. The text names the entry that holds it, not the first one.
    QTest::newRow("set-value-nul-and-line-break")
        << set << Metadata << false << inbox
        << QByteArrayList{"/shared/a", "x\r\ny", "/shared/b", QByteArray("\0", 1)}
        << nul("SetMetaData", "/shared/b");
    QTest::newRow("set-annotatemore-entry-cr")
        << set << AnnotateMore << false << inbox << QByteArrayList{"/shared/a\rb", "x"}
        << badWord("SetMetaData", "/a\\x0db");
    // Messages about a value give the full name, "/private/comment", while those about a bad word
    // give the entry as split for this dialect, as in "/a\x0db".
    QTest::newRow("set-annotatemore-value-nul")
        << set << AnnotateMore << false << inbox << QByteArrayList{"/private/comment", QByteArray("\0", 1)}
        << nul("SetMetaData", "/private/comment");
    // As with the byte arrays, the length is passed so that the NUL in the middle becomes part of
    // the name.
    QTest::newRow("set-mailbox-nul-in-utf8")
        << set << Metadata << true << QString::fromUtf8("a\0b", 3) << QByteArrayList{"/shared/comment", "x"}
        << badName.arg(QLatin1String("SetMetaData"));
}

// A refused job ends with its error and sends nothing: the next job's command, under the next tag,
// is all the server reads before the session closes ("E" fails on any other byte).
void MetaDataJobsTest::refused()
{
    QFETCH(QString, kind);
    QFETCH(int, capability);
    QFETCH(bool, utf8);
    QFETCH(QString, mailBox);
    QFETCH(QByteArrayList, entries);
    QFETCH(QString, errorText);

    // Opening a UTF-8 session has already used the first tag, so the next command there carries
    // the second. Were a tag spent on the refused job, CAPABILITY would arrive under a later one
    // and not match the script.
    const QByteArray tag = FakeServer::tag(utf8 ? 2 : 1);
    const QList<QByteArray> steps{"C: " + tag + " CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                                  "S: " + tag + " OK CAPABILITY completed", "E"};
    Session *session = utf8 ? m_fixture.openUtf8(steps) : m_fixture.open(steps);
    // The two job types have no common pointer type the conditional operator could choose by
    // itself. Casting one branch to Job lets the other convert.
    Job *job = kind == QLatin1String("get")
                   ? static_cast<Job *>(getJob(session, capability, mailBox, entries))
                   : setJob(session, capability, mailBox, entries);
    // Runs the refused job and compares its text, then sends the CAPABILITY command that the
    // script waits for as the first bytes after opening.
    m_fixture.checkRefusedSendsNothing(job, errorText, WaitMs);
}

// The guiless main creates a core application only: the jobs need an event loop but no display.
QTEST_GUILESS_MAIN(MetaDataJobsTest)
#include "tst_metadatajobs.moc"
