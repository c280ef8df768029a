// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QStringList>

namespace Ostrel {

class CapabilitiesJobPrivate;

/// CAPABILITY (RFC 3501, 6.1.1); every server offers it, in any state.
///
/// The list holds every capability the server announced, in upper case and in the order of arrival,
/// completed with what IMAP4rev2 (RFC 9051, appendix E) and QRESYNC (RFC 7162, 3.2) imply, so callers
/// need not know those rules.
class OSTREL_EXPORT CapabilitiesJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(CapabilitiesJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit CapabilitiesJob(Session *session);
    ~CapabilitiesJob() override;

    /// The capabilities received so far.
    QStringList capabilities() const;

Q_SIGNALS:
    /// After every CAPABILITY reply, with the whole list so far.
    void capabilitiesReceived(const QStringList &capabilities);

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
