// SPDX-License-Identifier: MIT
#include "idlejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "jobs/message/messagejobs_p.h"
#include "session.h"
#include "session/response_p.h"
#include "session/session_p.h"

#include <QTimer>

namespace Ostrel {

class IdleJobPrivate : public JobPrivate
{
public:
    IdleJobPrivate(IdleJob *owner, Session *session)
        : JobPrivate(session, lingoc("name of the idle job", "Idle"))
        , owner(owner)
    {
        statsTimer.setSingleShot(true);
    }

    void emitStats()
    {
        statsTimer.stop();
        Q_EMIT owner->mailBoxStats(owner, session->selectedMailBox(), messageCount, recentCount);
        lastMessageCount = messageCount;
        lastRecentCount = recentCount;
        messageCount = -1;
        recentCount = -1;
    }

    // Puts back the session's watchdog interval from before IDLE, when there is one to put back.
    void restoreSocketTimeout()
    {
        if (timeoutSaved) {
            sessionPrivate()->setSocketTimeout(savedSocketTimeout);
        }
    }

    IdleJob *const owner;
    QTimer statsTimer;     // started with 200 ms while only one of the counts is pending
    int messageCount = -1; // pending from "n EXISTS"; -1: none
    int recentCount = -1;  // pending from "n RECENT"; -1: none
    int lastMessageCount = -1;
    int lastRecentCount = -1;
    int savedSocketTimeout = -1; // milliseconds
    // The saved value is the session's; until IDLE is sent the -1 above would switch the
    // watchdog off for good if it were written back.
    bool timeoutSaved = false;
    // stop() came before IDLE was sent: the job ends at its start instead of idling.
    bool stopRequested = false;
};

IdleJob::IdleJob(Session *session)
    : Job(*new IdleJobPrivate(this, session))
{
    Q_D(IdleJob);
    connect(&d->statsTimer, &QTimer::timeout, this, [d] { d->emitStats(); });
    connect(this, &Errand::result, this, [d] { d->restoreSocketTimeout(); });
}

IdleJob::~IdleJob() = default;

QString IdleJob::lastMailBox() const
{
    Q_D(const IdleJob);
    return d->session->selectedMailBox();
}

int IdleJob::lastMessageCount() const
{
    Q_D(const IdleJob);
    return d->lastMessageCount;
}

int IdleJob::lastRecentCount() const
{
    Q_D(const IdleJob);
    return d->lastRecentCount;
}

void IdleJob::stop()
{
    Q_D(IdleJob);
    if (!d->timeoutSaved) {
        // IDLE has not gone out: a DONE now would reach the server as a command of its own.
        d->stopRequested = true;
        return;
    }
    d->restoreSocketTimeout();
    d->sessionPrivate()->sendData("DONE");
}

void IdleJob::doStart()
{
    Q_D(IdleJob);
    if (d->stopRequested) {
        emitResult();
        return;
    }
    d->savedSocketTimeout = d->sessionPrivate()->socketTimeout();
    d->timeoutSaved = true;
    d->sessionPrivate()->setSocketTimeout(-1);
    d->tags.append(d->sessionPrivate()->sendCommand("IDLE"));
}

void IdleJob::handleResponse(const Response &response)
{
    Q_D(IdleJob);
    // The tagged reply: a count still waiting for its partner goes out before the result.
    if (!response.content.isEmpty() && d->tags.size() == 1 &&
        MessageJobs::isWord(response, 0, d->tags.first()) &&
        (d->messageCount != -1 || d->recentCount != -1)) {
        d->emitStats();
    }
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    // "+ idling": IDLE accepted.
    if (MessageJobs::isWord(response, 0, "+")) {
        return;
    }
    if (response.content.size() >= 3) {
        const QByteArray &number = response.content.at(1).toString();
        const QByteArray &keyword = response.content.at(2).toString();
        if (keyword == "FETCH") {
            Q_EMIT mailBoxMessageFlagsChanged(this, number.toLongLong());
        } else if (keyword == "EXISTS") {
            if (d->messageCount != -1) {
                d->emitStats(); // the earlier count is not lost
            }
            d->messageCount = number.toInt();
        } else if (keyword == "RECENT") {
            if (d->recentCount != -1) {
                d->emitStats();
            }
            d->recentCount = number.toInt();
        }
    }
    if (d->messageCount != -1 && d->recentCount != -1) {
        d->emitStats();
    } else if (d->messageCount != -1 || d->recentCount != -1) {
        d->statsTimer.start(200);
    }
}

} // namespace Ostrel
