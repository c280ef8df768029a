// SPDX-License-Identifier: MIT
#include "setquotajob.h"

#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "quotajobbase_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class SetQuotaJobPrivate : public QuotaJobBasePrivate
{
public:
    explicit SetQuotaJobPrivate(Session *session)
        : QuotaJobBasePrivate(session, lingo("SetQuota"))
    {}

    QMap<QByteArray, qint64> limits; // resource name in upper case -> new limit; sent in this order
    QString root;
};

SetQuotaJob::SetQuotaJob(Session *session)
    : QuotaJobBase(*new SetQuotaJobPrivate(session))
{}

SetQuotaJob::~SetQuotaJob() = default;

void SetQuotaJob::setQuota(const QByteArray &resource, qint64 limit)
{
    Q_D(SetQuotaJob);
    // Folding the key makes "storage" and "STORAGE" one entry, so the later limit wins. Nothing is
    // validated here; doStart() does that.
    d->limits.insert(resource.toUpper(), limit);
}

void SetQuotaJob::setRoot(const QString &root)
{
    Q_D(SetQuotaJob);
    d->root = root;
}

QString SetQuotaJob::root() const
{
    Q_D(const SetQuotaJob);
    return d->root;
}

void SetQuotaJob::doStart()
{
    Q_D(SetQuotaJob);
    QByteArray root;
    // rootArgument() has already refused the job when it returns false, so there is nothing left
    // to do but leave.
    if (!d->rootArgument(d->root, root)) {
        return;
    }
    QByteArrayList items;
    // Every entry is checked before sendCommand() is reached, so one bad entry stops the whole
    // command, even if those before it were fine.
    for (auto it = d->limits.cbegin(); it != d->limits.cend(); ++it) {
        // Sent bare: anything but an atom could end the list or the line early.
        if (!Wire::isAtom(it.key())) {
            d->refuseWord(it.key());
            return;
        }
        const QByteArray limit = QByteArray::number(it.value());
        if (it.value() < 0) {
            d->refuseWord(limit);
            return;
        }
        items << it.key() + ' ' + limit;
    }
    // The map iterates by key: STORAGE 512 set before MESSAGE 100 still gives "(MESSAGE 100
    // STORAGE 512)". With no limits the join is empty and "()" remains.
    const QByteArray arguments = root + " (" + items.join(' ') + ')';
    qCDebug(OSTREL_LOG) << "SETQUOTA" << arguments;
    d->tags << d->sessionPrivate()->sendCommand("SETQUOTA", arguments);
}

void SetQuotaJob::handleResponse(const Response &response)
{
    Q_D(SetQuotaJob);
    // Only a response that handleErrorReplies() leaves unhandled is offered to the quota table.
    if (handleErrorReplies(response) == NotHandled) {
        d->readQuotaReply(response);
    }
}

} // namespace Ostrel
