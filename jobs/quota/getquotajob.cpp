// SPDX-License-Identifier: MIT
#include "getquotajob.h"

#include "job/lingo_p.h"
#include "quotajobbase_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

// Sends GETQUOTA for one root and passes the replies that handleErrorReplies() does not handle on
// to readQuotaReply() of the shared quota base. The root is turned into its wire form only at the
// start, so setRoot() has to come before that.
class GetQuotaJobPrivate : public QuotaJobBasePrivate
{
public:
    explicit GetQuotaJobPrivate(Session *session)
        : QuotaJobBasePrivate(session, lingo("GetQuota"))
    {}

    QString root;
};

GetQuotaJob::GetQuotaJob(Session *session)
    : QuotaJobBase(*new GetQuotaJobPrivate(session))
{}

GetQuotaJob::~GetQuotaJob() = default;

void GetQuotaJob::setRoot(const QString &root)
{
    Q_D(GetQuotaJob);
    d->root = root;
}

QString GetQuotaJob::root() const
{
    Q_D(const GetQuotaJob);
    return d->root;
}

void GetQuotaJob::doStart()
{
    Q_D(GetQuotaJob);
    QByteArray root;
    // On failure nothing is sent and no tag is recorded.
    if (!d->rootArgument(d->root, root)) {
        return;
    }
    d->tags << d->sessionPrivate()->sendCommand("GETQUOTA", root);
}

void GetQuotaJob::handleResponse(const Response &response)
{
    Q_D(GetQuotaJob);
    if (handleErrorReplies(response) == NotHandled) {
        d->readQuotaReply(response);
    }
}

} // namespace Ostrel
