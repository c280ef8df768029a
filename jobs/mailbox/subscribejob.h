// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class SubscribeJobPrivate;

/// SUBSCRIBE (RFC 3501, 6.3.6); IMAP4rev1, authenticated or selected state.
///
/// Adds a mailbox to the subscription list (see ListJob::SubscribedOnly). A mailbox name that cannot be sent
/// (a line break or NUL in UTF-8 mode) fails the job without sending anything.
class OSTREL_EXPORT SubscribeJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(SubscribeJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit SubscribeJob(Session *session);
    ~SubscribeJob() override;

    /// The mailbox to subscribe to, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;

protected:
    void doStart() override;
};

} // namespace Ostrel
