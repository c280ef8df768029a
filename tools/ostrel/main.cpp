// SPDX-License-Identifier: MIT
// ostrel: a command-line IMAP client on Ostrel's public interface.
#include "arguments.h"
#include "client.h"
#include "commands.h"
#include "output.h"

#include <Ostrel/ostrel_version.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Starts the tool: it parses the command line, answers help, version and usage errors at once, and
// otherwise opens a client and runs the chosen command in the event loop. Arguments and connection
// options are checked before the client exists, so a mistake there costs no connection. This flag
// links main to the message handler, which drops log output until main sets it.
bool verboseLogging = false;

// Without --verbose, nothing from Qt or the library reaches the terminal: the tool says itself what
// went wrong. With it, the library's protocol log goes to standard error.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Fatal messages pass even without --verbose, since Qt ends the program after them and the
    // reason would be lost.
    if (!verboseLogging && type != QtFatalMsg) {
        return;
    }
    const char *category = context.category ? context.category : "default";
    std::fprintf(stderr, "[%s] %s\n", category, message.toLocal8Bit().constData());
    std::fflush(stderr);
}

QLoggingCategory::CategoryFilter previousFilter = nullptr;

// --verbose wins over QT_LOGGING_RULES and the configuration files, for the library's category.
void verboseFilter(QLoggingCategory *category)
{
    // Null during installFilter, which runs this filter over the existing categories before it
    // returns the old one.
    if (previousFilter) {
        previousFilter(category);
    }
    // Done after the previous filter, so that these settings override its rules.
    if (qstrcmp(category->categoryName(), "ostrel") == 0) {
        category->setEnabled(QtDebugMsg, true);
        category->setEnabled(QtInfoMsg, true);
        category->setEnabled(QtWarningMsg, true);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Installed before the application object so that messages from Qt's own startup go through it
    // too.
    qInstallMessageHandler(messageHandler);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"ostrel"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION_STRING));

    const QList<Cli::CommandSpec> commands = Cli::allCommands();
    const Cli::ParseResult parsed = Cli::parseArguments(app.arguments().mid(1), commands);
    // Commands keep references to this in their callbacks, so parsed has to live until exec()
    // returns.
    const Cli::Invocation &invocation = parsed.invocation;
    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (parsed.kind) {
    case Cli::ParseResult::Help:
        out << (invocation.command ? Cli::commandHelp(*invocation.command) : Cli::toolHelp(commands));
        return Cli::ExitSuccess;
    case Cli::ParseResult::Version:
        out << "ostrel " << OSTREL_VERSION_STRING << '\n';
        return Cli::ExitSuccess;
    case Cli::ParseResult::Error:
        err << "ostrel: " << parsed.message << '\n';
        if (invocation.command) {
            err << "\"ostrel " << invocation.command->name << " --help\" tells more.\n";
        }
        return Cli::ExitUsage;
    case Cli::ParseResult::Run:
        break;
    }

    verboseLogging = invocation.isSet(u"verbose"_s);
    if (verboseLogging) {
        previousFilter = QLoggingCategory::installFilter(verboseFilter);
    }

    Cli::Output output(invocation.isSet(u"json"_s));
    if (invocation.command->check) {
        const QString problem = invocation.command->check(invocation);
        if (!problem.isEmpty()) {
            output.error(problem);
            return Cli::ExitUsage;
        }
    }
    Cli::ConnectionOptions options;
    QString problem;
    if (!Cli::readConnectionOptions(invocation, &options, &problem)) {
        output.error(problem);
        return Cli::ExitUsage;
    }

    Cli::Client client(std::move(options), output);
    // The jobs report through the event loop started below; client and output are locals of main
    // and outlive it.
    client.open([&client, &invocation] { invocation.command->run(client, invocation); });
    return app.exec();
}
