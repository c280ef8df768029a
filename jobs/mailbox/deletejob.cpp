// SPDX-License-Identifier: MIT
#include "deletejob.h"

#include "job/lingo_p.h"
#include "mailboxjob_p.h"

namespace Ostrel {

class DeleteJobPrivate : public MailBoxJobPrivate
{
public:
    explicit DeleteJobPrivate(Session *session)
        : MailBoxJobPrivate(session, lingo("Delete"))
    {}
};

DeleteJob::DeleteJob(Session *session)
    : Job(*new DeleteJobPrivate(session))
{}

DeleteJob::~DeleteJob() = default;

void DeleteJob::setMailBox(const QString &mailBox)
{
    Q_D(DeleteJob);
    d->mailBox = mailBox;
}

QString DeleteJob::mailBox() const
{
    Q_D(const DeleteJob);
    return d->mailBox;
}

void DeleteJob::doStart()
{
    Q_D(DeleteJob);
    d->start("DELETE");
}

void DeleteJob::handleResponse(const Response &response)
{
    Q_D(DeleteJob);
    // A tagged NO [NONEXISTENT] means the mailbox is already as the caller wants it.
    if (d->isTaggedNoWith(response, "NONEXISTENT")) {
        d->tags.removeAll(response.content.at(0).toString());
        if (d->tags.isEmpty()) {
            emitResult();
        }
        return;
    }
    handleErrorReplies(response);
}

} // namespace Ostrel
