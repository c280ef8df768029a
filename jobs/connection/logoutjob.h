// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

namespace Ostrel {

class LogoutJobPrivate;

/// LOGOUT (RFC 3501, 6.1.3); every server offers it, in any state.
///
/// The server answers with BYE and closes the connection, often before its tagged reply reaches the
/// client: a loss of the connection therefore ends this job without an error.
class OSTREL_EXPORT LogoutJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(LogoutJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit LogoutJob(Session *session);
    ~LogoutJob() override;

protected:
    void doStart() override;
    void connectionLost() override;
};

} // namespace Ostrel
