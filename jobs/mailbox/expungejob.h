// SPDX-License-Identifier: MIT
#pragma once

#include "imapset.h"
#include "job.h"
#include "ostrel_export.h"

namespace Ostrel {

class ExpungeJobPrivate;

/// EXPUNGE (RFC 3501, 6.4.3); IMAP4rev1, selected state. After ENABLE QRESYNC (RFC 7162) the server
/// reports the expunged UIDs in a VANISHED reply instead of EXPUNGE replies, and the new
/// HIGHESTMODSEQ.
///
/// The job does not check that a mailbox is selected: the server refuses it then.
class OSTREL_EXPORT ExpungeJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(ExpungeJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit ExpungeJob(Session *session);
    ~ExpungeJob() override;

    /// The UIDs of the last VANISHED reply seen, empty if none. A later reply replaces an earlier one.
    ImapSet vanishedMessages() const;
    /// The value of the last HIGHESTMODSEQ response code seen, 0 if none.
    quint64 newHighestModSeq() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
