// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "mailboxdescriptor.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace Ostrel {

class StatusJobPrivate;

/// STATUS (RFC 3501, 6.3.10); IMAP4rev1, no capability needed (HIGHESTMODSEQ needs CONDSTORE,
/// SIZE needs STATUS=SIZE).
///
/// Asks for status items of one mailbox without selecting it. The items are sent as given and
/// must be IMAP atoms; otherwise, or when the mailbox name cannot be sent, the job fails without
/// sending anything.
class OSTREL_EXPORT StatusJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(StatusJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit StatusJob(Session *session);
    ~StatusJob() override;

    /// The mailbox to ask about, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;

    /// The item names to request, in this order: "MESSAGES", "UIDNEXT", "UIDVALIDITY", "UNSEEN", ...
    void setDataItems(const QList<QByteArray> &dataItems);
    /// The items set with setDataItems().
    QList<QByteArray> dataItems() const;

    /// Every item of every STATUS reply, as (name as the server spelled it, value), in the order
    /// received; a value that is not a number reads as 0. Complete after the result.
    QList<std::pair<QByteArray, qint64>> status() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
