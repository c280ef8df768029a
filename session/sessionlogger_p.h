// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include <QFile>

namespace Ostrel {

// Writes a session's authenticated traffic to "$OSTREL_LOGFILE.<pid>.<n>", the n-th logging session
// of the process: "C: " lines sent, "S: " lines received, "X" for the loss of the connection.
// Used from the session's thread only; the numbering is shared by all threads.
class SessionLogger
{
public:
    SessionLogger();
    ~SessionLogger();

    quint64 id() const { return m_id; }
    QString fileName() const { return m_file.fileName(); }

    void dataSent(const QByteArray &data);
    void dataReceived(const QByteArray &data);
    void disconnectionOccurred();

private:
    const quint64 m_id;
    QFile m_file;
};

} // namespace Ostrel
