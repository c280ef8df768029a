// SPDX-License-Identifier: MIT
#include "createjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class CreateJobPrivate : public JobPrivate
{
public:
    explicit CreateJobPrivate(Session *session)
        : JobPrivate(session, lingo("Create"))
    {}

    QString mailBox;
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
    bool sendable = false;
    const QByteArray mailBox = Wire::mailbox(d->mailBox, d->sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        d->refuseMailboxName();
        return;
    }
    d->tags.append(d->sessionPrivate()->sendCommand("CREATE", mailBox));
}

void CreateJob::handleResponse(const Response &response)
{
    Q_D(CreateJob);
    // A tagged NO [ALREADYEXISTS] means the mailbox is already as the caller wants it.
    if (response.content.size() >= 2 && d->tags.contains(response.content.at(0).toString()) &&
        response.content.at(1).toString() == "NO") {
        for (const Response::Part &code : response.responseCode) {
            if (code.toString() == "ALREADYEXISTS") {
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
