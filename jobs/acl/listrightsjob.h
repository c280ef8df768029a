// SPDX-License-Identifier: MIT
#pragma once

#include "acl.h"
#include "acljobbase.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QList>

namespace Ostrel {

class ListRightsJobPrivate;

/// LISTRIGHTS (RFC 4314, 3.4); needs the ACL capability.
///
/// Asks which rights may be given to an identifier on the mailbox: the rights it always has, and
/// the groups of rights that can only be given or taken together. An identifier or mailbox name that
/// cannot be sent (CR, LF or NUL in it) fails the job before anything is sent.
class OSTREL_EXPORT ListRightsJob : public AclJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(ListRightsJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit ListRightsJob(Session *session);
    ~ListRightsJob() override;

    /// The identifier (a user or group name) to ask about.
    void setIdentifier(const QByteArray &identifier);
    /// The identifier set with setIdentifier().
    QByteArray identifier() const;
    /// The rights the identifier always has on the mailbox.
    Acl::Rights defaultRights() const;
    /// The groups of rights that may be given, in the server's order.
    QList<Acl::Rights> possibleRights() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
