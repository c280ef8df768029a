// SPDX-License-Identifier: MIT
#include "sessionthread_p.h"

#include "imapstreamparser.h"
#include "job/ostreldebug_p.h"
#include "response_p.h"

#include <Errand/errand.h>
#include <Portway/tlsfaultreport.h>

#include <QMutexLocker>
#include <QNetworkProxy>
#include <QSslCipher>
#include <QSslSocket>
#include <QThread>

#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <link.h>

namespace Ostrel {

namespace {

using ThreadStop = void (*)();

int findLoadedLibcrypto(dl_phdr_info *info, size_t, void *data)
{
    const QByteArray name(info->dlpi_name);
    const qsizetype slash = name.lastIndexOf('/');
    if (name.mid(slash + 1).startsWith("libcrypto.so")) {
        *static_cast<QByteArray *>(data) = name;
        return 1;
    }
    return 0;
}

// OPENSSL_thread_stop() of the libcrypto that the process has loaded; null when none is. Qt's TLS
// backend loads libcrypto itself, outside the global symbol scope, so the function is looked up
// in that copy (RTLD_NOLOAD: nothing is ever loaded for it).
ThreadStop openSslThreadStop()
{
    static std::atomic<ThreadStop> found{nullptr};
    ThreadStop stop = found.load(std::memory_order_acquire);
    if (stop) {
        return stop;
    }
    QByteArray library;
    dl_iterate_phdr(findLoadedLibcrypto, &library);
    if (library.isEmpty()) {
        return nullptr;
    }
    // Kept open, so the pointer stays valid whatever Qt does with its own handle.
    void *handle = dlopen(library.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        return nullptr;
    }
    stop = reinterpret_cast<ThreadStop>(dlsym(handle, "OPENSSL_thread_stop"));
    if (!stop) {
        dlclose(handle);
        return nullptr;
    }
    ThreadStop expected = nullptr;
    if (!found.compare_exchange_strong(expected, stop, std::memory_order_acq_rel)) {
        dlclose(handle); // another worker got there first
    }
    return stop;
}

// The worker: the event loop, then the end of the transport, in this thread. The end comes after
// the loop rather than in a posted slot because posted events are no longer delivered once the
// application object is gone, which is when a session parented to it is destroyed.
//
// Last, the thread's OpenSSL state is freed. OpenSSL would free it from a thread-specific-data
// destructor, which runs after wait() has returned in the session's thread; at the end of the
// process that destructor races OpenSSL's atexit cleanup (a double free). Freed here, before the
// thread counts as finished, the state leaves that destructor nothing to do.
class WorkerThread : public QThread
{
public:
    explicit WorkerThread(std::function<void()> atEnd)
        : m_atEnd(std::move(atEnd))
    {}

protected:
    void run() override
    {
        exec();
        m_atEnd();
        if (const ThreadStop stop = openSslThreadStop()) {
            stop();
        }
    }

private:
    const std::function<void()> m_atEnd;
};

void registerMetaTypes()
{
    static const bool done = [] {
        qRegisterMetaType<Ostrel::Response>();
        qRegisterMetaType<QAbstractSocket::SocketError>();
        qRegisterMetaType<QSsl::SslProtocol>();
        qRegisterMetaType<TlsFaultReport>();
        qRegisterMetaType<Errand *>();
        return true;
    }();
    Q_UNUSED(done)
}
} // namespace

SessionThread::SessionThread(const QString &hostName, quint16 port)
    : m_hostName(hostName)
    , m_port(port)
{
    registerMetaTypes();
    auto *thread = new WorkerThread([this] {
        stream.reset();
        socket.reset();
    });
    thread->setObjectName(QStringLiteral("OstrelSessionThread"));
    moveToThread(thread);
    QMetaObject::invokeMethod(this, &SessionThread::threadInit, Qt::QueuedConnection);
}

void SessionThread::start()
{
    thread()->start(QThread::InheritPriority);
}

SessionThread::~SessionThread()
{
    QThread *worker = thread();
    // Told directly rather than through a posted slot, which would never be delivered while the
    // application object is being destroyed: the worker would wait here for the full time.
    worker->quit();
    if (!worker->wait(10000)) {
        qCWarning(OSTREL_LOG) << "Session thread refuses to die, killing harder...";
        worker->terminate();
        worker->wait();
    }
    delete worker;
}

void SessionThread::sendData(const QByteArray &data)
{
    QMutexLocker locker(&dataQueueMutex);
    dataQueue.enqueue(data);
    QMetaObject::invokeMethod(this, &SessionThread::writeDataQueue, Qt::QueuedConnection);
}

void SessionThread::setStreamLimits(qint64 lineLength, qint64 literalSize, int nestingDepth)
{
    QMetaObject::invokeMethod(
        this,
        [this, lineLength, literalSize, nestingDepth] {
            if (stream) {
                stream->setMaxLineLength(lineLength);
                stream->setMaxLiteralSize(literalSize);
                stream->setMaxNestingDepth(nestingDepth);
            }
        },
        Qt::QueuedConnection);
}

void SessionThread::setReadTimeout(int ms)
{
    QMetaObject::invokeMethod(
        this,
        [this, ms] {
            if (stream) {
                stream->setWaitTimeout(ms);
            }
        },
        Qt::QueuedConnection);
}

void SessionThread::writeDataQueue()
{
    if (!socket) {
        return;
    }
    QMutexLocker locker(&dataQueueMutex);
    while (!dataQueue.isEmpty()) {
        socket->write(dataQueue.dequeue());
    }
}

void SessionThread::closeSocket()
{
    QMetaObject::invokeMethod(this, &SessionThread::doCloseSocket, Qt::QueuedConnection);
}

void SessionThread::doCloseSocket()
{
    if (!socket) {
        return;
    }
    encryptedMode = false;
    if (socket->state() == QAbstractSocket::UnconnectedState && socket->isOpen()) {
        // The server has closed already (the session asks for a close on its RemoteHostClosedError):
        // close() would throw away what it sent last, which slotSocketDisconnected() still reads.
        return;
    }
    qCDebug(OSTREL_LOG) << "close";
    socket->close();
}

void SessionThread::threadInit()
{
    stream.reset();
    socket = std::make_unique<QSslSocket>();
    stream = std::make_unique<ImapStreamParser>(socket.get(), false);
    QSslSocket *s = socket.get();
    connect(s, &QIODevice::readyRead, this, &SessionThread::readMessage, Qt::QueuedConnection);
    connect(s, &QAbstractSocket::disconnected, this, &SessionThread::slotSocketDisconnected,
            Qt::QueuedConnection);
    connect(s, &QAbstractSocket::connected, this, &SessionThread::socketConnected);
    connect(s, &QAbstractSocket::errorOccurred, this, &SessionThread::slotSocketError);
    connect(s, &QIODevice::bytesWritten, this, &SessionThread::socketActivity);
    connect(s, &QSslSocket::encryptedBytesWritten, this, &SessionThread::socketActivity);
    connect(s, &QIODevice::readyRead, this, &SessionThread::socketActivity);
    QMetaObject::invokeMethod(this, &SessionThread::reconnect, Qt::QueuedConnection);
}

void SessionThread::reconnect()
{
    if (!socket) {
        return;
    }
    const QAbstractSocket::SocketState state = socket->state();
    if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::ConnectingState) {
        return;
    }
    if (useProxy) {
        qCDebug(OSTREL_LOG) << "Connecting to IMAP server using default system proxy";
        socket->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    } else {
        qCDebug(OSTREL_LOG) << "Connecting to IMAP server with no proxy";
        socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    if (encryptedMode) {
        qCDebug(OSTREL_LOG) << "connectToHostEncrypted" << m_hostName << m_port;
        socket->connectToHostEncrypted(m_hostName, m_port, QIODevice::ReadWrite,
                                       QAbstractSocket::AnyIPProtocol);
    } else {
        qCDebug(OSTREL_LOG) << "connectToHost" << m_hostName << m_port;
        socket->connectToHost(m_hostName, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    }
}

void SessionThread::setUseProxyInternal(bool proxy)
{
    useProxy = proxy;
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
        socket->disconnectFromHost();
        QMetaObject::invokeMethod(this, &SessionThread::reconnect, Qt::QueuedConnection);
    }
}

void SessionThread::readMessage()
{
    // Again only after progress: a message cut short by the end of the stream ("{12" without its
    // "}") throws without consuming, and would be read again for ever. New bytes post a read of
    // their own through readyRead.
    const qint64 before = stream ? stream->availableDataSize() : 0;
    if (readOneMessage() && stream && stream->availableDataSize() > 1 &&
        stream->availableDataSize() < before) {
        QMetaObject::invokeMethod(this, &SessionThread::readMessage, Qt::QueuedConnection);
    }
}

bool SessionThread::readOneMessage()
{
    if (!stream || stream->availableDataSize() == 0) {
        return false;
    }
    Response message;
    QList<Response::Part> *target = &message.content;
    try {
        while (!stream->atCommandEnd()) {
            if (stream->hasString()) {
                const QByteArray string = stream->readString();
                if (string == "NIL") {
                    *target << Response::Part(QList<QByteArray>());
                } else {
                    *target << Response::Part(string);
                }
            } else if (stream->hasList()) {
                *target << Response::Part(stream->readParenthesizedList());
            } else if (stream->hasResponseCode()) {
                target = &message.responseCode;
            } else if (stream->atResponseCodeEnd()) {
                target = &message.content;
            } else if (stream->hasLiteral()) {
                QByteArray literal;
                while (!stream->atLiteralEnd()) {
                    literal += stream->readLiteralPart();
                }
                *target << Response::Part(literal);
            } else {
                // Deliberately the default category: this is the one message not meant for the
                // library's own log.
                qWarning("Inconsistent state, probably due to some packet loss");
                // Out of step: nothing buffered can be read as a message any more.
                dropConnection();
                return false;
            }
        }
        Q_EMIT responseReceived(message);
    } catch (const ImapParserLimitException &e) {
        qCWarning(OSTREL_LOG) << "Closing the connection, the server went past a limit:" << e.what();
        dropConnection();
        return false;
    } catch (const ImapParserException &e) {
        qCWarning(OSTREL_LOG) << "The stream parser raised an exception:" << e.what();
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            // The wait timed out in the middle of a message: what comes later cannot be read in step.
            qCWarning(OSTREL_LOG) << "The server stopped in the middle of a message; closing the connection";
            dropConnection();
            return false;
        }
    }
    return true;
}

void SessionThread::dropConnection()
{
    if (stream) {
        stream->setData(QByteArray());
    }
    if (socket) {
        encryptedMode = false;
        // Not close(): it would wait for our unsent bytes to leave first, and doCloseSocket() keeps
        // an already closed socket open for its last messages.
        socket->abort();
    }
}

void SessionThread::startSsl(QSsl::SslProtocol protocol)
{
    QMetaObject::invokeMethod(
        this, [this, protocol] { doStartSsl(protocol); }, Qt::QueuedConnection);
}

void SessionThread::doStartSsl(QSsl::SslProtocol protocol)
{
    if (!socket) {
        return;
    }
    if (stream && stream->availableDataSize() > 0) {
        // Bytes that came before the handshake would be read as if TLS protected them: after the
        // OK to STARTTLS they can only be plaintext injected by someone on the path.
        qCWarning(OSTREL_LOG) << "Unencrypted data before the TLS handshake; closing the connection";
        doCloseSocket();
        Q_EMIT unencryptedDataBeforeTls();
        return;
    }
    socket->setProtocol(protocol);
    // The handshake always completes; its errors are judged afterwards (sslConnected()).
    socket->ignoreSslErrors();
    connect(socket.get(), &QSslSocket::encrypted, this, &SessionThread::sslConnected, Qt::UniqueConnection);
    socket->startClientEncryption();
}

void SessionThread::sslConnected()
{
    if (!socket) {
        return;
    }
    const QSslCipher cipher = socket->sessionCipher();
    const QList<QSslError> errors = socket->sslHandshakeErrors();
    if (errors.isEmpty() && socket->isEncrypted() && !cipher.isNull() && cipher.usedBits() != 0) {
        qCDebug(OSTREL_LOG) << "TLS negotiation done, the negotiated protocol is" << cipher.protocolString();
        encryptedMode = true;
        Q_EMIT encryptionNegotiationResult(true, socket->sessionProtocol());
    } else {
        qCDebug(OSTREL_LOG) << "Initial SSL handshake failed. cipher.isNull() is" << cipher.isNull()
                            << ", cipher.usedBits() is" << cipher.usedBits()
                            << ", the socket says:" << socket->errorString()
                            << "and the list of SSL errors contains" << errors.size() << "items.";
        Q_EMIT sslError(TlsFaultReport(socket.get()));
    }
}

void SessionThread::sslErrorHandlerResponse(bool response)
{
    QMetaObject::invokeMethod(
        this, [this, response] { doSslErrorHandlerResponse(response); }, Qt::QueuedConnection);
}

void SessionThread::doSslErrorHandlerResponse(bool response)
{
    if (!socket) {
        return;
    }
    if (response) {
        encryptedMode = true;
        Q_EMIT encryptionNegotiationResult(true, socket->sessionProtocol());
    } else {
        encryptedMode = false;
        Q_EMIT socketError(QAbstractSocket::SslInvalidUserDataError);
        socket->disconnectFromHost();
    }
}

void SessionThread::slotSocketError(QAbstractSocket::SocketError error)
{
    if (!socket) {
        return;
    }
    Q_EMIT socketError(error);
}

void SessionThread::slotSocketDisconnected()
{
    // When the server closes, its last messages (the reply to LOGOUT, say) are often still
    // buffered, their reading re-posted behind this slot: deliver them before the loss. Not after
    // a close of our own (the socket is no longer open then), which ends the conversation on
    // purpose and must not let through what is still buffered.
    if (socket && socket->isOpen()) {
        qint64 available = stream ? stream->availableDataSize() : 0;
        while (available > 1 && readOneMessage()) {
            const qint64 left = stream ? stream->availableDataSize() : 0;
            if (left >= available) {
                break; // a partial message that will never be completed
            }
            available = left;
        }
    }
    Q_EMIT socketDisconnected();
}

} // namespace Ostrel
