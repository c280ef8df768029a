// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/closejob.h>
#include <Ostrel/createjob.h>
#include <Ostrel/deletejob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/expungejob.h>
#include <Ostrel/listjob.h>
#include <Ostrel/namespacejob.h>
#include <Ostrel/renamejob.h>
#include <Ostrel/statusjob.h>
#include <Ostrel/subscribejob.h>
#include <Ostrel/unsubscribejob.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; the server answers in milliseconds.
constexpr int WaitMs = 20000;

// APPEND of one message with a synchronizing literal, sent after the server's continuation request.
class TestAppendJob : public Job
{
public:
    // The mailbox name goes out as given, so a caller has to pass it in modified UTF-7 already.
    // The message is stored because it is sent only later, when the server asks for it.
    TestAppendJob(Session *session, const QByteArray &mailBox, const QByteArray &flags,
                  const QByteArray &message)
        : Job(*new JobPrivate(session, QStringLiteral("Append")))
        , m_mailBox(mailBox)
        , m_flags(flags)
        , m_message(message)
    {
        // The caller reads error() after the result has been delivered, so the job must not delete
        // itself.
        setAutoDelete(false);
    }

protected:
    void doStart() override
    {
        // The command line ends with the announcement of the literal, whose number counts bytes
        // and must match the message exactly. The 63-byte message of append() gives "{63}" at the
        // end of the line.
        d_ptr->tags << d_ptr->sessionPrivate()->sendCommand(
            "APPEND", FakeServer::quoted(m_mailBox) + " (" + m_flags + ") {" +
                          QByteArray::number(m_message.size()) + '}');
    }
    void handleResponse(const Response &response) override
    {
        // A continuation request carries "+" where other replies have a tag or "*". It has to be
        // picked out before the general reply handling below, and the check for empty content
        // comes first because first() needs at least one element.
        if (!response.content.isEmpty() && response.content.first().toString() == "+") {
            // The command is still open after this; its tagged reply arrives as a later response
            // and takes the path below.
            d_ptr->sessionPrivate()->sendData(m_message);
            return;
        }
        handleErrorReplies(response);
    }

private:
    QByteArray m_mailBox;
    QByteArray m_flags;
    QByteArray m_message;
};

// One listed mailbox as "name|separator|flags|status", without \Marked and \UnMarked, which
// Dovecot adds by the mailbox's recent history.
QString entry(const MailBoxDescriptor &descriptor, QList<QByteArray> flags,
              const std::optional<MailboxStatus> &status)
{
    // The list is a copy, so the caller's flags stay as they are. The comparison is exact, and the
    // jobs deliver flags in lower case, as the expected entries show.
    flags.removeAll("\\marked");
    flags.removeAll("\\unmarked");
    // "-" stands for no status at all, which differs from a status without items: that one gives
    // an empty last field.
    QString statusText = QStringLiteral("-");
    if (status) {
        QStringList items;
        // Items keep the order in which the status holds them, so an expected text has to follow
        // Dovecot's order, for example "MESSAGES=0,UIDNEXT=1,UNSEEN=0,SIZE=0".
        for (const auto &[name, value] : *status) {
            items << QString::fromLatin1(name) + QLatin1Char('=') + QString::number(value);
        }
        statusText = items.join(QLatin1Char(','));
    }
    // Flags are joined in the order received and are not sorted. A mailbox without flags has an
    // empty third field, as in "SubTest/Eins|/||-".
    return descriptor.name + QLatin1Char('|') + QString(descriptor.separator) + QLatin1Char('|') +
           QString::fromLatin1(flags.join(' ')) + QLatin1Char('|') + statusText;
}

// Applied to both the listed and the expected entries, so that the order of replies does not
// matter. Duplicates stay, so an entry listed twice must also be expected twice.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// The mailbox jobs against the private Dovecot of the test fixture (dovecot.ini in
// $OSTREL_DOVECOT_DIR), as user carol (bob shares a mailbox with her), each test in a tree of its
// own. Dovecot does not offer UTF8=ACCEPT, so names travel in modified UTF-7.
class MailboxJobsDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase() once before the tests and cleanup() after each test function,
    // for data-driven ones after each row.
    void initTestCase();
    void cleanup();
    void createAndList();
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each
    // row of that table.
    void listOptions_data();
    void listOptions();
    void namespaces_data();
    void namespaces();
    void renameAndDelete();
    void subscriptions();
    void status();
    void expungeAndCloseWithQresync();
    void expungeAndCloseWithoutQresync();
    void withoutSelectedMailbox();

private:
    // Replaces m_session, which keeps ownership; the returned pointer is null when the login
    // failed.
    Session *openSession(const QByteArray &user = "carol");
    // True when the job delivered exactly one result within the time limit. That says nothing
    // about success, so callers check error() or errorText() as well.
    bool run(Job *job);
    bool create(const QStringList &names);
    bool append(const QByteArray &mailBox, const QByteArray &flags);
    // With `error` set the caller receives the job's error code and judges it; without it a failed
    // job yields its error text as the only entry.
    QStringList list(const std::function<void(ListJob *)> &configure, const QString &prefix,
                     int *error = nullptr);
    // The items as "NAME=value" in the order the job holds them, or the error text as the only
    // entry.
    QStringList statusOf(const QString &mailBox, const QByteArrayList &items);

    QString m_host;
    quint16 m_port = 0;
    // User name to password, filled once by initTestCase().
    QMap<QByteArray, QByteArray> m_passwords;
    // The one session that the jobs run on; it is replaced by openSession() and dropped by
    // cleanup().
    std::unique_ptr<Session> m_session;
};

void MailboxJobsDovecotTest::initTestCase()
{
    // A skip in initTestCase() skips all tests of the class, so a run without the fixture does not
    // count as failed.
    const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    if (dir.isEmpty()) {
        QSKIP("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
    }
    const QSettings settings(dir + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    // A missing or non-numeric port converts to 0, which the check at the end of this function
    // refuses.
    m_port = settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt();
    // "alice:alice-password,bob:...".
    const QStringList users =
        settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toString().split(QLatin1Char(','));
    for (const QString &user : users) {
        // The second section reaches from the first colon to the end, so a password may contain
        // colons: "bob:a:b" gives the password "a:b". A comma would end the entry.
        m_passwords.insert(user.section(QLatin1Char(':'), 0, 0).toUtf8(),
                           user.section(QLatin1Char(':'), 1).toUtf8());
    }
    // Only carol and bob are required, since the tests log in as no one else. The directory is
    // printed on failure to show which settings were read.
    QVERIFY2(!m_host.isEmpty() && m_port != 0 && m_passwords.contains("carol") && m_passwords.contains("bob"),
             qPrintable(dir));
}

// Runs after a failed test too. Dropping the session keeps a selected mailbox or an enabled
// extension from reaching the next test; the mailboxes themselves stay on the server.
void MailboxJobsDovecotTest::cleanup()
{
    m_session.reset();
}

// A session logged in with a plain LOGIN, which the fixture allows on loopback.
Session *MailboxJobsDovecotTest::openSession(const QByteArray &user)
{
    // The assignment destroys the previous session, which is how namespaces() changes from bob to
    // carol within one test.
    m_session = std::make_unique<Session>(m_host, m_port);
    auto *login =
        new TestJob(m_session.get(),
                    {"LOGIN " + FakeServer::quoted(user) + ' ' + FakeServer::quoted(m_passwords.value(user))},
                    QStringLiteral("Login"));
    // run() comes first, because the error and the state mean something only once the job has
    // finished. The state is checked in addition to the reply, as the later commands need an
    // authenticated session.
    if (!run(login) || login->error() != 0 || m_session->state() != Session::Authenticated) {
        qWarning() << "login failed:" << login->errorText();
        return nullptr;
    }
    return m_session.get();
}

bool MailboxJobsDovecotTest::run(Job *job)
{
    // Callers read error(), errorText() and the job's data after this function returns, so the job
    // has to outlive its result.
    job->setAutoDelete(false);
    // The spy exists before the job starts, so every result is counted.
    QSignalSpy results(job, &Errand::result);
    job->start();
    // wait() counts only signals that arrive while it runs the event loop, and it returns at the
    // first one or after the time limit. The size check then refuses a job that had reported more
    // than once by that time.
    return results.wait(WaitMs) && results.size() == 1;
}

// Creates the mailboxes; an existing one counts as created (NO [ALREADYEXISTS]).
bool MailboxJobsDovecotTest::create(const QStringList &names)
{
    // One mailbox after the other, stopping at the first failure. Parents need not be named:
    // Dovecot shows "ListOpt" in a listing once "ListOpt/Plain" exists. Because existing mailboxes
    // are accepted, each data row can call this for the same tree.
    for (const QString &name : names) {
        auto *job = new CreateJob(m_session.get());
        job->setMailBox(name);
        if (!run(job) || job->error() != 0) {
            qWarning() << "CREATE" << name << "failed:" << job->errorText();
            return false;
        }
    }
    return true;
}

// Unlike create(), this takes the name as it travels on the wire. `flags` is the inside of the
// flag list, separated by spaces; an empty value sends "()".
bool MailboxJobsDovecotTest::append(const QByteArray &mailBox, const QByteArray &flags)
{
    auto *job = new TestAppendJob(m_session.get(), mailBox, flags,
                                  "From: carol@localhost\r\nSubject: test\r\n\r\nHello from the tests.\r\n");
    return run(job) && job->error() == 0;
}

// The mailboxes a list job delivers whose names start with `prefix`, sorted.
QStringList MailboxJobsDovecotTest::list(const std::function<void(ListJob *)> &configure,
                                         const QString &prefix, int *error)
{
    auto *job = new ListJob(m_session.get());
    // Options have to be in place before run() starts the job.
    configure(job);
    QStringList entries;
    bool paired = true;
    // -1 means that no mailBoxesReceived is waiting for its partner. No list has that size, so a
    // status signal without a plain one before it cannot match.
    qsizetype plainCount = -1;
    connect(job, &ListJob::mailBoxesReceived, this,
            [&](const QList<MailBoxDescriptor> &descriptors) { plainCount = descriptors.size(); });
    // Each batch is expected twice: first the plain signal, then this one with the same number of
    // mailboxes. After 3 and 3 the count returns to -1, so another status signal with 3 mailboxes
    // compares -1 with 3 and fails the pairing.
    connect(job, &ListJob::mailBoxesStatusReceived, this,
            [&](const QList<MailBoxDescriptor> &descriptors, const QList<QList<QByteArray>> &flags,
                const QList<std::optional<MailboxStatus>> &status) {
                // Once false, the flag stays false, so a later good pair cannot hide an earlier
                // bad one.
                paired = paired && plainCount == descriptors.size();
                plainCount = -1;
                for (qsizetype i = 0; i < descriptors.size(); ++i) {
                    // The prefix keeps out INBOX and the trees of other tests, which remain on the
                    // server. The three lists are parallel: the same index describes the same
                    // mailbox.
                    if (descriptors.at(i).name.startsWith(prefix)) {
                        entries << entry(descriptors.at(i), flags.at(i), status.at(i));
                    }
                }
            });
    const bool finished = run(job);
    // Deleted here, so that nothing reaches the lambdas after this function has returned.
    const std::unique_ptr<ListJob> done(job);
    if (!finished || !paired) {
        // Returned as an entry, so that the caller's comparison fails and prints the reason.
        return {QStringLiteral("the list job did not finish properly")};
    }
    // Entries are returned even when the job failed if the caller asked for the error code.
    if (error) {
        *error = job->error();
    } else if (job->error() != 0) {
        return {job->errorText()};
    }
    return sorted(entries);
}

QStringList MailboxJobsDovecotTest::statusOf(const QString &mailBox, const QByteArrayList &items)
{
    auto *job = new StatusJob(m_session.get());
    job->setMailBox(mailBox);
    job->setDataItems(items);
    // A refused STATUS gives a one-element list, which a comparison with expected items prints as
    // the difference.
    if (!run(job) || job->error() != 0) {
        return {job->errorText()};
    }
    QStringList result;
    for (const auto &[name, value] : job->status()) {
        result << QString::fromLatin1(name) + QLatin1Char('=') + QString::number(value);
    }
    return result;
}

// A tree with non-ASCII names, created once more without harm, listed back decoded.
void MailboxJobsDovecotTest::createAndList()
{
    QVERIFY(openSession());
    // The names cover the cases of modified UTF-7: a letter beyond ASCII, CJK text on two levels,
    // the "&" that has to be escaped as "&-", and a character beyond U+FFFF that takes a surrogate
    // pair.
    const QStringList names{QStringLiteral("ListTest"), QStringLiteral("ListTest/Entw\u00fcrfe"),
                            QStringLiteral("ListTest/\u53f0\u5317/\u65e5\u672c\u8a9e"),
                            QStringLiteral("ListTest/Bread & Butter"), QStringLiteral("ListTest/\U0001F600")};
    QVERIFY(create(names));
    // Dovecot answers NO [ALREADYEXISTS]: still a success.
    QVERIFY(create({QStringLiteral("ListTest/Entw\u00fcrfe")}));

    const QStringList listed =
        list([](ListJob *job) { job->setOption(ListJob::AllMailBoxes); }, QStringLiteral("ListTest"));
    QCOMPARE(listed, sorted({QStringLiteral("ListTest|/|\\haschildren|-"),
                             QStringLiteral("ListTest/Entw\u00fcrfe|/|\\hasnochildren|-"),
                             QStringLiteral("ListTest/\u53f0\u5317|/|\\noselect \\haschildren|-"),
                             QStringLiteral("ListTest/\u53f0\u5317/\u65e5\u672c\u8a9e|/|\\hasnochildren|-"),
                             QStringLiteral("ListTest/Bread & Butter|/|\\hasnochildren|-"),
                             QStringLiteral("ListTest/\U0001F600|/|\\hasnochildren|-")}));
    // INBOX always exists and comes back in upper case.
    QCOMPARE(list([](ListJob *job) { job->setOption(ListJob::AllMailBoxes); }, QStringLiteral("INBOX")),
             QStringList{QStringLiteral("INBOX|/|\\hasnochildren|-")});
}

// All rows describe the same tree, which listOptions() sets up: four mailboxes created, two of
// them subscribed, and two parents that exist only through their children.
void MailboxJobsDovecotTest::listOptions_data()
{
    // The enum travels as an int and is cast back in listOptions().
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("listExtended");
    // "subscribed", "children", "status" (MESSAGES UIDNEXT UNSEEN SIZE) or "messages" (MESSAGES).
    QTest::addColumn<QByteArrayList>("returnOptions");
    QTest::addColumn<QStringList>("entries");

    // Each of these texts ends where the flags begin, so a row appends flags and status: `plain`
    // with "\\hasnochildren|-" gives "ListOpt/Plain|/|\\hasnochildren|-".
    const QString bread = QStringLiteral("ListOpt/Bread & Butter|/|");
    const QString drafts = QStringLiteral("ListOpt/Entw\u00fcrfe|/|");
    const QString plain = QStringLiteral("ListOpt/Plain|/|");
    const QString parent = QStringLiteral("ListOpt/\u53f0\u5317|/|");
    const QString child = QStringLiteral("ListOpt/\u53f0\u5317/\u65e5\u672c\u8a9e|/|");
    const QString root = QStringLiteral("ListOpt|/|");
    // UIDNEXT=1 holds only for a mailbox that has not received a message, so no test may append to
    // the ListOpt tree.
    const QString empty = QStringLiteral("MESSAGES=0,UIDNEXT=1,UNSEEN=0,SIZE=0");

    // The replies to LSUB carry no flags here, hence the empty field before "|-".
    QTest::newRow("lsub") << int(ListJob::SubscribedOnly) << false << QByteArrayList()
                          << QStringList{drafts + QStringLiteral("|-"), child + QStringLiteral("|-")};
    // A plain LIST shows the two parents as \noselect; the LIST-EXTENDED rows below expect
    // \nonexistent for the same names.
    QTest::newRow("list") << int(ListJob::AllMailBoxes) << false << QByteArrayList()
                          << QStringList{root + QStringLiteral("\\noselect \\haschildren|-"),
                                         bread + QStringLiteral("\\hasnochildren|-"),
                                         drafts + QStringLiteral("\\hasnochildren|-"),
                                         plain + QStringLiteral("\\hasnochildren|-"),
                                         parent + QStringLiteral("\\noselect \\haschildren|-"),
                                         child + QStringLiteral("\\hasnochildren|-")};
    // Dovecot answers XLIST with LIST replies; a reply must carry the command's word, so none counts.
    QTest::newRow("xlist-answered-with-list")
        << int(ListJob::WithRoleFlags) << false << QByteArrayList() << QStringList();
    // \subscribed comes back because the selection is by subscription, although no return option
    // asks for it. The child flags are absent, as they have to be requested.
    QTest::newRow("list-extended-subscribed")
        << int(ListJob::SubscribedOnly) << true << QByteArrayList()
        << QStringList{drafts + QStringLiteral("\\subscribed|-"), child + QStringLiteral("\\subscribed|-")};
    QTest::newRow("return-children") << int(ListJob::AllMailBoxes) << true << QByteArrayList{"children"}
                                     << QStringList{root + QStringLiteral("\\nonexistent \\haschildren|-"),
                                                    bread + QStringLiteral("\\hasnochildren|-"),
                                                    drafts + QStringLiteral("\\hasnochildren|-"),
                                                    plain + QStringLiteral("\\hasnochildren|-"),
                                                    parent + QStringLiteral("\\nonexistent \\haschildren|-"),
                                                    child + QStringLiteral("\\hasnochildren|-")};
    // Mailboxes that are not subscribed have an empty flag field, and no child flags appear since
    // only the subscription was requested.
    QTest::newRow("return-subscribed")
        << int(ListJob::AllMailBoxes) << true << QByteArrayList{"subscribed"}
        << QStringList{root + QStringLiteral("\\nonexistent|-"),   bread + QStringLiteral("|-"),
                       drafts + QStringLiteral("\\subscribed|-"),  plain + QStringLiteral("|-"),
                       parent + QStringLiteral("\\nonexistent|-"), child + QStringLiteral("\\subscribed|-")};
    // LIST-STATUS: no STATUS data for the mailboxes that do not exist.
    QTest::newRow("return-status") << int(ListJob::AllMailBoxes) << true << QByteArrayList{"status"}
                                   << QStringList{root + QStringLiteral("\\nonexistent|-"),
                                                  bread + QStringLiteral("|") + empty,
                                                  drafts + QStringLiteral("|") + empty,
                                                  plain + QStringLiteral("|") + empty,
                                                  parent + QStringLiteral("\\nonexistent|-"),
                                                  child + QStringLiteral("|") + empty};
    // "messages" requests a single status item, so the text is "MESSAGES=0" and not the four items
    // of `empty`. The flags are expected in Dovecot's order.
    QTest::newRow("subscribed-with-every-option")
        << int(ListJob::SubscribedOnly) << true << QByteArrayList{"subscribed", "children", "messages"}
        << QStringList{drafts + QStringLiteral("\\subscribed \\hasnochildren|MESSAGES=0"),
                       child + QStringLiteral("\\subscribed \\hasnochildren|MESSAGES=0")};
}

void MailboxJobsDovecotTest::listOptions()
{
    QFETCH(int, option);
    QFETCH(bool, listExtended);
    QFETCH(QByteArrayList, returnOptions);
    QFETCH(QStringList, entries);

    QVERIFY(openSession());
    const QString drafts = QStringLiteral("ListOpt/Entw\u00fcrfe");
    const QString child = QStringLiteral("ListOpt/\u53f0\u5317/\u65e5\u672c\u8a9e");
    QVERIFY(
        create({drafts, child, QStringLiteral("ListOpt/Bread & Butter"), QStringLiteral("ListOpt/Plain")}));
    // From the second row on these two are subscribed already, and SUBSCRIBE has to succeed again.
    for (const QString &name : {drafts, child}) {
        auto *subscribe = new SubscribeJob(m_session.get());
        subscribe->setMailBox(name);
        QVERIFY(run(subscribe));
        QCOMPARE(subscribe->errorText(), QString());
    }

    const QStringList listed = list(
        [&](ListJob *job) {
            job->setOption(ListJob::Option(option));
            job->setListExtendedEnabled(listExtended);
            for (const QByteArray &returnOption : returnOptions) {
                if (returnOption == "subscribed") {
                    job->setReturnOption(ListReturnOptions::Subscribed());
                } else if (returnOption == "children") {
                    job->setReturnOption(ListReturnOptions::Children());
                } else {
                    // Taken for both "status" and "messages"; the message count belongs to either.
                    ListReturnOptions::Status status;
                    status.messages = true;
                    // The comparison binds tighter than the assignments, so all three fields
                    // become true for "status" and false for "messages".
                    status.uidNext = status.unseen = status.size = returnOption == "status";
                    job->setReturnOption(status);
                }
            }
        },
        QStringLiteral("ListOpt"));
    QCOMPARE(listed, sorted(entries));
}

void MailboxJobsDovecotTest::namespaces_data()
{
    QTest::addColumn<bool>("listExtended");
    QTest::addColumn<bool>("withStatus");
    QTest::addColumn<QStringList>("shared");

    const QString box = QStringLiteral("shared/bob/ListTestShared|/|");
    // Dovecot's "*" in the root namespace reaches the shared mailboxes too, so the separate commands
    // for "*", "shared" and "shared/*" each bring them once more; one LIST-EXTENDED command does not.
    const QStringList separately{QStringLiteral("shared|/|\\noselect \\haschildren|-"),
                                 QStringLiteral("shared/bob|/|\\noselect \\haschildren|-"),
                                 box + QStringLiteral("\\hasnochildren|-")};
    QTest::newRow("one-command-each") << false << false << separately + separately;
    QTest::newRow("list-extended-one-command")
        << true << false
        << QStringList{QStringLiteral("shared|/|\\nonexistent|-"),
                       QStringLiteral("shared/bob|/|\\nonexistent|-"), box + QStringLiteral("|-")};
    // The two parents do not exist as mailboxes and so get no status, while bob's mailbox reports
    // its count.
    QTest::newRow("list-extended-with-status")
        << true << true
        << QStringList{QStringLiteral("shared|/|\\nonexistent|-"),
                       QStringLiteral("shared/bob|/|\\nonexistent|-"), box + QStringLiteral("|MESSAGES=0")};
}

// NAMESPACE, then a listing of exactly those namespaces, in which bob's shared mailbox shows up.
void MailboxJobsDovecotTest::namespaces()
{
    QFETCH(bool, listExtended);
    QFETCH(bool, withStatus);
    QFETCH(QStringList, shared);

    // The owner has to create the mailbox and grant the access before carol can see it.
    QVERIFY(openSession("bob"));
    QVERIFY(create({QStringLiteral("ListTestShared")}));
    // "l" makes the mailbox visible in listings, and "r" permits STATUS, which the row with status
    // data needs.
    auto *setAcl =
        new TestJob(m_session.get(), {"SETACL \"ListTestShared\" carol lr"}, QStringLiteral("SetAcl"));
    QVERIFY(run(setAcl));
    QCOMPARE(setAcl->errorText(), QString());

    // Replaces bob's session; everything from here on is seen as carol.
    QVERIFY(openSession());
    auto *job = new NamespaceJob(m_session.get());
    QVERIFY(run(job));
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->personalNamespaces(), (QList<MailBoxDescriptor>{{QString(), QLatin1Char('/')}}));
    // Dovecot reports the prefix "shared/" among the namespaces of other users, despite its name,
    // so the list of shared namespaces is empty. The name keeps its trailing separator.
    QCOMPARE(job->userNamespaces(),
             (QList<MailBoxDescriptor>{{QStringLiteral("shared/"), QLatin1Char('/')}}));
    QCOMPARE(job->sharedNamespaces(), QList<MailBoxDescriptor>());
    QVERIFY(job->containsEmptyNamespace());

    const QList<MailBoxDescriptor> namespaces = job->personalNamespaces() + job->userNamespaces();
    // Used for two separate jobs below. Inside the lambda the parameter hides the member function
    // list().
    const auto configure = [&](ListJob *list) {
        list->setOption(ListJob::AllMailBoxes);
        list->setListExtendedEnabled(listExtended);
        list->setQueriedNamespaces(namespaces);
        if (withStatus) {
            ListReturnOptions::Status status;
            status.messages = true;
            list->setReturnOption(status);
        }
    };
    QCOMPARE(list(configure, QStringLiteral("shared")), sorted(shared));
    // The personal namespace "" lists the own mailboxes too.
    QCOMPARE(list(configure, QStringLiteral("INBOX")).size(), 1);
}

void MailboxJobsDovecotTest::renameAndDelete()
{
    QVERIFY(openSession());
    QVERIFY(create({QStringLiteral("RenTest/Alt"), QStringLiteral("RenTest/Alt/Kind")}));

    auto *rename = new RenameJob(m_session.get());
    rename->setSourceMailBox(QStringLiteral("RenTest/Alt"));
    rename->setDestinationMailBox(QStringLiteral("RenTest/Neu-\u00e4"));
    QVERIFY(run(rename));
    QCOMPARE(rename->errorText(), QString());
    // The prefix "RenTest/" used with it ends in the separator, which leaves out the parent
    // "RenTest" itself.
    const auto all = [](ListJob *job) { job->setOption(ListJob::AllMailBoxes); };
    // The children move along.
    QCOMPARE(list(all, QStringLiteral("RenTest/")),
             sorted({QStringLiteral("RenTest/Neu-\u00e4|/|\\haschildren|-"),
                     QStringLiteral("RenTest/Neu-\u00e4/Kind|/|\\hasnochildren|-")}));

    // The source went away with the first rename, so the server refuses this one. Only the start
    // of the error text is compared, because the rest is Dovecot's wording.
    auto *missing = new RenameJob(m_session.get());
    missing->setSourceMailBox(QStringLiteral("RenTest/Alt"));
    missing->setDestinationMailBox(QStringLiteral("RenTest/Anders"));
    QVERIFY(run(missing));
    QCOMPARE(missing->error(), 100);
    QVERIFY2(missing->errorText().startsWith(QStringLiteral("Rename failed, server replied: ")),
             qPrintable(missing->errorText()));

    for (int i = 0; i < 2; ++i) {
        // The second time Dovecot answers NO [NONEXISTENT]: still a success.
        auto *remove = new DeleteJob(m_session.get());
        remove->setMailBox(QStringLiteral("RenTest/Neu-\u00e4/Kind"));
        QVERIFY(run(remove));
        QCOMPARE(remove->errorText(), QString());
        QCOMPARE(remove->error(), 0);
    }
    // With its only child deleted, the parent changes from \haschildren to \hasnochildren.
    QCOMPARE(list(all, QStringLiteral("RenTest/")),
             QStringList{QStringLiteral("RenTest/Neu-\u00e4|/|\\hasnochildren|-")});
}

void MailboxJobsDovecotTest::subscriptions()
{
    QVERIFY(openSession());
    const QString one = QStringLiteral("SubTest/Eins");
    const QString two = QStringLiteral("SubTest/Zw\u00f6lf");
    QVERIFY(create({one, two}));
    for (const QString &name : {one, two}) {
        auto *subscribe = new SubscribeJob(m_session.get());
        subscribe->setMailBox(name);
        QVERIFY(run(subscribe));
        QCOMPARE(subscribe->errorText(), QString());
    }
    // Nothing is set, so the job runs with its defaults, which list the subscribed mailboxes by
    // LSUB.
    const auto lsub = [](ListJob *) {};
    const auto extended = [](ListJob *job) { job->setListExtendedEnabled(true); };
    const QString prefix = QStringLiteral("SubTest/");
    QCOMPARE(list(lsub, prefix), sorted({one + QStringLiteral("|/||-"), two + QStringLiteral("|/||-")}));

    auto *unsubscribe = new UnsubscribeJob(m_session.get());
    unsubscribe->setMailBox(one);
    QVERIFY(run(unsubscribe));
    QCOMPARE(unsubscribe->errorText(), QString());
    // The mailbox still exists and has only lost its subscription; both ways of listing have to
    // leave it out.
    QCOMPARE(list(lsub, prefix), QStringList{two + QStringLiteral("|/||-")});
    QCOMPARE(list(extended, prefix), QStringList{two + QStringLiteral("|/|\\subscribed|-")});

    // Dovecot refuses a subscription to a mailbox that does not exist.
    auto *missing = new SubscribeJob(m_session.get());
    missing->setMailBox(QStringLiteral("SubTest/Nope"));
    QVERIFY(run(missing));
    QCOMPARE(missing->error(), 100);
    QVERIFY2(missing->errorText().startsWith(QStringLiteral("Subscribe failed, server replied: ")),
             qPrintable(missing->errorText()));
}

void MailboxJobsDovecotTest::status()
{
    QVERIFY(openSession());
    const QString box = QStringLiteral("StatusTest/Z\u00e4hler");
    QVERIFY(create({box}));
    // The same name as `box` in modified UTF-7: U+00E4 is the bytes 00 E4, in base64 "AOQ", set
    // between "&" and "-". The append job does not encode names, so it is written out here.
    const QByteArray wire = "StatusTest/Z&AOQ-hler";
    QVERIFY(append(wire, "\\Seen"));
    QVERIFY(append(wire, ""));
    QVERIFY(append(wire, "\\Flagged"));

    // Dovecot answers in an order of its own.
    const QStringList status = statusOf(box, {"UNSEEN", "UIDNEXT", "MESSAGES"});
    // The messages took the UIDs 1 to 3 in a new mailbox, so the next one is 4. Only the first has
    // \Seen; \Flagged does not make a message read, so two are unseen.
    QCOMPARE(status, (QStringList{QStringLiteral("MESSAGES=3"), QStringLiteral("UIDNEXT=4"),
                                  QStringLiteral("UNSEEN=2")}));
    // These values depend on the server and the time of the run, so only the names and a value
    // other than 0 are checked.
    const QStringList more = statusOf(box, {"UIDVALIDITY", "HIGHESTMODSEQ", "SIZE"});
    // Ends the test if the list is shorter, as it is after an error, before at() would reach past
    // its end.
    QCOMPARE(more.size(), 3);
    QVERIFY(more.at(0).startsWith(QStringLiteral("UIDVALIDITY=")) &&
            more.at(0) != QStringLiteral("UIDVALIDITY=0"));
    QVERIFY(more.at(1).startsWith(QStringLiteral("HIGHESTMODSEQ=")) &&
            more.at(1) != QStringLiteral("HIGHESTMODSEQ=0"));
    QVERIFY(more.at(2).startsWith(QStringLiteral("SIZE=")) && more.at(2) != QStringLiteral("SIZE=0"));

    // The same counts through LIST-STATUS.
    const auto withStatus = [](ListJob *job) {
        job->setOption(ListJob::AllMailBoxes);
        job->setListExtendedEnabled(true);
        ListReturnOptions::Status items;
        items.messages = items.unseen = items.uidNext = true;
        job->setReturnOption(items);
    };
    // "StatusTest" was not created itself, so it is listed without status data.
    QCOMPARE(list(withStatus, QStringLiteral("StatusTest")),
             sorted({QStringLiteral("StatusTest|/|\\nonexistent|-"),
                     box + QStringLiteral("|/||MESSAGES=3,UIDNEXT=4,UNSEEN=2")}));

    auto *missing = new StatusJob(m_session.get());
    missing->setMailBox(QStringLiteral("StatusTest/Nope"));
    missing->setDataItems({"MESSAGES"});
    QVERIFY(run(missing));
    QCOMPARE(missing->error(), 100);
    QVERIFY2(missing->errorText().startsWith(QStringLiteral("Status failed, server replied: ")),
             qPrintable(missing->errorText()));
    // A refused STATUS leaves the job with an empty status.
    QCOMPARE(missing->status(), MailboxStatus());
}

// With QRESYNC enabled EXPUNGE reports the expunged UIDs in VANISHED and the new HIGHESTMODSEQ;
// CLOSE expunges silently and takes the session back to the authenticated state.
void MailboxJobsDovecotTest::expungeAndCloseWithQresync()
{
    QVERIFY(openSession());
    const QString box = QStringLiteral("ExpTest/Qresync");
    QVERIFY(create({box}));
    // The messages get the UIDs 1 to 4 in this order, so 1 and 3 are marked for deletion. The name
    // is plain ASCII, so its UTF-8 form is also its wire form.
    for (const char *flags : {"\\Deleted", "\\Seen", "\\Deleted \\Seen", ""}) {
        QVERIFY(append(box.toUtf8(), flags));
    }
    // ENABLE is valid only before a mailbox is selected, so it has to precede the SELECT.
    auto *enable = new EnableJob(m_session.get());
    enable->setCapabilities({QStringLiteral("QRESYNC")});
    QVERIFY(run(enable));
    QCOMPARE(enable->enabledCapabilities(), QStringList{QStringLiteral("QRESYNC")});
    auto *select = new TestJob(m_session.get(), {"SELECT " + FakeServer::quoted(box.toUtf8())},
                               QStringLiteral("Select"));
    QVERIFY(run(select));
    QCOMPARE(select->errorText(), QString());
    // The session has to follow a SELECT sent by a plain test job; CLOSE and EXPUNGE below depend
    // on that state.
    QCOMPARE(m_session->state(), Session::Selected);
    QCOMPARE(m_session->selectedMailBox(), box);

    auto *expunge = new ExpungeJob(m_session.get());
    QVERIFY(run(expunge));
    QCOMPARE(expunge->errorText(), QString());
    ImapSet vanished = expunge->vanishedMessages();
    // Brings the set into a normal form, so that the comparison does not depend on how the server
    // split or ordered the UIDs.
    vanished.optimize();
    QCOMPARE(vanished.toImapSequenceSet(), QByteArray("1,3"));
    QVERIFY(expunge->newHighestModSeq() > 0);
    QCOMPARE(m_session->state(), Session::Selected);
    // Two of four messages are left, and the mod-sequence from the EXPUNGE reply has to be the one
    // the mailbox now reports.
    QCOMPARE(statusOf(box, {"MESSAGES", "HIGHESTMODSEQ"}),
             (QStringList{QStringLiteral("MESSAGES=2"),
                          QStringLiteral("HIGHESTMODSEQ=%1").arg(expunge->newHighestModSeq())}));

    // UIDs do not move up after an expunge: the messages left are 2 and 4. CLOSE then removes 4,
    // which leaves one message for the last check.
    auto *store = new TestJob(m_session.get(), {"UID STORE 4 +FLAGS (\\Deleted)"}, QStringLiteral("Store"));
    QVERIFY(run(store));
    QCOMPARE(store->errorText(), QString());
    auto *close = new CloseJob(m_session.get());
    QVERIFY(run(close));
    QCOMPARE(close->errorText(), QString());
    // Dovecot does not put HIGHESTMODSEQ on its CLOSE reply.
    QCOMPARE(close->newHighestModSeq(), quint64(0));
    QCOMPARE(m_session->state(), Session::Authenticated);
    QCOMPARE(m_session->selectedMailBox(), QString());
    QCOMPARE(statusOf(box, {"MESSAGES"}), QStringList{QStringLiteral("MESSAGES=1")});
}

// Without QRESYNC Dovecot reports EXPUNGE replies and no mod-sequence: the job has nothing to keep.
void MailboxJobsDovecotTest::expungeAndCloseWithoutQresync()
{
    QVERIFY(openSession());
    const QString box = QStringLiteral("ExpTest/Plain");
    QVERIFY(create({box}));
    // The UIDs 1 and 3 are deleted and 2 remains, so the count after EXPUNGE is 1.
    for (const char *flags : {"\\Deleted", "", "\\Deleted"}) {
        QVERIFY(append(box.toUtf8(), flags));
    }
    // CONDSTORE turns on mod-sequences for this connection, but VANISHED replies need QRESYNC,
    // which is not enabled here.
    auto *select =
        new TestJob(m_session.get(), {"SELECT " + FakeServer::quoted(box.toUtf8()) + " (CONDSTORE)"},
                    QStringLiteral("Select"));
    QVERIFY(run(select));
    QCOMPARE(select->errorText(), QString());
    QCOMPARE(m_session->state(), Session::Selected);

    auto *expunge = new ExpungeJob(m_session.get());
    QVERIFY(run(expunge));
    QCOMPARE(expunge->errorText(), QString());
    QVERIFY(expunge->vanishedMessages().isEmpty());
    // 0 is the job's value for a mod-sequence that was not reported.
    QCOMPARE(expunge->newHighestModSeq(), quint64(0));
    QCOMPARE(statusOf(box, {"MESSAGES"}), QStringList{QStringLiteral("MESSAGES=1")});

    // Nothing is marked as deleted any more; CLOSE still has to take the session out of the
    // selected state.
    auto *close = new CloseJob(m_session.get());
    QVERIFY(run(close));
    QCOMPARE(close->errorText(), QString());
    QCOMPARE(m_session->state(), Session::Authenticated);
}

void MailboxJobsDovecotTest::withoutSelectedMailbox()
{
    // A fresh login has no mailbox selected. Both jobs are expected to pass on the server's
    // refusal, as their error texts quote a server reply.
    QVERIFY(openSession());
    auto *close = new CloseJob(m_session.get());
    QVERIFY(run(close));
    QCOMPARE(close->error(), 100);
    QVERIFY2(close->errorText().startsWith(QStringLiteral("Close failed, server replied: ")),
             qPrintable(close->errorText()));
    auto *expunge = new ExpungeJob(m_session.get());
    QVERIFY(run(expunge));
    QCOMPARE(expunge->error(), 100);
    QVERIFY2(expunge->errorText().startsWith(QStringLiteral("Expunge failed, server replied: ")),
             qPrintable(expunge->errorText()));
    // Neither refused command may change the state of the session.
    QCOMPARE(m_session->state(), Session::Authenticated);
}

// Provides the event loop that the waits need without requiring a display. The moc file is
// included after it because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(MailboxJobsDovecotTest)
#include "tst_mailboxjobs_dovecot.moc"
