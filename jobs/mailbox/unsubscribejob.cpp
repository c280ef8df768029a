// SPDX-License-Identifier: MIT
#include "unsubscribejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class UnsubscribeJobPrivate : public JobPrivate
{
public:
    explicit UnsubscribeJobPrivate(Session *session)
        : JobPrivate(session, lingo("Unsubscribe"))
    {}

    QString mailBox;
};

UnsubscribeJob::UnsubscribeJob(Session *session)
    : Job(*new UnsubscribeJobPrivate(session))
{}

UnsubscribeJob::~UnsubscribeJob() = default;

void UnsubscribeJob::setMailBox(const QString &mailBox)
{
    Q_D(UnsubscribeJob);
    d->mailBox = mailBox;
}

QString UnsubscribeJob::mailBox() const
{
    Q_D(const UnsubscribeJob);
    return d->mailBox;
}

void UnsubscribeJob::doStart()
{
    Q_D(UnsubscribeJob);
    bool sendable = false;
    const QByteArray mailBox = Wire::mailbox(d->mailBox, d->sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        d->refuseMailboxName();
        return;
    }
    d->tags.append(d->sessionPrivate()->sendCommand("UNSUBSCRIBE", mailBox));
}

} // namespace Ostrel
