// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"
#include "quotajobbase.h"

#include <QString>

namespace Ostrel {

class GetQuotaJobPrivate;

/// GETQUOTA (RFC 2087, 4.2); needs the QUOTA capability.
///
/// Reads the usage and limits of one quota root; see QuotaJobBase::usage() and limit(). The root
/// name is sent like a mailbox name.
class OSTREL_EXPORT GetQuotaJob : public QuotaJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(GetQuotaJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit GetQuotaJob(Session *session);
    ~GetQuotaJob() override;

    /// The quota root to read, as the server names it (see GetQuotaRootJob::roots()).
    void setRoot(const QString &root);
    /// The root set with setRoot().
    QString root() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
