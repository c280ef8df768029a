// SPDX-License-Identifier: MIT
#pragma once

#include "imapset.h"
#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class MoveJobPrivate;

/// MOVE and UID MOVE (RFC 6851, 3.1 and 3.2) from the selected mailbox; needs MOVE, and the UIDs of
/// the moved messages come with UIDPLUS (RFC 4315, 3).
///
/// Moves a set of messages into another mailbox. The COPYUID code that names the new UIDs is read
/// from whatever reply carries it, usually an untagged OK before the EXPUNGE replies, which the job
/// leaves alone. A target mailbox name that cannot be sent fails the job with error 100 before
/// anything goes out.
class OSTREL_EXPORT MoveJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(MoveJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit MoveJob(Session *session);
    ~MoveJob() override;

    /// The target mailbox, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;
    /// The messages to move; optimized in place when the job starts.
    void setSequenceSet(const ImapSet &set);
    /// The set set with setSequenceSet().
    ImapSet sequenceSet() const;
    /// UID MOVE instead of MOVE: the set holds UIDs.
    void setUidBased(bool uidBased);
    /// See setUidBased().
    bool isUidBased() const;

    /// The UIDs the messages received in the target mailbox, in the order of the source UIDs
    /// (COPYUID); empty when the server reported none.
    ImapSet resultingUids() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
