// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QString>

namespace Ostrel {

class Job;
class Session;
class SessionPrivate;

class OSTREL_TESTS_EXPORT JobPrivate
{
public:
    JobPrivate(Session *session, const QString &name);
    virtual ~JobPrivate();

    SessionPrivate *sessionPrivate() const;

    // Ends the job before it sent anything: error 100 with `text`. For caller input that cannot
    // go on the wire (see Wire::quoted()).
    void refuse(const QString &text);
    // refuse() with "%1 failed: the mailbox name ... cannot be sent.", for a name that holds a
    // line break or a NUL byte.
    void refuseMailboxName();
    // refuse() with "%1 failed: "<word>" cannot be sent to the server.", for a word that is not
    // an atom or otherwise cannot be sent where the command needs it.
    void refuseWord(const QByteArray &word);

    Job *q_ptr = nullptr; // set by the Job constructor

    QList<QByteArray> tags; // commands sent whose tagged reply has not come yet
    Session *const session; // not owned; also the job's QObject parent
    QString name;           // translated; used in the job's messages
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError; // set by the session
};

} // namespace Ostrel
