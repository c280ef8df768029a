// SPDX-License-Identifier: MIT
#include "unsubscribejob.h"

#include "job/lingo_p.h"
#include "mailboxjob_p.h"

namespace Ostrel {

class UnsubscribeJobPrivate : public MailBoxJobPrivate
{
public:
    explicit UnsubscribeJobPrivate(Session *session)
        : MailBoxJobPrivate(session, lingo("Unsubscribe"))
    {}
};

UnsubscribeJob::UnsubscribeJob(Session *session)
    : Job(*new UnsubscribeJobPrivate(session))
{}

UnsubscribeJob::~UnsubscribeJob() = default;

void UnsubscribeJob::setMailBox(const QString &mailBox)
{
    Q_D(UnsubscribeJob);
    d->mailBox = mailBox;
}

QString UnsubscribeJob::mailBox() const
{
    Q_D(const UnsubscribeJob);
    return d->mailBox;
}

void UnsubscribeJob::doStart()
{
    Q_D(UnsubscribeJob);
    d->start("UNSUBSCRIBE");
}

} // namespace Ostrel
