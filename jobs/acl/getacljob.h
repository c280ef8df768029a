// SPDX-License-Identifier: MIT
#pragma once

#include "acl.h"
#include "acljobbase.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QList>
#include <QMap>

namespace Ostrel {

class GetAclJobPrivate;

/// GETACL (RFC 4314, 3.3); needs the ACL capability, and usually the admin right on the mailbox.
///
/// Reads the access control list of the mailbox from the server's ACL replies: every identifier
/// with its rights. The results stay readable after the job has finished.
class OSTREL_EXPORT GetAclJob : public AclJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(GetAclJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit GetAclJob(Session *session);
    ~GetAclJob() override;

    /// The identifiers received, in byte order.
    QList<QByteArray> identifiers() const;
    /// The rights of `identifier`; none for an identifier the server did not name.
    Acl::Rights rights(const QByteArray &identifier) const;
    /// False for an identifier the server did not name.
    bool hasRightEnabled(const QByteArray &identifier, Acl::Right right) const;
    /// Every identifier received with its rights.
    QMap<QByteArray, Acl::Rights> allRights() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
