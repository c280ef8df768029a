// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "imapset.h"
#include "job/job_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

#include <QByteArray>
#include <QString>

namespace Ostrel {

// CopyJob and MoveJob: the same fields and the same command but for its word.
class TransferJobPrivate : public JobPrivate
{
public:
    using JobPrivate::JobPrivate;

    // "<word> <set> <mailbox>", with "UID " before the word for UIDs. A mailbox name that cannot
    // go on the wire refuses the job instead.
    void start(const QByteArray &word)
    {
        bool sendable = false;
        const QByteArray target = Wire::mailbox(mailBox, sessionPrivate()->isUtf8Enabled(), &sendable);
        if (!sendable) {
            refuseMailboxName();
            return;
        }
        set.optimize();
        tags.append(sessionPrivate()->sendCommand(uidBased ? "UID " + word : word,
                                                  set.toImapSequenceSet() + ' ' + target));
    }

    QString mailBox;
    ImapSet set;
    bool uidBased = false;
    ImapSet resultingUids; // from COPYUID
};

} // namespace Ostrel
