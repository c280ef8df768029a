// SPDX-License-Identifier: MIT
#include "movejob.h"

#include "job/lingo_p.h"
#include "messagejobs_p.h"
#include "session/response_p.h"
#include "transferjob_p.h"

namespace Ostrel {

// Carries out a move by leaning on the shared transfer base: the setters fill its target mailbox,
// set and UID switch, and doStart() adds just the command word. Every reply is searched for a
// COPYUID code and then goes on to the generic handling.
class MoveJobPrivate : public TransferJobPrivate
{
public:
    explicit MoveJobPrivate(Session *session)
        : TransferJobPrivate(session, lingo("Move"))
    {}
};

MoveJob::MoveJob(Session *session)
    : Job(*new MoveJobPrivate(session))
{}

MoveJob::~MoveJob() = default;

void MoveJob::setMailBox(const QString &mailBox)
{
    Q_D(MoveJob);
    d->mailBox = mailBox;
}

QString MoveJob::mailBox() const
{
    Q_D(const MoveJob);
    return d->mailBox;
}

void MoveJob::setSequenceSet(const ImapSet &set)
{
    Q_D(MoveJob);
    d->set = set;
}

ImapSet MoveJob::sequenceSet() const
{
    Q_D(const MoveJob);
    return d->set;
}

void MoveJob::setUidBased(bool uidBased)
{
    Q_D(MoveJob);
    d->uidBased = uidBased;
}

bool MoveJob::isUidBased() const
{
    Q_D(const MoveJob);
    return d->uidBased;
}

ImapSet MoveJob::resultingUids() const
{
    Q_D(const MoveJob);
    return d->resultingUids;
}

void MoveJob::doStart()
{
    Q_D(MoveJob);
    d->start("MOVE");
}

void MoveJob::handleResponse(const Response &response)
{
    Q_D(MoveJob);
    // A reply without a complete COPYUID code leaves resultingUids untouched, so the UIDs read
    // from an untagged OK survive the EXPUNGE and tagged replies after it.
    MessageJobs::readCopyUid(response, &d->resultingUids);
    handleErrorReplies(response);
}

} // namespace Ostrel
