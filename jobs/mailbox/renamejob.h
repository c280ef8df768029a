// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class RenameJobPrivate;

// RENAME (RFC 3501, 6.3.5); IMAP4rev1, authenticated or selected state.
//
// Renames a mailbox and the mailboxes below it; renaming INBOX moves its messages into a new
// mailbox and leaves INBOX empty. A name that cannot be sent (a line break or NUL in UTF-8 mode)
// fails the job without sending anything.
class OSTREL_EXPORT RenameJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(RenameJob)

public:
    explicit RenameJob(Session *session);
    ~RenameJob() override;

    void setSourceMailBox(const QString &mailBox);
    QString sourceMailBox() const;
    void setDestinationMailBox(const QString &mailBox);
    QString destinationMailBox() const;

protected:
    void doStart() override;
};

} // namespace Ostrel
