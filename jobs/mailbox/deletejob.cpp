// SPDX-License-Identifier: MIT
#include "deletejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class DeleteJobPrivate : public JobPrivate
{
public:
    explicit DeleteJobPrivate(Session *session)
        : JobPrivate(session, lingo("Delete"))
    {}

    QString mailBox;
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
    bool sendable = false;
    const QByteArray mailBox = Wire::mailbox(d->mailBox, d->sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        d->refuseMailboxName();
        return;
    }
    d->tags.append(d->sessionPrivate()->sendCommand("DELETE", mailBox));
}

void DeleteJob::handleResponse(const Response &response)
{
    Q_D(DeleteJob);
    // A tagged NO [NONEXISTENT] means the mailbox is already as the caller wants it.
    if (response.content.size() >= 2 && d->tags.contains(response.content.at(0).toString()) &&
        response.content.at(1).toString() == "NO") {
        for (const Response::Part &code : response.responseCode) {
            if (code.toString() == "NONEXISTENT") {
                d->tags.removeAll(response.content.at(0).toString());
                if (d->tags.isEmpty()) {
                    emitResult();
                }
                return;
            }
        }
    }
    handleErrorReplies(response);
}

} // namespace Ostrel
