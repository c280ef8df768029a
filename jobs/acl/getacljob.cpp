// SPDX-License-Identifier: MIT
#include "getacljob.h"

#include "acljobbase_p.h"
#include "job/lingo_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

// Sends GETACL and gathers the server's ACL replies into one map, which all the getters read. The
// map fills while the job runs, so it is complete only once the result is out.
class GetAclJobPrivate : public AclJobBasePrivate
{
public:
    explicit GetAclJobPrivate(Session *session)
        : AclJobBasePrivate(session, lingo("GetAcl"))
    {}

    QMap<QByteArray, Acl::Rights> userRights; // identifier -> rights, from the ACL replies
};

GetAclJob::GetAclJob(Session *session)
    : AclJobBase(*new GetAclJobPrivate(session))
{}

GetAclJob::~GetAclJob() = default;

QList<QByteArray> GetAclJob::identifiers() const
{
    Q_D(const GetAclJob);
    return d->userRights.keys();
}

Acl::Rights GetAclJob::rights(const QByteArray &identifier) const
{
    Q_D(const GetAclJob);
    // An unknown identifier yields an empty set and is not added to the map.
    return d->userRights.value(identifier);
}

bool GetAclJob::hasRightEnabled(const QByteArray &identifier, Acl::Right right) const
{
    Q_D(const GetAclJob);
    return d->userRights.value(identifier).testFlag(right);
}

QMap<QByteArray, Acl::Rights> GetAclJob::allRights() const
{
    Q_D(const GetAclJob);
    return d->userRights;
}

void GetAclJob::doStart()
{
    Q_D(GetAclJob);
    QByteArray mailBox;
    if (!d->mailBoxArgument(mailBox)) {
        return;
    }
    d->tags << d->sessionPrivate()->sendCommand("GETACL", mailBox);
}

void GetAclJob::handleResponse(const Response &response)
{
    Q_D(GetAclJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    // "* ACL <mailbox> <identifier> <rights> [<identifier> <rights> ...]"; the mailbox is not
    // compared with the one asked for, and an identifier without rights is dropped.
    const QList<Response::Part> &parts = response.content;
    // Five parts are the least that hold one pair: the star, the keyword, the mailbox, an
    // identifier and its rights.
    if (parts.size() < 5 || parts.at(1).toString() != "ACL") {
        return;
    }
    // The bound keeps i + 1 inside the list: with 8 parts i takes 3 and 5, and the lone identifier
    // at 7 is left out.
    for (qsizetype i = 3; i < parts.size() - 1; i += 2) {
        // An identifier that comes again, in this reply or a later one, keeps only its latest
        // rights.
        d->userRights.insert(parts.at(i).toString(), Acl::rightsFromString(parts.at(i + 1).toString()));
    }
}

} // namespace Ostrel
