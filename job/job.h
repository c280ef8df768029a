// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"

#include <Errand/errand.h>

#include <memory>

namespace Ostrel {

class JobPrivate;
class Session;
struct Response;

/// Base class of every IMAP command job.
///
/// A job is created with its session as parent, configured through its setters, and started with
/// start(), which queues it on the session; the session runs its jobs one at a time. The end is
/// reported once through result(): error() is 0 on success, otherwise 100 (UserDefinedError) with
/// a translated errorString() (LoginJob reports a plain loss of the connection as 123). Jobs delete
/// themselves after their result unless setAutoDelete(false) was called.
///
/// Everything a job does, its signals included, happens in the thread of its session.
class OSTREL_EXPORT Job : public Errand
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(Job)
    friend class JobPrivate;
    friend class SessionPrivate;

public:
    /// What the generic handling of a tagged reply did with a server message.
    enum ReplyOutcome {
        Handled = 0,   ///< the tagged reply to one of this job's commands; nothing more to do
        NotHandled = 1 ///< anything else: the job looks at it itself
    };

    /// A job deleted while it waits in the queue leaves it; deleting the running job lets the next
    /// one start without waiting for the server's answer.
    ~Job() override;

    /// The session the job was created for, which is also its QObject parent.
    Session *session() const;

    /// Queues the job on its session; it runs when the jobs before it have finished.
    void start() override;

protected:
    /// Takes ownership of @p dd, the private half of the concrete job, which knows the session.
    explicit Job(JobPrivate &dd);
    /// A plain job named "Job"; for the library's own tests.
    explicit Job(Session *session);

    /// Sends the job's command; called by the session when the job's turn has come.
    virtual void doStart() = 0;
    /// Every server message while the job runs. The default only handles the tagged replies.
    virtual void handleResponse(const Ostrel::Response &response);
    /// The connection went away while the job ran or headed the queue. The default ends the job
    /// with "Connection to server lost.".
    virtual void connectionLost();

    /// Ends the job when the last of its tags is answered; anything but OK becomes error 100.
    ReplyOutcome handleErrorReplies(const Ostrel::Response &response);

    /// The private half; subclasses reach their own through Q_D().
    std::unique_ptr<JobPrivate> const d_ptr;
};

} // namespace Ostrel
