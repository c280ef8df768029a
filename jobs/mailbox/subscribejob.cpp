// SPDX-License-Identifier: MIT
#include "subscribejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class SubscribeJobPrivate : public JobPrivate
{
public:
    explicit SubscribeJobPrivate(Session *session)
        : JobPrivate(session, lingo("Subscribe"))
    {}

    QString mailBox;
};

SubscribeJob::SubscribeJob(Session *session)
    : Job(*new SubscribeJobPrivate(session))
{}

SubscribeJob::~SubscribeJob() = default;

void SubscribeJob::setMailBox(const QString &mailBox)
{
    Q_D(SubscribeJob);
    d->mailBox = mailBox;
}

QString SubscribeJob::mailBox() const
{
    Q_D(const SubscribeJob);
    return d->mailBox;
}

void SubscribeJob::doStart()
{
    Q_D(SubscribeJob);
    bool sendable = false;
    const QByteArray mailBox = Wire::mailbox(d->mailBox, d->sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        d->refuseMailboxName();
        return;
    }
    d->tags.append(d->sessionPrivate()->sendCommand("SUBSCRIBE", mailBox));
}

} // namespace Ostrel
