// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QByteArray>

namespace Ostrel {

class QuotaJobBasePrivate;

/// Base of the jobs of the QUOTA extension (RFC 2087, RFC 9208); they need the QUOTA capability.
/// Holds the resources of the quota root that the last QUOTA reply described.
///
/// Resources are named by words such as STORAGE (in KiB) or MESSAGE (a count); their names are
/// compared without regard to case. Usage and limit are 64-bit: storage figures above 2^31 KiB exist.
class OSTREL_EXPORT QuotaJobBase : public Job
{
    Q_OBJECT

public:
    ~QuotaJobBase() override;

    /// The usage of `resource`, or -1 when the server did not report it.
    qint64 usage(const QByteArray &resource) const;
    /// The limit of `resource`, or -1 when the server did not report it.
    qint64 limit(const QByteArray &resource) const;

protected:
    Q_DECLARE_PRIVATE(QuotaJobBase)

    /// A base job named "QuotaJobBase".
    explicit QuotaJobBase(Session *session);
    /// Takes ownership of @p dd, the private half of the concrete job.
    explicit QuotaJobBase(QuotaJobBasePrivate &dd);
};

} // namespace Ostrel
