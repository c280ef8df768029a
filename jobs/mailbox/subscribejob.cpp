// SPDX-License-Identifier: MIT
#include "subscribejob.h"

#include "job/lingo_p.h"
#include "mailboxjob_p.h"

namespace Ostrel {

class SubscribeJobPrivate : public MailBoxJobPrivate
{
public:
    explicit SubscribeJobPrivate(Session *session)
        : MailBoxJobPrivate(session, lingo("Subscribe"))
    {}
};

SubscribeJob::SubscribeJob(Session *session)
    : Job(*new SubscribeJobPrivate(session))
{}

SubscribeJob::~SubscribeJob() = default;

void SubscribeJob::setMailBox(const QString &mailBox)
{
    Q_D(SubscribeJob);
    d->mailBox = mailBox;
}

QString SubscribeJob::mailBox() const
{
    Q_D(const SubscribeJob);
    return d->mailBox;
}

void SubscribeJob::doStart()
{
    Q_D(SubscribeJob);
    d->start("SUBSCRIBE");
}

} // namespace Ostrel
