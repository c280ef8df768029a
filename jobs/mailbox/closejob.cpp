// SPDX-License-Identifier: MIT
#include "closejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

class CloseJobPrivate : public JobPrivate
{
public:
    explicit CloseJobPrivate(Session *session)
        : JobPrivate(session, lingo("Close"))
    {}

    quint64 highestModSequence = 0;
};

CloseJob::CloseJob(Session *session)
    : Job(*new CloseJobPrivate(session))
{}

CloseJob::~CloseJob() = default;

quint64 CloseJob::newHighestModSeq() const
{
    Q_D(const CloseJob);
    return d->highestModSequence;
}

void CloseJob::doStart()
{
    Q_D(CloseJob);
    d->tags.append(d->sessionPrivate()->sendCommand("CLOSE"));
}

void CloseJob::handleResponse(const Response &response)
{
    Q_D(CloseJob);
    // On any message, the tagged reply (even a refusal) included; not a number reads as 0.
    if (response.responseCode.size() >= 2 && response.responseCode.at(0).toString() == "HIGHESTMODSEQ") {
        d->highestModSequence = response.responseCode.at(1).toString().toULongLong();
    }
    handleErrorReplies(response);
}

} // namespace Ostrel
