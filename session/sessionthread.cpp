// SPDX-License-Identifier: MIT
#include "sessionthread_p.h"

#include "imapstreamparser.h"
#include "job/ostreldebug_p.h"
#include "parser/imapstreamparserbuffer_p.h"
#include "response_p.h"
#include "responseline_p.h"

#include <Errand/errand.h>
#include <Portway/tlsfaultreport.h>

#include <QMutexLocker>
#include <QNetworkProxy>
#include <QScopedValueRollback>
#include <QSslCipher>
#include <QSslSocket>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <link.h>
#include <poll.h>
#include <sys/socket.h>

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

// Responses parsed in one go are published at least this often, so that the session can start on
// a long reply while the worker reads the rest.
constexpr qsizetype PublishEvery = 256;
// Untagged FETCH replies come in bulk and are batched again by their jobs: they are held back for
// up to HoldMs (or HoldBytes) to be delivered together, which spares the session a wake-up for each
// large message. Anything else is delivered at once, with what is held before it. Held bytes stay
// within 512 KiB: in a download of large messages, larger batches cost more CPU than the wake-ups
// they spare (4 MiB: about 7 ms more for 105 MB).
constexpr int HoldMs = 10;
constexpr qint64 HoldBytes = 512 * 1024;
// In a download of large messages, a worker that waits for the rest of one waits until LowWaterBytes
// are there, or LowWaterMs at most. The kernel hands over 64 KiB or less at a time, and a wake-up
// for each costs more than reading it: 105 MB woke the worker 1,750 times instead of 370, and took
// 16 ms more CPU. The short limit bounds what a slow server or the end of a reply costs. Small
// replies are read as they come: in larger pieces they cost more.
constexpr int LowWaterBytes = 512 * 1024;
constexpr int LowWaterMs = 1;
// A bulk reply or a literal from this size on makes a download of large messages.
constexpr qint64 LargeReplyBytes = 16 * 1024;
// Socket activity restarts the session's watchdog. It is told at most this often, and what came in
// between at the end of the interval: once per read it woke the session as often as the replies.
constexpr int ActivityEvery = 10;
// Spent responses kept for refilling: enough for the responses in flight, and only small ones, so
// that a large literal's memory is not held.
constexpr qsizetype RecycleLimit = 4096;
constexpr qint64 RecycleMaxBytes = 1024;
// A message cut short by the end of the buffered bytes is read again with more of them, up to
// twice, when it is no larger than this: well within the line limit, and a few of the parser's reads.
constexpr qsizetype RetakeLimit = 32 * 1024;
constexpr int MaxRetakes = 2;

// The worker's socket. The parser blocks in waitForReadyRead() when a message is incomplete; what
// has been parsed before must reach the session first, held responses no later than they are due.
class WorkerSocket : public QSslSocket
{
public:
    // @p holdBeforeWait hands over what may not wait and tells for how many ms the responses held
    // back may still wait (-1 when none are); @p beforeWait hands over everything; @p lowWater tells
    // how many bytes are worth waiting for (0: any).
    WorkerSocket(std::function<int()> holdBeforeWait, std::function<void()> beforeWait,
                 std::function<qint64()> lowWater)
        : m_holdBeforeWait(std::move(holdBeforeWait))
        , m_beforeWait(std::move(beforeWait))
        , m_lowWater(std::move(lowWater))
    {}

    bool waitForReadyRead(int msecs) override
    {
        // Bulk replies wait for the ones after them here as well: a large message that arrives in
        // pieces would otherwise wake the session once for each message before it.
        int held = m_holdBeforeWait();
#if defined(Q_OS_UNIX)
        if (waitForLowWater(held, msecs)) {
            return QSslSocket::waitForReadyRead(msecs);
        }
        // Waits on the descriptor until the held responses are due: a timed-out wait of the socket
        // itself would report a timeout error. Bytes that come in time are read by the socket's
        // own wait, at once, or for TLS once their record is complete.
        if (held >= 0 && (msecs < 0 || held < msecs) && socketDescriptor() >= 0) {
            QElapsedTimer waited;
            waited.start();
            pollfd descriptor{int(socketDescriptor()), POLLIN, 0};
            int ready = 0;
            do {
                ready = ::poll(&descriptor, 1, qMax(0, held - int(waited.elapsed())));
            } while (ready < 0 && errno == EINTR);
            if (ready > 0) {
                return QSslSocket::waitForReadyRead(msecs);
            }
            if (msecs >= 0) {
                msecs = int(qMax<qint64>(0, msecs - waited.elapsed()));
            }
        }
#endif
        m_beforeWait();
        return QSslSocket::waitForReadyRead(msecs);
    }

private:
#if defined(Q_OS_UNIX)
    // Waits until the kernel holds the bytes worth waiting for, up to LowWaterMs and within @p held
    // and @p msecs, which it shortens by the time waited. Whether they are there. The mark is set
    // for this wait only: the event loop, and every other wait, still wake at the first byte.
    bool waitForLowWater(int &held, int &msecs)
    {
        const int descriptor = int(socketDescriptor());
        const qint64 wanted = descriptor >= 0 && msecs != 0 && held != 0 && bytesAvailable() <= 0
                                  ? m_lowWater() - encryptedBytesAvailable()
                                  : 0;
        int mark = int(qMin<qint64>(wanted, LowWaterBytes));
        if (mark <= 1 || ::setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) != 0) {
            return false;
        }
        int timeout = LowWaterMs;
        for (const int limit : {held, msecs}) {
            if (limit >= 0) {
                timeout = qMin(timeout, limit);
            }
        }
        QElapsedTimer waited;
        waited.start();
        pollfd readable{descriptor, POLLIN, 0};
        const int ready = ::poll(&readable, 1, timeout);
        mark = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
        const int elapsed = int(waited.elapsed());
        for (int *limit : {&held, &msecs}) {
            if (*limit >= 0) {
                *limit = qMax(0, *limit - elapsed);
            }
        }
        return ready > 0;
    }
#endif

    const std::function<int()> m_holdBeforeWait;
    const std::function<void()> m_beforeWait;
    const std::function<qint64()> m_lowWater;
};

// Keeps the lists of @p spent for refilling, whole, as far as RecycleLimit leaves room in @p kept
// (of @p keptCount responses).
void keepForRefilling(QList<QList<Response>> &kept, qsizetype &keptCount, QList<ResponseBatch> &&spent)
{
    for (ResponseBatch &batch : spent) {
        QList<Response> &responses = batch.responses;
        const qsizetype room = RecycleLimit - keptCount;
        if (responses.size() > room) {
            responses.resize(qMax<qsizetype>(0, room));
        }
        if (!responses.isEmpty()) {
            keptCount += responses.size();
            kept.append(std::move(responses));
        }
    }
}

// Moves the literal blocks of @p response that nobody else holds into @p blocks; the containers on
// the way are left alone when shared, as changing them would copy them.
void takeLiteralBlocks(Response &response, QList<QByteArray> &blocks)
{
    const auto take = [&blocks](QByteArray &bytes) {
        if (bytes.capacity() >= ImapStreamParserBuffer::MinSpareLiteralBytes && bytes.isDetached()) {
            blocks.append(std::move(bytes));
        }
    };
    if (!response.content.isDetached()) {
        return;
    }
    for (Response::Part &part : response.content) {
        if (part.kind() == Response::Part::String) {
            take(part.stringStorage());
        } else if (QList<QByteArray> &list = part.listStorage(); list.isDetached()) {
            for (QByteArray &element : list) {
                take(element);
            }
        }
    }
}

bool isBulkReply(const Response &response)
{
    return response.content.size() >= 3 && response.content[0].kind() == Response::Part::String &&
           response.content[2].kind() == Response::Part::String &&
           isWord(response.content[0].toString(), "*") && isWord(response.content[2].toString(), "FETCH");
}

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
        // Timers go with the thread that runs them.
        delete holdTimer;
        holdTimer = nullptr;
        delete activityTimer;
        activityTimer = nullptr;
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
    holdTimer = new QTimer(this);
    holdTimer->setSingleShot(true);
    connect(holdTimer, &QTimer::timeout, this, [this] { publish(); });
    socket = std::make_unique<WorkerSocket>(
        [this] {
            publish(MayHold);
            return holdTimer->isActive() ? qMax(0, HoldMs - int(heldSince.elapsed())) : -1;
        },
        [this] { publish(); },
        [this] {
            if (largeDownload) {
                return qint64(LowWaterBytes);
            }
            // The first large message of a download, or one alone: only the rest of its literal.
            const qint64 missing = stream ? ImapStreamParserBuffer(*stream).literalBytesMissing() : 0;
            return missing >= LargeReplyBytes ? missing : 0;
        });
    // Caps what Qt reads ahead of the parser, so that a paused worker leaves the rest in the kernel.
    socket->setReadBufferSize(SocketReadBufferSize);
    stream = std::make_unique<ImapStreamParser>(socket.get(), false);
    QSslSocket *s = socket.get();
    // Reading starts from a zero timer. A queued call would wake the worker's own loop with a write
    // for every read. Reading within readyRead itself cannot work: the socket does not emit it again
    // from the parser's waits inside, and a TLS socket's wait returns only once it has.
    readTimer = new QTimer(this);
    readTimer->setSingleShot(true);
    readTimer->setInterval(0);
    connect(readTimer, &QTimer::timeout, this, &SessionThread::readMessage);
    connect(s, &QIODevice::readyRead, this, [this] {
        if (!readTimer->isActive()) {
            readTimer->start();
        }
    });
    connect(s, &QAbstractSocket::disconnected, this, &SessionThread::slotSocketDisconnected,
            Qt::QueuedConnection);
    connect(s, &QAbstractSocket::connected, this, &SessionThread::socketConnected);
    connect(s, &QAbstractSocket::errorOccurred, this, &SessionThread::slotSocketError);
    activityTimer = new QTimer(this);
    activityTimer->setSingleShot(true);
    connect(activityTimer, &QTimer::timeout, this, [this] {
        if (activityPending) {
            noteActivity();
        }
    });
    connect(s, &QIODevice::bytesWritten, this, &SessionThread::noteActivity);
    connect(s, &QSslSocket::encryptedBytesWritten, this, &SessionThread::noteActivity);
    connect(s, &QIODevice::readyRead, this, &SessionThread::noteActivity);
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
    // Every complete message buffered, in one go. Again only after progress: a message cut short
    // by the end of the stream ("{12" without its "}") throws without consuming, and would be read
    // again for ever; new bytes bring a readyRead of their own.
    if (!stream || !publish(MayHold)) {
        return;
    }
    const QScopedValueRollback<bool> readingNow(reading, true);
    qint64 consumed = ImapStreamParserBuffer(*stream).consumed();
    bool first = true;
    while (stream && (first || ImapStreamParserBuffer(*stream).hasMoreThan(1))) {
        first = false;
        if (batchCount >= countBudget || batchBytes >= byteBudget || batchCount >= PublishEvery) {
            if (!publish()) {
                return;
            }
        }
        if (!readOneMessage() || !stream) {
            break;
        }
        const qint64 now = ImapStreamParserBuffer(*stream).consumed();
        if (now <= consumed) {
            break;
        }
        consumed = now;
    }
    publish(MayHold);
}

void SessionThread::resumeReading()
{
    readMessage();
}

bool SessionThread::publish(Hold hold)
{
    const bool holding = hold == MayHold && holdTimer && batchCount > 0 && batchIsBulk &&
                         batchCount < qMin(PublishEvery, countBudget) &&
                         batchBytes < qMin(HoldBytes, byteBudget);
    if (holding && !holdTimer->isActive()) {
        heldSince.start();
        holdTimer->start(HoldMs);
    } else if (!holding && holdTimer && holdTimer->isActive()) {
        holdTimer->stop();
    }
    bool wasEmpty = false;
    bool pausedNow = false;
    QList<ResponseBatch> spent;
    QList<QByteArray> blocks;
    {
        const std::lock_guard<std::mutex> lock(handOverMutex);
        spent.swap(spentBatches);
        blocks.swap(spentBlocks);
        spentBlockBytes = 0;
        if (!holding && batchCount > 0) {
            const qsizetype count = batchCount;
            wasEmpty = published.isEmpty();
            published.append(ResponseBatch{std::move(batch), count, batchBytes});
            batch = QList<Response>();
            batchCount = 0;
            undeliveredBytes += batchBytes;
            undeliveredCount += count;
            highWater = qMax(highWater, undeliveredCount);
            bytesHighWater = qMax(bytesHighWater, undeliveredBytes);
        }
        countBudget = countLimit - undeliveredCount;
        byteBudget = byteLimit - undeliveredBytes;
        if (countBudget <= 0 || byteBudget <= 0) {
            pausedNow = !paused;
            paused = true;
            if (pausedNow) {
                ++pauses;
            }
        }
    }
    if (!holding) {
        batchBytes = 0;
    }
    // Refilled by the line reader, up to what one round trip needs.
    keepForRefilling(recycled, recycledCount, std::move(spent));
    if (stream) {
        for (QByteArray &block : blocks) {
            ImapStreamParserBuffer(*stream).recycleLiteralBlock(std::move(block));
        }
    }
    if (wasEmpty) {
        Q_EMIT responsesAvailable();
    }
    if (pausedNow) {
        qCDebug(OSTREL_LOG) << "The session is behind; reading paused";
        Q_EMIT readingPaused();
    }
    return countBudget > 0 && byteBudget > 0;
}

QList<ResponseBatch> SessionThread::takeResponses()
{
    QList<ResponseBatch> taken;
    const std::lock_guard<std::mutex> lock(handOverMutex);
    taken.swap(published);
    return taken;
}

void SessionThread::responsesDelivered(QList<ResponseBatch> &&spent)
{
    qsizetype count = 0;
    qint64 bytes = 0;
    QList<QByteArray> blocks;
    for (ResponseBatch &batch : spent) {
        count += batch.count;
        bytes += batch.bytes;
        // Sorted out before the lock, in place: the large ones are freed here, the small ones go
        // back to be refilled, and so do the literal blocks of the large ones, for the parser to
        // read later literals into: a block allocated and freed for every message of a download
        // costs the worker more than reading the message. What the worker may not keep of them
        // is freed here too, after the lock.
        for (qsizetype i = 0; i < batch.count; ++i) {
            Response &response = batch.responses[i];
            if (response.readSize > RecycleMaxBytes) {
                takeLiteralBlocks(response, blocks);
                response = Response();
            }
        }
    }
    bool resume = false;
    {
        const std::lock_guard<std::mutex> lock(handOverMutex);
        undeliveredCount -= count;
        undeliveredBytes -= bytes;
        spentBatches.append(std::move(spent));
        while (!blocks.isEmpty() && spentBlockBytes + blocks.constLast().capacity() <=
                                        ImapStreamParserBuffer::MaxSpareLiteralBytes) {
            spentBlockBytes += blocks.constLast().capacity();
            spentBlocks.append(blocks.takeLast());
        }
        if (paused && undeliveredCount < countLimit && undeliveredBytes < byteLimit) {
            paused = false;
            resume = true;
        }
    }
    if (resume) {
        QMetaObject::invokeMethod(this, &SessionThread::resumeReading, Qt::QueuedConnection);
    }
}

void SessionThread::noteActivity()
{
    // Checked on the clock rather than left to the timer alone: the worker may be blocked in the
    // parser's wait for a long literal, where timers do not fire but reads are still seen here.
    if (lastActivitySignal.isValid() && lastActivitySignal.elapsed() < ActivityEvery) {
        activityPending = true;
        if (activityTimer && !activityTimer->isActive()) {
            activityTimer->start(ActivityEvery - int(lastActivitySignal.elapsed()));
        }
        return;
    }
    activityPending = false;
    lastActivitySignal.start();
    Q_EMIT socketActivity();
}

Response &SessionThread::nextInBatch()
{
    if (batchCount == batch.size()) {
        if (batch.isEmpty() && !recycled.isEmpty()) {
            // The list that came back last: the likeliest to be in the cache still.
            batch = recycled.takeLast();
            recycledCount -= batch.size();
        } else if (!recycled.isEmpty()) {
            QList<Response> &spare = recycled.last();
            batch.append(spare.takeLast());
            --recycledCount;
            if (spare.isEmpty()) {
                recycled.removeLast();
            }
        } else {
            batch.emplaceBack();
        }
    }
    return batch[batchCount];
}

void SessionThread::filledInBatch(const Response &response)
{
    const bool bulk = isBulkReply(response);
    batchIsBulk = (batchCount == 0 || batchIsBulk) && bulk;
    largeDownload = bulk && response.readSize >= LargeReplyBytes;
    ++batchCount;
}

void SessionThread::appendToBatch(Response &&response)
{
    Response &slot = nextInBatch();
    slot = std::move(response);
    filledInBatch(slot);
}

void SessionThread::setUndeliveredLimit(qsizetype count, qint64 bytes)
{
    // The worker's budgets follow at its next publish(), which comes before it parses anything.
    const std::lock_guard<std::mutex> lock(handOverMutex);
    countLimit = qMax<qsizetype>(1, count);
    byteLimit = qMax<qint64>(1, bytes);
}

qsizetype SessionThread::undeliveredHighWater() const
{
    const std::lock_guard<std::mutex> lock(handOverMutex);
    return highWater;
}

qint64 SessionThread::undeliveredBytesHighWater() const
{
    const std::lock_guard<std::mutex> lock(handOverMutex);
    return bytesHighWater;
}

qint64 SessionThread::bufferedBytes() const
{
    return stream ? stream->availableDataSize() : 0;
}

int SessionThread::readPauses() const
{
    const std::lock_guard<std::mutex> lock(handOverMutex);
    return pauses;
}

qint64 SessionThread::responseSize(const Response &response)
{
    qint64 size = 0;
    for (const QList<Response::Part> *parts : {&response.content, &response.responseCode}) {
        for (const Response::Part &part : *parts) {
            if (part.kind() == Response::Part::String) {
                size += part.toString().size();
            } else {
                for (const QByteArray &element : part.toList()) {
                    size += element.size();
                }
            }
        }
    }
    return size;
}

bool SessionThread::readOneMessage()
{
    if (!stream) {
        return false;
    }
    ImapStreamParserBuffer buffer(*stream);
    // Asking the socket costs more than looking at the buffer: only when that is empty.
    if (buffer.pending().isEmpty() && stream->availableDataSize() == 0) {
        return false;
    }
    // Read in place: nothing in between waits for bytes, so the batch cannot be published meanwhile.
    Response &slot = nextInBatch();
    if (slot.content.capacity() == 0) {
        // Most messages have a handful of parts: one allocation instead of several growths.
        slot.content.reserve(8);
    }

    // A complete message, the common case, is read from the buffered bytes at once: a line, or
    // lines joined by literals.
    QByteArrayView pending = buffer.pending();
    const void *lineEnd = std::memchr(pending.data(), '\n', size_t(pending.size()));
    if (!lineEnd) {
        buffer.takeDeviceData();
        pending = buffer.pending();
        lineEnd = std::memchr(pending.data(), '\n', size_t(pending.size()));
    }
    // The limits hold for it as for the general reader, which refuses what is past them.
    const bool withinLimits = stream->maxNestingDepth() >= ResponseLineMaxDepth;
    const qsizetype length = lineEnd ? static_cast<const char *>(lineEnd) - pending.data() : -1;
    for (int retakes = 0; length >= 0 && withinLimits; ++retakes) {
        // Most messages are one line, for the reader of single lines, which costs the least; a line
        // that ends with a brace announces a literal, for the reader of whole messages.
        const QByteArrayView line = pending.first(length);
        const qsizetype last = length > 0 && line[length - 1] == '\r' ? length - 2 : length - 1;
        const bool announcesLiteral = last >= 0 && line[last] == '}';
        // A literal that has not fully come yet is not read here: the reader of whole messages
        // would read the line up to it, only to give up there. In a download of large messages
        // that is most of them.
        qint64 missing = 0;
        if (announcesLiteral) {
            const QByteArrayView content = line.first(last + 1);
            const qsizetype brace = content.lastIndexOf('{');
            if (brace >= 0) {
                missing = announcedLiteralSize(content.sliced(brace)) - (pending.size() - length - 1);
            }
        }
        qsizetype taken = -1;
        if (!announcesLiteral && length <= stream->maxLineLength() && readResponseLine(line, slot)) {
            taken = length + 1;
        } else if (missing <= 0) {
            taken = readResponseMessage(pending, length, slot,
                                        {stream->maxLineLength(), stream->maxLiteralSize()});
        }
        if (taken > 0) {
            buffer.consumeLine(taken);
            // Its wire size is as good a measure as its payload, and known. Stored only when it
            // changes, as the parts are: a record that the session only read stays in its cache.
            if (slot.readSize != taken - 1) {
                slot.readSize = taken - 1;
            }
            batchBytes += slot.readSize;
            filledInBatch(slot);
            return true;
        }
        // A small message cut short where the bytes taken from the socket end, once in a few KiB of
        // them: again, with more, if the socket has them. The general reader would cost several
        // times as much. The rest of a large literal is left to it, which reads that from the
        // socket straight into the literal's block.
        const bool cutShort = missing > 0 ? pending.size() + missing <= RetakeLimit : taken == 0;
        if (!cutShort || retakes == MaxRetakes || !buffer.takeDeviceData()) {
            break;
        }
        pending = buffer.pending();
    }
    // The general reader may wait for the rest of the message, and the batch be published
    // meanwhile: it reads into a response of its own. It appends: nothing of a refilled or
    // half-read message may stay.
    Response message = std::move(slot);
    message.content.clear();
    message.responseCode.clear();

    try {
        if (!readResponseTokens(*stream, message)) {
            // Deliberately the default category: this is the one message not meant for the
            // library's own log.
            qWarning("Inconsistent state, probably due to some packet loss");
            // Out of step: nothing buffered can be read as a message any more.
            dropConnection();
            return false;
        }
        message.readSize = responseSize(message);
        batchBytes += message.readSize;
        appendToBatch(std::move(message));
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
    if (!reading && readTimer && readTimer->isActive()) {
        // The socket tells of an error at once, of the end of the stream too, while the reading of
        // the bytes that came before it still waits for its timer: those go first.
        readTimer->stop();
        readMessage();
    }
    publish(); // what is held goes first
    Q_EMIT socketError(error);
}

void SessionThread::slotSocketDisconnected()
{
    // When the server closes, its last messages (the reply to LOGOUT, say) are often still
    // buffered, their reading still waiting for its timer: deliver them before the loss. Not after
    // a close of our own (the socket is no longer open then), which ends the conversation on
    // purpose and must not let through what is still buffered.
    if (readTimer) {
        readTimer->stop(); // what it would read is read here, or dropped after a close of our own
    }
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
    // Regardless of the limit: the server has sent its last bytes, which are buffered already.
    publish();
    Q_EMIT socketDisconnected();
}

} // namespace Ostrel
