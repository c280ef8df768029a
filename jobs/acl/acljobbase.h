// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class AclJobBasePrivate;

/// Base of the jobs of the ACL extension (RFC 4314); they need the ACL capability. Holds the
/// mailbox the command is about.
class OSTREL_EXPORT AclJobBase : public Job
{
    Q_OBJECT

public:
    /// How SETACL changes the rights of an identifier.
    enum AclModifier {
        Add = 0,    ///< "+": add the rights
        Remove = 1, ///< "-": take the rights away
        Change = 2  ///< replace the rights
    };
    Q_ENUM(AclModifier)

    ~AclJobBase() override;

    /// The mailbox the command is about, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;

protected:
    Q_DECLARE_PRIVATE(AclJobBase)

    /// A base job named "AclJobBase".
    explicit AclJobBase(Session *session);
    /// Takes ownership of @p dd, the private half of the concrete job.
    explicit AclJobBase(AclJobBasePrivate &dd);
};

} // namespace Ostrel
