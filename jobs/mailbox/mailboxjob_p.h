// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "job/job_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Ostrel {

// CreateJob, DeleteJob, SubscribeJob and UnsubscribeJob: one command with one mailbox name.
class MailBoxJobPrivate : public JobPrivate
{
public:
    using JobPrivate::JobPrivate;

    // Sends `command` with the mailbox name. A name that cannot go on the wire refuses the job
    // instead.
    void start(const QByteArray &command)
    {
        bool sendable = false;
        const QByteArray name = Wire::mailbox(mailBox, sessionPrivate()->isUtf8Enabled(), &sendable);
        if (!sendable) {
            refuseMailboxName();
            return;
        }
        tags.append(sessionPrivate()->sendCommand(command, name));
    }

    // True for a tagged NO to this job's command with `code` among its response codes.
    bool isTaggedNoWith(const Response &response, QByteArrayView code) const
    {
        if (response.content.size() < 2 || !tags.contains(response.content.at(0).toString()) ||
            response.content.at(1).toString() != "NO") {
            return false;
        }
        for (const Response::Part &part : response.responseCode) {
            if (part.toString() == code) {
                return true;
            }
        }
        return false;
    }

    QString mailBox;
};

} // namespace Ostrel
