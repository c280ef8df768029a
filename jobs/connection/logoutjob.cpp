// SPDX-License-Identifier: MIT
#include "logoutjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/session_p.h"

namespace Ostrel {

class LogoutJobPrivate : public JobPrivate
{
public:
    explicit LogoutJobPrivate(Session *session)
        : JobPrivate(session, lingo("Logout"))
    {}
};

LogoutJob::LogoutJob(Session *session)
    : Job(*new LogoutJobPrivate(session))
{}

LogoutJob::~LogoutJob() = default;

void LogoutJob::doStart()
{
    Q_D(LogoutJob);
    d->tags << d->sessionPrivate()->sendCommand("LOGOUT");
}

void LogoutJob::connectionLost()
{
    // The server closes the connection after its BYE, sometimes before the tagged OK gets through:
    // the connection is gone, which is what a logout is for.
    emitResult();
}

} // namespace Ostrel
