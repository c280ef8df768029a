// SPDX-License-Identifier: MIT
#include "jobfixture.h"

#include <Lingo/lingo.h>
#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/listjob.h>
#include <Ostrel/session.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; client and server answer in milliseconds.
constexpr int WaitMs = 20000;

const QByteArray Utf8Mode = "utf8";

// One delivered mailbox as "name|separator|flags|status": separator "NIL" for U+0000, status "-"
// when the server sent none, else "ITEM=value" joined by ",".
QString entry(const MailBoxDescriptor &descriptor, const QList<QByteArray> &flags,
              const std::optional<MailboxStatus> &status)
{
    // A lone "-" keeps "no status at all" apart from a status without items, which gives an empty
    // last field: "A|/||-" against "B|/||".
    QString statusText = QStringLiteral("-");
    if (status) {
        QStringList items;
        // Items are written in the order in which the status holds them, unsorted, so the expected
        // texts also check that order.
        for (const auto &[name, value] : *status) {
            items << QString::fromLatin1(name) + QLatin1Char('=') + QString::number(value);
        }
        statusText = items.join(QLatin1Char(','));
    }
    // A null character would be invisible in a failure message, so it is spelled out.
    const QString separator =
        descriptor.separator.isNull() ? QStringLiteral("NIL") : QString(descriptor.separator);
    // Flags are joined by single spaces; a mailbox without flags leaves the field between its bars
    // empty, as in "Foo|/||-".
    return descriptor.name + QLatin1Char('|') + separator + QLatin1Char('|') +
           QString::fromLatin1(QByteArrayList(flags).join(' ')) + QLatin1Char('|') + statusText;
}

// Everything a list job hands out, checked for the pairing of its two signals.
class Batches : public QObject
{
public:
    // Must be created before the job starts, or the first signals go unrecorded. The first signal
    // of a pair stores its lists, the second compares its own with them and turns them into text,
    // and the result closes the record. Failures are only noted in the public flags; the test has
    // to check them.
    explicit Batches(ListJob *job)
    {
        connect(job, &ListJob::mailBoxesReceived, this,
                [this](const QList<MailBoxDescriptor> &descriptors, const QList<QList<QByteArray>> &flags) {
                    // A second mailBoxesReceived() before the partner of the first breaks the
                    // pairing. The flag is and-ed with its old value, so one break stays visible
                    // to the end.
                    paired = paired && !m_waiting;
                    m_waiting = true;
                    m_descriptors = descriptors;
                    m_flags = flags;
                });
        connect(job, &ListJob::mailBoxesStatusReceived, this,
                [this](const QList<MailBoxDescriptor> &descriptors, const QList<QList<QByteArray>> &flags,
                       const QList<std::optional<MailboxStatus>> &status) {
                    // The partner must repeat the same descriptors and flags, and all three lists
                    // must have one length, because index i stands for the same mailbox in each.
                    paired = paired && m_waiting && descriptors == m_descriptors && flags == m_flags &&
                             descriptors.size() == flags.size() && descriptors.size() == status.size();
                    // Closes the pair and drops the stored lists, so the next pair cannot be
                    // compared with old ones.
                    m_waiting = false;
                    m_descriptors.clear();
                    m_flags.clear();
                    // Sticky as well: one batch after the result is enough to set it for good.
                    afterResult = afterResult || finished;
                    QStringList batch;
                    for (qsizetype i = 0; i < descriptors.size() && i < status.size(); ++i) {
                        batch << entry(descriptors.at(i), flags.at(i), status.at(i));
                    }
                    // An empty batch is kept here but adds nothing to the entries, so a test can
                    // tell an empty signal pair from no signal at all.
                    batches << batch;
                    entries << batch;
                });
        connect(job, &Errand::result, this, [this] {
            // A result between the two signals of a pair also counts as broken pairing.
            paired = paired && !m_waiting;
            finished = true;
        });
    }

    QList<QStringList> batches; // one per signal pair, empty ones included
    QStringList entries;        // all batches in order
    bool paired = true;         // every mailBoxesReceived() followed by the same lists in the other
    bool finished = false;
    bool afterResult = false; // a batch came after the result

private:
    // True from mailBoxesReceived() until its mailBoxesStatusReceived().
    bool m_waiting = false;
    // Copies from the first signal of the open pair, kept for the comparison in the second.
    QList<MailBoxDescriptor> m_descriptors;
    QList<QList<QByteArray>> m_flags;
};

// The kinds of job the reply tests use, with the command each sends under tag `tagNumber`.
ListJob *newJob(Session *session, const QByteArray &kind)
{
    // The option, the return options and their items must match the text that commandOf() builds
    // for the same kind; change both together, or the scripted server waits for a command that
    // never comes.
    auto *job = new ListJob(session);
    // The kind "lsub" matches no branch and leaves the job at its defaults, which make it send
    // LSUB.
    if (kind == "list" || kind == "list-status") {
        job->setOption(ListJob::AllMailBoxes);
    } else if (kind == "xlist") {
        job->setOption(ListJob::WithRoleFlags);
    }
    // Return options need LIST-EXTENDED: without it the job drops them with a warning, and init()
    // makes an unannounced warning a failure.
    if (kind == "list-status") {
        job->setListExtendedEnabled(true);
        ListReturnOptions::Status status;
        status.messages = true;
        status.unseen = true;
        job->setReturnOption(status);
    }
    return job;
}

// Gives the script line for the command of a job from newJob(). The tag number depends on the
// session: 1 on a plain one, 2 after the switch to UTF-8 mode.
QByteArray commandOf(const QByteArray &kind, int tagNumber)
{
    const QByteArray tag = FakeServer::tag(tagNumber);
    if (kind == "list") {
        return "C: " + tag + " LIST \"\" *";
    }
    if (kind == "xlist") {
        return "C: " + tag + " XLIST \"\" *";
    }
    if (kind == "list-status") {
        return "C: " + tag + " LIST \"\" * RETURN (STATUS (MESSAGES UNSEEN))";
    }
    // What is left is "lsub", the kind without a branch of its own in newJob() too.
    return "C: " + tag + " LSUB \"\" *";
}

} // namespace

// The list job against the scripted server: the commands it builds, how it reads LIST, LSUB,
// XLIST and STATUS replies, how it batches them, and what it refuses to send.
class ListJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each test function and each row of its table, so
    // the rows share neither server nor session.
    void initTestCase();
    void init();
    void cleanup();
    void commands_data();
    void commands();
    void replies_data();
    void replies();
    void endings_data();
    void endings();
    void noSelectCompleteAtOnce();
    void tickWhileStatusPending();
    void bigListingInBatches();
    void refused_data();
    void refused();
    void convertInboxName_data();
    void convertInboxName();

private:
    // A session on a fresh server that greets, switches to UTF-8 mode when asked (tag 1) and then
    // plays `steps`.
    Session *openSession(const QList<QByteArray> &steps, bool utf8 = false)
    {
        // In UTF-8 mode the switch has used up tag 1, so the caller's steps must start at A000002.
        return utf8 ? m_fixture.openUtf8(steps) : m_fixture.open(steps);
    }
    bool run(Job *job) { return runToResult(job, WaitMs); }

    // Cleared after every row by cleanup(), so a session pointer from openSession() is good for
    // the current row only.
    JobFixture m_fixture;
};

void ListJobTest::initTestCase()
{
    // The expected texts are the English sources, whatever the machine's language.
    Lingo::setLanguages({QStringLiteral("en")});
}

void ListJobTest::init()
{
    // Every warning a row expects is announced with QTest::ignoreMessage(); any other fails it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void ListJobTest::cleanup()
{
    m_fixture.reset();
}

// Each row sets up a job and lists the commands it must send. Without namespaces the pattern is a
// bare *; with them the patterns are quoted, and LIST-EXTENDED decides whether they share one
// command or take one each.
void ListJobTest::commands_data()
{
    // Holds a ListJob::Option as an int; commands() casts it back.
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("listExtended");
    // Applied in order: "subscribed", "children", "status:<item,...>", "clear".
    QTest::addColumn<QByteArrayList>("returnOptions");
    // "name|separator" each.
    QTest::addColumn<QStringList>("namespaces");
    QTest::addColumn<bool>("utf8");
    // Without tags: the first goes out under the first free tag, the next ones under the following.
    QTest::addColumn<QByteArrayList>("commands");
    // True when the job must warn that it ignores the return options; the command then goes out
    // without them.
    QTest::addColumn<bool>("optionsDropped");

    const int subscribed = ListJob::SubscribedOnly;
    const int all = ListJob::AllMailBoxes;
    const int roles = ListJob::WithRoleFlags;
    const QStringList none;
    const QByteArrayList noOptions;
    // Two namespaces: one with an empty name, and "Other Users/", both with the separator "/".
    const QStringList dovecot{QStringLiteral("|/"), QStringLiteral("Other Users/|/")};

    QTest::newRow("defaults-lsub") << subscribed << false << noOptions << none << false
                                   << QByteArrayList{"LSUB \"\" *"} << false;
    QTest::newRow("all-list") << all << false << noOptions << none << false << QByteArrayList{"LIST \"\" *"}
                              << false;
    QTest::newRow("role-flags-xlist")
        << roles << false << noOptions << none << false << QByteArrayList{"XLIST \"\" *"} << false;
    // With LIST-EXTENDED the subscribed mailboxes are asked for with LIST (SUBSCRIBED) instead of
    // LSUB. Both return options share one RETURN list, in the order in which they were set.
    QTest::newRow("subscribed-list-extended-children-status")
        << subscribed << true << QByteArrayList{"children", "status:messages,unseen"} << none << false
        << QByteArrayList{"LIST (SUBSCRIBED) \"\" * RETURN (CHILDREN STATUS (MESSAGES UNSEEN))"} << false;
    // LIST-EXTENDED alone changes nothing in the command: there is no empty RETURN clause.
    QTest::newRow("list-extended-without-options")
        << all << true << noOptions << none << false << QByteArrayList{"LIST \"\" *"} << false;
    QTest::newRow("return-subscribed") << all << true << QByteArrayList{"subscribed"} << none << false
                                       << QByteArrayList{"LIST \"\" * RETURN (SUBSCRIBED)"} << false;
    // Options are appended, not merged, so setting one twice repeats it in the command.
    QTest::newRow("same-option-twice-sent-twice")
        << all << true << QByteArrayList{"children", "children"} << none << false
        << QByteArrayList{"LIST \"\" * RETURN (CHILDREN CHILDREN)"} << false;
    // The row names the items in another order on purpose: the command follows a fixed order from
    // MESSAGES to SIZE, however they are listed here.
    QTest::newRow("status-every-item-in-field-order")
        << all << true << QByteArrayList{"status:size,deleted,unseen,uidvalidity,uidnext,messages"} << none
        << false
        << QByteArrayList{"LIST \"\" * RETURN (STATUS (MESSAGES UIDNEXT UIDVALIDITY UNSEEN DELETED SIZE))"}
        << false;
    // A status option with no item set is still sent, as an empty list.
    QTest::newRow("status-no-items") << all << true << QByteArrayList{"status:"} << none << false
                                     << QByteArrayList{"LIST \"\" * RETURN (STATUS ())"} << false;
    // Clearing removes what was set before it, and the command has no RETURN clause left.
    QTest::newRow("cleared-options") << all << true << QByteArrayList{"children", "clear"} << none << false
                                     << QByteArrayList{"LIST \"\" *"} << false;
    // The job does not fail over an option it cannot send: it warns, drops it and lists as usual.
    QTest::newRow("options-without-list-extended-dropped")
        << all << false << QByteArrayList{"children"} << none << false << QByteArrayList{"LIST \"\" *"}
        << true;
    // XLIST takes no return options even with LIST-EXTENDED switched on, so they are dropped here
    // too.
    QTest::newRow("options-with-xlist-dropped") << roles << true << QByteArrayList{"children"} << none
                                                << false << QByteArrayList{"XLIST \"\" *"} << true;
    QTest::newRow("options-with-lsub-dropped") << subscribed << false << QByteArrayList{"subscribed"} << none
                                               << false << QByteArrayList{"LSUB \"\" *"} << true;
    QTest::newRow("namespaces-in-one-command")
        << all << true << noOptions << dovecot << false
        << QByteArrayList{"LIST \"\" (\"*\" \"Other Users\" \"Other Users/*\")"} << false;
    QTest::newRow("namespaces-subscribed-with-options")
        << subscribed << true << QByteArrayList{"children"} << dovecot << false
        << QByteArrayList{"LIST (SUBSCRIBED) \"\" (\"*\" \"Other Users\" \"Other Users/*\") RETURN "
                          "(CHILDREN)"}
        << false;
    // Without LIST-EXTENDED a command holds a single pattern, so the same three patterns go out as
    // three commands, tagged A000001 to A000003.
    QTest::newRow("namespaces-one-command-each")
        << all << false << noOptions << dovecot << false
        << QByteArrayList{"LIST \"\" \"*\"", "LIST \"\" \"Other Users\"", "LIST \"\" \"Other Users/*\""}
        << false;
    QTest::newRow("namespaces-lsub-each")
        << subscribed << false << noOptions << dovecot << false
        << QByteArrayList{"LSUB \"\" \"*\"", "LSUB \"\" \"Other Users\"", "LSUB \"\" \"Other Users/*\""}
        << false;
    // The name does not end with its separator "/", so it is a mere prefix: there is no root to
    // ask for, and the star follows it directly.
    QTest::newRow("namespace-without-trailing-separator")
        << all << false << noOptions << QStringList{QStringLiteral("#news.|/")} << false
        << QByteArrayList{"LIST \"\" \"#news.*\""} << false;
    // Only the non-ASCII letter is encoded: U+00C4 is the bits 00000000 11000100, cut into sixes
    // 000000, 001100 and 0100 padded to 010000, which are A, M and Q, hence "&AMQ-". Slash and
    // star stay as they are.
    QTest::newRow("namespace-non-ascii-utf7")
        << all << true << noOptions << QStringList{QStringLiteral("Geteilt/\u00c4/|/")} << false
        << QByteArrayList{"LIST \"\" (\"Geteilt/&AMQ-\" \"Geteilt/&AMQ-/*\")"} << false;
    // The same namespace in UTF-8 mode: the letter goes out as its two bytes C3 84, without any
    // encoding.
    QTest::newRow("namespace-non-ascii-utf8")
        << all << true << noOptions << QStringList{QStringLiteral("Geteilt/\u00c4/|/")} << true
        << QByteArrayList{"LIST \"\" (\"Geteilt/\xc3\x84\" \"Geteilt/\xc3\x84/*\")"} << false;
    // Quotes in the name are escaped with a backslash, in the root and in the pattern alike, or
    // they would end the quoted string early.
    QTest::newRow("namespace-quote-escaped")
        << all << false << noOptions << QStringList{QStringLiteral("Team \"A\".|.")} << false
        << QByteArrayList{"LIST \"\" \"Team \\\"A\\\"\"", "LIST \"\" \"Team \\\"A\\\".*\""} << false;
    // The root is the name without its separator, escaped afterwards: never a dangling backslash.
    QTest::newRow("namespace-backslash-separator")
        << all << false << noOptions << QStringList{QStringLiteral("Public\\|\\")} << false
        << QByteArrayList{"LIST \"\" \"Public\"", "LIST \"\" \"Public\\\\*\""} << false;
    // Modified UTF-7 encodes control characters, so the name can go out.
    QTest::newRow("namespace-line-break-utf7")
        << all << false << noOptions << QStringList{QStringLiteral("a\r\nb|/")} << false
        << QByteArrayList{"LIST \"\" \"a&AA0ACg-b*\""} << false;
}

void ListJobTest::commands()
{
    QFETCH(int, option);
    QFETCH(bool, listExtended);
    QFETCH(QByteArrayList, returnOptions);
    QFETCH(QStringList, namespaces);
    QFETCH(bool, utf8);
    QFETCH(QByteArrayList, commands);
    QFETCH(bool, optionsDropped);

    QList<QByteArray> steps;
    // Tag 1 is taken in UTF-8 mode by the switch itself.
    int tag = utf8 ? 2 : 1;
    for (const QByteArray &command : commands) {
        steps << "C: " + FakeServer::tag(tag++) + ' ' + command;
    }
    // Every command answered only after all were read: they go out at once.
    for (int t = utf8 ? 2 : 1; t < tag; ++t) {
        steps << "S: " + FakeServer::tag(t) + " OK done";
    }
    Session *session = openSession(steps, utf8);

    auto *job = new ListJob(session);
    job->setOption(ListJob::Option(option));
    job->setListExtendedEnabled(listExtended);
    // The order counts: "clear" must come after "children" in its row to have something to remove.
    for (const QByteArray &returnOption : returnOptions) {
        if (returnOption == "subscribed") {
            job->setReturnOption(ListReturnOptions::Subscribed());
        } else if (returnOption == "children") {
            job->setReturnOption(ListReturnOptions::Children());
        } else if (returnOption == "clear") {
            job->clearReturnOptions();
        } else {
            // Takes the text after "status:" and searches it for the item names, so their order in
            // the row has no effect. The bare "status:" leaves an empty text and with it every
            // field false.
            const QByteArray items = returnOption.mid(int(qstrlen("status:")));
            ListReturnOptions::Status status;
            status.messages = items.contains("messages");
            status.uidNext = items.contains("uidnext");
            status.uidValidity = items.contains("uidvalidity");
            status.unseen = items.contains("unseen");
            status.deleted = items.contains("deleted");
            status.size = items.contains("size");
            job->setReturnOption(status);
        }
    }
    QList<MailBoxDescriptor> descriptors;
    for (const QString &ns : namespaces) {
        // The first bar splits the row text: "Other Users/|/" gives the name "Other Users/" and
        // the separator "/". A separator must follow the bar, since at(0) needs at least one
        // character.
        descriptors << MailBoxDescriptor{ns.section(QLatin1Char('|'), 0, 0),
                                         ns.section(QLatin1Char('|'), 1).at(0)};
    }
    job->setQueriedNamespaces(descriptors);
    // The getters must return what was set before the job has run.
    QCOMPARE(job->queriedNamespaces(), descriptors);
    QCOMPARE(job->option(), ListJob::Option(option));
    QCOMPARE(job->listExtendedEnabled(), listExtended);

    if (optionsDropped) {
        // Has to be announced before the job runs. It works both ways: an unannounced warning
        // fails the row through init(), and an announced one that does not come fails it too.
        QTest::ignoreMessage(QtWarningMsg, "Return options are only supported with LIST-EXTENDED: ignoring");
    }
    Batches batches(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    // No mailbox replies: neither signal.
    QCOMPARE(batches.batches.size(), 0);
}

// Each row plays server lines between the command and its tagged OK, and gives the mailboxes the
// job must deliver in the notation of entry(), plus the warnings it must print.
void ListJobTest::replies_data()
{
    // Passed to both newJob() and commandOf(), so that the job and the script agree on the
    // command.
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<bool>("utf8");
    // Server steps between the command and its tagged OK.
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("warnings");

    const QStringList noWarnings;
    const QString unexpected = QStringLiteral("Received an unexpected STATUS response, ignoring...");
    // Builds the warning for a STATUS reply whose name is not that of the mailbox waiting for one.
    const auto unrelated = [](const char *name) {
        return QStringLiteral("Received an unrelated STATUS mailbox `%1`, ignoring...")
            .arg(QString::fromUtf8(name));
    };

    // The name becomes INBOX and the flags turn to lower case, while the separator stays as sent.
    QTest::newRow("inbox-normalised")
        << QByteArray("list") << false << QByteArrayList{"S: * LIST (\\HasNoChildren) \"/\" \"inbox\""}
        << QStringList{QStringLiteral("INBOX|/|\\hasnochildren|-")} << noWarnings;
    // Only a first level that is exactly "inbox" is changed, and a level ends at the separator of
    // its own reply: "Inbox/Sent" with "/" becomes "INBOX/Sent", but "Inbox/x" with "." is one
    // long name and stays. "INBOXES" and "My inbox" merely contain the word.
    QTest::newRow("inbox-levels-normalised")
        << QByteArray("list") << false
        << QByteArrayList{"S: * LIST () \"/\" Inbox/Sent",   "S: * LIST () \"/\" Inbox/",
                          "S: * LIST () \".\" inBox.a.b",    "S: * LIST () \"/\" INBOXES",
                          "S: * LIST () \"/\" \"My inbox\"", "S: * LIST () \".\" Inbox/x"}
        << QStringList{QStringLiteral("INBOX/Sent|/||-"), QStringLiteral("INBOX/|/||-"),
                       QStringLiteral("INBOX.a.b|.||-"),  QStringLiteral("INBOXES|/||-"),
                       QStringLiteral("My inbox|/||-"),   QStringLiteral("Inbox/x|.||-")}
        << noWarnings;
    // An empty separator is replaced by "/", so a caller can always split names with it.
    QTest::newRow("empty-separator-is-slash")
        << QByteArray("list") << false << QByteArrayList{"S: * LIST () \"\" Foo"}
        << QStringList{QStringLiteral("Foo|/||-")} << noWarnings;
    // NIL gets the same replacement, so the separator is not a null character here.
    QTest::newRow("nil-separator-is-slash")
        << QByteArray("list") << false << QByteArrayList{"S: * LIST (\\Noinferiors) NIL Foo"}
        << QStringList{QStringLiteral("Foo|/|\\noinferiors|-")} << noWarnings;
    // On the wire both strings are quoted with doubled backslashes. Unescaped, the separator is
    // one backslash and the name has three characters.
    QTest::newRow("escaped-separator")
        << QByteArray("list") << false << QByteArrayList{"S: * LIST () \"\\\\\" \"a\\\\b\""}
        << QStringList{QStringLiteral("a\\b|\\||-")} << noWarnings;
    // An unquoted name with spaces arrives as several words, which the job joins with single
    // spaces. The run of two spaces in "a  b c" is therefore lost: it gives "a b c".
    QTest::newRow("split-name-joined")
        << QByteArray("list") << false
        << QByteArrayList{"S: * LIST () \".\" Sent Items", "S: * LIST () \".\" a  b c"}
        << QStringList{QStringLiteral("Sent Items|.||-"), QStringLiteral("a b c|.||-")} << noWarnings;
    // The literal announces 11 bytes: 4 for Sent, 1 for the space and 6 for "Mail" with its
    // quotes. The quotes belong to the name here, as a literal has no quoting of its own. It is
    // sent raw because it runs over a line end.
    QTest::newRow("literal-name") << QByteArray("list") << false
                                  << QByteArrayList{FakeServer::raw(
                                         "* LIST () \"/\" {11}\r\nSent \"Mail\"\r\n")}
                                  << QStringList{QStringLiteral("Sent \"Mail\"|/||-")} << noWarnings;
    // Modified UTF-7 writes other characters as base64 between "&" and "-", with a comma in place
    // of the slash, and a plain ampersand as "&-". For example "&APw-" is U+00FC.
    QTest::newRow("utf7-decoded") << QByteArray("list") << false
                                  << QByteArrayList{"S: * LIST () \"/\" \"Entw&APw-rfe\"",
                                                    "S: * LIST () \"/\" \"~peter/mail/&U,BTFw-/&ZeVnLIqe-\"",
                                                    "S: * LIST () \"/\" \"Bread &- Butter\""}
                                  << QStringList{QStringLiteral("Entw\u00fcrfe|/||-"),
                                                 QStringLiteral(
                                                     "~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e|/||-"),
                                                 QStringLiteral("Bread & Butter|/||-")}
                                  << noWarnings;
    // In UTF-8 mode names are taken as they come: the two bytes are the letter, and "&APw-" is
    // ordinary text that must not be decoded.
    QTest::newRow("utf8-mode-raw") << QByteArray("list") << true
                                   << QByteArrayList{"S: * LIST () \"/\" \"Entw\xc3\xbc"
                                                     "rfe\"",
                                                     "S: * LIST () \"/\" \"Entw&APw-rfe\""}
                                   << QStringList{QStringLiteral("Entw\u00fcrfe|/||-"),
                                                  QStringLiteral("Entw&APw-rfe|/||-")}
                                   << noWarnings;
    // The lower-casing covers each flag, a server's own "$Custom" included, so receivers can
    // compare without regard to case.
    QTest::newRow("flags-lower-cased")
        << QByteArray("list") << false
        << QByteArrayList{"S: * LIST (\\HasChildren \\Marked $Custom) \"/\" Foo"}
        << QStringList{QStringLiteral("Foo|/|\\haschildren \\marked $custom|-")} << noWarnings;
    // More flag combinations than the job keeps lowered, the first of them again after the others.
    QTest::newRow("many-flag-lists")
        << QByteArray("list") << false
        << QByteArrayList{"S: * LIST (\\A) \"/\" a",        "S: * LIST (\\B \\C) \"/\" b",
                          "S: * LIST (\\NoSelect) \"/\" c", "S: * LIST (\\D) \"/\" d",
                          "S: * LIST (\\E) \"/\" e",        "S: * LIST (\\A) \"/\" f",
                          "S: * LIST (\\NOSELECT) \"/\" g", "S: * LIST () \"/\" h"}
        << QStringList{QStringLiteral("a|/|\\a|-"),        QStringLiteral("b|/|\\b \\c|-"),
                       QStringLiteral("c|/|\\noselect|-"), QStringLiteral("d|/|\\d|-"),
                       QStringLiteral("e|/|\\e|-"),        QStringLiteral("f|/|\\a|-"),
                       QStringLiteral("g|/|\\noselect|-"), QStringLiteral("h|/||-")}
        << noWarnings;
    // The job takes only replies with the word of its own command, so the LIST line here adds no
    // mailbox.
    QTest::newRow("lsub") << QByteArray("lsub") << false
                          << QByteArrayList{"S: * LSUB () \"/\" Archive", "S: * LIST () \"/\" NotAnLsub"}
                          << QStringList{QStringLiteral("Archive|/||-")} << noWarnings;
    // The role flag \Inbox is delivered like any other flag, and the name is normalised as in LIST
    // replies.
    QTest::newRow("xlist-role-flags")
        << QByteArray("xlist") << false
        << QByteArrayList{"S: * XLIST (\\HasNoChildren \\Inbox) \"/\" \"Inbox\"",
                          "S: * XLIST (\\HasNoChildren \\Sent) \"/\" \"[Gmail]/Sent Mail\"",
                          // The reply word must be the command's: a LIST reply to XLIST is not taken.
                          "S: * LIST (\\HasNoChildren) \"/\" \"Other\""}
        << QStringList{QStringLiteral("INBOX|/|\\hasnochildren \\inbox|-"),
                       QStringLiteral("[Gmail]/Sent Mail|/|\\hasnochildren \\sent|-")}
        << noWarnings;
    // Only the last line gives a mailbox. Replies with too few parts, with another reply word or
    // with "list" in lower case are passed over without a warning. In the last one "Foo" stands
    // where the flags belong; it is no parenthesised list, so the mailbox has no flags.
    QTest::newRow("odd-replies-ignored")
        << QByteArray("list") << false
        << QByteArrayList{"S: * LIST () \"/\"", "S: * LSUB () \"/\" Foo", "S: * list () \"/\" Foo",
                          "S: * LIST",          "S: * 3 EXISTS",          "S: * OK [ALERT] hello",
                          "S: * STATUS",        "S: * STATUS Foo",        "S: * LIST Foo \"/\" Bar"}
        << QStringList{QStringLiteral("Bar|/||-")} << noWarnings;
    // A STATUS reply belongs to the LIST reply just before it, and the values keep the order in
    // which they came.
    QTest::newRow("list-status-paired")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" \"Drafts\"", "S: * STATUS \"Drafts\" (MESSAGES 3 UNSEEN 1)",
                          "S: * LIST () \"/\" Sent", "S: * STATUS Sent (MESSAGES 10 UNSEEN 0)"}
        << QStringList{QStringLiteral("Drafts|/||MESSAGES=3,UNSEEN=1"),
                       QStringLiteral("Sent|/||MESSAGES=10,UNSEEN=0")}
        << noWarnings;
    // The next LIST reply closes the entry before it: A is complete without a status as soon as B
    // arrives. C has no successor and is closed by the tagged OK.
    QTest::newRow("list-status-some-without")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" A", "S: * LIST () \"/\" B", "S: * STATUS B (MESSAGES 2)",
                          "S: * LIST () \"/\" C"}
        << QStringList{QStringLiteral("A|/||-"), QStringLiteral("B|/||MESSAGES=2"), QStringLiteral("C|/||-")}
        << noWarnings;
    // Drafts is waiting for its status when one for Sent comes. The job warns, throws the values
    // away and delivers Drafts without a status instead of giving it the wrong numbers.
    QTest::newRow("list-status-unrelated-mailbox")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" \"Drafts\"", "S: * STATUS \"Sent\" (MESSAGES 3)"}
        << QStringList{QStringLiteral("Drafts|/||-")} << QStringList{unrelated("Sent")};
    // The INBOX level is compared without regard to case, both as the whole name and as the first
    // level of a longer one.
    QTest::newRow("list-status-inbox-any-case")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" \"INBOX/Archive\"",
                          "S: * STATUS \"inbox/Archive\" (MESSAGES 1)", "S: * LIST () \"/\" inbox",
                          "S: * STATUS Inbox (MESSAGES 7)"}
        << QStringList{QStringLiteral("INBOX/Archive|/||MESSAGES=1"), QStringLiteral("INBOX|/||MESSAGES=7")}
        << noWarnings;
    // Below INBOX the case matters again: "archive" is not "Archive". The warning quotes the name
    // as the server wrote it, not the normalised form.
    QTest::newRow("list-status-rest-after-inbox-compared")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" \"INBOX/Archive\"",
                          "S: * STATUS \"inbox/archive\" (MESSAGES 1)"}
        << QStringList{QStringLiteral("INBOX/Archive|/||-")} << QStringList{unrelated("inbox/archive")};
    // Any name other than INBOX must match letter for letter.
    QTest::newRow("list-status-case-sensitive")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" Drafts", "S: * STATUS drafts (MESSAGES 1)"}
        << QStringList{QStringLiteral("Drafts|/||-")} << QStringList{unrelated("drafts")};
    // The listed name is delivered decoded, and the STATUS reply with the encoded name must still
    // find it.
    QTest::newRow("list-status-utf7-names")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" \"Entw&APw-rfe\"", "S: * STATUS \"Entw&APw-rfe\" (MESSAGES 4)"}
        << QStringList{QStringLiteral("Entw\u00fcrfe|/||MESSAGES=4")} << noWarnings;
    // The first STATUS completes Drafts, so no mailbox is waiting when the second arrives: it is
    // unexpected rather than unrelated, and the first values stay.
    QTest::newRow("list-status-second-status-unexpected")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" Drafts", "S: * STATUS Drafts (MESSAGES 1)",
                          "S: * STATUS Drafts (MESSAGES 2)"}
        << QStringList{QStringLiteral("Drafts|/||MESSAGES=1")} << QStringList{unexpected};
    // Before the first LIST reply no mailbox is waiting. The early values are not kept for later,
    // so Drafts goes out without a status.
    QTest::newRow("list-status-status-first-unexpected")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * STATUS Drafts (MESSAGES 1)", "S: * LIST () \"/\" Drafts"}
        << QStringList{QStringLiteral("Drafts|/||-")} << QStringList{unexpected};
    // A \NoSelect mailbox never waits for a status, so the reply is unexpected although its name
    // fits.
    QTest::newRow("list-status-noselect-gets-none")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST (\\NoSelect \\HasChildren) \"/\" Foo", "S: * STATUS Foo (MESSAGES 1)"}
        << QStringList{QStringLiteral("Foo|/|\\noselect \\haschildren|-")} << QStringList{unexpected};
    // A keeps a 0 for the unreadable x and a value beyond 32 bits, and loses UNSEEN, which has no
    // value. B and D get a status without items, which differs from none. C keeps the item's
    // spelling, and its number, too large for 64 bits, becomes 0.
    QTest::newRow("list-status-odd-values")
        << QByteArray("list-status") << false
        << QByteArrayList{"S: * LIST () \"/\" A",
                          "S: * STATUS A (MESSAGES x HIGHESTMODSEQ 18446744073 UNSEEN)",
                          "S: * LIST () \"/\" B",
                          "S: * STATUS B ()",
                          "S: * LIST () \"/\" C",
                          "S: * STATUS C (messages 99999999999999999999)",
                          "S: * LIST () \"/\" D",
                          "S: * STATUS D NIL"}
        << QStringList{QStringLiteral("A|/||MESSAGES=0,HIGHESTMODSEQ=18446744073"), QStringLiteral("B|/||"),
                       QStringLiteral("C|/||messages=0"), QStringLiteral("D|/||")}
        << noWarnings;
    // The pairing does not depend on what was asked for: a STATUS reply is taken even when the
    // command had no STATUS option.
    QTest::newRow("status-without-list-status-still-paired")
        << QByteArray("list") << false << QByteArrayList{"S: * LIST () \"/\" A", "S: * STATUS A (MESSAGES 5)"}
        << QStringList{QStringLiteral("A|/||MESSAGES=5")} << noWarnings;
    // Without a mailbox the job ends without any signal pair, not with an empty one.
    QTest::newRow("no-mailboxes-no-signal")
        << QByteArray("list") << false << QByteArrayList{"S: * OK nothing here"} << QStringList()
        << noWarnings;
}

void ListJobTest::replies()
{
    QFETCH(QByteArray, kind);
    QFETCH(bool, utf8);
    QFETCH(QByteArrayList, replies);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, warnings);

    // The command's tag, and that of the final OK, moves up by one when the switch to UTF-8 mode
    // came first.
    const int tag = utf8 ? 2 : 1;
    Session *session = openSession(QList<QByteArray>{commandOf(kind, tag)}
                                       << replies << "S: " + FakeServer::tag(tag) + " OK List completed",
                                   utf8);
    // Announced before the run; a warning that does not come fails the row just as an extra one
    // does.
    for (const QString &warning : warnings) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    }
    ListJob *job = newJob(session, kind);
    Batches batches(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    // Compares the mailboxes of all batches in one row. How they are split into batches depends on
    // the timing, so it is not checked here.
    QCOMPARE(batches.entries, entries);
    QVERIFY(batches.paired);
    QVERIFY(!batches.afterResult);
    if (entries.isEmpty()) {
        QCOMPARE(batches.batches.size(), 0);
    }
}

// Each row plays a whole script up to the end of the job. It shows which mailboxes are still
// delivered before the result and with what error the job ends; an empty error text means success.
void ListJobTest::endings_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<bool>("perNamespace");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("errorText");

    const QString lost = QStringLiteral("Connection to server lost.");
    // Both mailboxes come out before the error is reported. In the error text the bracketed code
    // moves behind the words: "NO [CANNOT] Not now" becomes "NO Not now [ CANNOT  ]".
    QTest::newRow("no-after-mailboxes-delivers-them-first")
        << QList<QByteArray>{"C: A000001 LIST \"\" *", "S: * LIST () \"/\" A", "S: * LIST () \"/\" B",
                             "S: A000001 NO [CANNOT] Not now"}
        << false << QStringList{QStringLiteral("A|/||-"), QStringLiteral("B|/||-")}
        << QStringLiteral("List failed, server replied: A000001 NO Not now [ CANNOT  ]");
    // A reply without a bracketed code leaves a space at the end of the error text.
    QTest::newRow("bad") << QList<QByteArray>{"C: A000001 LIST \"\" *", "S: A000001 BAD Syntax"} << false
                         << QStringList()
                         << QStringLiteral("List failed, server replied: A000001 BAD Syntax ");
    // The last line is a bare tag without OK, NO or BAD. The job takes it as the end, with an
    // error text of its own, and still delivers A.
    QTest::newRow("malformed-tagged-reply")
        << QList<QByteArray>{"C: A000001 LIST \"\" *", "S: * LIST () \"/\" A", "S: A000001"} << false
        << QStringList{QStringLiteral("A|/||-")}
        << QStringLiteral("List failed, malformed reply from the server.");
    // The job keeps collecting after a refusal to one of its commands; the error stays.
    QTest::newRow("one-namespace-refused")
        << QList<QByteArray>{"C: A000001 LIST \"\" \"*\"",
                             "C: A000002 LIST \"\" \"Other\"",
                             "C: A000003 LIST \"\" \"Other/*\"",
                             "S: * LIST () \"/\" A",
                             "S: A000001 OK done",
                             "S: A000002 NO Nothing there",
                             "S: * LIST () \"/\" Other/B",
                             "S: A000003 OK done"}
        << true << QStringList{QStringLiteral("A|/||-"), QStringLiteral("Other/B|/||-")}
        << QStringLiteral("List failed, server replied: A000002 NO Nothing there ");
    // The job ends when all three tags are answered, in whatever order. A comes after two of the
    // answers and must still be delivered; the entries follow the order of arrival, not that of
    // the commands.
    QTest::newRow("namespaces-answered-out-of-order")
        << QList<QByteArray>{"C: A000001 LIST \"\" \"*\"",
                             "C: A000002 LIST \"\" \"Other\"",
                             "C: A000003 LIST \"\" \"Other/*\"",
                             "S: * LIST () \"/\" Other",
                             "S: A000002 OK done",
                             "S: A000003 OK done",
                             "S: * LIST () \"/\" A",
                             "S: A000001 OK done"}
        << true << QStringList{QStringLiteral("Other|/||-"), QStringLiteral("A|/||-")} << QString();
    // Pending entries are not handed out after a lost connection.
    QTest::newRow("connection-lost") << QList<QByteArray>{"C: A000001 LIST \"\" *", "X"} << false
                                     << QStringList() << lost;
}

void ListJobTest::endings()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(bool, perNamespace);
    QFETCH(QStringList, entries);
    QFETCH(QString, errorText);

    Session *session = openSession(steps);
    auto *job = new ListJob(session);
    job->setOption(ListJob::AllMailBoxes);
    if (perNamespace) {
        job->setQueriedNamespaces(
            {{QString(), QLatin1Char('/')}, {QStringLiteral("Other/"), QLatin1Char('/')}});
    }
    Batches batches(job);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->errorText(), errorText);
    // The failures in this table share the code 100, so only the text tells them apart.
    QCOMPARE(job->error(), errorText.isEmpty() ? 0 : 100);
    QCOMPARE(batches.entries, entries);
    QVERIFY(batches.paired);
    // Whatever the ending, nothing may be delivered once the result is out.
    QVERIFY(!batches.afterResult);
}

// A \Noselect mailbox gets no STATUS data, so the next tick hands it out although the command runs on.
void ListJobTest::noSelectCompleteAtOnce()
{
    // The script has no tagged reply, so the end of the command cannot be what hands the mailbox
    // out.
    Session *session = openSession(
        {"C: A000001 LIST \"\" * RETURN (STATUS (MESSAGES UNSEEN))", "S: * LIST (\\Noselect) \"/\" Foo"});
    ListJob *job = newJob(session, "list-status");
    job->setAutoDelete(false);
    Batches batches(job);
    QSignalSpy spy(job, &ListJob::mailBoxesStatusReceived);
    job->start();
    QVERIFY(spy.wait(WaitMs));
    QCOMPARE(batches.batches.first(), QStringList{QStringLiteral("Foo|/|\\noselect|-")});
    // Shows that the batch came from a tick while the job was still running.
    QVERIFY(!batches.finished);
}

// The last mailbox may still get its STATUS reply: a tick hands out nothing, as a pair of empty
// lists; a lost connection then ends the job without handing it out.
void ListJobTest::tickWhileStatusPending()
{
    // Here too the tagged reply is left out, and with it the reply that would complete Drafts.
    Session *session = openSession(
        {"C: A000001 LIST \"\" * RETURN (STATUS (MESSAGES UNSEEN))", "S: * LIST () \"/\" Drafts"});
    ListJob *job = newJob(session, "list-status");
    job->setAutoDelete(false);
    Batches batches(job);
    QSignalSpy spy(job, &ListJob::mailBoxesStatusReceived);
    QSignalSpy results(job, &Errand::result);
    job->start();
    QVERIFY(spy.wait(WaitMs));
    // The signal pair does come, but with empty lists, so a receiver must be ready for a batch
    // without mailboxes.
    QCOMPARE(batches.batches.first(), QStringList());
    QCOMPARE(spy.first().at(0).value<QList<MailBoxDescriptor>>(), QList<MailBoxDescriptor>());
    QCOMPARE(spy.first().at(2).value<QList<std::optional<MailboxStatus>>>(),
             QList<std::optional<MailboxStatus>>());

    // Closing the session makes the running job end with the error of a lost connection.
    session->close();
    QVERIFY(results.wait(WaitMs));
    QCOMPARE(job->errorText(), QStringLiteral("Connection to server lost."));
    // Drafts was still waiting for its status, and such an entry is dropped with the connection
    // rather than delivered half done.
    QVERIFY(!batches.entries.contains(QStringLiteral("Drafts|/||-")));
    QVERIFY(batches.paired);
}

// 10,000 mailboxes with their STATUS data come in few large batches, in order, and the job keeps no
// reference to what it delivered.
void ListJobTest::bigListingInBatches()
{
    constexpr int Count = 10000;
    QByteArray replies;
    for (int i = 0; i < Count; ++i) {
        const QByteArray name = "Folder/" + QByteArray::number(i);
        replies += "* LIST (\\HasNoChildren) \"/\" \"" + name + "\"\r\n";
        // Every second mailbox gets a STATUS reply, so complete entries and entries closed by
        // their successor alternate throughout the listing.
        if (i % 2 == 0) {
            replies += "* STATUS \"" + name + "\" (MESSAGES " + QByteArray::number(i) + " UNSEEN 1)\r\n";
        }
    }
    // All replies are sent as one raw block, so the job has to cope with many mailboxes between
    // two ticks.
    Session *session = openSession({"C: A000001 LIST \"\" * RETURN (STATUS (MESSAGES UNSEEN))",
                                    FakeServer::raw(replies), "S: A000001 OK List completed"});
    ListJob *job = newJob(session, "list-status");

    // Kept as delivered; the signal's other copies are gone once the slots have returned.
    QList<QList<MailBoxDescriptor>> delivered;
    QList<QList<std::optional<MailboxStatus>>> deliveredStatus;
    // Do not put a QSignalSpy on this signal as well: it would keep copies that share the lists,
    // and the isDetached() checks below would fail. The lambda refers to local lists, which
    // outlive the run of the job.
    connect(job, &ListJob::mailBoxesStatusReceived, this,
            [&](const QList<MailBoxDescriptor> &descriptors, const QList<QList<QByteArray>> &,
                const QList<std::optional<MailboxStatus>> &status) {
                // Ticks that had nothing complete to hand out deliver empty lists, which would
                // distort the number of batches checked at the end.
                if (!descriptors.isEmpty()) {
                    delivered << descriptors;
                    deliveredStatus << status;
                }
            });
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);

    // Counts on across the batches, so the name check finds a mailbox that is lost, repeated or
    // out of order, even at the border between two batches.
    int i = 0;
    for (qsizetype b = 0; b < delivered.size(); ++b) {
        // Nobody but this test holds the lists or the names: the job kept nothing.
        QVERIFY(delivered.at(b).isDetached());
        // Qt shares list data until it is written to; a list is detached when no other copy refers
        // to the same data.
        QVERIFY(deliveredStatus.at(b).isDetached());
        for (qsizetype e = 0; e < delivered.at(b).size(); ++e, ++i) {
            const MailBoxDescriptor &descriptor = delivered.at(b).at(e);
            QCOMPARE(descriptor.name, QStringLiteral("Folder/%1").arg(i));
            // The names are shared in the same way, so the job must not keep one either, for
            // instance as the last mailbox seen.
            QVERIFY(descriptor.name.isDetached());
            const std::optional<MailboxStatus> &status = deliveredStatus.at(b).at(e);
            QCOMPARE(status.has_value(), i % 2 == 0);
            if (status) {
                // MESSAGES is the first item in the reply and carries the mailbox's number, so a
                // status given to the wrong neighbour would show.
                QCOMPARE(status->first().second, qint64(i));
            }
        }
    }
    // Without this, a listing that stopped early would pass, as the loop checks only what was
    // delivered.
    QCOMPARE(i, Count);
    // Batches are gathered over 100 ms; one per mailbox would mean no batching at all.
    QVERIFY2(delivered.size() <= Count / 100, qPrintable(QString::number(delivered.size())));
}

// Each name holds a character that cannot stand in a quoted string on a command line: CR, LF or
// NUL. The test adds "/" as the separator.
void ListJobTest::refused_data()
{
    QTest::addColumn<QString>("name");

    // Sent raw, the first line break would end the LIST command, and the server would read the
    // rest as a DELETE command of its own.
    QTest::newRow("cr-lf-injection") << QStringLiteral("a\r\nA000003 DELETE INBOX\r\n/");
    QTest::newRow("lf") << QStringLiteral("a\nb/");
    // The string is put together from parts because the NUL sits in its middle.
    QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b/"));
    // The CR is the last character of the root "a\r", right before the separator.
    QTest::newRow("cr-before-separator") << QStringLiteral("a\r/");
}

// In UTF-8 mode a namespace name with a line break or NUL would go out raw: refused, nothing sent.
void ListJobTest::refused()
{
    QFETCH(QString, name);

    // Tag 1 went to the switch to UTF-8 mode. The CAPABILITY command gets tag 2, which shows that
    // the refused job sent nothing and used no tag.
    Session *session = openSession(
        {"C: A000002 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A000002 OK CAPABILITY completed", "E"},
        true);
    auto *job = new ListJob(session);
    job->setListExtendedEnabled(true);
    // One bad name is enough to refuse the whole job: the empty namespace beside it is not listed
    // either.
    job->setQueriedNamespaces({{QString(), QLatin1Char('/')}, {name, QLatin1Char('/')}});
    // The job is read after the next one has finished, long after its own result, so it must not
    // delete itself.
    job->setAutoDelete(false);
    Batches batches(job);
    QSignalSpy refused(job, &Errand::result);
    job->start();
    // Queued behind the refused job; that it runs at all shows that the refusal does not block the
    // session.
    auto *next = new CapabilitiesJob(session);
    QVERIFY(run(next));
    // The refusal is reported exactly once, and before the next job is done.
    QCOMPARE(refused.size(), 1);
    QCOMPARE(job->error(), 100);
    QCOMPARE(
        job->errorText(),
        QStringLiteral("List failed: the mailbox name holds a line break or a NUL byte and cannot be sent."));
    QCOMPARE(batches.batches.size(), 0);
    // The session has to be closed before the check, because the script has one more step, "E",
    // after the last reply.
    m_fixture.closeSession();
    verifyScenarioDone(m_fixture.server());
}

// Each row gives a name, its separator and the name after the conversion. Only a first level equal
// to "inbox" in any case may change; the rest of the name keeps its spelling.
void ListJobTest::convertInboxName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("converted");

    const QChar slash(u'/');
    QTest::newRow("inbox") << QStringLiteral("inbox") << slash << QStringLiteral("INBOX");
    QTest::newRow("child") << QStringLiteral("Inbox/Sent") << slash << QStringLiteral("INBOX/Sent");
    // The trailing separator ends the first level and is kept.
    QTest::newRow("trailing-separator") << QStringLiteral("Inbox/") << slash << QStringLiteral("INBOX/");
    QTest::newRow("deeper") << QStringLiteral("iNbOx/a/b") << slash << QStringLiteral("INBOX/a/b");
    QTest::newRow("longer-name") << QStringLiteral("INBOXES") << slash << QStringLiteral("INBOXES");
    QTest::newRow("inside") << QStringLiteral("My inbox") << slash << QStringLiteral("My inbox");
    // With "." as the separator the slash is an ordinary character, so "inbox/a" is a single level
    // that is not the inbox.
    QTest::newRow("other-separator") << QStringLiteral("inbox/a") << QChar(u'.') << QStringLiteral("inbox/a");
    // Without a separator the whole name is one level, and it can still be the inbox.
    QTest::newRow("nul-separator") << QStringLiteral("inbox") << QChar(u'\0') << QStringLiteral("INBOX");
    QTest::newRow("empty") << QString() << slash << QString();
    // The first level is the empty text before the slash, so the "inbox" behind it is left alone.
    QTest::newRow("leading-separator") << QStringLiteral("/inbox") << slash << QStringLiteral("/inbox");
}

void ListJobTest::convertInboxName()
{
    QFETCH(QString, name);
    QFETCH(QChar, separator);
    QFETCH(QString, converted);

    // The job is never started; it only needs a session to be built on, so the server has no steps
    // to play.
    ListJob job(openSession({}));
    MailBoxDescriptor descriptor{name, separator};
    // Changes the descriptor in place, so the test looks at the same object afterwards.
    job.convertInboxName(descriptor);
    QCOMPARE(descriptor.name, converted);
    // The conversion may touch the name alone.
    QCOMPARE(descriptor.separator, separator);
}

// Supplies a main() with an event loop, which the waits need, but without a GUI.
QTEST_GUILESS_MAIN(ListJobTest)
#include "tst_listjob.moc"
