// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"
#include "quotajobbase.h"

#include <QByteArray>
#include <QString>

namespace Ostrel {

class SetQuotaJobPrivate;

/// SETQUOTA (RFC 2087, 4.1); needs the QUOTA capability and, on most servers, administrator rights.
///
/// Sets the limits of one quota root; the QUOTA reply the server may send with its answer is read
/// as for GetQuotaJob. Resource names go on the wire as atoms: a name that is not an atom, or a
/// negative limit, fails the job before anything is sent.
class OSTREL_EXPORT SetQuotaJob : public QuotaJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(SetQuotaJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit SetQuotaJob(Session *session);
    ~SetQuotaJob() override;

    /// Sets the new limit of `resource` (case does not matter); a second call for the same resource
    /// replaces the limit. Without any limit the job sends an empty list, which removes them all.
    void setQuota(const QByteArray &resource, qint64 limit);
    /// The quota root whose limits are set.
    void setRoot(const QString &root);
    /// The root set with setRoot().
    QString root() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
