// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QStringList>

namespace Ostrel {

class EnableJobPrivate;

/// ENABLE (RFC 5161, 3.1); needs the ENABLE capability and an authenticated session.
///
/// Asks the server to enable extensions (CONDSTORE, QRESYNC, UTF8=ACCEPT, ...) and collects what it
/// reports in its ENABLED replies. Every capability must be an IMAP atom; otherwise the job fails
/// without sending anything.
class OSTREL_EXPORT EnableJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(EnableJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit EnableJob(Session *session);
    ~EnableJob() override;

    /// Replaces the list of capabilities to enable.
    void setCapabilities(const QStringList &capabilities);
    /// What the server reported as enabled so far, in its order and spelling.
    QStringList enabledCapabilities() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
