// SPDX-License-Identifier: MIT
#pragma once

#include "acl.h"
#include "acljobbase.h"
#include "ostrel_export.h"

namespace Ostrel {

class MyRightsJobPrivate;

/// MYRIGHTS (RFC 4314, 3.5); needs the ACL capability.
///
/// Reads the rights the logged-in user has on the mailbox.
class OSTREL_EXPORT MyRightsJob : public AclJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(MyRightsJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit MyRightsJob(Session *session);
    ~MyRightsJob() override;

    /// The rights of the MYRIGHTS reply; none before it.
    Acl::Rights rights() const;
    /// True when rights() holds @p right.
    bool hasRightEnabled(Acl::Right right) const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
