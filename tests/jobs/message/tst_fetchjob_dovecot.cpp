// SPDX-License-Identifier: MIT
#include "dovecotmail.h"
#include "messagetext.h"

#include <Ostrel/enablejob.h>
#include <Ostrel/fetchjob.h>
#include <Ostrel/selectjob.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

using Scope = FetchJob::FetchScope;

namespace {

// Source text must use bare \n: a \r\n already in it would come out as \r\r\n. The text also ends
// at its first NUL byte, so binary data can't pass through here.
QByteArray crlf(const char *text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// The attachment: a PDF header and every byte value, so that the decoding is checked byte for byte.
QByteArray attachmentBytes()
{
    // The result is 265 bytes: 9 of header and 256 of data. NUL, CR, LF and the values above 127
    // are among them, so a text conversion anywhere on the way would show up in the comparisons.
    QByteArray bytes("%PDF-1.4\n");
    for (int i = 0; i < 256; ++i) {
        bytes += char(i);
    }
    return bytes;
}

// Wraps at 76 characters, the MIME limit for an encoded line. The 265 attachment bytes give 356
// base64 characters, hence four full lines and one of 52. The last line gets its CR LF too, so a
// boundary appended afterwards starts on a line of its own.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        lines += encoded.mid(i, 76) + "\r\n";
    }
    return lines;
}

// The Date header means 08:00:00 UTC, while the internal date stored with this message means
// 08:03:07 UTC. The gap lets headerFields() tell which of the two was used.
const QByteArray plainMessage = crlf("From: Alice Example <alice@example.org>\n"
                                     "To: Bob <bob@example.org>\n"
                                     "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_Berlin?=\n"
                                     "Date: Tue, 05 Mar 2024 09:00:00 +0100\n"
                                     "Message-ID: <plain-1@example.org>\n"
                                     "MIME-Version: 1.0\n"
                                     "Content-Type: text/plain; charset=utf-8\n"
                                     "Content-Transfer-Encoding: 7bit\n"
                                     "\n"
                                     "Hello Bob,\n"
                                     "see you tomorrow.\n");

// The line break before a boundary belongs to the boundary, not to the part. The bodies of parts 1
// and 2 therefore end without a newline, and the expected texts in the tests have none either.
const QByteArray alternativeMessage = crlf("From: Carol <carol@example.org>\n"
                                           "To: bob@example.org\n"
                                           "Subject: Alternative\n"
                                           "Date: Wed, 06 Mar 2024 10:00:00 +0000\n"
                                           "Message-ID: <alt-2@example.org>\n"
                                           "MIME-Version: 1.0\n"
                                           "Content-Type: multipart/alternative; boundary=\"alt-boundary\"\n"
                                           "\n"
                                           "--alt-boundary\n"
                                           "Content-Type: text/plain; charset=utf-8\n"
                                           "Content-Transfer-Encoding: quoted-printable\n"
                                           "\n"
                                           "Gr=C3=BC=C3=9Fe in plain text\n"
                                           "--alt-boundary\n"
                                           "Content-Type: text/html; charset=utf-8\n"
                                           "Content-Transfer-Encoding: quoted-printable\n"
                                           "\n"
                                           "<p>Gr=C3=BC=C3=9Fe in HTML</p>\n"
                                           "--alt-boundary--\n");

// The base64 lines are joined on outside crlf() because they already end in CR LF. The first part
// names no transfer encoding, so the MIME default of 7bit applies to it.
const QByteArray mixedMessage = crlf("From: Alice Example <alice@example.org>\n"
                                     "To: bob@example.org\n"
                                     "Subject: The report\n"
                                     "Date: Thu, 07 Mar 2024 08:15:00 +0000\n"
                                     "Message-ID: <mixed-3@example.org>\n"
                                     "In-Reply-To: <plain-1@example.org>\n"
                                     "References: <plain-1@example.org>\n"
                                     "MIME-Version: 1.0\n"
                                     "Content-Type: multipart/mixed; boundary=\"mixed-boundary\"\n"
                                     "\n"
                                     "--mixed-boundary\n"
                                     "Content-Type: text/plain; charset=us-ascii\n"
                                     "\n"
                                     "The report is attached.\n"
                                     "--mixed-boundary\n"
                                     "Content-Type: application/pdf; name=\"report.pdf\"\n"
                                     "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                                     "Content-Transfer-Encoding: base64\n"
                                     "\n") +
                                base64Lines(attachmentBytes()) + crlf("--mixed-boundary--\n");

// No Date header: the internal date stands in.
const QByteArray eightBitMessage = crlf("From: =?ISO-8859-1?Q?J=FCrgen?= <juergen@example.org>\n"
                                        "To: bob@example.org\n"
                                        "Subject: 8bit\n"
                                        "MIME-Version: 1.0\n"
                                        "Content-Type: text/plain; charset=utf-8\n"
                                        "Content-Transfer-Encoding: 8bit\n"
                                        "\n"
                                        "Gr\xc3\xbc\xc3\x9f"
                                        "e, J\xc3\xbcrgen\n");

// One message to append. `flags` and `internalDate` go into the APPEND command as they stand, so
// they must already be valid IMAP syntax: a parenthesised list and a quoted date-time. `content`
// is sent separately as the literal.
struct Stored
{
    QByteArray flags;
    QByteArray internalDate;
    QByteArray content;
};

// UIDs 1 to 4 in a fresh mailbox.
const QList<Stored> storedMessages{
    {"(\\Seen)", "\"05-Mar-2024 09:03:07 +0100\"", plainMessage},
    {"()", "\"06-Mar-2024 10:00:01 +0000\"", alternativeMessage},
    {"(\\Flagged $Work)", "\"07-Mar-2024 08:15:02 +0000\"", mixedMessage},
    {"()", "\"07-Mar-2024 18:30:00 -0500\"", eightBitMessage},
};

// Collects every batch of a job.
struct Batches
{
    // Create this after the job and before running it, or batches sent earlier are lost. The
    // lambdas hold `this`, so the object must stay in place for as long as the job can emit.
    explicit Batches(FetchJob *job)
    {
        QObject::connect(job, &FetchJob::messagesAvailable, job, [this](const QMap<qint64, Message> &batch) {
            for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                // A key that arrives again replaces the earlier message, so the map shows the last
                // state reported for each number.
                messages.insert(it.key(), it.value());
            }
        });
        // Each signal adds its own entry, so a test can also check how often the job reported
        // vanished UIDs and not just which ones.
        QObject::connect(job, &FetchJob::messagesVanished, job,
                         [this](const ImapSet &uids) { vanished << uids; });
    }
    QMap<qint64, Message> messages;
    QList<ImapSet> vanished;
};

// Gives null when the message has too few parts. `message.message` itself must be set and `index`
// must not be negative, as neither is checked here.
Folio::Content *child(const Message &message, int index)
{
    const QList<Folio::Content *> children = message.message->contents();
    return index < children.size() ? children.at(index) : nullptr;
}

} // namespace

// The fetch job against the private Dovecot: real messages fetched in every mode, by number and
// by UID, single parts, BINARY, CHANGEDSINCE and VANISHED after changes from a second session.
class FetchJobDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the test slots, and a skip or failure in it keeps them from
    // running. The tests can therefore rely on the shared mailbox being there.
    void initTestCase();
    void flags();
    void flagsByUid();
    void headerFields();
    void wholeHeader();
    void wholeMessage();
    void bodyOnly();
    void structure();
    void singleParts();
    void binaryParts();
    void changedSince();
    void vanishedAfterExpunge();

private:
    // A new mailbox of bob's holding the four messages.
    QString createMailbox();
    // A session with `mailbox` selected, CONDSTORE asked for when `condstore`.
    std::unique_ptr<Session> openMailbox(const QString &mailbox, bool condstore = false,
                                         quint64 *highestModSequence = nullptr);
    // Runs a fetch on a session with the shared mailbox selected.
    QMap<qint64, Message> fetch(const Scope &scope, const ImapSet &set, bool uidBased);

    DovecotAccount m_account;
    // Filled once and read through fetch(). Tests that change flags or expunge messages make their
    // own mailbox, because the expected flags, sizes and numbers elsewhere depend on this one
    // staying as it was created.
    QString m_mailbox;
};

void FetchJobDovecotTest::initTestCase()
{
    QString error;
    if (!m_account.load(&error)) {
        QSKIP(qPrintable(error));
    }
    m_mailbox = createMailbox();
    QVERIFY(!m_mailbox.isEmpty());
}

// Returns an empty string on any failure, which callers must check before they use the name. The
// session used for filling ends with this function, so tests open their own.
QString FetchJobDovecotTest::createMailbox()
{
    const QString name = DovecotAccount::uniqueMailbox("FetchTest");
    // The quoted form goes into the raw CREATE and APPEND commands, while the plain name is
    // returned for the jobs, which take a QString.
    const QByteArray quotedName = FakeServer::quoted(name.toUtf8());
    const std::unique_ptr<Session> session = m_account.login();
    if (!session || !runCommands(session.get(), {"CREATE " + quotedName})) {
        return QString();
    }
    // Each append finishes before the next one starts. In a fresh mailbox this makes list
    // position, sequence number and UID line up: storedMessages.at(2) is message 3 with UID 3. The
    // tests build on this throughout.
    for (const Stored &stored : storedMessages) {
        // For the first message the arguments read: quoted mailbox name, then (\Seen), then
        // "05-Mar-2024 09:03:07 +0100".
        auto *append = new LiteralAppendJob(
            session.get(), quotedName + ' ' + stored.flags + ' ' + stored.internalDate, stored.content);
        if (!runJob(append) || append->error() != 0) {
            qWarning() << "APPEND failed:" << append->errorText();
            return QString();
        }
    }
    return name;
}

// Logs in and selects in one step, and returns null if either fails. `highestModSequence` is
// written on success only, so a caller's starting value survives a failure.
std::unique_ptr<Session> FetchJobDovecotTest::openMailbox(const QString &mailbox, bool condstore,
                                                          quint64 *highestModSequence)
{
    std::unique_ptr<Session> session = m_account.login();
    if (!session) {
        return nullptr;
    }
    auto *select = new SelectJob(session.get());
    select->setMailBox(mailbox);
    select->setCondstoreEnabled(condstore);
    // Three separate checks: the job ran to its end, the server raised no error, and the session
    // really is in the selected state that a FETCH needs.
    if (!runJob(select) || select->error() != 0 || session->state() != Session::Selected) {
        qWarning() << "SELECT failed:" << select->errorText();
        return nullptr;
    }
    if (highestModSequence) {
        *highestModSequence = select->highestModSequence();
    }
    return session;
}

// Opens a new session for each call, so no state is carried from one fetch to the next. Any
// failure logs a warning and gives an empty map, which the callers then notice through their
// comparisons.
QMap<qint64, Message> FetchJobDovecotTest::fetch(const Scope &scope, const ImapSet &set, bool uidBased)
{
    const std::unique_ptr<Session> session = openMailbox(m_mailbox);
    if (!session) {
        return {};
    }
    auto *job = new FetchJob(session.get());
    job->setScope(scope);
    job->setSequenceSet(set);
    job->setUidBased(uidBased);
    // Has to be connected before runJob(), since the messages arrive by signal while the job runs.
    Batches batches(job);
    if (!runJob(job) || job->error() != 0) {
        qWarning() << "FETCH failed:" << job->errorText();
        return {};
    }
    // Checks that the job names the mailbox selected in its session; the name was never given to
    // the job itself.
    if (job->mailBox() != m_mailbox) {
        qWarning() << "Wrong mailbox:" << job->mailBox();
        return {};
    }
    return batches.messages;
}

void FetchJobDovecotTest::flags()
{
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    // An end of 0 leaves the range open, so ImapSet(1, 0) covers the mailbox from message 1 to the
    // last, here all four.
    const QMap<qint64, Message> messages = fetch(scope, ImapSet(1, 0), false);
    // \Recent, which this session may see, is left out.
    QCOMPARE(messagesText(messages), QByteArrayList({"1: uid=1 flags=\\Seen", "2: uid=2",
                                                     "3: uid=3 flags=\\Flagged,$Work", "4: uid=4"}));
}

void FetchJobDovecotTest::flagsByUid()
{
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    ImapSet uids;
    // Added in descending order on purpose of the check below: the result map is sorted by key, so
    // the rows still come out as 2 and then 4.
    uids.add(QList<qint64>{4, 2});
    const QMap<qint64, Message> messages = fetch(scope, uids, true);
    QCOMPARE(messagesText(messages), QByteArrayList({"2: uid=2", "4: uid=4"}));
}

void FetchJobDovecotTest::headerFields()
{
    Scope scope;
    scope.mode = Scope::HeaderFields;
    const QMap<qint64, Message> messages = fetch(scope, ImapSet(1, 0), false);
    QCOMPARE(messages.size(), 4);
    for (qint64 i = 1; i <= 4; ++i) {
        // value() returns a copy, and binding it to a const reference keeps that copy alive until
        // the end of the loop body.
        const Message &message = messages.value(i);
        QCOMPARE(message.uid, i);
        // The server counts octets with CR LF line ends. The sizes match because the messages were
        // already stored in that form by crlf() and base64Lines().
        QCOMPARE(message.size, storedMessages.at(i - 1).content.size());
        QVERIFY(message.message);
        QVERIFY(message.parts.isEmpty());
    }
    // The raw pointer outlives the temporary that value() returns because `messages` still holds
    // the same message. The map must therefore stay in scope while the pointer is in use.
    Folio::Message *plain = messages.value(1).message.get();
    QCOMPARE(plain->subject()->asUnicodeString(), QStringLiteral("Gr\u00fc\u00dfe aus Berlin"));
    QCOMPARE(plain->from()->asUnicodeString(), QStringLiteral("Alice Example <alice@example.org>"));
    QCOMPARE(plain->to()->asUnicodeString(), QStringLiteral("Bob <bob@example.org>"));
    // identifier() gives the ID without its angle brackets, unlike the In-Reply-To and References
    // strings compared below.
    QCOMPARE(plain->messageID()->identifier(), QByteArray("plain-1@example.org"));
    // The Date header wins over the internal date.
    QCOMPARE(plain->date()->dateTime().toUTC(), QDateTime(QDate(2024, 3, 5), QTime(8, 0), QTimeZone::utc()));
    QCOMPARE(messages.value(1).flags, QList<QByteArray>{"\\Seen"});
    // Only the requested fields: no Content-Type.
    QVERIFY(!plain->contentType(Folio::DontCreate));

    Folio::Message *mixed = messages.value(3).message.get();
    QCOMPARE(mixed->inReplyTo()->asUnicodeString(), QStringLiteral("<plain-1@example.org>"));
    QCOMPARE(mixed->references()->asUnicodeString(), QStringLiteral("<plain-1@example.org>"));
    QCOMPARE(messages.value(3).flags, QList<QByteArray>({"\\Flagged", "$Work"}));

    // No Date header: the internal date, read in its IMAP form with its zone.
    Folio::Message *eightBit = messages.value(4).message.get();
    QCOMPARE(eightBit->from()->asUnicodeString(), QStringLiteral("J\u00fcrgen <juergen@example.org>"));
    // 18:30 at -0500 is 23:30 UTC on the same day. Ignoring the zone would give 18:30, and
    // applying it with the wrong sign 13:30.
    QCOMPARE(eightBit->date()->dateTime().toUTC(),
             QDateTime(QDate(2024, 3, 7), QTime(23, 30), QTimeZone::utc()));
}

void FetchJobDovecotTest::wholeHeader()
{
    Scope scope;
    scope.mode = Scope::WholeHeader;
    const QMap<qint64, Message> messages = fetch(scope, ImapSet(2), true);
    // Checked before first(), which must not be called on an empty map. A failed fetch gives such
    // a map, and QCOMPARE then leaves the test here.
    QCOMPARE(messages.keys(), QList<qint64>{2});
    const Message &message = messages.first();
    QCOMPARE(message.uid, 2);
    QCOMPARE(message.size, alternativeMessage.size());
    QCOMPARE(message.message->subject()->asUnicodeString(), QStringLiteral("Alternative"));
    // The complete header includes Content-Type, which the HeaderFields mode leaves out.
    QCOMPARE(message.message->contentType()->mimeType().toLower(), QByteArray("multipart/alternative"));
    QCOMPARE(message.message->contentType()->boundary(), QByteArray("alt-boundary"));
    // The boundary is known but no body was fetched, so there is nothing to split into parts.
    QVERIFY(message.message->contents().isEmpty());
}

void FetchJobDovecotTest::wholeMessage()
{
    Scope scope;
    scope.mode = Scope::WholeMessage;
    const QMap<qint64, Message> messages = fetch(scope, ImapSet(1, 0), false);
    QCOMPARE(messages.size(), 4);

    // In the rendered text "|" stands for a line break. The final one is there because this
    // message is not multipart, so its last newline belongs to the body.
    QCOMPARE(messageText(messages.value(1)),
             "uid=1 size=" + QByteArray::number(plainMessage.size()) +
                 " flags=\\Seen msg=(subject=Grüße aus Berlin;from=Alice Example "
                 "<alice@example.org>;date=2024-03-05T08:00:00Z;{text/plain cte=0 text=Hello Bob,|see you "
                 "tomorrow.|})");
    // No flags entry appears because the message was stored with an empty flag list. Both parts
    // are shown decoded, so =C3=BC=C3=9F has become üß.
    QCOMPARE(messageText(messages.value(2)),
             "uid=2 size=" + QByteArray::number(alternativeMessage.size()) +
                 " msg=(subject=Alternative;from=Carol <carol@example.org>;date=2024-03-06T10:00:00Z;"
                 "{multipart/alternative [{text/plain cte=2 text=Grüße in plain text}, {text/html cte=2 "
                 "text=<p>Grüße in HTML</p>}]})");

    const Message &mixed = messages.value(3);
    // Comes first so that child(mixed, 0) below can't be null when it is dereferenced.
    QCOMPARE(mixed.message->contents().size(), 2);
    QCOMPARE(child(mixed, 0)->decodedText(), QStringLiteral("The report is attached."));
    Folio::Content *attachment = child(mixed, 1);
    QVERIFY(attachment);
    QCOMPARE(attachment->contentDisposition()->disposition(), Folio::Headers::CDattachment);
    QCOMPARE(attachment->contentDisposition()->filename(), QStringLiteral("report.pdf"));
    QCOMPARE(attachment->contentType()->mimeType().toLower(), QByteArray("application/pdf"));
    // Compares the decoded attachment with the 265 source bytes, which covers the base64 lines and
    // their line breaks as well.
    QCOMPARE(attachment->decodedContent(), attachmentBytes());

    QCOMPARE(messages.value(4).message->decodedText(), QStringLiteral("Gr\u00fc\u00dfe, J\u00fcrgen\n"));
}

void FetchJobDovecotTest::bodyOnly()
{
    // A default Scope brings the complete message, header included, but no flags. Message 3 was
    // stored with \Flagged and $Work, so the empty list checked below comes from the mode and not
    // from the mailbox.
    const QMap<qint64, Message> messages = fetch(Scope(), ImapSet(3), true);
    QCOMPARE(messages.keys(), QList<qint64>{3});
    const Message &mixed = messages.first();
    QCOMPARE(mixed.uid, 3);
    QVERIFY(mixed.flags.isEmpty());
    QCOMPARE(mixed.message->subject()->asUnicodeString(), QStringLiteral("The report"));
    QCOMPARE(child(mixed, 1)->decodedContent(), attachmentBytes());
}

// The part tree is built from the server's description alone, so the rows carry no text, subject,
// size or flags. The cte numbers match the stored messages: 0 for 7bit, 1 for 8bit, 2 for
// quoted-printable and 3 for base64.
void FetchJobDovecotTest::structure()
{
    Scope scope;
    scope.mode = Scope::StructureOnly;
    const QMap<qint64, Message> messages = fetch(scope, ImapSet(1, 0), false);
    QCOMPARE(messagesText(messages),
             QByteArrayList({"1: uid=1 msg=({text/plain cte=0})",
                             "2: uid=2 msg=({multipart/alternative [{text/plain cte=2}, {text/html cte=2}]})",
                             "3: uid=3 msg=({multipart/mixed [{text/plain cte=0}, {application/pdf cte=3 "
                             "file=report.pdf}]})",
                             "4: uid=4 msg=({text/plain cte=1})"}));
}

void FetchJobDovecotTest::singleParts()
{
    Scope scope;
    scope.mode = Scope::HeaderFieldsAndBody;
    // Parts are named by their IMAP section number, and the same string is the key in
    // `Message::parts`. In message 3, "2" is the PDF.
    scope.parts = {"2"};
    QMap<qint64, Message> messages = fetch(scope, ImapSet(3), true);
    QCOMPARE(messages.size(), 1);
    const Message &mixed = messages.first();
    QCOMPARE(mixed.message->subject()->asUnicodeString(), QStringLiteral("The report"));
    QCOMPARE(mixed.flags, QList<QByteArray>({"\\Flagged", "$Work"}));
    QCOMPARE(mixed.parts.keys(), QList<QByteArray>{"2"});
    Folio::Content *attachment = mixed.parts.value("2").get();
    QCOMPARE(attachment->contentDisposition()->filename(), QStringLiteral("report.pdf"));
    // The content comes as it was stored, still in base64, and decodedContent() does the decoding.
    // binaryParts() shows the opposite case.
    QCOMPARE(attachment->contentTransferEncoding()->encoding(), Folio::Headers::CEBase64);
    QCOMPARE(attachment->decodedContent(), attachmentBytes());

    // Bodies alone, of a nested part and of the whole text.
    scope.mode = Scope::BodyOnly;
    // "TEXT" names everything after the message header, while "1" is the first part's body alone.
    scope.parts = {"1", "TEXT"};
    messages = fetch(scope, ImapSet(2, 3), true);
    QCOMPARE(messages.size(), 2);
    // body() is the raw content, so the quoted-printable escapes are still in it.
    QCOMPARE(messages.value(2).parts.value("1")->body(), QByteArray("Gr=C3=BC=C3=9Fe in plain text"));
    QCOMPARE(messages.value(3).parts.value("1")->body(), QByteArray("The report is attached."));
    // The message has no preamble, so its text starts directly with the first boundary line.
    QVERIFY(messages.value(3).parts.value("TEXT")->body().startsWith("--mixed-boundary\r\n"));
    // This mode asks for no header of the message itself, so there is nothing to build a message
    // from.
    QVERIFY(messages.value(3).message.isNull());
}

void FetchJobDovecotTest::binaryParts()
{
    Scope scope;
    scope.mode = Scope::HeaderFieldsAndBinary;
    scope.parts = {"2"};
    const QMap<qint64, Message> messages = fetch(scope, ImapSet(2, 3), true);
    QCOMPARE(messages.size(), 2);

    // The server decoded the content; the part's header says so.
    Folio::Content *attachment = messages.value(3).parts.value("2").get();
    QVERIFY(attachment);
    // The stored part says base64, but the bytes arrive decoded. If the header kept its old value,
    // decodedContent() would decode them a second time. With 8bit, body() and decodedContent() are
    // the same, as the next two checks show.
    QCOMPARE(attachment->contentTransferEncoding()->encoding(), Folio::Headers::CE8Bit);
    QCOMPARE(attachment->body(), attachmentBytes());
    QCOMPARE(attachment->decodedContent(), attachmentBytes());
    QCOMPARE(attachment->contentDisposition()->filename(), QStringLiteral("report.pdf"));
    QCOMPARE(messages.value(3).message->subject()->asUnicodeString(), QStringLiteral("The report"));

    Folio::Content *html = messages.value(2).parts.value("2").get();
    QVERIFY(html);
    QCOMPARE(html->contentTransferEncoding()->encoding(), Folio::Headers::CE8Bit);
    // The transfer encoding is gone but the charset is still needed: the bytes are UTF-8 and
    // decodedText() turns them into characters.
    QCOMPARE(html->decodedText(), QStringLiteral("<p>Gr\u00fc\u00dfe in HTML</p>"));
}

// CONDSTORE: after a flag change from a second session only the changed message is reported.
void FetchJobDovecotTest::changedSince()
{
    // A mailbox of its own, because the flag change would otherwise alter what the other tests
    // expect of message 2.
    const QString mailbox = createMailbox();
    QVERIFY(!mailbox.isEmpty());
    quint64 modSequence = 0;
    const std::unique_ptr<Session> session = openMailbox(mailbox, true, &modSequence);
    QVERIFY(session);
    QVERIFY(modSequence > 0);

    const std::unique_ptr<Session> other = openMailbox(mailbox);
    QVERIFY(other);
    // Message 2 started without flags, so \Answered is the full list expected below. SILENT just
    // keeps the server from echoing the new flags to the session that stores them.
    QVERIFY(runCommands(other.get(), {"UID STORE 2 +FLAGS.SILENT (\\Answered)"}));
    // The first session takes in the server's own news of the change before fetching.
    QVERIFY(runCommands(session.get(), {"NOOP"}));

    auto *job = new FetchJob(session.get());
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    // This is the mailbox's highest value from before the change. Messages 1, 3 and 4 are not
    // above it, while the store has raised message 2 beyond it.
    scope.changedSince = modSequence;
    job->setScope(scope);
    job->setUidBased(true);
    job->setSequenceSet(ImapSet(1, 0));
    Batches batches(job);
    QVERIFY(runJob(job));
    // Comparing the text instead of the error code makes a failing run print the server's message.
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(messagesText(batches.messages), QByteArrayList{"2: uid=2 flags=\\Answered"});
    QVERIFY(batches.vanished.isEmpty());
}

// QRESYNC: after an expunge from a second session the UID comes back as vanished.
void FetchJobDovecotTest::vanishedAfterExpunge()
{
    const QString mailbox = createMailbox();
    QVERIFY(!mailbox.isEmpty());
    // Logs in without openMailbox(), since ENABLE has to be sent before a mailbox is selected.
    std::unique_ptr<Session> session = m_account.login();
    QVERIFY(session);
    auto *enable = new EnableJob(session.get());
    enable->setCapabilities({QStringLiteral("QRESYNC")});
    QVERIFY(runJob(enable));
    QCOMPARE(enable->enabledCapabilities(), QStringList{QStringLiteral("QRESYNC")});
    // CONDSTORE is not asked for here because enabling QRESYNC includes it, so the mod-sequence is
    // still reported.
    auto *select = new SelectJob(session.get());
    select->setMailBox(mailbox);
    QVERIFY(runJob(select));
    const quint64 modSequence = select->highestModSequence();
    QVERIFY(modSequence > 0);

    const std::unique_ptr<Session> other = openMailbox(mailbox);
    QVERIFY(other);
    // EXPUNGE removes whatever is marked \Deleted, which in this new mailbox is just UID 3.
    QVERIFY(runCommands(other.get(), {"UID STORE 3 +FLAGS.SILENT (\\Deleted)", "EXPUNGE"}));
    // The session learns of the expunge here, before `batches` exists. What is collected below is
    // therefore the fetch's own answer.
    QVERIFY(runCommands(session.get(), {"NOOP"}));

    auto *job = new FetchJob(session.get());
    Scope scope;
    scope.mode = Scope::FlagsOnly;
    scope.changedSince = modSequence;
    // Asks for VANISHED, which IMAP allows only in a UID FETCH that also has CHANGEDSINCE. The
    // scope's `changedSince` and setUidBased(true) are both needed for it.
    scope.qresync = true;
    job->setScope(scope);
    job->setUidBased(true);
    job->setSequenceSet(ImapSet(1, 0));
    Batches batches(job);
    QVERIFY(runJob(job));
    QCOMPARE(job->errorText(), QString());
    // One report with one UID. The three messages left have not changed since `modSequence`, so no
    // message comes with it.
    QCOMPARE(batches.vanished, QList<ImapSet>{ImapSet(3)});
    QVERIFY(batches.messages.isEmpty());
}

// Runs with a QCoreApplication, which provides an event loop without needing a display. The moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(FetchJobDovecotTest)
#include "tst_fetchjob_dovecot.moc"
