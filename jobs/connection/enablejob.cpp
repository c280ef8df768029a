// SPDX-License-Identifier: MIT
#include "enablejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class EnableJobPrivate : public JobPrivate
{
public:
    explicit EnableJobPrivate(Session *session)
        : JobPrivate(session, lingo("Enable"))
    {}

    QStringList capabilities;        // to enable, as the caller set them
    QStringList enabledCapabilities; // from the ENABLED replies, in order; never cleared
};

EnableJob::EnableJob(Session *session)
    : Job(*new EnableJobPrivate(session))
{}

EnableJob::~EnableJob() = default;

void EnableJob::setCapabilities(const QStringList &capabilities)
{
    Q_D(EnableJob);
    d->capabilities = capabilities;
}

QStringList EnableJob::enabledCapabilities() const
{
    Q_D(const EnableJob);
    return d->enabledCapabilities;
}

void EnableJob::doStart()
{
    Q_D(EnableJob);
    QByteArrayList atoms;
    for (const QString &capability : std::as_const(d->capabilities)) {
        const QByteArray atom = capability.toLatin1();
        // toLatin1() turns what Latin-1 lacks into "?", an atom character: compare the round trip.
        if (!Wire::isAtom(atom) || QString::fromLatin1(atom) != capability) {
            setError(UserDefinedError);
            setErrorText(
                lingo("%1 failed: \"%2\" is not a capability name that can be sent.", d->name, capability));
            emitResult();
            return;
        }
        atoms << atom;
    }
    d->tags << d->sessionPrivate()->sendCommand("ENABLE", atoms.join(' '));
}

void EnableJob::handleResponse(const Response &response)
{
    Q_D(EnableJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    if (response.content.size() < 2) {
        qCDebug(OSTREL_LOG) << "Unexpected reply to ENABLE:" << response.toString();
        return;
    }
    // The session reads UTF8=ACCEPT from the same reply on its own.
    if (response.content.at(0).toString() == "*" && response.content.at(1).toString() == "ENABLED") {
        for (qsizetype i = 2; i < response.content.size(); ++i) {
            d->enabledCapabilities << QString::fromLatin1(response.content.at(i).toString());
        }
    }
}

} // namespace Ostrel
