// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"
#include "response_p.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSsl>
#include <QString>
#include <QTimer>

#include <memory>
#include <mutex>
#include <span>

class QSslSocket;
class TlsFaultReport;

namespace Ostrel {

class ImapStreamParser;

// Responses handed over together. The first count are parsed messages, in wire order; the spent
// ones after them travel along unread, to be refilled when the batch comes back: handing over only
// the parsed ones would move every one of them.
struct ResponseBatch
{
    QList<Response> responses;
    qsizetype count = 0;
    // Their size in all (see SessionThread::responseSize()).
    qint64 bytes = 0;

    std::span<const Response> parsed() const { return {responses.constData(), size_t(count)}; }
};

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
// - Server messages do not travel in signals: the worker parses every complete message it has
//   buffered into the hand-over queue and emits responsesAvailable() when the queue turns
//   non-empty; the session takes them in batches with takeResponses() and hands them back
//   dispatched with responsesDelivered() (both callable from any thread); the worker refills small
//   ones in place with later messages, the session frees the others. Neither side moves a
//   response in steady reading: what both threads only read stays in both caches. Untagged FETCH
//   replies may be held back for up to 10 ms to go together, also while the worker blocks for the
//   rest of a message; anything else goes at once with them. Responses are published before the
//   worker blocks for the rest of a message (held ones no later than they are due) and before any
//   signal that follows them, so the session sees them in wire order and ahead of
//   socketDisconnected() and socketError().
// - socketActivity() is emitted at most every 10 ms, the activity in between at the end of the
//   interval: it restarts the session's watchdog, and once per read it woke the session as often
//   as the replies did.
// - Backpressure: while undelivered responses (published or parsed, not yet reported dispatched)
//   reach the limit in count or bytes, the worker parses no further message and the socket's read
//   buffer is capped, so unread server bytes stay in the kernel and TCP flow control slows the
//   server. responsesDelivered() resumes the worker once the session is below the limit again.
// - dataQueue (guarded by dataQueueMutex) and the hand-over state (guarded by handOverMutex) are
//   the only data both threads touch. A response handed over is the receiving thread's alone; what
//   the other thread still holds of it is implicitly shared, so the worker's refilling detaches.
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

    // The batches published so far, in wire order. Callable from any thread.
    QList<ResponseBatch> takeResponses();
    // Taken batches have been dispatched. Small responses wait for the worker to refill them, which
    // it collects whenever it publishes (a posted call would wait behind a long reading, while the
    // worker allocated new ones); the others are freed by the caller. Callable from any thread.
    void responsesDelivered(QList<ResponseBatch> &&spent);

    // The backpressure limits (defaults: MaxUndeliveredResponses and MaxUndeliveredBytes); the
    // worker follows before it parses the next message. Callable from any thread.
    void setUndeliveredLimit(qsizetype count, qint64 bytes);
    // For tests, callable from any thread: the most responses and bytes ever undelivered at once,
    // and how often reading paused.
    qsizetype undeliveredHighWater() const;
    qint64 undeliveredBytesHighWater() const;
    int readPauses() const;
    // For tests, in the worker thread only: the server bytes read from the kernel, not yet parsed.
    qint64 bufferedBytes() const;

    static constexpr qsizetype MaxUndeliveredResponses = 2048;
    static constexpr qint64 MaxUndeliveredBytes = 8 * 1024 * 1024;
    // What the socket may buffer beyond the parser while reading is paused.
    static constexpr qint64 SocketReadBufferSize = 1024 * 1024;
    // The payload bytes of a response (strings, list elements): the measure of the byte limit for
    // messages with literals; a line without is measured by its length on the wire.
    static qint64 responseSize(const Response &response);

Q_SIGNALS:
    void socketConnected();
    void socketDisconnected();
    void socketActivity();
    void socketError(QAbstractSocket::SocketError error);
    // The hand-over queue was empty and holds responses now.
    void responsesAvailable();
    // The worker stopped reading because the session is too far behind (emitted in the worker).
    void readingPaused();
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
    void resumeReading();
    void writeDataQueue();
    void sslConnected();
    void doCloseSocket();
    void slotSocketError(QAbstractSocket::SocketError error);
    void slotSocketDisconnected();
    void doStartSsl(QSsl::SslProtocol protocol);
    void doSslErrorHandlerResponse(bool response);
    void setUseProxyInternal(bool useProxy);

private:
    // Reads one message into the batch; false when there is nothing to read or the stream is out of
    // step (then the socket has been closed).
    bool readOneMessage();
    // Ends the connection at once, also after the server has closed, and drops what is buffered:
    // nothing more of this stream is read as protocol.
    void dropConnection();
    // Moves the batch into the hand-over queue, or with MayHold keeps a batch of bulk replies back
    // for a while. False (and reading paused) when the session is at the limit.
    enum Hold { PublishNow, MayHold };
    bool publish(Hold hold = PublishNow);
    // The response that the next message is read into: the first spent one of the batch, or a new
    // one at its end. filledInBatch() counts it in once it holds a message.
    Response &nextInBatch();
    void filledInBatch(const Response &response);
    void appendToBatch(Response &&response);
    void noteActivity();

    const QString m_hostName;
    const quint16 m_port;
    std::unique_ptr<QSslSocket> socket;
    std::unique_ptr<ImapStreamParser> stream;
    QQueue<QByteArray> dataQueue;
    QMutex dataQueueMutex;
    bool encryptedMode = false;
    bool useProxy = false;

    // Worker only: lists of spent responses to refill; the batch, whose first batchCount responses
    // are parsed and not yet published, of batchBytes, and the rest spent ones; and how much more
    // may be parsed before the limit.
    QList<QList<Response>> recycled;
    qsizetype recycledCount = 0;
    QList<Response> batch;
    qsizetype batchCount = 0;
    qint64 batchBytes = 0;
    bool batchIsBulk = false;
    bool largeDownload = false; // the last response read was a large bulk reply
    QTimer *holdTimer = nullptr;
    QTimer *readTimer = nullptr; // readMessage() soon after readyRead, once for several
    bool reading = false;        // within readMessage()
    QElapsedTimer heldSince;
    QTimer *activityTimer = nullptr;
    QElapsedTimer lastActivitySignal;
    bool activityPending = false;
    qsizetype countBudget = MaxUndeliveredResponses;
    qint64 byteBudget = MaxUndeliveredBytes;

    // The hand-over state.
    mutable std::mutex handOverMutex;
    QList<ResponseBatch> published;
    QList<ResponseBatch> spentBatches;
    // The literal blocks of spent large responses, for the parser to reuse; within
    // ImapStreamParserBuffer::MaxSpareLiteralBytes of capacity.
    QList<QByteArray> spentBlocks;
    qint64 spentBlockBytes = 0;
    qsizetype undeliveredCount = 0; // published, not yet reported dispatched
    qint64 undeliveredBytes = 0;
    qsizetype highWater = 0;
    qint64 bytesHighWater = 0;
    int pauses = 0;
    bool paused = false;
    qsizetype countLimit = MaxUndeliveredResponses;
    qint64 byteLimit = MaxUndeliveredBytes;
};

} // namespace Ostrel

Q_DECLARE_TYPEINFO(Ostrel::ResponseBatch, Q_RELOCATABLE_TYPE);
