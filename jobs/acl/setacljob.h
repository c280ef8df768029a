// SPDX-License-Identifier: MIT
#pragma once

#include "acl.h"
#include "acljobbase.h"
#include "ostrel_export.h"

#include <QByteArray>

namespace Ostrel {

class SetAclJobPrivate;

/// SETACL (RFC 4314, 3.1); needs the ACL capability.
///
/// Adds, removes or replaces the rights of one identifier on the mailbox. An identifier or mailbox
/// name that cannot be sent (CR, LF or NUL in it) fails the job before anything is sent.
class OSTREL_EXPORT SetAclJob : public AclJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(SetAclJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit SetAclJob(Session *session);
    ~SetAclJob() override;

    /// Keeps `modifier` and adds `rights` to the rights to send: repeated calls accumulate the
    /// rights, and the last modifier wins.
    void setRights(AclJobBase::AclModifier modifier, Acl::Rights rights);
    /// The identifier (a user or group name) whose rights change.
    void setIdentifier(const QByteArray &identifier);
    /// The identifier set with setIdentifier().
    QByteArray identifier() const;

protected:
    void doStart() override;
};

} // namespace Ostrel
