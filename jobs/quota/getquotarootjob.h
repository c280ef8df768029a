// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"
#include "quotajobbase.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace Ostrel {

class GetQuotaRootJobPrivate;

/// GETQUOTAROOT (RFC 2087, 4.3); needs the QUOTA capability.
///
/// Asks which quota roots the mailbox belongs to; the server reports the usage and limits of each
/// root in the same exchange. The base's usage() and limit() stay empty: use the per-root getters.
/// A mailbox without a quota root is reported as one root with the empty name.
class OSTREL_EXPORT GetQuotaRootJob : public QuotaJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(GetQuotaRootJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit GetQuotaRootJob(Session *session);
    ~GetQuotaRootJob() override;

    /// The mailbox to ask about, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;

    /// The roots named by the last QUOTAROOT reply, in its order.
    QList<QString> roots() const;
    /// The usage of `resource` (case does not matter) under `root` (compared exactly), or -1 when
    /// the server did not report it.
    qint64 usage(const QString &root, const QByteArray &resource) const;
    /// The limit of `resource` (case does not matter) under `root` (compared exactly), or -1 when
    /// the server did not report it.
    qint64 limit(const QString &root, const QByteArray &resource) const;
    /// Resource -> usage of `root`; empty for a root not reported.
    QMap<QByteArray, qint64> allUsages(const QString &root) const;
    /// Resource -> limit of `root`; empty for a root not reported.
    QMap<QByteArray, qint64> allLimits(const QString &root) const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
