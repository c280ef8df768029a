// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

namespace Ostrel {

class CloseJobPrivate;

/// CLOSE (RFC 3501, 6.4.2); IMAP4rev1, selected state. A server with CONDSTORE (RFC 7162) may put the
/// mailbox's new HIGHESTMODSEQ on its reply.
///
/// Expunges the messages flagged `\Deleted` and leaves the selected state; the session follows by
/// itself. The job does not check that a mailbox is selected: the server refuses it then.
class OSTREL_EXPORT CloseJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(CloseJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit CloseJob(Session *session);
    ~CloseJob() override;

    /// The value of the last HIGHESTMODSEQ response code seen, 0 if none.
    quint64 newHighestModSeq() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
