// SPDX-License-Identifier: MIT
#pragma once

#include "imapset.h"
#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class CopyJobPrivate;

/// COPY and UID COPY (RFC 3501, 6.4.7 and 6.4.8) from the selected mailbox; the UIDs of the copies
/// come with UIDPLUS (RFC 4315, 3).
///
/// Copies a set of messages into another mailbox. The COPYUID code that names the new UIDs is read
/// from whatever reply carries it, usually the tagged OK. A target mailbox name that cannot be sent
/// fails the job with error 100 before anything goes out.
class OSTREL_EXPORT CopyJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(CopyJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit CopyJob(Session *session);
    ~CopyJob() override;

    /// The target mailbox, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;
    /// The messages to copy; optimized in place when the job starts.
    void setSequenceSet(const ImapSet &set);
    /// The set set with setSequenceSet().
    ImapSet sequenceSet() const;
    /// UID COPY instead of COPY: the set holds UIDs.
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
