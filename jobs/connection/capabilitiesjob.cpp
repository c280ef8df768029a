// SPDX-License-Identifier: MIT
#include "capabilitiesjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

class CapabilitiesJobPrivate : public JobPrivate
{
public:
    explicit CapabilitiesJobPrivate(Session *session)
        : JobPrivate(session, lingo("Capabilities"))
    {}

    // Never cleared: every CAPABILITY reply adds to it.
    QStringList capabilities;
};

namespace {
// IMAP4rev2 includes these extensions, so a server announcing it need not list them.
const char *const impliedByImap4Rev2[] = {
    "NAMESPACE", "UNSELECT", "UIDPLUS",       "ESEARCH",     "SEARCHRES", "ENABLE",
    "IDLE",      "SASL-IR",  "LIST-EXTENDED", "LIST-STATUS", "MOVE",
};
} // namespace

CapabilitiesJob::CapabilitiesJob(Session *session)
    : Job(*new CapabilitiesJobPrivate(session))
{}

CapabilitiesJob::~CapabilitiesJob() = default;

QStringList CapabilitiesJob::capabilities() const
{
    Q_D(const CapabilitiesJob);
    return d->capabilities;
}

void CapabilitiesJob::doStart()
{
    Q_D(CapabilitiesJob);
    d->tags << d->sessionPrivate()->sendCommand("CAPABILITY");
}

void CapabilitiesJob::handleResponse(const Response &response)
{
    Q_D(CapabilitiesJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    // Whatever the tag: only the keyword, compared exactly, marks a capability list.
    if (response.content.size() < 2 || response.content.at(1).toString() != "CAPABILITY") {
        return;
    }

    // The implications hold per announcement, so what was seen is noted for this reply only.
    bool qresync = false;
    bool literalPlusOrMinus = false;
    bool imap4Rev2 = false;
    bool condstore = false;
    for (qsizetype i = 2; i < response.content.size(); ++i) {
        const QByteArray capability = response.content.at(i).toString().toUpper();
        d->capabilities << QString::fromLatin1(capability);
        if (capability == "QRESYNC") {
            qresync = true;
        } else if (capability == "LITERAL+" || capability == "LITERAL-") {
            literalPlusOrMinus = true;
        } else if (capability == "IMAP4REV2") {
            imap4Rev2 = true;
        } else if (capability == "CONDSTORE") {
            condstore = true;
        }
    }

    if (imap4Rev2) {
        for (const char *implied : impliedByImap4Rev2) {
            const QString capability = QString::fromLatin1(implied);
            if (!d->capabilities.contains(capability)) {
                d->capabilities << capability;
            }
        }
        // IMAP4rev2 includes LITERAL- (RFC 7888); a server may announce the wider LITERAL+ instead.
        if (!literalPlusOrMinus) {
            d->capabilities << QStringLiteral("LITERAL-");
        }
    }
    // QRESYNC cannot work without CONDSTORE (RFC 7162, 3.2).
    if (qresync && !condstore) {
        d->capabilities << QStringLiteral("CONDSTORE");
    }
    Q_EMIT capabilitiesReceived(d->capabilities);
}

} // namespace Ostrel
