// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace Ostrel {

class AppendJobPrivate;

/// APPEND (RFC 3501, 6.3.11); the UID of the new message comes with UIDPLUS (RFC 4315, 3).
///
/// Uploads one complete message as a synchronizing literal, sent in one piece after the server's
/// continuation request. Every flag must be an atom or a backslash and an atom ("\Seen"); a flag or
/// mailbox name that cannot be sent fails the job with error 100 before anything goes out.
class OSTREL_EXPORT AppendJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(AppendJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit AppendJob(Session *session);
    ~AppendJob() override;

    /// The target mailbox, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;
    /// Flag names as on the wire; "\Recent" is left out, it cannot be set.
    void setFlags(const QList<QByteArray> &flags);
    /// The flags set with setFlags().
    QList<QByteArray> flags() const;
    /// The internal date, sent in UTC; a null date-time, the default, sends none and the server
    /// uses the time of arrival.
    void setInternalDate(const QDateTime &internalDate);
    /// The date set with setInternalDate().
    QDateTime internalDate() const;
    /// The raw message with CR LF line ends. Shared, not copied: the job hands these very bytes to
    /// the session.
    void setContent(const QByteArray &content);
    /// The content set with setContent().
    QByteArray content() const;

    /// The UID from the APPENDUID code; 0 when the server reported none.
    qint64 uid() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
