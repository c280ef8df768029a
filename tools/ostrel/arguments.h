// SPDX-License-Identifier: MIT
// The command line of ostrel: global options, commands with their own options, and help texts.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace Cli {

class Client;
class Invocation;

// One long option, "--name" or "--name VALUE" (also "--name=VALUE").
struct OptionSpec
{
    QString name;      // without the dashes
    QString valueName; // empty for a switch
    QString help;
    bool repeatable = false;
};

struct CommandSpec
{
    QString name;
    QString arguments; // synopsis of the positional arguments, "MAILBOX [SET]"
    QString summary;   // one line for the tool's help
    QString help;      // the command's own help, after the synopsis; may be empty
    QList<OptionSpec> options;
    int minArguments = 0;
    int maxArguments = 0; // -1: no limit
    // Looks at the arguments before anything is sent: a usage error, or empty when they are fine.
    std::function<QString(const Invocation &invocation)> check;
    // Runs once the client is logged in; ends the program through Client::finish().
    std::function<void(Client &client, const Invocation &invocation)> run;
};

// What the command line asked for.
class Invocation
{
public:
    const CommandSpec *command = nullptr;
    QStringList arguments;

    bool isSet(const QString &option) const;
    // The last value given; `fallback` when the option is absent.
    QString value(const QString &option, const QString &fallback = QString()) const;
    QStringList values(const QString &option) const;

    // Options in the order given, with their values (empty for switches).
    QMap<QString, QStringList> options;
};

struct ParseResult
{
    enum Kind {
        Run,     // invocation is complete
        Help,    // show help: of `invocation.command`, or of the tool when it is null
        Version, // show the version
        Error    // usage error, explained by `message`
    };
    Kind kind = Error;
    Invocation invocation;
    QString message;
};

// Options every command takes: connection, output and logging.
QList<OptionSpec> globalOptions();

// Only long options and "-h" are options: anything else that begins with "-" is an argument, so
// that "flag INBOX 1 -\Flagged" needs no quoting. "--" ends the options.
ParseResult parseArguments(const QStringList &arguments, const QList<CommandSpec> &commands);

QString toolHelp(const QList<CommandSpec> &commands);
QString commandHelp(const CommandSpec &command);

} // namespace Cli
