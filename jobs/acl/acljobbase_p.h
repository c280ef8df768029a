// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "acl.h"
#include "acljobbase.h"
#include "job/job_p.h"

#include <QByteArray>
#include <QString>

namespace Ostrel {

class AclJobBasePrivate : public JobPrivate
{
public:
    AclJobBasePrivate(Session *session, const QString &name);
    ~AclJobBasePrivate() override;

    // The mailbox as a command argument. Refuses the job and returns false when the name cannot
    // go on the wire.
    bool mailBoxArgument(QByteArray &argument);
    // The identifier as a quoted string. Refuses the job and returns false when it holds CR, LF
    // or NUL.
    bool identifierArgument(QByteArray &argument);

    QString mailBox;
    QByteArray identifier;                                 // SETACL, DELETEACL, LISTRIGHTS
    Acl::Rights rights;                                    // SETACL
    AclJobBase::AclModifier modifier = AclJobBase::Change; // SETACL
};

} // namespace Ostrel
