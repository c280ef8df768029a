// SPDX-License-Identifier: MIT
#include "tests/jobs/message/dovecotmail.h"
#include "tests/jobs/message/messagetext.h"

#include <Ostrel/enablejob.h>
#include <Ostrel/selectjob.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Lines end in CRLF and an empty line separates headers from body, as the mail format requires.
// The number goes into both subject and body: message(2) has the subject "Message 2" and the body
// "Body 2".
QByteArray message(int number)
{
    return "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: Message " +
           QByteArray::number(number) + "\r\n\r\nBody " + QByteArray::number(number) + "\r\n";
}

// The select job keeps \Recent in the flags it reports.
QList<QByteArray> withoutRecent(QList<QByteArray> flags)
{
    // The doubled backslash is C++ escaping, so the flag compared is \Recent with one backslash.
    // Nothing happens when it is absent, and the list is a by-value copy, so the caller's flags
    // stay as they were.
    flags.removeAll(QByteArrayLiteral("\\Recent"));
    return flags;
}

// Collects what a select job signals.
struct Changes
{
    // Construct this after the job and before running it, or early signals are missed. The lambdas
    // capture `this`, so the object has to stay at its address for as long as the job can signal.
    // With the job as context object, the connections end when the job is destroyed.
    explicit Changes(SelectJob *job)
    {
        QObject::connect(job, &SelectJob::modified, job, [this](const QMap<qint64, Message> &batch) {
            for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                // A key reported again in a later batch replaces the earlier message, so the map
                // holds the last state of each.
                messages.insert(it.key(), it.value());
            }
        });
        // One list entry per signal; ranges split over several signals stay separate here and are
        // merged by the test.
        QObject::connect(job, &SelectJob::vanished, job, [this](const ImapSet &uids) { vanished << uids; });
    }
    QMap<qint64, Message> messages;
    QList<ImapSet> vanished;
};

} // namespace

// The select job against the private Dovecot: SELECT and EXAMINE with what the server reports,
// CONDSTORE, and a whole QRESYNC resynchronisation after changes from a second session.
class SelectJobDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void selectAndExamine();
    void condstore();
    void missingMailbox();
    void qresyncResynchronisation();

private:
    // A new mailbox of bob's with `count` messages, UIDs 1 to `count`; the first one is \Seen.
    QString createMailbox(int count);

    DovecotAccount m_account;
};

void SelectJobDovecotTest::initTestCase()
{
    QString error;
    if (!m_account.load(&error)) {
        // Skipping in initTestCase() also skips the test functions, so a run without the fixture
        // is not reported as failed.
        QSKIP(qPrintable(error));
    }
}

QString SelectJobDovecotTest::createMailbox(int count)
{
    const QString name = DovecotAccount::uniqueMailbox("SelectTest");
    const QByteArray quotedName = FakeServer::quoted(name.toUtf8());
    // This session ends with the function, so the tests log in again and open the mailbox from a
    // new session.
    const std::unique_ptr<Session> session = m_account.login();
    if (!session || !runCommands(session.get(), {"CREATE " + quotedName})) {
        return QString();
    }
    // The appends run one after another, which gives the new mailbox ascending UIDs: with count 3
    // they are 1, 2 and 3, and the next UID is 4.
    for (int i = 1; i <= count; ++i) {
        auto *append =
            new LiteralAppendJob(session.get(), quotedName + (i == 1 ? " (\\Seen)" : " ()"), message(i));
        // Both checks are needed: runJob() can return true for a job that ended with an error, as
        // missingMailbox() shows.
        if (!runJob(append) || append->error() != 0) {
            qWarning() << "APPEND failed:" << append->errorText();
            return QString();
        }
    }
    return name;
}

void SelectJobDovecotTest::selectAndExamine()
{
    const QString mailbox = createMailbox(3);
    QVERIFY(!mailbox.isEmpty());
    const std::unique_ptr<Session> session = m_account.login();
    QVERIFY(session);

    auto *select = new SelectJob(session.get());
    select->setMailBox(mailbox);
    Changes changes(select);
    QVERIFY(runJob(select));
    QCOMPARE(select->errorText(), QString());
    QCOMPARE(session->state(), Session::Selected);
    QCOMPARE(session->selectedMailBox(), mailbox);
    QCOMPARE(select->isOpenReadOnly(), false);
    QCOMPARE(select->messageCount(), 3);
    // \Recent depends on which session saw the messages first, so only the range 0 to 3 can be
    // checked.
    QVERIFY(select->recentCount() >= 0 && select->recentCount() <= 3);
    // Message 1 is \Seen: the first unseen one is message 2.
    QCOMPARE(select->firstUnseenIndex(), 2);
    QVERIFY(select->uidValidity() > 0);
    QCOMPARE(select->nextUid(), 4);
    for (const char *flag : {"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft"}) {
        QVERIFY2(select->flags().contains(flag), flag);
        QVERIFY2(select->permanentFlags().contains(flag), flag);
    }
    // \* in PERMANENTFLAGS means that clients may create new keywords in this mailbox.
    QVERIFY(select->permanentFlags().contains("\\*"));
    // A plain SELECT asks for no resynchronisation, so neither signal may have delivered anything.
    QVERIFY(changes.messages.isEmpty() && changes.vanished.isEmpty());

    // The same mailbox read-only, on the same session; the session follows.
    auto *examine = new SelectJob(session.get());
    examine->setMailBox(mailbox);
    examine->setOpenReadOnly(true);
    QVERIFY(runJob(examine));
    QCOMPARE(examine->errorText(), QString());
    QCOMPARE(examine->isOpenReadOnly(), true);
    QCOMPARE(examine->messageCount(), 3);
    QCOMPARE(examine->uidValidity(), select->uidValidity());
    QCOMPARE(session->state(), Session::Selected);
    QCOMPARE(session->selectedMailBox(), mailbox);

    // Selecting INBOX while another mailbox is open needs no explicit close; the session must then
    // report the new name.
    auto *inbox = new SelectJob(session.get());
    inbox->setMailBox(QStringLiteral("INBOX"));
    QVERIFY(runJob(inbox));
    QCOMPARE(inbox->error(), 0);
    QCOMPARE(session->selectedMailBox(), QStringLiteral("INBOX"));
}

void SelectJobDovecotTest::condstore()
{
    const QString mailbox = createMailbox(2);
    QVERIFY(!mailbox.isEmpty());
    const std::unique_ptr<Session> session = m_account.login();
    QVERIFY(session);
    auto *select = new SelectJob(session.get());
    select->setMailBox(mailbox);
    select->setCondstoreEnabled(true);
    QVERIFY(runJob(select));
    QCOMPARE(select->errorText(), QString());
    // The server chooses the value, so the test only requires that one was reported.
    QVERIFY(select->highestModSequence() > 0);
    QCOMPARE(select->messageCount(), 2);
}

void SelectJobDovecotTest::missingMailbox()
{
    const std::unique_ptr<Session> session = m_account.login();
    QVERIFY(session);
    auto *select = new SelectJob(session.get());
    select->setMailBox(QStringLiteral("SelectTest-does-not-exist"));
    QVERIFY(runJob(select));
    QCOMPARE(select->error(), 100);
    // The expected text includes the command tag, so this check also depends on the tag the
    // session gave the SELECT.
    QVERIFY2(select->errorText().startsWith(QStringLiteral("Select failed, server replied: A000002 NO ")),
             qPrintable(select->errorText()));
    // A refused SELECT leaves no mailbox selected, but the login stays valid.
    QCOMPARE(session->state(), Session::Authenticated);
}

// Remember UIDVALIDITY and HIGHESTMODSEQ, change flags and expunge from a second session, and
// reselect with QRESYNC: exactly the expunged UIDs vanish and exactly the changed messages come.
void SelectJobDovecotTest::qresyncResynchronisation()
{
    const QString mailbox = createMailbox(5);
    QVERIFY(!mailbox.isEmpty());

    // Declared outside the block because these two values must outlive the first session; they are
    // all the client remembers for the resynchronisation.
    qint64 uidValidity = -1;
    quint64 modSequence = 0;
    {
        const std::unique_ptr<Session> session = m_account.login();
        QVERIFY(session);
        auto *select = new SelectJob(session.get());
        select->setMailBox(mailbox);
        select->setCondstoreEnabled(true);
        QVERIFY(runJob(select));
        QCOMPARE(select->error(), 0);
        uidValidity = select->uidValidity();
        modSequence = select->highestModSequence();
        QVERIFY(uidValidity > 0);
        QVERIFY(modSequence > 0);
    }

    {
        const std::unique_ptr<Session> other = m_account.login();
        QVERIFY(other);
        const QByteArray quotedName = FakeServer::quoted(mailbox.toUtf8());
        // The order matters: the mailbox is selected first, and EXPUNGE comes last because it
        // removes what is marked \Deleted, here UIDs 3 and 4. Addressing by UID keeps the commands
        // independent of sequence numbers.
        QVERIFY(runCommands(other.get(), {"SELECT " + quotedName, "UID STORE 2 +FLAGS.SILENT (\\Flagged)",
                                          "UID STORE 5 +FLAGS.SILENT (\\Answered)",
                                          "UID STORE 3:4 +FLAGS.SILENT (\\Deleted)", "EXPUNGE"}));
    }

    const std::unique_ptr<Session> session = m_account.login();
    QVERIFY(session);
    // QRESYNC must be enabled before a SELECT may carry its parameter, so this job has to finish
    // first.
    auto *enable = new EnableJob(session.get());
    enable->setCapabilities({QStringLiteral("QRESYNC")});
    QVERIFY(runJob(enable));
    QCOMPARE(enable->enabledCapabilities(), QStringList{QStringLiteral("QRESYNC")});

    auto *select = new SelectJob(session.get());
    select->setMailBox(mailbox);
    // The remembered UIDVALIDITY, the remembered mod-sequence and the known UIDs 1 to 5. The
    // server reports changes after that mod-sequence, provided the UIDVALIDITY still matches.
    select->setQResync(uidValidity, modSequence, ImapSet(1, 5));
    Changes changes(select);
    QVERIFY(runJob(select));
    QCOMPARE(select->errorText(), QString());
    QCOMPARE(select->uidValidity(), uidValidity);
    // Five messages less the two expunged ones.
    QCOMPARE(select->messageCount(), 3);
    QVERIFY(select->highestModSequence() > modSequence);

    // The server may report the UIDs in one range or several. Collecting the intervals and
    // optimizing them makes 3 and 4 compare as "3:4" either way.
    ImapSet vanished;
    for (const ImapSet &set : std::as_const(changes.vanished)) {
        for (const ImapInterval &interval : set.intervals()) {
            vanished.add(interval);
        }
    }
    vanished.optimize();
    QCOMPARE(vanished.toImapSequenceSet(), QByteArray("3:4"));

    // The remaining messages are UIDs 1, 2 and 5 at sequence numbers 1 to 3; 2 and 5 changed.
    QCOMPARE(changes.messages.keys(), QList<qint64>({2, 3}));
    const Message &flagged = changes.messages.value(2);
    QCOMPARE(flagged.uid, 2);
    // Another session may have been the one that saw the messages as new.
    QCOMPARE(withoutRecent(flagged.flags), QList<QByteArray>{"\\Flagged"});
    // A missing or unreadable MODSEQ converts to 0 and fails this comparison.
    QVERIFY(flagged.attributes.value("MODSEQ").toULongLong() > modSequence);
    const Message &answered = changes.messages.value(3);
    QCOMPARE(answered.uid, 5);
    QCOMPARE(withoutRecent(answered.flags), QList<QByteArray>{"\\Answered"});
    QVERIFY(answered.attributes.value("MODSEQ").toULongLong() > modSequence);
    // No message may carry a mod-sequence above the highest one reported for the mailbox.
    QVERIFY(answered.attributes.value("MODSEQ").toULongLong() <= select->highestModSequence());
    QCOMPARE(session->selectedMailBox(), mailbox);
}

// The guiless main creates a QCoreApplication, which gives the jobs an event loop without needing
// a display.
QTEST_GUILESS_MAIN(SelectJobDovecotTest)
#include "tst_selectjob_dovecot.moc"
