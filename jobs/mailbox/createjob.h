// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class CreateJobPrivate;

/// CREATE (RFC 3501, 6.3.3); IMAP4rev1, authenticated or selected state.
///
/// Creates a mailbox. A refusal because it already exists (NO [ALREADYEXISTS], RFC 5530) counts as
/// success. A mailbox name that cannot be sent (a line break or NUL in UTF-8 mode) fails the job
/// without sending anything.
class OSTREL_EXPORT CreateJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(CreateJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit CreateJob(Session *session);
    ~CreateJob() override;

    /// The mailbox to create, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
