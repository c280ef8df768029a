// SPDX-License-Identifier: MIT
#include "listrightsjob.h"

#include "acljobbase_p.h"
#include "job/lingo_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

// Sends LISTRIGHTS for one identifier on a mailbox and parses the reply into a set of default
// rights and a list of further sets. The setters must run before the job starts sending, since
// doStart() reads the stored values once.
class ListRightsJobPrivate : public AclJobBasePrivate
{
public:
    explicit ListRightsJobPrivate(Session *session)
        : AclJobBasePrivate(session, lingo("ListRights"))
    {}

    QList<Acl::Rights> possibleRights; // appended to by every LISTRIGHTS reply
    Acl::Rights defaultRights;         // from the last LISTRIGHTS reply
};

ListRightsJob::ListRightsJob(Session *session)
    : AclJobBase(*new ListRightsJobPrivate(session))
{}

ListRightsJob::~ListRightsJob() = default;

void ListRightsJob::setIdentifier(const QByteArray &identifier)
{
    Q_D(ListRightsJob);
    d->identifier = identifier;
}

QByteArray ListRightsJob::identifier() const
{
    Q_D(const ListRightsJob);
    return d->identifier;
}

Acl::Rights ListRightsJob::defaultRights() const
{
    Q_D(const ListRightsJob);
    return d->defaultRights;
}

QList<Acl::Rights> ListRightsJob::possibleRights() const
{
    Q_D(const ListRightsJob);
    return d->possibleRights;
}

void ListRightsJob::doStart()
{
    Q_D(ListRightsJob);
    QByteArray mailBox;
    QByteArray identifier;
    // The short circuit matters: a refused mailbox name has already ended the job, and checking
    // the identifier as well could report a second result.
    if (!d->mailBoxArgument(mailBox) || !d->identifierArgument(identifier)) {
        return;
    }
    d->tags << d->sessionPrivate()->sendCommand("LISTRIGHTS", mailBox + ' ' + identifier);
}

void ListRightsJob::handleResponse(const Response &response)
{
    Q_D(ListRightsJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    // "* LISTRIGHTS <mailbox> <identifier> <default rights> [<rights> ...]"
    const QList<Response::Part> &parts = response.content;
    // Five parts reach just to the default rights, so a reply without further groups is accepted
    // and adds nothing to possibleRights.
    if (parts.size() < 5 || parts.at(1).toString() != "LISTRIGHTS") {
        return;
    }
    d->defaultRights = Acl::rightsFromString(parts.at(4).toString());
    // Each part stays a set of its own: "r" and "te" append two entries, Read and DeleteMessage |
    // Expunge.
    for (qsizetype i = 5; i < parts.size(); ++i) {
        d->possibleRights << Acl::rightsFromString(parts.at(i).toString());
    }
}

} // namespace Ostrel
