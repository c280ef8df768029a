// SPDX-License-Identifier: MIT
#include "deleteacljob.h"

#include "acljobbase_p.h"
#include "job/lingo_p.h"
#include "session/session_p.h"

namespace Ostrel {

// DELETEACL needs nothing beyond the base's fields, so the job runs on a plain AclJobBasePrivate.
DeleteAclJob::DeleteAclJob(Session *session)
    : AclJobBase(*new AclJobBasePrivate(session, lingo("DeleteAclJob")))
{}

DeleteAclJob::~DeleteAclJob() = default;

void DeleteAclJob::setIdentifier(const QByteArray &identifier)
{
    Q_D(AclJobBase);
    d->identifier = identifier;
}

QByteArray DeleteAclJob::identifier() const
{
    Q_D(const AclJobBase);
    return d->identifier;
}

void DeleteAclJob::doStart()
{
    Q_D(AclJobBase);
    QByteArray mailBox;
    QByteArray identifier;
    if (!d->mailBoxArgument(mailBox) || !d->identifierArgument(identifier)) {
        return;
    }
    d->tags << d->sessionPrivate()->sendCommand("DELETEACL", mailBox + ' ' + identifier);
}

} // namespace Ostrel
