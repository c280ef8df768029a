// SPDX-License-Identifier: MIT
#pragma once

#include "acljobbase.h"
#include "ostrel_export.h"

#include <QByteArray>

namespace Ostrel {

/// DELETEACL (RFC 4314, 3.2); needs the ACL capability.
///
/// Removes every right of one identifier on the mailbox. An identifier or mailbox name that cannot
/// be sent (CR, LF or NUL in it) fails the job before anything is sent.
class OSTREL_EXPORT DeleteAclJob : public AclJobBase
{
    Q_OBJECT

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit DeleteAclJob(Session *session);
    ~DeleteAclJob() override;

    /// The identifier (a user or group name, as the server knows it) whose rights are removed.
    void setIdentifier(const QByteArray &identifier);
    /// The identifier set with setIdentifier().
    QByteArray identifier() const;

protected:
    void doStart() override;
};

} // namespace Ostrel
