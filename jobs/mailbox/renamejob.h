// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class RenameJobPrivate;

/// RENAME (RFC 3501, 6.3.5); IMAP4rev1, authenticated or selected state.
///
/// Renames a mailbox and the mailboxes below it; renaming INBOX moves its messages into a new
/// mailbox and leaves INBOX empty. A name that cannot be sent (a line break or NUL in UTF-8 mode)
/// fails the job without sending anything.
class OSTREL_EXPORT RenameJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(RenameJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit RenameJob(Session *session);
    ~RenameJob() override;

    /// The mailbox to rename, as the application names it.
    void setSourceMailBox(const QString &mailBox);
    /// The mailbox set with setSourceMailBox().
    QString sourceMailBox() const;
    /// Its new name.
    void setDestinationMailBox(const QString &mailBox);
    /// The name set with setDestinationMailBox().
    QString destinationMailBox() const;

protected:
    void doStart() override;
};

} // namespace Ostrel
