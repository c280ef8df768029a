// SPDX-License-Identifier: MIT
#include "copyjob.h"

#include "job/lingo_p.h"
#include "messagejobs_p.h"
#include "session/response_p.h"
#include "transferjob_p.h"

namespace Ostrel {

class CopyJobPrivate : public TransferJobPrivate
{
public:
    explicit CopyJobPrivate(Session *session)
        : TransferJobPrivate(session, lingo("Copy"))
    {}
};

CopyJob::CopyJob(Session *session)
    : Job(*new CopyJobPrivate(session))
{}

CopyJob::~CopyJob() = default;

void CopyJob::setMailBox(const QString &mailBox)
{
    Q_D(CopyJob);
    d->mailBox = mailBox;
}

QString CopyJob::mailBox() const
{
    Q_D(const CopyJob);
    return d->mailBox;
}

void CopyJob::setSequenceSet(const ImapSet &set)
{
    Q_D(CopyJob);
    d->set = set;
}

ImapSet CopyJob::sequenceSet() const
{
    Q_D(const CopyJob);
    return d->set;
}

void CopyJob::setUidBased(bool uidBased)
{
    Q_D(CopyJob);
    d->uidBased = uidBased;
}

bool CopyJob::isUidBased() const
{
    Q_D(const CopyJob);
    return d->uidBased;
}

ImapSet CopyJob::resultingUids() const
{
    Q_D(const CopyJob);
    return d->resultingUids;
}

void CopyJob::doStart()
{
    Q_D(CopyJob);
    d->start("COPY");
}

void CopyJob::handleResponse(const Response &response)
{
    Q_D(CopyJob);
    MessageJobs::readCopyUid(response, &d->resultingUids);
    handleErrorReplies(response);
}

} // namespace Ostrel
