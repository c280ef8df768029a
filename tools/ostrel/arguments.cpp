// SPDX-License-Identifier: MIT
#include "arguments.h"

using namespace Qt::StringLiterals;

namespace Cli {

bool Invocation::isSet(const QString &option) const
{
    return options.contains(option);
}

QString Invocation::value(const QString &option, const QString &fallback) const
{
    const auto it = options.constFind(option);
    return it == options.cend() || it->isEmpty() ? fallback : it->last();
}

QStringList Invocation::values(const QString &option) const
{
    return options.value(option);
}

QList<OptionSpec> globalOptions()
{
    return {
        {u"host"_s, u"HOST"_s, u"the IMAP server (or OSTREL_HOST)"_s},
        {u"port"_s, u"PORT"_s, u"its port; 143, or 993 with --tls implicit"_s},
        {u"user"_s, u"NAME"_s, u"the login name (or OSTREL_USER)"_s},
        {u"password-file"_s, u"FILE"_s,
         u"read the password from the first line of FILE (\"-\": standard input); without it the "
         "password comes from OSTREL_PASSWORD, or is asked for on a terminal"_s},
        {u"tls"_s, u"MODE"_s,
         u"starttls (default), implicit (TLS from the first byte), or none (plain text, only when "
         "asked for)"_s},
        {u"auth"_s, u"MECH"_s,
         u"LOGIN (default, the IMAP LOGIN command) or a SASL mechanism: PLAIN, CRAM-MD5, DIGEST-MD5, "
         "SCRAM-SHA-1, SCRAM-SHA-256, NTLM, GSSAPI, XOAUTH2, ANONYMOUS"_s},
        {u"timeout"_s, u"SECONDS"_s, u"give up when the server stays silent this long (default 30)"_s},
        {u"trust-fingerprint"_s, u"SHA256"_s,
         u"accept a certificate with problems when its SHA-256 fingerprint is this (hex, \":\" optional)"_s},
        {u"insecure"_s, QString(), u"accept any certificate, whatever its problems (not recommended)"_s},
        {u"json"_s, QString(), u"print results as JSON, for scripts"_s},
        {u"verbose"_s, QString(), u"show the library's log on standard error (passwords stay masked)"_s},
        {u"help"_s, QString(), u"show help (also -h)"_s},
        {u"version"_s, QString(), u"show the version"_s},
    };
}

namespace {

const OptionSpec *findOption(const QList<OptionSpec> &options, const QString &name)
{
    for (const OptionSpec &option : options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

const CommandSpec *findCommand(const QList<CommandSpec> &commands, const QString &name)
{
    for (const CommandSpec &command : commands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

ParseResult usageError(const QString &message, const CommandSpec *command = nullptr)
{
    ParseResult result;
    result.kind = ParseResult::Error;
    result.message = message;
    result.invocation.command = command;
    return result;
}

// "  --name VALUE   help", wrapped at 100 columns with the help indented.
void appendOptionLines(QString &text, const QList<OptionSpec> &options)
{
    constexpr int helpColumn = 28;
    constexpr int width = 100;
    for (const OptionSpec &option : options) {
        QString left = u"  --"_s + option.name;
        if (!option.valueName.isEmpty()) {
            left += u' ' + option.valueName;
        }
        QString line = left.leftJustified(helpColumn - 1) + u' ';
        if (left.size() >= helpColumn - 1) {
            text += left + u'\n';
            line = QString(helpColumn, u' ');
        }
        const QStringList words = option.help.split(u' ', Qt::SkipEmptyParts);
        qsizetype lineLength = line.size();
        bool first = true;
        for (const QString &word : words) {
            if (!first && lineLength + 1 + word.size() > width) {
                text += line + u'\n';
                line = QString(helpColumn, u' ');
                lineLength = line.size();
                first = true;
            }
            if (!first) {
                line += u' ';
                ++lineLength;
            }
            line += word;
            lineLength += word.size();
            first = false;
        }
        text += line + u'\n';
    }
}

} // namespace

ParseResult parseArguments(const QStringList &arguments, const QList<CommandSpec> &commands)
{
    const QList<OptionSpec> global = globalOptions();
    ParseResult result;
    Invocation &invocation = result.invocation;
    bool help = false;
    bool optionsEnded = false;
    QStringList positional;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!optionsEnded && argument == u"--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument == u"-h") {
            help = true;
            continue;
        }
        if (optionsEnded || !argument.startsWith(u"--")) {
            if (!invocation.command) {
                invocation.command = findCommand(commands, argument);
                if (!invocation.command) {
                    if (argument == u"help") {
                        // "ostrel help [COMMAND]"
                        help = true;
                        if (i + 1 < arguments.size()) {
                            invocation.command = findCommand(commands, arguments.at(i + 1));
                            if (!invocation.command) {
                                return usageError(u"unknown command \"%1\""_s.arg(arguments.at(i + 1)));
                            }
                            ++i;
                        }
                        continue;
                    }
                    return usageError(
                        u"unknown command \"%1\"; \"ostrel --help\" lists the commands"_s.arg(argument));
                }
            } else {
                positional.append(argument);
            }
            continue;
        }

        QString name = argument.sliced(2);
        QString value;
        bool hasValue = false;
        if (const qsizetype equals = name.indexOf(u'='); equals >= 0) {
            value = name.sliced(equals + 1);
            name.truncate(equals);
            hasValue = true;
        }
        const OptionSpec *option = findOption(global, name);
        if (!option && invocation.command) {
            option = findOption(invocation.command->options, name);
        }
        if (!option) {
            return usageError(u"unknown option --%1"_s.arg(name), invocation.command);
        }
        if (option->valueName.isEmpty()) {
            if (hasValue) {
                return usageError(u"--%1 takes no value"_s.arg(name), invocation.command);
            }
        } else if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                return usageError(u"--%1 needs a value (%2)"_s.arg(name, option->valueName),
                                  invocation.command);
            }
            value = arguments.at(++i);
        }
        if (name == u"help") {
            help = true;
            continue;
        }
        if (name == u"version") {
            result.kind = ParseResult::Version;
            return result;
        }
        QStringList &values = invocation.options[name];
        if (!option->repeatable) {
            values.clear();
        }
        if (!option->valueName.isEmpty()) {
            values.append(value);
        }
    }

    if (help) {
        result.kind = ParseResult::Help;
        return result;
    }
    if (!invocation.command) {
        return usageError(u"no command given; \"ostrel --help\" lists the commands"_s);
    }
    const CommandSpec &command = *invocation.command;
    if (positional.size() < command.minArguments ||
        (command.maxArguments >= 0 && positional.size() > command.maxArguments)) {
        return usageError(u"usage: ostrel %1 %2"_s.arg(command.name, command.arguments).trimmed(), &command);
    }
    invocation.arguments = positional;
    result.kind = ParseResult::Run;
    return result;
}

QString toolHelp(const QList<CommandSpec> &commands)
{
    QString text = u"Usage: ostrel [OPTIONS] COMMAND [ARGUMENTS]\n\n"
                   "A command-line IMAP client.\n\nCommands:\n"_s;
    for (const CommandSpec &command : commands) {
        QString left = u"  "_s + command.name;
        if (!command.arguments.isEmpty()) {
            left += u' ' + command.arguments;
        }
        if (left.size() >= 44) {
            text += left + u"\n" + QString(46, u' ') + command.summary + u'\n';
        } else {
            text += left.leftJustified(46) + command.summary + u'\n';
        }
    }
    text += u"\nOptions:\n"_s;
    appendOptionLines(text, globalOptions());
    text += u"\nRun \"ostrel COMMAND --help\" for a command's own options.\n"
            "Exit codes: 0 success, 1 the server refused (its reason is printed), 2 usage error,\n"
            "3 connection or TLS failure, 130 interrupted.\n"_s;
    return text;
}

QString commandHelp(const CommandSpec &command)
{
    QString text =
        u"Usage: ostrel [OPTIONS] %1 %2\n\n%3\n"_s.arg(command.name, command.arguments, command.summary);
    if (!command.help.isEmpty()) {
        text += u'\n' + command.help + u'\n';
    }
    if (!command.options.isEmpty()) {
        text += u"\nOptions of %1:\n"_s.arg(command.name);
        appendOptionLines(text, command.options);
    }
    text += u"\nConnection and output options: see \"ostrel --help\".\n"_s;
    return text;
}

} // namespace Cli
