// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QByteArray>

namespace Ostrel {

class IdJobPrivate;

/// ID (RFC 2971, 3.1); needs the ID capability.
///
/// Tells the server who the client is. The server's own ID reply is not kept. A name or value
/// holding CR, LF or NUL cannot be sent: the job then fails without sending anything.
class OSTREL_EXPORT IdJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(IdJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit IdJob(Session *session);
    ~IdJob() override;

    /// Sets a field ("name", "version", "vendor", ...), replacing an earlier value of the same name.
    /// Fields are sent sorted by name (byte order); without any field the command is "ID NIL".
    void setField(const QByteArray &name, const QByteArray &value);

protected:
    void doStart() override;
};

} // namespace Ostrel
