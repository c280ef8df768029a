// SPDX-License-Identifier: MIT
// Watches a mailbox with IDLE (RFC 2177) and prints what the server pushes: new message counts
// and flag changes, as they happen.
//
//   OSTREL_PASSWORD=secret ostrel-watch imap.example.org 143 alice [MAILBOX] [--seconds N]
//
// IDLE runs until stop() is called; meanwhile the session's 30-second watchdog is off, since an
// idle connection may stay silent for hours. Servers drop idle connections after 30 minutes or
// so: a long-running client stops and restarts its IdleJob well before that.
#include "../common/exampleclient.h"

#include <Ostrel/idlejob.h>
#include <Ostrel/selectjob.h>

#include <QTimer>

#include <memory>

using namespace Ostrel;

namespace {

void watch(Session *session, const QString &mailbox, int seconds)
{
    auto *idle = new IdleJob(session);
    // EXISTS and RECENT arrive as two lines; the job pairs them. A count the server did not send
    // is -1.
    QObject::connect(idle, &IdleJob::mailBoxStats, session,
                     [](IdleJob *, const QString &, int messageCount, int recentCount) {
                         if (messageCount >= 0) {
                             Example::out() << messageCount << " messages";
                         }
                         if (recentCount >= 0) {
                             Example::out() << (messageCount >= 0 ? " (" : "(") << recentCount << " recent)";
                         }
                         Example::out() << Qt::endl;
                     });
    QObject::connect(idle, &IdleJob::mailBoxMessageFlagsChanged, session, [](IdleJob *, qint64 sequence) {
        Example::out() << "flags of message " << sequence << " changed" << Qt::endl;
    });
    QObject::connect(idle, &Errand::result, session, [session](Errand *job) {
        if (Example::succeeded(job)) {
            Example::logOut(session);
        }
    });
    idle->start();
    Example::out() << "watching " << mailbox << Qt::endl;
    if (seconds > 0) {
        // stop() sends DONE; the server's answer to IDLE then ends the job.
        QTimer::singleShot(seconds * 1000, idle, &IdleJob::stop);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("stop after this many seconds (default: never)"),
                                           QStringLiteral("n"), QStringLiteral("0"));
    const auto options =
        Example::parseArguments(QStringLiteral("Watches a mailbox with IDLE and prints what changes."),
                                {{QStringLiteral("[mailbox]"), QStringLiteral("default INBOX")}},
                                [&](QCommandLineParser &parser) { parser.addOption(secondsOption); });
    if (!options) {
        return 2;
    }
    const QString mailbox = options->arguments.value(0, QStringLiteral("INBOX"));
    const int seconds = options->parser->value(secondsOption).toInt();
    const std::unique_ptr<Session> connection =
        Example::logIn(*options, [mailbox, seconds](Session *session) {
            // IDLE watches the selected mailbox.
            auto *select = new SelectJob(session);
            select->setMailBox(mailbox);
            QObject::connect(select, &Errand::result, session, [session, mailbox, seconds](Errand *job) {
                if (Example::succeeded(job)) {
                    Example::out() << static_cast<SelectJob *>(job)->messageCount() << " messages in "
                                   << mailbox << Qt::endl;
                    watch(session, mailbox, seconds);
                }
            });
            select->start();
        });
    return app.exec();
}
