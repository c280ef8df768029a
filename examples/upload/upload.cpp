// SPDX-License-Identifier: MIT
// Uploads a message file into a mailbox with APPEND, and prints the UID the server gave it.
//
//   OSTREL_PASSWORD=secret ostrel-upload imap.example.org 143 alice Drafts draft.eml [--flag '\Draft']
//
// IMAP wants CR LF line ends: files with plain LF ends are converted first. The message goes to the
// server as one literal; servers with UIDPLUS (RFC 4315) name the new UID in their answer.
#include "../common/exampleclient.h"

#include <Ostrel/appendjob.h>

#include <QFile>

#include <memory>

using namespace Ostrel;

namespace {

// Every line end as CR LF, whatever the file used.
QByteArray withCrLf(const QByteArray &content)
{
    QByteArray result;
    result.reserve(content.size() + content.count('\n'));
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content.at(i) == '\n' && (i == 0 || content.at(i - 1) != '\r')) {
            result += '\r';
        }
        result += content.at(i);
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QCommandLineOption flagOption(
        QStringLiteral("flag"), QStringLiteral("give the message this flag, such as \\Seen (repeatable)"),
        QStringLiteral("flag"));
    const auto options = Example::parseArguments(
        QStringLiteral("Uploads a message into a mailbox."),
        {{QStringLiteral("mailbox"), QStringLiteral("where the message goes")},
         {QStringLiteral("file"), QStringLiteral("the message, headers and body (RFC 5322)")}},
        [&](QCommandLineParser &parser) { parser.addOption(flagOption); });
    if (!options) {
        return 2;
    }
    const QString mailbox = options->arguments.at(0);
    QFile file(options->arguments.at(1));
    if (!file.open(QIODevice::ReadOnly)) {
        Example::err() << "Cannot read " << file.fileName() << ": " << file.errorString() << Qt::endl;
        return 1;
    }
    const QByteArray content = withCrLf(file.readAll());
    QList<QByteArray> flags;
    for (const QString &flag : options->parser->values(flagOption)) {
        flags.append(flag.toUtf8());
    }

    const std::unique_ptr<Session> connection =
        Example::logIn(*options, [mailbox, content, flags](Session *session) {
            auto *append = new AppendJob(session);
            append->setMailBox(mailbox);
            append->setContent(content);
            append->setFlags(flags);
            QObject::connect(append, &Errand::result, session, [session, mailbox](Errand *job) {
                if (!Example::succeeded(job)) {
                    return;
                }
                const qint64 uid = static_cast<AppendJob *>(job)->uid();
                if (uid > 0) {
                    Example::out() << "uploaded as UID " << uid << " of " << mailbox << Qt::endl;
                } else {
                    Example::out() << "uploaded to " << mailbox << " (the server named no UID)" << Qt::endl;
                }
                Example::logOut(session);
            });
            append->start();
        });
    return app.exec();
}
