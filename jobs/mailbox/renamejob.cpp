// SPDX-License-Identifier: MIT
#include "renamejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class RenameJobPrivate : public JobPrivate
{
public:
    explicit RenameJobPrivate(Session *session)
        : JobPrivate(session, lingo("Rename"))
    {}

    QString sourceMailBox;
    QString destinationMailBox;
};

RenameJob::RenameJob(Session *session)
    : Job(*new RenameJobPrivate(session))
{}

RenameJob::~RenameJob() = default;

void RenameJob::setSourceMailBox(const QString &mailBox)
{
    Q_D(RenameJob);
    d->sourceMailBox = mailBox;
}

QString RenameJob::sourceMailBox() const
{
    Q_D(const RenameJob);
    return d->sourceMailBox;
}

void RenameJob::setDestinationMailBox(const QString &mailBox)
{
    Q_D(RenameJob);
    d->destinationMailBox = mailBox;
}

QString RenameJob::destinationMailBox() const
{
    Q_D(const RenameJob);
    return d->destinationMailBox;
}

void RenameJob::doStart()
{
    Q_D(RenameJob);
    const bool utf8 = d->sessionPrivate()->isUtf8Enabled();
    bool sourceSendable = false;
    bool destinationSendable = false;
    const QByteArray source = Wire::mailbox(d->sourceMailBox, utf8, &sourceSendable);
    const QByteArray destination = Wire::mailbox(d->destinationMailBox, utf8, &destinationSendable);
    if (!sourceSendable || !destinationSendable) {
        d->refuseMailboxName();
        return;
    }
    d->tags.append(d->sessionPrivate()->sendCommand("RENAME", source + ' ' + destination));
}

} // namespace Ostrel
