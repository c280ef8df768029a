// SPDX-License-Identifier: MIT
#include "expungejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

class ExpungeJobPrivate : public JobPrivate
{
public:
    explicit ExpungeJobPrivate(Session *session)
        : JobPrivate(session, lingo("Expunge"))
    {}

    ImapSet vanishedMessages;
    quint64 highestModSequence = 0;
};

ExpungeJob::ExpungeJob(Session *session)
    : Job(*new ExpungeJobPrivate(session))
{}

ExpungeJob::~ExpungeJob() = default;

ImapSet ExpungeJob::vanishedMessages() const
{
    Q_D(const ExpungeJob);
    return d->vanishedMessages;
}

quint64 ExpungeJob::newHighestModSeq() const
{
    Q_D(const ExpungeJob);
    return d->highestModSequence;
}

void ExpungeJob::doStart()
{
    Q_D(ExpungeJob);
    d->tags.append(d->sessionPrivate()->sendCommand("EXPUNGE"));
}

void ExpungeJob::handleResponse(const Response &response)
{
    Q_D(ExpungeJob);
    // On any message, the tagged reply (even a refusal) included; not a number reads as 0.
    if (response.responseCode.size() >= 2 && response.responseCode.at(0).toString() == "HIGHESTMODSEQ") {
        d->highestModSequence = response.responseCode.at(1).toString().toULongLong();
    }
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    if (response.content.size() >= 3 && response.content.at(1).toString() == "VANISHED") {
        d->vanishedMessages = ImapSet::fromImapSequenceSet(response.content.at(2).toString());
    } else if (response.content.size() >= 3 && response.content.at(2).toString() == "EXPUNGE") {
        // "* n EXPUNGE", the plain report of one expunged message: nothing to keep.
    } else {
        qCDebug(OSTREL_LOG) << "Unhandled response:" << response.toString();
    }
}

} // namespace Ostrel
