// SPDX-License-Identifier: MIT
#include "myrightsjob.h"

#include "acljobbase_p.h"
#include "job/lingo_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

// Sends MYRIGHTS for the mailbox and stores the rights from the reply, which both getters read.
// The set starts empty, so an empty answer can also mean that the job failed or has not finished;
// error() tells a failure apart.
class MyRightsJobPrivate : public AclJobBasePrivate
{
public:
    explicit MyRightsJobPrivate(Session *session)
        : AclJobBasePrivate(session, lingo("MyRights"))
    {}

    Acl::Rights myRights; // from the last MYRIGHTS reply
};

MyRightsJob::MyRightsJob(Session *session)
    : AclJobBase(*new MyRightsJobPrivate(session))
{}

MyRightsJob::~MyRightsJob() = default;

Acl::Rights MyRightsJob::rights() const
{
    Q_D(const MyRightsJob);
    return d->myRights;
}

bool MyRightsJob::hasRightEnabled(Acl::Right right) const
{
    Q_D(const MyRightsJob);
    return d->myRights.testFlag(right);
}

void MyRightsJob::doStart()
{
    Q_D(MyRightsJob);
    QByteArray mailBox;
    if (!d->mailBoxArgument(mailBox)) {
        return;
    }
    d->tags << d->sessionPrivate()->sendCommand("MYRIGHTS", mailBox);
}

void MyRightsJob::handleResponse(const Response &response)
{
    Q_D(MyRightsJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    // "* MYRIGHTS <mailbox> <rights>", exactly.
    const QList<Response::Part> &parts = response.content;
    // A reply with any other number of parts is ignored and leaves the stored rights as they were.
    if (parts.size() == 4 && parts.at(1).toString() == "MYRIGHTS") {
        // "lrs" gives 0x1 | 0x2 | 0x4, that is 0x7.
        d->myRights = Acl::rightsFromString(parts.at(3).toString());
    }
}

} // namespace Ostrel
