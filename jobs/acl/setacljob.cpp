// SPDX-License-Identifier: MIT
#include "setacljob.h"

#include "acljobbase_p.h"
#include "job/lingo_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

// Builds and sends SETACL from the mailbox, the identifier, the collected rights and one modifier
// for them all. No reply parsing is needed: the inherited handling of the tagged reply ends the
// job.
class SetAclJobPrivate : public AclJobBasePrivate
{
public:
    explicit SetAclJobPrivate(Session *session)
        : AclJobBasePrivate(session, lingo("SetAcl"))
    {}
};

SetAclJob::SetAclJob(Session *session)
    : AclJobBase(*new SetAclJobPrivate(session))
{}

SetAclJob::~SetAclJob() = default;

void SetAclJob::setRights(AclJobBase::AclModifier modifier, Acl::Rights rights)
{
    Q_D(SetAclJob);
    d->modifier = modifier;
    // Add with Read, then Remove with Write, sends "-rw": both rights under the last modifier.
    d->rights |= rights;
}

void SetAclJob::setIdentifier(const QByteArray &identifier)
{
    Q_D(SetAclJob);
    d->identifier = identifier;
}

QByteArray SetAclJob::identifier() const
{
    Q_D(const SetAclJob);
    return d->identifier;
}

void SetAclJob::doStart()
{
    Q_D(SetAclJob);
    QByteArray mailBox;
    QByteArray identifier;
    if (!d->mailBoxArgument(mailBox) || !d->identifierArgument(identifier)) {
        return;
    }
    QByteArray rights = Acl::rightsToString(d->rights);
    // Change adds no sign, which is how the protocol marks a replacement.
    if (d->modifier == Add) {
        rights.prepend('+');
    } else if (d->modifier == Remove) {
        rights.prepend('-');
    }
    // The rights need no sendable check, as they hold only ASCII letters, digits and a sign.
    d->tags << d->sessionPrivate()->sendCommand("SETACL",
                                                mailBox + ' ' + identifier + ' ' + Wire::quoted(rights));
}

} // namespace Ostrel
