// SPDX-License-Identifier: MIT
#include "appendjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "messagejobs_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

#include <QLocale>

namespace Ostrel {

class AppendJobPrivate : public JobPrivate
{
public:
    explicit AppendJobPrivate(Session *session)
        : JobPrivate(session, lingo("Append"))
    {}

    QString mailBox;
    QList<QByteArray> flags;
    QDateTime internalDate; // null: none sent
    QByteArray content;
    qint64 uid = 0; // 0: no APPENDUID
    // Between the APPEND line and the content: the one continuation request the job answers.
    bool literalPending = false;
};

AppendJob::AppendJob(Session *session)
    : Job(*new AppendJobPrivate(session))
{}

AppendJob::~AppendJob() = default;

void AppendJob::setMailBox(const QString &mailBox)
{
    Q_D(AppendJob);
    d->mailBox = mailBox;
}

QString AppendJob::mailBox() const
{
    Q_D(const AppendJob);
    return d->mailBox;
}

void AppendJob::setFlags(const QList<QByteArray> &flags)
{
    Q_D(AppendJob);
    d->flags = flags;
}

QList<QByteArray> AppendJob::flags() const
{
    Q_D(const AppendJob);
    return d->flags;
}

void AppendJob::setInternalDate(const QDateTime &internalDate)
{
    Q_D(AppendJob);
    d->internalDate = internalDate;
}

QDateTime AppendJob::internalDate() const
{
    Q_D(const AppendJob);
    return d->internalDate;
}

void AppendJob::setContent(const QByteArray &content)
{
    Q_D(AppendJob);
    d->content = content;
}

QByteArray AppendJob::content() const
{
    Q_D(const AppendJob);
    return d->content;
}

qint64 AppendJob::uid() const
{
    Q_D(const AppendJob);
    return d->uid;
}

void AppendJob::doStart()
{
    Q_D(AppendJob);
    bool sendable = false;
    QByteArray arguments = Wire::mailbox(d->mailBox, d->sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        d->refuseMailboxName();
        return;
    }
    if (const QByteArray *flag = MessageJobs::firstInvalid(d->flags, MessageJobs::isFlag)) {
        d->refuseWord(*flag);
        return;
    }
    const QByteArray flags = MessageJobs::joinWithoutRecent(d->flags);
    if (!flags.isEmpty()) {
        arguments += " (" + flags + ')';
    }
    if (!d->internalDate.isNull()) {
        // Converted to UTC, so the zone is always +0000; month names are English in every locale.
        // An invalid date would go out as an empty text, a year beyond four digits as five.
        const QDateTime utc = d->internalDate.toUTC();
        if (!utc.isValid() || utc.date().year() < 1 || utc.date().year() > 9999) {
            d->refuse(lingo("%1 failed: the internal date is not a date that can be sent.", d->name));
            return;
        }
        const QString date = QLocale::c().toString(utc, QStringLiteral("dd-MMM-yyyy hh:mm:ss"));
        arguments += " \"" + date.toLatin1() + " +0000\"";
    }
    arguments += ' ' + Wire::literalHeader(d->content.size());
    d->tags.append(d->sessionPrivate()->sendCommand("APPEND", arguments));
    d->literalPending = true;
}

void AppendJob::handleResponse(const Response &response)
{
    Q_D(AppendJob);
    // "[APPENDUID <uidvalidity> <uid>]", usually on the tagged OK.
    for (qsizetype i = 0; i < response.responseCode.size(); ++i) {
        if (response.responseCode.at(i).toString() == "APPENDUID") {
            if (i + 2 < response.responseCode.size()) {
                d->uid = response.responseCode.at(i + 2).toString().toLongLong();
            }
            break;
        }
    }
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    if (MessageJobs::isWord(response, 0, "+")) {
        if (!d->literalPending) {
            // The content has gone out already: sending it again, or anything else, would
            // reach the server as a command line of its own.
            qCWarning(OSTREL_LOG) << "Ignoring a continuation request with no literal pending:"
                                  << response.toString();
            return;
        }
        d->literalPending = false;
        // The whole message in one piece; the session adds the CR LF that ends the APPEND line.
        d->sessionPrivate()->sendData(d->content);
    }
}

} // namespace Ostrel
