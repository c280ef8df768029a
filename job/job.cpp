// SPDX-License-Identifier: MIT
#include "job.h"
#include "job_p.h"

#include "lingo_p.h"
#include "session.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

// Carries a job from the session's queue to its result. start() hands the job to the session; a
// concrete job then sends its command and keeps the returned tag in the tags list, and
// handleErrorReplies() takes tags off that list as their replies arrive, ending the job when it
// runs empty. Input that cannot be sent ends the job through refuse() instead.
JobPrivate::JobPrivate(Session *session, const QString &name)
    : session(session)
    , name(name)
{}

JobPrivate::~JobPrivate() = default;

SessionPrivate *JobPrivate::sessionPrivate() const
{
    return session->d_func();
}

void JobPrivate::refuse(const QString &text)
{
    q_ptr->setError(Job::UserDefinedError);
    q_ptr->setErrorText(text);
    q_ptr->emitResult();
}

void JobPrivate::refuseMailboxName()
{
    refuse(lingo("%1 failed: the mailbox name holds a line break or a NUL byte and cannot be sent.", name));
}

void JobPrivate::refuseWord(const QByteArray &word)
{
    // Control characters are shown escaped, so that the text stays on one line.
    QByteArray shown;
    for (const char c : word) {
        // The cast keeps bytes from 0x80 up out of this branch where char is signed, so UTF-8
        // sequences reach fromUtf8() whole. A line feed becomes \x0a.
        if (uchar(c) < 0x20 || c == 0x7F) {
            shown += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        } else {
            shown += c;
        }
    }
    refuse(lingo("%1 failed: \"%2\" cannot be sent to the server.", name, QString::fromUtf8(shown)));
}

Job::Job(JobPrivate &dd)
    : Errand(dd.session)
    , d_ptr(&dd)
{
    // Set only here, so a private class must not call refuse() from its own constructor.
    dd.q_ptr = this;
}

Job::Job(Session *session)
    : Job(*new JobPrivate(session, lingo("Job")))
{}

Job::~Job() = default;

Session *Job::session() const
{
    Q_D(const Job);
    return d->session;
}

void Job::start()
{
    Q_D(Job);
    d->sessionPrivate()->addJob(this);
}

void Job::handleResponse(const Response &response)
{
    handleErrorReplies(response);
}

void Job::connectionLost()
{
    setError(UserDefinedError);
    setErrorText(lingo("Connection to server lost."));
    emitResult();
}

Job::ReplyOutcome Job::handleErrorReplies(const Response &response)
{
    Q_D(Job);
    if (response.content.isEmpty()) {
        return NotHandled;
    }
    const QByteArray &tag = response.content.first().toString();
    // Untagged data and replies to other commands leave here, for the subclass to read.
    if (!d->tags.contains(tag)) {
        return NotHandled;
    }
    if (response.content.size() < 2) {
        setError(UserDefinedError);
        setErrorText(lingo("%1 failed, malformed reply from the server.", d->name));
    } else if (response.content.at(1).toString() != "OK") {
        // The error stays set while other tags are outstanding: a later OK does not clear it, a
        // later failure overwrites it.
        setError(UserDefinedError);
        setErrorText(
            lingo("%1 failed, server replied: %2", d->name, QString::fromLatin1(response.toString())));
    }
    d->tags.removeAll(tag);
    if (d->tags.isEmpty()) {
        emitResult();
    }
    return Handled;
}

} // namespace Ostrel
