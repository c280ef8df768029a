// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class UnsubscribeJobPrivate;

/// UNSUBSCRIBE (RFC 3501, 6.3.7); IMAP4rev1, authenticated or selected state.
///
/// Removes a mailbox from the subscription list. A mailbox name that cannot be sent (a line break or NUL in
/// UTF-8 mode) fails the job without sending anything.
class OSTREL_EXPORT UnsubscribeJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(UnsubscribeJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit UnsubscribeJob(Session *session);
    ~UnsubscribeJob() override;

    /// The mailbox to unsubscribe from, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;

protected:
    void doStart() override;
};

} // namespace Ostrel
