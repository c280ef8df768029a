// SPDX-License-Identifier: MIT
// Mailboxes: the tree, their counts, and creating, deleting, renaming and subscribing.
#include "client.h"
#include "commands.h"
#include "output.h"

#include <Ostrel/createjob.h>
#include <Ostrel/deletejob.h>
#include <Ostrel/listjob.h>
#include <Ostrel/renamejob.h>
#include <Ostrel/statusjob.h>
#include <Ostrel/subscribejob.h>
#include <Ostrel/unsubscribejob.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace Ostrel;

namespace Cli {

namespace {

// Builds the mailbox commands and carries them out as asynchronous jobs on the client's session.
// Listing collects ListedMailbox entries in a shared list while the list job reports them. If
// counts are wanted and the server can't send them with the list, fillStatus then asks for them
// mailbox by mailbox, and only after that does printMailboxes sort the entries into a tree or
// write JSON. The status command runs one job and prints its values itself. Creating, deleting,
// renaming and subscribing set up one job each and leave running it and confirming it to simple.
struct ListedMailbox
{
    MailBoxDescriptor descriptor;
    QList<QByteArray> flags; // lower case, as the list job gives them
    // Stays empty when no counts were asked for or none came for this mailbox; the output then
    // shows blanks or leaves the key out, not zeros.
    std::optional<MailboxStatus> status;

    // The comparison is exact, so it relies on the flags being lower case. fillStatus skips
    // mailboxes that fail this test, because a server refuses STATUS for a name that cannot be
    // selected.
    bool isSelectable() const { return !flags.contains("\\noselect") && !flags.contains("\\nonexistent"); }
};

using MailboxList = QList<ListedMailbox>;

// Returns nullopt for an item that is not there, so that callers can tell "not reported" from a
// real 0. Item names in IMAP have no fixed case, hence the comparison without regard to it.
std::optional<qint64> statusValue(const MailboxStatus &status, const char *item)
{
    for (const auto &[name, value] : status) {
        if (name.compare(item, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Upper-cases the names so that the JSON keys stay the same whatever case the status came in.
QJsonObject statusJson(const MailboxStatus &status)
{
    QJsonObject json;
    for (const auto &[name, value] : status) {
        json.insert(QString::fromLatin1(name).toUpper(), value);
    }
    return json;
}

// The flags a person cares about, in words.
QString notes(const ListedMailbox &mailbox, bool showSubscribed)
{
    // The order here is the order of the words in the output. Flags without an entry are dropped
    // from the notes, but the JSON output still lists them.
    static const std::pair<const char *, const char16_t *> words[] = {
        {"\\noselect", u"not selectable"},
        {"\\nonexistent", u"does not exist"},
        {"\\sent", u"sent"},
        {"\\drafts", u"drafts"},
        {"\\trash", u"trash"},
        {"\\junk", u"junk"},
        {"\\archive", u"archive"},
        {"\\all", u"all mail"},
        {"\\flagged", u"flagged"},
        {"\\important", u"important"},
        {"\\marked", u"marked"},
        {"\\subscribed", u"subscribed"},
    };
    QStringList result;
    for (const auto &[flag, word] : words) {
        // printMailboxes passes false under --subscribed, where the word would stand on each
        // listed mailbox and tell nothing.
        if (!showSubscribed && qstrcmp(flag, "\\subscribed") == 0) {
            continue;
        }
        if (mailbox.flags.contains(flag)) {
            result.append(QString::fromUtf16(word));
        }
    }
    return result.join(u", "_s);
}

// A null separator means the name has no hierarchy. It becomes an empty string here, since
// QString(separator) would hold one U+0000 character.
QString separatorString(QChar separator)
{
    return separator.isNull() ? QString() : QString(separator);
}

// Splits a name into its levels: "a/b/c" with separator '/' gives a, b, c. Without a separator the
// whole name is a single level, whatever characters it contains.
QStringList pathOf(const MailBoxDescriptor &descriptor)
{
    if (descriptor.separator.isNull()) {
        return {descriptor.name};
    }
    return descriptor.name.split(descriptor.separator);
}

// INBOX first, then by name without regard to case, level by level.
bool pathLess(const QStringList &a, const QStringList &b)
{
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
        if (a.at(i) == b.at(i)) {
            continue;
        }
        // The special place is for the first level only, so INBOX and all below it lead the list,
        // while "Work/INBOX" sorts as an ordinary name.
        if (i == 0 && a.at(i) == u"INBOX") {
            return true;
        }
        if (i == 0 && b.at(i) == u"INBOX") {
            return false;
        }
        // Names that differ only in case, such as "Work" and "work", fall back to the exact
        // comparison. Without it they would count as equal at this level, and their children could
        // end up mixed in the tree.
        const int byCase = a.at(i).compare(b.at(i), Qt::CaseInsensitive);
        return byCase != 0 ? byCase < 0 : a.at(i) < b.at(i);
    }
    // All shared levels are equal here, so the shorter path is the parent and comes first. The
    // indented tree depends on a parent being followed directly by what is below it.
    return a.size() < b.size();
}

// Works in three steps: a row for each listed mailbox, extra rows for parents that the server did
// not list, then a sort that brings both kinds into tree order. The rows point into mailboxes, so
// that list must not change while they are in use.
void printMailboxes(Client &client, const MailboxList &mailboxes, bool withStatus, bool subscribedOnly)
{
    Output &output = client.output();
    struct Row
    {
        QStringList path;
        const ListedMailbox *mailbox; // null for a level that is only part of names below it
    };
    QList<Row> rows;
    QSet<QString> known;
    // Joins the levels into a key for the set. A visible character could make different paths look
    // the same: the single level "a/b" and the two levels a, b must not share a key.
    const QChar unit(0x1f);
    // All listed names go into known before any parent is looked for. In a single pass, a child
    // listed ahead of its parent would add a placeholder beside the parent's real row.
    for (const ListedMailbox &mailbox : mailboxes) {
        const QStringList path = pathOf(mailbox.descriptor);
        rows.append({path, &mailbox});
        known.insert(path.join(unit));
    }
    for (const ListedMailbox &mailbox : mailboxes) {
        QStringList path = pathOf(mailbox.descriptor);
        // Climbs from the mailbox to the top level. If only "a/b/c" is listed, this adds "a/b" and
        // then "a"; a later "a/b/d" finds both in known and adds nothing.
        while (path.size() > 1) {
            path.removeLast();
            if (!known.contains(path.join(unit))) {
                known.insert(path.join(unit));
                rows.append({path, nullptr});
            }
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return pathLess(a.path, b.path); });

    if (output.json()) {
        QJsonArray json;
        for (const Row &row : std::as_const(rows)) {
            // JSON entries carry the full name and the separator, so a reader can rebuild the
            // levels; placeholders are no mailboxes and are left out.
            if (!row.mailbox) {
                continue;
            }
            QJsonArray flags;
            for (const QByteArray &flag : row.mailbox->flags) {
                flags.append(QString::fromLatin1(flag));
            }
            QJsonObject entry{{u"name"_s, row.mailbox->descriptor.name},
                              {u"separator"_s, separatorString(row.mailbox->descriptor.separator)},
                              {u"flags"_s, flags}};
            if (row.mailbox->status) {
                entry.insert(u"status"_s, statusJson(*row.mailbox->status));
            }
            json.append(entry);
        }
        output.printJson(json);
        return;
    }
    // Comes after the JSON branch, so that an empty list is still a valid empty array there.
    if (rows.isEmpty()) {
        output.out() << (subscribedOnly ? "No subscribed mailboxes.\n" : "No mailboxes.\n");
        return;
    }

    // One mailbox with a size is enough for the column. If the server reports no sizes at all, it
    // is left out rather than shown blank.
    bool withSize = false;
    for (const ListedMailbox &mailbox : mailboxes) {
        withSize = withSize || (mailbox.status && statusValue(*mailbox.status, "SIZE"));
    }
    QStringList headers{u"Mailbox"_s};
    QList<Table::Alignment> alignments{Table::Left};
    if (withStatus) {
        headers << u"Messages"_s << u"Unseen"_s;
        alignments << Table::Right << Table::Right;
        if (withSize) {
            headers << u"Size"_s;
            alignments << Table::Right;
        }
    }
    headers << u"Notes"_s;
    alignments << Table::Left;
    Table table(headers, alignments);
    for (const Row &row : std::as_const(rows)) {
        // Two spaces for each level above this one, then the last level alone: a, b, c is shown as
        // four spaces and "c".
        QStringList cells{QString(2 * (row.path.size() - 1), u' ') + row.path.last()};
        if (withStatus) {
            const std::optional<MailboxStatus> status = row.mailbox ? row.mailbox->status : std::nullopt;
            // An item without a value gives an empty cell. Placeholders and mailboxes that cannot
            // be selected therefore show blanks, which a reader won't mistake for an empty
            // mailbox.
            auto cell = [&status](const char *item, bool size) {
                const std::optional<qint64> value = status ? statusValue(*status, item) : std::nullopt;
                return value ? (size ? formatSize(*value) : QString::number(*value)) : QString();
            };
            // The cells have to follow the order in which the headers were added, with the size
            // under the same condition.
            cells << cell("MESSAGES", false) << cell("UNSEEN", false);
            if (withSize) {
                cells << cell("SIZE", true);
            }
        }
        cells << (row.mailbox ? notes(*row.mailbox, !subscribedOnly) : u"(only a level of names)"_s);
        table.addRow(cells);
    }
    table.print(output.out());
}

// Without LIST-STATUS: one STATUS per mailbox, one after the other.
void fillStatus(Client &client, std::shared_ptr<MailboxList> mailboxes, qsizetype index,
                std::function<void()> done)
{
    // Skips a whole run of unselectable mailboxes, so the end test below also covers a list that
    // ends in them or has nothing else.
    while (index < mailboxes->size() && !mailboxes->at(index).isSelectable()) {
        ++index;
    }
    if (index >= mailboxes->size()) {
        // Reached once, after the last answer, or at once when there is nothing to ask. The caller
        // prints and finishes from here.
        done();
        return;
    }
    auto *job = new StatusJob(client.session());
    job->setMailBox(mailboxes->at(index).descriptor.name);
    QList<QByteArray> items{"MESSAGES", "UNSEEN"};
    // SIZE is asked for only when the server announces it, as a server may reject the whole STATUS
    // command over one item it does not know.
    if (client.hasCapability(u"STATUS=SIZE"_s)) {
        items.append("SIZE");
    }
    job->setDataItems(items);
    // The next request starts from the callback of the last, so one runs at a time. The shared
    // pointer keeps the list alive between them, and index stays valid because nothing is added
    // once the list job is done.
    client.run(job, [&client, mailboxes, index, done](StatusJob *job) {
        (*mailboxes)[index].status = job->status();
        fillStatus(client, mailboxes, index + 1, done);
    });
}

void list(Client &client, const Invocation &invocation)
{
    const bool subscribedOnly = invocation.isSet(u"subscribed"_s);
    const bool withStatus = invocation.isSet(u"status"_s);
    const bool extended = client.hasCapability(u"LIST-EXTENDED"_s);
    // Counts can come with the list only if the server has both extensions; with either missing,
    // the plain list is followed by fillStatus.
    const bool listStatus = withStatus && extended && client.hasCapability(u"LIST-STATUS"_s);

    auto mailboxes = std::make_shared<MailboxList>();
    auto *job = new ListJob(client.session());
    job->setOption(subscribedOnly ? ListJob::SubscribedOnly : ListJob::AllMailBoxes);
    if (listStatus) {
        job->setListExtendedEnabled(true);
        ListReturnOptions::Status items;
        items.messages = true;
        items.unseen = true;
        items.size = client.hasCapability(u"STATUS=SIZE"_s);
        job->setReturnOption(items);
    }
    // Connected before the job runs so that no batch is missed. The signal may come more than
    // once, which is why entries are appended.
    QObject::connect(job, &ListJob::mailBoxesStatusReceived, &client,
                     [mailboxes](const QList<MailBoxDescriptor> &descriptors,
                                 const QList<QList<QByteArray>> &flags,
                                 const QList<std::optional<MailboxStatus>> &status) {
                         for (qsizetype i = 0; i < descriptors.size(); ++i) {
                             // value() gives an empty entry where flags or status is shorter than
                             // descriptors; at() would be out of range there.
                             mailboxes->append({descriptors.at(i), flags.value(i), status.value(i)});
                         }
                     });
    client.run(job, [&client, mailboxes, withStatus, listStatus, subscribedOnly](ListJob *) {
        // Held in a lambda because both paths end with it: directly, or as the done callback of
        // fillStatus after the last count.
        auto print = [&client, mailboxes, withStatus, subscribedOnly] {
            printMailboxes(client, *mailboxes, withStatus, subscribedOnly);
            client.finish(ExitSuccess);
        };
        if (withStatus && !listStatus) {
            fillStatus(client, mailboxes, 0, print);
        } else {
            print();
        }
    });
}

void status(Client &client, const Invocation &invocation)
{
    const QString mailbox = invocation.arguments.at(0);
    auto *job = new StatusJob(client.session());
    job->setMailBox(mailbox);
    QList<QByteArray> items{"MESSAGES", "RECENT", "UNSEEN", "UIDNEXT", "UIDVALIDITY"};
    // As in fillStatus, items that belong to an extension are added only when the server announces
    // it.
    if (client.hasCapability(u"CONDSTORE"_s)) {
        items.append("HIGHESTMODSEQ");
    }
    if (client.hasCapability(u"STATUS=SIZE"_s)) {
        items.append("SIZE");
    }
    job->setDataItems(items);
    client.run(job, [&client](StatusJob *job) {
        Output &output = client.output();
        const MailboxStatus values = job->status();
        if (output.json()) {
            output.printJson(statusJson(values));
            client.finish(ExitSuccess);
            return;
        }
        static const std::pair<const char *, const char16_t *> labels[] = {
            {"MESSAGES", u"Messages"},
            {"RECENT", u"Recent"},
            {"UNSEEN", u"Unseen"},
            {"UIDNEXT", u"Next UID"},
            {"UIDVALIDITY", u"UID validity"},
            {"HIGHESTMODSEQ", u"Highest mod-sequence"},
            {"SIZE", u"Size"},
        };
        QList<std::pair<QString, QString>> lines;
        int width = 0;
        for (const auto &[name, value] : values) {
            // Starts with the raw item name, so an item missing from labels is still printed,
            // under its own name.
            QString label = QString::fromLatin1(name);
            for (const auto &[item, text] : labels) {
                if (name.compare(item, Qt::CaseInsensitive) == 0) {
                    label = QString::fromUtf16(text);
                }
            }
            const bool size = name.compare("SIZE", Qt::CaseInsensitive) == 0;
            lines.append({label + u':', size ? formatSize(value) : QString::number(value)});
            // The widest label, colon included, sets the column. With "Highest mod-sequence:"
            // present that is 21; the lines can only be printed after all have been measured.
            width = std::max(width, int(lines.last().first.size()));
        }
        for (const auto &[label, shown] : std::as_const(lines)) {
            output.out() << pad(label, width) << "  " << shown << '\n';
        }
        client.finish(ExitSuccess);
    });
}

// The five commands that take mailbox names and say nothing but yes or no.
template<typename J>
void simple(Client &client, J *job, const QString &confirmation)
{
    // Under --json nothing is printed, and the exit status alone tells the result.
    client.run(job, [&client, confirmation](J *) {
        if (!client.output().json()) {
            client.output().out() << confirmation << '\n';
        }
        client.finish(ExitSuccess);
    });
}

CommandSpec simpleCommand(const QString &name, const QString &arguments, const QString &summary,
                          std::function<void(Client &, const Invocation &)> run)
{
    CommandSpec command;
    command.name = name;
    command.arguments = arguments;
    command.summary = summary;
    // Counts the words of the usage text: "MAILBOX" has no space and takes 1 argument, "MAILBOX
    // NEWNAME" has one and takes 2. The text must therefore hold plain names with single spaces
    // between them, and no options; the run functions index their arguments by this count.
    command.minArguments = command.maxArguments = int(arguments.count(u' ') + 1);
    command.run = std::move(run);
    return command;
}

} // namespace

QList<CommandSpec> mailboxCommands()
{
    QList<CommandSpec> commands;
    {
        CommandSpec command;
        command.name = u"list"_s;
        command.arguments = u"[--subscribed] [--status]"_s;
        command.summary = u"the mailboxes as a tree, with counts when asked"_s;
        command.options = {
            {u"subscribed"_s, QString(), u"only the mailboxes you subscribed to"_s},
            {u"status"_s, QString(), u"also the number of messages, unseen ones and the size"_s},
        };
        command.run = list;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"status"_s;
        command.arguments = u"MAILBOX"_s;
        command.summary = u"the counts of MAILBOX, without opening it"_s;
        command.minArguments = command.maxArguments = 1;
        command.run = status;
        commands.append(command);
    }
    commands.append(simpleCommand(u"create"_s, u"MAILBOX"_s, u"create MAILBOX"_s,
                                  [](Client &client, const Invocation &invocation) {
                                      auto *job = new CreateJob(client.session());
                                      job->setMailBox(invocation.arguments.at(0));
                                      simple(client, job, u"Created %1."_s.arg(invocation.arguments.at(0)));
                                  }));
    commands.append(simpleCommand(u"delete"_s, u"MAILBOX"_s, u"delete MAILBOX and the messages in it"_s,
                                  [](Client &client, const Invocation &invocation) {
                                      auto *job = new DeleteJob(client.session());
                                      job->setMailBox(invocation.arguments.at(0));
                                      simple(client, job, u"Deleted %1."_s.arg(invocation.arguments.at(0)));
                                  }));
    commands.append(simpleCommand(u"rename"_s, u"MAILBOX NEWNAME"_s, u"rename MAILBOX and those below it"_s,
                                  [](Client &client, const Invocation &invocation) {
                                      auto *job = new RenameJob(client.session());
                                      job->setSourceMailBox(invocation.arguments.at(0));
                                      job->setDestinationMailBox(invocation.arguments.at(1));
                                      // Both names go into one arg() call, which fills the places
                                      // in a single pass, so a "%2" inside the first name is not
                                      // replaced.
                                      simple(client, job,
                                             u"Renamed %1 to %2."_s.arg(invocation.arguments.at(0),
                                                                        invocation.arguments.at(1)));
                                  }));
    commands.append(simpleCommand(u"subscribe"_s, u"MAILBOX"_s, u"subscribe to MAILBOX"_s,
                                  [](Client &client, const Invocation &invocation) {
                                      auto *job = new SubscribeJob(client.session());
                                      job->setMailBox(invocation.arguments.at(0));
                                      simple(client, job,
                                             u"Subscribed to %1."_s.arg(invocation.arguments.at(0)));
                                  }));
    commands.append(simpleCommand(u"unsubscribe"_s, u"MAILBOX"_s, u"end the subscription to MAILBOX"_s,
                                  [](Client &client, const Invocation &invocation) {
                                      auto *job = new UnsubscribeJob(client.session());
                                      job->setMailBox(invocation.arguments.at(0));
                                      simple(client, job,
                                             u"Unsubscribed from %1."_s.arg(invocation.arguments.at(0)));
                                  }));
    return commands;
}

} // namespace Cli
