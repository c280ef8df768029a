// SPDX-License-Identifier: MIT
// What the server offers and the mailbox-independent extensions: capabilities, namespaces, quota,
// access control and metadata.
#include "client.h"
#include "commands.h"
#include "output.h"

#include <Ostrel/acl.h>
#include <Ostrel/deleteacljob.h>
#include <Ostrel/getacljob.h>
#include <Ostrel/getmetadatajob.h>
#include <Ostrel/getquotarootjob.h>
#include <Ostrel/myrightsjob.h>
#include <Ostrel/namespacejob.h>
#include <Ostrel/setacljob.h>
#include <Ostrel/setmetadatajob.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace Ostrel;

namespace Cli {

namespace {

// Runs the commands that ask about the server and its extensions, and puts together the list of
// all commands. Apart from the capability listing, which prints what the client already holds, a
// command first checks that the server has the extension, then hands a job to client.run() with a
// callback that prints the result and calls client.finish(). Output goes through the client's
// Output, as JSON or as text. acl() and metadata() read their arguments by index without testing
// them, so they depend on checkAcl() and checkMetadata() having accepted the same invocation.
void capabilities(Client &client, const Invocation &)
{
    Output &output = client.output();
    if (output.json()) {
        output.printJson(QJsonArray::fromStringList(client.capabilities()));
    } else {
        for (const QString &capability : client.capabilities()) {
            output.out() << capability << '\n';
        }
    }
    client.finish(ExitSuccess);
}

// A null QChar means that there is no separator. Turned into a string directly, it would become
// one U+0000 character; this way JSON gets an empty string.
QString separatorText(QChar separator)
{
    return separator.isNull() ? QString() : QString(separator);
}

void namespaces(Client &client, const Invocation &)
{
    // When this is false, the function returns without starting a job or calling finish() itself;
    // the other commands with a require() do the same.
    if (!client.require(u"NAMESPACE"_s, u"namespaces"_s)) {
        return;
    }
    client.run(new NamespaceJob(client.session()), [&client](NamespaceJob *job) {
        Output &output = client.output();
        // The order here is the order of the output, and the first members are the values of
        // "kind" that scripts see in the JSON.
        const std::pair<QString, QList<MailBoxDescriptor>> kinds[] = {
            {u"personal"_s, job->personalNamespaces()},
            {u"other users"_s, job->userNamespaces()},
            {u"shared"_s, job->sharedNamespaces()},
        };
        QJsonArray json;
        Table table({u"Kind"_s, u"Prefix"_s, u"Separator"_s});
        // One pass fills both forms. JSON keeps an empty prefix as it is, while the table writes
        // "(none)" so that a person does not take the blank cell for a missing value.
        for (const auto &[kind, list] : kinds) {
            for (const MailBoxDescriptor &space : list) {
                json.append(QJsonObject{{u"kind"_s, kind},
                                        {u"prefix"_s, space.name},
                                        {u"separator"_s, separatorText(space.separator)}});
                table.addRow({kind, space.name.isEmpty() ? u"(none)"_s : space.name,
                              space.separator.isNull() ? u"(none)"_s : QString(space.separator)});
            }
        }
        if (output.json()) {
            output.printJson(json);
        } else {
            table.print(output.out());
        }
        client.finish(ExitSuccess);
    });
}

// STORAGE is counted in KiB, everything else in units of its own.
QString resourceAmount(const QByteArray &resource, qint64 value)
{
    // quota() passes -1 for a usage or limit that the server did not give.
    if (value < 0) {
        return u"-"_s;
    }
    // A STORAGE value of 512 means 512 KiB and is passed on as 524288 bytes.
    if (resource.compare("STORAGE", Qt::CaseInsensitive) == 0) {
        return formatSize(value * 1024);
    }
    return QString::number(value);
}

void quota(Client &client, const Invocation &invocation)
{
    if (!client.require(u"QUOTA"_s, u"quotas"_s)) {
        return;
    }
    auto *job = new GetQuotaRootJob(client.session());
    // The default has to agree with the one named in the command's summary in serverCommands().
    const QString mailbox = invocation.arguments.value(0, u"INBOX"_s);
    job->setMailBox(mailbox);
    // `mailbox` is copied into the callback because it is a local of quota(); `client` is held by
    // reference and must live until the job is done.
    client.run(job, [&client, mailbox](GetQuotaRootJob *job) {
        Output &output = client.output();
        QJsonArray json;
        Table table({u"Root"_s, u"Resource"_s, u"Used"_s, u"Limit"_s, u"Use"_s},
                    {Table::Left, Table::Left, Table::Right, Table::Right, Table::Right});
        for (const QString &root : job->roots()) {
            const QMap<QByteArray, qint64> usages = job->allUsages(root);
            const QMap<QByteArray, qint64> limits = job->allLimits(root);
            // A resource may have a usage, a limit or both. Those with a usage come first, in the
            // order of the map's keys, then those that have a limit alone; the contains() test
            // keeps a resource with both from being listed twice.
            QList<QByteArray> resources = usages.keys();
            for (const QByteArray &resource : limits.keys()) {
                if (!resources.contains(resource)) {
                    resources.append(resource);
                }
            }
            // as_const keeps the loop on the const iterators, so the list is not detached.
            for (const QByteArray &resource : std::as_const(resources)) {
                // -1 marks a missing value, since 0 is a real usage and a real limit. JSON passes
                // on the -1 and the server's own units; the conversion to bytes is for the table
                // alone.
                const qint64 usage = usages.value(resource, -1);
                const qint64 limit = limits.value(resource, -1);
                json.append(QJsonObject{{u"root"_s, root},
                                        {u"resource"_s, QString::fromLatin1(resource)},
                                        {u"usage"_s, usage},
                                        {u"limit"_s, limit}});
                // Integer division rounds down: 999 of 1000 is 99%, and 1200 of 1000 is 120%. A
                // limit of 0 leaves the cell empty, which also avoids dividing by zero.
                const QString share = usage >= 0 && limit > 0 ? u"%1%"_s.arg(usage * 100 / limit) : QString();
                table.addRow({root, QString::fromLatin1(resource), resourceAmount(resource, usage),
                              resourceAmount(resource, limit), share});
            }
        }
        if (output.json()) {
            output.printJson(json);
        } else if (table.isEmpty()) {
            output.out() << "No quota applies to " << mailbox << ".\n";
        } else {
            table.print(output.out());
        }
        client.finish(ExitSuccess);
    });
}

// The letters of RFC 4314 and RFC 2086, and site-defined digits.
const QRegularExpression &rightsPattern()
{
    // Compiled once, on first use. One sign at most is allowed and at least one letter or digit
    // must follow, so "+" alone does not match, nor do capitals.
    static const QRegularExpression pattern(u"^[+-]?[lrswipkxtecda0-9n]+$"_s);
    return pattern;
}

// Returns an empty string when the arguments are good, otherwise the message to show. The counts
// include the mailbox and the action, so "delete ID" makes 3 and "set ID RIGHTS" makes 4.
QString checkAcl(const Invocation &invocation)
{
    const QStringList &arguments = invocation.arguments;
    // acl() repeats this default; the two must stay the same, or the action checked is not the
    // action run.
    const QString action = arguments.value(1, u"get"_s);
    const qsizetype count = arguments.size();
    if (action == u"get" || action == u"mine") {
        // Two is the upper limit and not the exact count, because "get" may be left out.
        return count <= 2 ? QString() : u"usage: ostrel acl MAILBOX %1"_s.arg(action);
    }
    if (action == u"delete") {
        return count == 3 ? QString() : u"usage: ostrel acl MAILBOX delete ID"_s;
    }
    if (action == u"set") {
        if (count != 4) {
            return u"usage: ostrel acl MAILBOX set ID RIGHTS"_s;
        }
        // Index 3 exists because the count was tested just above.
        if (!rightsPattern().match(arguments.at(3)).hasMatch()) {
            return u"\"%1\" are no rights: write letters of lrswipkxtea, with + or - in front to add or "
                   "take away"_s.arg(arguments.at(3));
        }
        return QString();
    }
    return u"acl takes get, set, delete or mine, not \"%1\""_s.arg(action);
}

// Starts one of four jobs, depending on the action. The names that the callbacks print are
// captured by value, as they are locals of this function, while `output` refers to the client's
// own object.
void acl(Client &client, const Invocation &invocation)
{
    if (!client.require(u"ACL"_s, u"access control lists"_s)) {
        return;
    }
    const QString mailbox = invocation.arguments.at(0);
    const QString action = invocation.arguments.value(1, u"get"_s);
    Output &output = client.output();
    if (action == u"get") {
        auto *job = new GetAclJob(client.session());
        job->setMailBox(mailbox);
        client.run(job, [&client, &output](GetAclJob *job) {
            QJsonObject json;
            Table table({u"Identifier"_s, u"Rights"_s});
            // Identifiers become the keys of one JSON object, with the rights as a string of
            // letters: {"bob": "lrs"}. They are read as UTF-8, matching the toUtf8() used when
            // rights are set or deleted.
            for (const QByteArray &identifier : job->identifiers()) {
                const QString rights = QString::fromLatin1(Acl::rightsToString(job->rights(identifier)));
                json.insert(QString::fromUtf8(identifier), rights);
                table.addRow({QString::fromUtf8(identifier), rights});
            }
            if (output.json()) {
                output.printJson(json);
            } else {
                table.print(output.out());
            }
            client.finish(ExitSuccess);
        });
    } else if (action == u"mine") {
        auto *job = new MyRightsJob(client.session());
        job->setMailBox(mailbox);
        client.run(job, [&client, &output](MyRightsJob *job) {
            const QString rights = QString::fromLatin1(Acl::rightsToString(job->rights()));
            if (output.json()) {
                output.printJson(QJsonObject{{u"rights"_s, rights}});
            } else {
                output.out() << rights << '\n';
            }
            client.finish(ExitSuccess);
        });
    } else if (action == u"delete") {
        auto *job = new DeleteAclJob(client.session());
        job->setMailBox(mailbox);
        const QString identifier = invocation.arguments.at(2);
        job->setIdentifier(identifier.toUtf8());
        client.run(job, [&client, &output, identifier, mailbox](DeleteAclJob *) {
            // JSON mode prints nothing for a change, here and in "set" below; a script has the
            // exit status to go by.
            if (!output.json()) {
                output.out() << "Removed the rights of " << identifier << " on " << mailbox << ".\n";
            }
            client.finish(ExitSuccess);
        });
    } else {
        // "set" is what remains, since checkAcl() refuses unknown actions. It also makes sure that
        // indices 2 and 3 exist.
        auto *job = new SetAclJob(client.session());
        job->setMailBox(mailbox);
        const QString identifier = invocation.arguments.at(2);
        const QString rights = invocation.arguments.at(3);
        // The sign chooses how the letters are applied: "+lr" adds two rights, "-w" takes one
        // away, and "lrs" without a sign replaces whatever the identifier had.
        const AclJobBase::AclModifier modifier = rights.startsWith(u'+')   ? AclJobBase::Add
                                                 : rights.startsWith(u'-') ? AclJobBase::Remove
                                                                           : AclJobBase::Change;
        job->setIdentifier(identifier.toUtf8());
        job->setRights(modifier, Acl::rightsFromString(rights.toLatin1()));
        client.run(job, [&client, &output, identifier, mailbox, rights](SetAclJob *) {
            if (!output.json()) {
                output.out() << "Set " << rights << " for " << identifier << " on " << mailbox << ".\n";
            }
            client.finish(ExitSuccess);
        });
    }
}

// Like checkAcl(), returns an empty string for good arguments. There is no default action: a
// missing one reads as an empty string and gets the general usage line.
QString checkMetadata(const Invocation &invocation)
{
    const QStringList &arguments = invocation.arguments;
    const QString action = arguments.value(1);
    if (action != u"get" && action != u"set") {
        return u"usage: ostrel metadata MAILBOX get ENTRY... | set ENTRY [VALUE]"_s;
    }
    // Both actions need an entry at index 2. "get" takes as many entries as are given, "set" one
    // entry and at most one value.
    if (arguments.size() < 3 || (action == u"set" && arguments.size() > 4)) {
        return action == u"get" ? u"usage: ostrel metadata MAILBOX get ENTRY..."_s
                                : u"usage: ostrel metadata MAILBOX set ENTRY [VALUE]"_s;
    }
    // The index at which checking stops. For "set" this is 3, so that a value at index 3 is not
    // judged as an entry name: in "set /shared/comment hello" only /shared/comment is looked at.
    const qsizetype entries = action == u"get" ? arguments.size() : 3;
    for (qsizetype i = 2; i < entries; ++i) {
        const QString &entry = arguments.at(i);
        // The test for a trailing slash also refuses the bare prefixes "/shared/" and "/private/",
        // which name no entry.
        if (!(entry.startsWith(u"/shared/") || entry.startsWith(u"/private/")) || entry.endsWith(u'/')) {
            return u"\"%1\" is no entry name: they begin with /shared/ or /private/, as in /shared/comment"_s
                .arg(entry);
        }
    }
    return QString();
}

void metadata(Client &client, const Invocation &invocation)
{
    const QString mailbox = invocation.arguments.at(0);
    const QString action = invocation.arguments.at(1);
    Output &output = client.output();
    // The server's own entries (the empty mailbox) need only METADATA-SERVER.
    const bool metadataDialect = client.hasCapability(u"METADATA"_s) ||
                                 (mailbox.isEmpty() && client.hasCapability(u"METADATA-SERVER"_s));
    // The order matters: require() is reached only when METADATA does not serve, so a server with
    // METADATA is not asked for ANNOTATEMORE. A server with METADATA-SERVER alone still needs
    // ANNOTATEMORE for a named mailbox.
    if (!metadataDialect && !client.require(u"ANNOTATEMORE"_s, u"metadata"_s)) {
        return;
    }
    // At this point one of the two is known to be there, so a false metadataDialect can only mean
    // ANNOTATEMORE.
    const MetaDataJobBase::ServerCapability dialect =
        metadataDialect ? MetaDataJobBase::MetadataCapability : MetaDataJobBase::AnnotateMoreCapability;

    if (action == u"get") {
        auto *job = new GetMetaDataJob(client.session());
        job->setServerCapability(dialect);
        job->setMailBox(mailbox);
        const QStringList entries = invocation.arguments.mid(2);
        for (const QString &entry : entries) {
            job->addRequestedEntry(entry.toUtf8());
        }
        // The requested names are copied into the callback because the output follows them and not
        // the reply: an entry that the server left out still shows up as not set.
        client.run(job, [&client, &output, entries](GetMetaDataJob *job) {
            const QMap<QByteArray, QByteArray> values = job->allMetaData();
            if (output.json()) {
                QJsonObject json;
                for (const QString &entry : entries) {
                    const auto it = values.constFind(entry.toUtf8());
                    // Servers answer NIL for an entry that is not set.
                    json.insert(entry, it == values.cend() || it->isEmpty()
                                           ? QJsonValue()
                                           : QJsonValue(QString::fromUtf8(*it)));
                }
                output.printJson(json);
            } else if (entries.size() == 1) {
                const auto it = values.constFind(entries.first().toUtf8());
                // An empty value counts as not set, in all three forms of output: null in JSON, a
                // note here, "(not set)" in the table.
                if (it == values.cend() || it->isEmpty()) {
                    // Goes to standard error, so standard output stays empty and the note cannot
                    // be taken for the value. The command still ends with success.
                    output.note(u"%1 is not set."_s.arg(entries.first()));
                } else {
                    // Adds a line break only when the value does not bring its own, so a text that
                    // ends with one is not followed by a blank line.
                    output.out() << QString::fromUtf8(*it) << (it->endsWith('\n') ? "" : "\n");
                }
            } else {
                Table table({u"Entry"_s, u"Value"_s});
                for (const QString &entry : entries) {
                    const auto it = values.constFind(entry.toUtf8());
                    table.addRow({entry, it == values.cend() || it->isEmpty() ? u"(not set)"_s
                                                                              : QString::fromUtf8(*it)});
                }
                table.print(output.out());
            }
            client.finish(ExitSuccess);
        });
        // Ends the "get" case; everything below is for "set".
        return;
    }

    auto *job = new SetMetaDataJob(client.session());
    job->setServerCapability(dialect);
    job->setMailBox(mailbox);
    const QString entry = invocation.arguments.at(2);
    // A missing VALUE gives an empty string, and the callback goes by that emptiness when it
    // chooses between "Removed" and "Set".
    const QString value = invocation.arguments.value(3);
    job->addMetaData(entry.toUtf8(), value.toUtf8());
    client.run(job, [&client, &output, entry, value](SetMetaDataJob *) {
        if (!output.json()) {
            output.out() << (value.isEmpty() ? u"Removed %1."_s.arg(entry) : u"Set %1."_s.arg(entry)) << '\n';
        }
        client.finish(ExitSuccess);
    });
}

} // namespace

// The order of the blocks matters, because allCommands() splits this list by position. Fields that
// a block does not set keep the defaults of CommandSpec.
QList<CommandSpec> serverCommands()
{
    QList<CommandSpec> commands;
    {
        CommandSpec command;
        command.name = u"capabilities"_s;
        command.summary = u"what the server supports, after the login"_s;
        command.run = capabilities;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"namespaces"_s;
        command.summary = u"the personal, other users' and shared namespaces"_s;
        command.run = namespaces;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"quota"_s;
        command.arguments = u"[MAILBOX]"_s;
        command.summary = u"the quotas that apply to MAILBOX (INBOX by default)"_s;
        command.maxArguments = 1;
        command.run = quota;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"acl"_s;
        command.arguments = u"MAILBOX [get|set ID RIGHTS|delete ID|mine]"_s;
        command.summary = u"show or change who may do what in MAILBOX"_s;
        command.help =
            u"get (the default) lists every identifier with its rights; mine shows your own.\n"
            "set gives ID the RIGHTS, letters of lrswipkxtea: \"+lr\" adds them, \"-w\" takes them\n"
            "away, \"lrs\" replaces what ID had. delete takes every right of ID away."_s;
        // These limits cover all the actions together, from a mailbox alone to "set" with ID and
        // RIGHTS. What a single action needs is left to checkAcl().
        command.minArguments = 1;
        command.maxArguments = 4;
        command.check = checkAcl;
        command.run = acl;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"metadata"_s;
        command.arguments = u"MAILBOX get ENTRY... | set ENTRY [VALUE]"_s;
        command.summary = u"read or write annotations (\"\" is the server)"_s;
        command.help =
            u"Entries are named /shared/... or /private/..., as in /shared/comment. set without a\n"
            "VALUE removes the entry."_s;
        command.minArguments = 3;
        // "get" takes any number of entries, so there is no fixed maximum here; checkMetadata()
        // holds "set" to four arguments.
        command.maxArguments = -1;
        command.check = checkMetadata;
        command.run = metadata;
        commands.append(command);
    }
    return commands;
}

// Joins the lists of the other command groups with the ones built here.
QList<CommandSpec> allCommands()
{
    // Server information first, then mailboxes, messages, and the extensions.
    const QList<CommandSpec> server = serverCommands();
    // The first two entries are capabilities and namespaces; mid(2) below picks up the rest, from
    // quota on. A command added before or between those two in serverCommands() would push
    // namespaces to the end of the list, so both numbers must follow such a change.
    QList<CommandSpec> commands = server.mid(0, 2);
    commands += mailboxCommands();
    commands += messageCommands();
    commands.append(idleCommand());
    commands.append(exportCommand());
    commands += server.mid(2);
    return commands;
}

} // namespace Cli
