// SPDX-License-Identifier: MIT
#include "statusjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class StatusJobPrivate : public JobPrivate
{
public:
    explicit StatusJobPrivate(Session *session)
        : JobPrivate(session, lingoc("name of the status job", "Status"))
    {}

    QString mailBox;
    QList<QByteArray> dataItems;
    MailboxStatus status; // appended to by every STATUS reply
};

StatusJob::StatusJob(Session *session)
    : Job(*new StatusJobPrivate(session))
{}

StatusJob::~StatusJob() = default;

void StatusJob::setMailBox(const QString &mailBox)
{
    Q_D(StatusJob);
    d->mailBox = mailBox;
}

QString StatusJob::mailBox() const
{
    Q_D(const StatusJob);
    return d->mailBox;
}

void StatusJob::setDataItems(const QList<QByteArray> &dataItems)
{
    Q_D(StatusJob);
    d->dataItems = dataItems;
}

QList<QByteArray> StatusJob::dataItems() const
{
    Q_D(const StatusJob);
    return d->dataItems;
}

QList<std::pair<QByteArray, qint64>> StatusJob::status() const
{
    Q_D(const StatusJob);
    return d->status;
}

void StatusJob::doStart()
{
    Q_D(StatusJob);
    bool sendable = false;
    const QByteArray mailBox = Wire::mailbox(d->mailBox, d->sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        d->refuseMailboxName();
        return;
    }
    // The items go out bare: anything but an atom could end or reshape the command.
    for (const QByteArray &item : std::as_const(d->dataItems)) {
        if (!Wire::isAtom(item)) {
            d->refuseWord(item);
            return;
        }
    }
    d->tags.append(d->sessionPrivate()->sendCommand("STATUS", mailBox + " (" + d->dataItems.join(' ') + ')'));
}

void StatusJob::handleResponse(const Response &response)
{
    Q_D(StatusJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    if (response.content.size() < 3) {
        return;
    }
    const QByteArray &keyword = response.content.at(1).toString();
    if (keyword == "OK") {
        return;
    }
    if (keyword != "STATUS") {
        qCDebug(OSTREL_LOG) << response.toString();
        return;
    }
    // "* STATUS mailbox (name value ...)". The mailbox is not compared with the one asked for; a
    // reply without the item list, and a last name without a value, add nothing.
    if (response.content.size() < 4) {
        return;
    }
    const QList<QByteArray> items = response.content.at(3).toList();
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        d->status.append({items.at(i), items.at(i + 1).toLongLong()});
    }
}

} // namespace Ostrel
