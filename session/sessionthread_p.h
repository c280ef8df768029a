// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSsl>
#include <QString>

#include <memory>

class QSslSocket;
class TlsFaultReport;

namespace Ostrel {

class ImapStreamParser;
struct Response;

// The transport half of a session: the socket and the stream parser, in a worker thread of its own
// so that the parser may block while it waits for server bytes.
//
// Threads:
// - hostName and port are set by the constructor, before the worker thread starts, and only read
//   afterwards (from both threads).
// - The constructor, start(), the destructor, sendData(), setStreamLimits(), setReadTimeout() and
//   the posting slots (closeSocket(), startSsl(), sslErrorHandlerResponse()) run in the session's
//   thread; they only post work to the worker. The destructor stops the worker's event loop with
//   QThread::quit(); the worker then destroys the socket and the parser itself and returns only
//   after that, before wait() does.
// - Every other slot runs in the worker thread, in the order it was posted.
// - The signals are emitted in the worker thread and reach the session queued, in emission order.
// - dataQueue, guarded by dataQueueMutex, is the only data both threads touch.
class OSTREL_TESTS_EXPORT SessionThread : public QObject
{
    Q_OBJECT

public:
    SessionThread(const QString &hostName, quint16 port);
    ~SessionThread() override;

    // Starts the worker thread, which then connects by itself. Separate from the constructor so
    // that the session can connect to the signals first: on loopback the socket may connect and
    // the greeting arrive before a constructor's caller gets to its next statement.
    void start();

    QString hostName() const { return m_hostName; }
    quint16 port() const { return m_port; }

    // Queues bytes for writing; callable from any thread.
    void sendData(const QByteArray &data);
    // The parser's limits (ImapStreamParser::setMaxLineLength() and the two after it), for the
    // bytes read once the posted call has run.
    void setStreamLimits(qint64 lineLength, qint64 literalSize, int nestingDepth);
    // How long the parser waits for the rest of a message that has begun; negative: its default.
    void setReadTimeout(int ms);

Q_SIGNALS:
    void socketConnected();
    void socketDisconnected();
    void socketActivity();
    void socketError(QAbstractSocket::SocketError error);
    void responseReceived(const Ostrel::Response &response);
    void encryptionNegotiationResult(bool isEncrypted, QSsl::SslProtocol protocol);
    void sslError(const TlsFaultReport &errorData);
    // doStartSsl() found unread bytes and closed the connection instead of starting TLS.
    void unencryptedDataBeforeTls();

public Q_SLOTS:
    void closeSocket();
    void startSsl(QSsl::SslProtocol protocol);
    void sslErrorHandlerResponse(bool response);
    void reconnect();

private Q_SLOTS:
    void threadInit();
    void readMessage();
    void writeDataQueue();
    void sslConnected();
    void doCloseSocket();
    void slotSocketError(QAbstractSocket::SocketError error);
    void slotSocketDisconnected();
    void doStartSsl(QSsl::SslProtocol protocol);
    void doSslErrorHandlerResponse(bool response);
    void setUseProxyInternal(bool useProxy);

private:
    // Reads and emits one message; false when there is nothing to read or the stream is out of step
    // (then the socket has been closed).
    bool readOneMessage();
    // Ends the connection at once, also after the server has closed, and drops what is buffered:
    // nothing more of this stream is read as protocol.
    void dropConnection();

    const QString m_hostName;
    const quint16 m_port;
    std::unique_ptr<QSslSocket> socket;
    std::unique_ptr<ImapStreamParser> stream;
    QQueue<QByteArray> dataQueue;
    QMutex dataQueueMutex;
    bool encryptedMode = false;
    bool useProxy = false;
};

} // namespace Ostrel
