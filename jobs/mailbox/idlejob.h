// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class IdleJobPrivate;

/// IDLE (RFC 2177) on the selected mailbox; needs the IDLE capability.
///
/// Passes on what the server pushes until stop() sends DONE; the tagged reply to IDLE then ends
/// the job. The session's watchdog is off while the job idles, since an idling connection may stay
/// silent for hours, and back in force when the job stops or ends. EXISTS and RECENT counts, which
/// come as two lines, are paired into one mailBoxStats(): a count whose partner does not follow
/// within 200 ms is reported alone, with -1 for the other.
class OSTREL_EXPORT IdleJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(IdleJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit IdleJob(Session *session);
    ~IdleJob() override;

    /// The session's selected mailbox now, not a value kept by the job.
    QString lastMailBox() const;
    /// The message count of the last mailBoxStats(); -1 before the first.
    int lastMessageCount() const;
    /// The recent count of the last mailBoxStats(); -1 before the first.
    int lastRecentCount() const;

Q_SIGNALS:
    /// New counts of the session's selected mailbox @p mailBox, from EXISTS and RECENT replies; a
    /// count the server did not send since the previous signal is -1.
    void mailBoxStats(Ostrel::IdleJob *job, const QString &mailBox, int messageCount, int recentCount);
    /// A FETCH reply, usually about changed flags. @p uid carries the message sequence number that
    /// stands before FETCH, whatever the reply's items say.
    void mailBoxMessageFlagsChanged(Ostrel::IdleJob *job, qint64 uid);

public Q_SLOTS:
    /// Puts the watchdog back and sends DONE. Before IDLE was sent it sends nothing and changes no
    /// timeout; the job then ends without error as soon as its turn comes, without idling.
    void stop();

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
