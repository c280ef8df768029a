// SPDX-License-Identifier: MIT
#include "createjob.h"

#include "job/lingo_p.h"
#include "mailboxjob_p.h"

namespace Ostrel {

class CreateJobPrivate : public MailBoxJobPrivate
{
public:
    explicit CreateJobPrivate(Session *session)
        : MailBoxJobPrivate(session, lingo("Create"))
    {}
};

CreateJob::CreateJob(Session *session)
    : Job(*new CreateJobPrivate(session))
{}

CreateJob::~CreateJob() = default;

void CreateJob::setMailBox(const QString &mailBox)
{
    Q_D(CreateJob);
    d->mailBox = mailBox;
}

QString CreateJob::mailBox() const
{
    Q_D(const CreateJob);
    return d->mailBox;
}

void CreateJob::doStart()
{
    Q_D(CreateJob);
    d->start("CREATE");
}

void CreateJob::handleResponse(const Response &response)
{
    Q_D(CreateJob);
    // A tagged NO [ALREADYEXISTS] means the mailbox is already as the caller wants it.
    if (d->isTaggedNoWith(response, "ALREADYEXISTS")) {
        d->tags.removeAll(response.content.at(0).toString());
        if (d->tags.isEmpty()) {
            emitResult();
        }
        return;
    }
    handleErrorReplies(response);
}

} // namespace Ostrel
