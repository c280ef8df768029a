// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"
#include "session.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSharedPointer>
#include <QSsl>
#include <QTimer>

#include <memory>

class Errand;
class TlsFaultReport;

namespace Ostrel {

class Job;
class SessionLogger;
class SessionThread;
struct Response;
struct ResponseBatch;

// The session's logic, in the application thread: the job queue, tags, the protocol state, the
// routing of server messages to the running job, and the watchdog.
class OSTREL_TESTS_EXPORT SessionPrivate : public QObject
{
    Q_OBJECT
    friend class Session;

public:
    explicit SessionPrivate(Session *session);
    ~SessionPrivate() override;

    // Sends "<tag> <command> <args>" and returns the tag ("A000001", ...).
    QByteArray sendCommand(const QByteArray &command, const QByteArray &args = QByteArray());
    // Sends `data` and CR LF without a tag (literals, "DONE").
    void sendData(const QByteArray &data);
    void startSsl(QSsl::SslProtocol protocol);
    QSsl::SslProtocol negotiatedEncryption() const;
    bool isUtf8Enabled() const;
    // The watchdog interval in milliseconds; negative switches it off.
    void setSocketTimeout(int ms);
    int socketTimeout() const;
    void addJob(Job *job);
    SessionThread *sessionThread() const { return thread; }

Q_SIGNALS:
    void encryptionNegotiationResult(bool isEncrypted);
    // TLS was not started because the server had sent more than the session had read when it asked
    // for TLS: plaintext that may have been injected. The connection is being closed.
    void unencryptedDataBeforeTls();

private Q_SLOTS:
    void onEncryptionNegotiationResult(bool isEncrypted, QSsl::SslProtocol protocol);
    void onSocketTimeout();
    void doStartNext();
    void jobDone(Errand *job);
    void jobDestroyed(Ostrel::Job *job);
    void drainResponses();
    void socketConnected();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);
    void socketActivity();
    void handleSslError(const TlsFaultReport &errorData);

private:
    // Routes one server message; true when it went to a job.
    bool responseReceived(const Response &response);
    void startNext();
    void clearJobQueue();
    void setState(Session::State state);
    void startSocketTimer();
    void stopSocketTimer();
    void restartSocketTimer();
    void trackCommand(const QByteArray &tag, const QByteArray &command, const QByteArray &args);

    Session *const q;
    bool isSocketConnected = false;
    // connectionLost() or connectionFailed() has been emitted for the current connection attempt.
    bool connectionEnded = false;
    Session::State state = Session::Disconnected;
    std::unique_ptr<SessionLogger> logger;
    SessionThread *thread = nullptr; // owned; deleted first in the session's destructor
    QSharedPointer<SessionUiProxy> uiProxy;
    bool jobRunning = false;
    Job *currentJob = nullptr;
    QQueue<Job *> queue;
    QByteArray authTag;
    QByteArray selectTag;
    QByteArray closeTag;
    QString userName;
    QByteArray greeting;
    QByteArray currentMailBox;
    QByteArray upcomingMailBox;
    quint16 tagCount = 0;
    QSsl::SslProtocol encryption = QSsl::UnknownProtocol;
    bool utf8Enabled = false;
    int socketTimerInterval = 30000;
    QTimer socketTimer;
    QTimer drainTimer;
    qint64 maxLineLength;
    qint64 maxLiteralSize;
    int maxNestingDepth;
    // The batches taken from the worker and being dispatched, oldest first: those of every drain on
    // the stack, as a handler's nested event loop drains again. Each is dispatched in place, from
    // its next response on, and goes back to the worker from the drain that took it.
    struct TakenBatch
    {
        const ResponseBatch *batch;
        qsizetype next;
    };
    QList<TakenBatch> takenBatches;
};

} // namespace Ostrel
