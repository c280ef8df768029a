// SPDX-License-Identifier: MIT
#include "acljobbase.h"
#include "acljobbase_p.h"

#include "job/lingo_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

// Keeps the mailbox for the ACL jobs and turns it and the identifier into command arguments. Each
// argument function either fills its output and returns true, or has already ended the job with an
// error, so on false the caller must return without sending.
AclJobBasePrivate::AclJobBasePrivate(Session *session, const QString &name)
    : JobPrivate(session, name)
{}

AclJobBasePrivate::~AclJobBasePrivate() = default;

bool AclJobBasePrivate::mailBoxArgument(QByteArray &argument)
{
    bool sendable = false;
    // Encoded at send time because the form depends on the session's UTF-8 state, which may have
    // changed since setMailBox().
    argument = Wire::mailbox(mailBox, sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        refuseMailboxName();
    }
    return sendable;
}

bool AclJobBasePrivate::identifierArgument(QByteArray &argument)
{
    bool sendable = false;
    argument = Wire::quoted(identifier, &sendable);
    if (!sendable) {
        refuseWord(identifier);
    }
    return sendable;
}

AclJobBase::AclJobBase(Session *session)
    : Job(*new AclJobBasePrivate(session, lingo("AclJobBase")))
{}

AclJobBase::AclJobBase(AclJobBasePrivate &dd)
    : Job(dd)
{}

AclJobBase::~AclJobBase() = default;

void AclJobBase::setMailBox(const QString &mailBox)
{
    Q_D(AclJobBase);
    d->mailBox = mailBox;
}

QString AclJobBase::mailBox() const
{
    Q_D(const AclJobBase);
    return d->mailBox;
}

} // namespace Ostrel
