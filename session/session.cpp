// SPDX-License-Identifier: MIT
#include "session.h"
#include "session_p.h"

#include "imapstreamparser.h"
#include "job.h"
#include "job/job_p.h"
#include "job/ostreldebug_p.h"
#include "jobs/connection/loginjob.h"
#include "response_p.h"
#include "sessionlogger_p.h"
#include "sessionthread_p.h"
#include "sessionuiproxy.h"
#include "values/imapwire_p.h"
#include "values/mailboxnamecodec_p.h"

#include <Portway/tlsfaultreport.h>

#include <QPointer>

namespace Ostrel {

namespace {

// The name between the double quotes that open `args`, with the quoted-string escapes undone.
// Empty when the quote is not closed.
QByteArray quotedMailboxName(const QByteArray &args)
{
    QByteArray name;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const char c = args.at(i);
        if (c == '"') {
            return name;
        }
        if (c == '\\' && i + 1 < args.size()) {
            ++i;
        }
        name += args.at(i);
    }
    return QByteArray();
}

bool isLoggedState(Session::State state)
{
    return state == Session::Authenticated || state == Session::Selected;
}

} // namespace

SessionUiProxy::~SessionUiProxy() = default;

Session::Session(const QString &hostName, quint16 port, QObject *parent)
    : QObject(parent)
    , d_ptr(new SessionPrivate(this))
{
    Q_D(Session);
    const QByteArray logPrefix = qgetenv("OSTREL_LOGFILE");
    if (!logPrefix.isEmpty()) {
        d->logger = std::make_unique<SessionLogger>();
    }
    d->thread = new SessionThread(hostName, port);

    connect(d->thread, &SessionThread::encryptionNegotiationResult, d,
            &SessionPrivate::onEncryptionNegotiationResult);
    connect(d->thread, &SessionThread::sslError, d, &SessionPrivate::handleSslError);
    connect(d->thread, &SessionThread::socketDisconnected, d, &SessionPrivate::socketDisconnected);
    connect(d->thread, &SessionThread::responsesAvailable, d, &SessionPrivate::drainResponses);
    connect(d->thread, &SessionThread::socketConnected, d, &SessionPrivate::socketConnected);
    connect(d->thread, &SessionThread::socketActivity, d, &SessionPrivate::socketActivity);
    connect(d->thread, &SessionThread::socketError, d, &SessionPrivate::socketError);
    connect(d->thread, &SessionThread::unencryptedDataBeforeTls, d,
            &SessionPrivate::unencryptedDataBeforeTls);
    d->socketTimer.setSingleShot(true);
    connect(&d->socketTimer, &QTimer::timeout, d, &SessionPrivate::onSocketTimeout);
    d->drainTimer.setSingleShot(true);
    d->drainTimer.setInterval(0);
    connect(&d->drainTimer, &QTimer::timeout, d, &SessionPrivate::drainResponses);
    d->thread->start();

    d->startSocketTimer();
}

Session::~Session()
{
    Q_D(Session);
    // Listeners and the running job learn of the end as for any lost connection, unless they
    // already have; then only the jobs started since end (a second connectionLost() or a
    // connectionFailed() after the loss would tell of a connection that is long gone).
    if (d->connectionEnded) {
        d->clearJobQueue();
    } else {
        d->socketDisconnected();
    }
    delete d->thread;
    d->thread = nullptr;
}

QString Session::hostName() const
{
    Q_D(const Session);
    return d->thread->hostName();
}

quint16 Session::port() const
{
    Q_D(const Session);
    return d->thread->port();
}

Session::State Session::state() const
{
    Q_D(const Session);
    return d->state;
}

QString Session::userName() const
{
    Q_D(const Session);
    return d->userName;
}

QByteArray Session::serverGreeting() const
{
    Q_D(const Session);
    return d->greeting;
}

QString Session::selectedMailBox() const
{
    Q_D(const Session);
    return QString::fromUtf8(d->currentMailBox);
}

qsizetype Session::jobQueueSize() const
{
    Q_D(const Session);
    return d->queue.size() + (d->jobRunning ? 1 : 0);
}

void Session::setTimeout(int timeout)
{
    Q_D(Session);
    d->setSocketTimeout(timeout * 1000);
}

int Session::timeout() const
{
    Q_D(const Session);
    return d->socketTimeout() / 1000;
}

void Session::setMaxLineLength(qint64 bytes)
{
    Q_D(Session);
    d->maxLineLength = qMax<qint64>(1, bytes);
    d->thread->setStreamLimits(d->maxLineLength, d->maxLiteralSize, d->maxNestingDepth);
}

qint64 Session::maxLineLength() const
{
    Q_D(const Session);
    return d->maxLineLength;
}

void Session::setMaxLiteralSize(qint64 bytes)
{
    Q_D(Session);
    d->maxLiteralSize = qMax<qint64>(0, bytes);
    d->thread->setStreamLimits(d->maxLineLength, d->maxLiteralSize, d->maxNestingDepth);
}

qint64 Session::maxLiteralSize() const
{
    Q_D(const Session);
    return d->maxLiteralSize;
}

void Session::setMaxNestingDepth(int depth)
{
    Q_D(Session);
    d->maxNestingDepth = qMax(1, depth);
    d->thread->setStreamLimits(d->maxLineLength, d->maxLiteralSize, d->maxNestingDepth);
}

int Session::maxNestingDepth() const
{
    Q_D(const Session);
    return d->maxNestingDepth;
}

void Session::setUseNetworkProxy(bool useProxy)
{
    Q_D(Session);
    QMetaObject::invokeMethod(d->thread, "setUseProxyInternal", Qt::QueuedConnection, Q_ARG(bool, useProxy));
}

void Session::setUiProxy(const QSharedPointer<SessionUiProxy> &proxy)
{
    Q_D(Session);
    d->uiProxy = proxy;
}

void Session::close()
{
    Q_D(Session);
    d->thread->closeSocket();
}

SessionPrivate::SessionPrivate(Session *session)
    : QObject(session)
    , q(session)
    , maxLineLength(ImapStreamParser::DefaultMaxLineLength)
    , maxLiteralSize(ImapStreamParser::DefaultMaxLiteralSize)
    , maxNestingDepth(ImapStreamParser::DefaultMaxNestingDepth)
{}

SessionPrivate::~SessionPrivate() = default;

QByteArray SessionPrivate::sendCommand(const QByteArray &command, const QByteArray &args)
{
    ++tagCount; // wraps from 65535 to 0 with the 16-bit counter
    const QByteArray tag = 'A' + QByteArray::number(tagCount).rightJustified(6, '0');
    QByteArray line = tag + ' ' + command;
    if (!args.isEmpty()) {
        line += ' ' + args;
    }
    if (!Wire::isSendable(line)) {
        // A CR or LF would end the line early and let the rest pass for another command. Jobs
        // check their input first; this is the last guard. The job hears a BAD of our own.
        qCWarning(OSTREL_LOG) << "Refused to send a command holding a line break or a NUL byte:" << command;
        QPointer<Job> job = currentJob;
        QMetaObject::invokeMethod(
            this,
            [this, job, tag] {
                if (job && job == currentJob) {
                    Response refusal;
                    refusal.content << Response::Part(tag) << Response::Part(QByteArrayLiteral("BAD"))
                                    << Response::Part(
                                           QByteArrayLiteral("Command not sent: it holds a line break"));
                    refusal.responseCode << Response::Part(QByteArrayLiteral("CLIENTBUG"));
                    job->handleResponse(refusal);
                }
            },
            Qt::QueuedConnection);
        return tag;
    }
    sendData(line);
    trackCommand(tag, command, args);
    return tag;
}

void SessionPrivate::sendData(const QByteArray &data)
{
    restartSocketTimer();
    if (logger && isLoggedState(state)) {
        logger->dataSent(data);
    }
    thread->sendData(data + "\r\n");
}

void SessionPrivate::trackCommand(const QByteArray &tag, const QByteArray &command, const QByteArray &args)
{
    if (command == "LOGIN" || command == "AUTHENTICATE") {
        authTag = tag;
    } else if (command == "CLOSE") {
        closeTag = tag;
    } else if (command == "SELECT" || command == "EXAMINE") {
        selectTag = tag;
        upcomingMailBox = decodeMailboxName(quotedMailboxName(args), utf8Enabled);
    }
}

void SessionPrivate::startSsl(QSsl::SslProtocol protocol)
{
    thread->startSsl(protocol);
}

QSsl::SslProtocol SessionPrivate::negotiatedEncryption() const
{
    return encryption;
}

bool SessionPrivate::isUtf8Enabled() const
{
    return utf8Enabled;
}

void SessionPrivate::setSocketTimeout(int ms)
{
    const bool wasActive = socketTimer.isActive();
    if (wasActive) {
        socketTimer.stop();
    }
    socketTimerInterval = ms;
    if (wasActive && ms >= 0) {
        socketTimer.start(ms);
    }
    // A message that has begun is not waited for longer than the watchdog would wait. No thread
    // any more while the session is being destroyed.
    if (thread) {
        thread->setReadTimeout(ms);
    }
}

int SessionPrivate::socketTimeout() const
{
    return socketTimerInterval;
}

void SessionPrivate::addJob(Job *job)
{
    queue.enqueue(job);
    Q_EMIT q->jobQueueSizeChanged(q->jobQueueSize());
    connect(job, &Errand::result, this, &SessionPrivate::jobDone, Qt::UniqueConnection);
    // The typed pointer travels with the connection: when destroyed() comes the object is no Job any
    // more, and casting it back to one would be undefined.
    connect(job, &QObject::destroyed, this, [this, job] { jobDestroyed(job); });
    if (state != Session::Disconnected) {
        startNext();
    }
}

void SessionPrivate::startNext()
{
    QMetaObject::invokeMethod(this, &SessionPrivate::doStartNext);
}

void SessionPrivate::doStartNext()
{
    if (queue.isEmpty() || jobRunning || !isSocketConnected) {
        return;
    }
    restartSocketTimer();
    jobRunning = true;
    currentJob = queue.dequeue();
    currentJob->doStart();
}

void SessionPrivate::jobDone(Errand *job)
{
    if (job != currentJob) {
        // Finished by its owner while still waiting its turn: it must not end the running job,
        // and it must not be started later.
        if (queue.removeAll(static_cast<Job *>(job)) > 0) {
            Q_EMIT q->jobQueueSizeChanged(q->jobQueueSize());
        }
        return;
    }
    stopSocketTimer();
    jobRunning = false;
    currentJob = nullptr;
    Q_EMIT q->jobQueueSizeChanged(q->jobQueueSize());
    startNext();
}

void SessionPrivate::jobDestroyed(Job *job)
{
    // Only the address is compared: the object is already being destroyed.
    const bool wasQueued = queue.removeAll(job) > 0;
    if (job == currentJob) {
        // Destroyed before its result: free the queue for the next job, after the destruction.
        stopSocketTimer();
        currentJob = nullptr;
        jobRunning = false;
        Q_EMIT q->jobQueueSizeChanged(q->jobQueueSize());
        QMetaObject::invokeMethod(this, &SessionPrivate::doStartNext, Qt::QueuedConnection);
    } else if (wasQueued) {
        Q_EMIT q->jobQueueSizeChanged(q->jobQueueSize());
    }
}

void SessionPrivate::clearJobQueue()
{
    if (currentJob) {
        currentJob->connectionLost();
    } else if (!queue.isEmpty()) {
        currentJob = queue.dequeue();
        currentJob->connectionLost();
    }
    // Deleting a job reaches jobDestroyed, which edits the queue: work on a copy.
    const QQueue<Job *> remaining = queue;
    queue.clear();
    qDeleteAll(remaining);
    Q_EMIT q->jobQueueSizeChanged(0);
}

namespace {

// The worker fills a batch on its own core, and this thread reads it from that core's cache,
// waiting for each record's lines in turn. So they are asked for a few responses ahead, in three
// steps, each of which reads only what the one before brought in: the array of parts; then the
// bytes of the strings and the arrays of the lists; then the bytes of the lists' elements. W1's
// 100,000 records take about 5 ms less CPU with the two cores far apart, and as much as before with
// them near. Each step looks at no more than PrefetchLimit parts or elements of a response, so that
// a large one costs it no more than a small one.
constexpr qsizetype PrefetchStep = 2;
constexpr qsizetype PrefetchLimit = 8;

Q_ALWAYS_INLINE void prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address)
#endif
}

template<typename T>
Q_ALWAYS_INLINE void prefetchArray(const QList<T> &list)
{
    const char *const start = reinterpret_cast<const char *>(list.constData());
    const qsizetype bytes = qMin(list.size(), PrefetchLimit) * qsizetype(sizeof(T));
    for (qsizetype offset = 0; offset < bytes; offset += 64) {
        prefetch(start + offset);
    }
}

Q_ALWAYS_INLINE void prefetchPartContents(const Response &response)
{
    const QList<Response::Part> &parts = response.content;
    for (qsizetype i = 0, end = qMin(parts.size(), PrefetchLimit); i < end; ++i) {
        if (parts[i].kind() == Response::Part::String) {
            prefetch(parts[i].toString().constData());
        } else {
            prefetchArray(parts[i].toList());
        }
    }
}

Q_ALWAYS_INLINE void prefetchElements(const Response &response)
{
    const QList<Response::Part> &parts = response.content;
    for (qsizetype i = 0, end = qMin(parts.size(), PrefetchLimit); i < end; ++i) {
        if (parts[i].kind() == Response::Part::List) {
            const QList<QByteArray> &list = parts[i].toList();
            for (qsizetype j = 0, count = qMin(list.size(), PrefetchLimit); j < count; ++j) {
                prefetch(list[j].constData());
            }
        }
    }
}

// Before the response at @p next of @p batch is dispatched.
Q_ALWAYS_INLINE void prefetchAhead(const ResponseBatch &batch, qsizetype next)
{
    const QList<Response> &responses = batch.responses;
    if (next + 3 * PrefetchStep < batch.count) {
        prefetchArray(responses.at(next + 3 * PrefetchStep).content);
    }
    if (next + 2 * PrefetchStep < batch.count) {
        prefetchPartContents(responses.at(next + 2 * PrefetchStep));
    }
    if (next + PrefetchStep < batch.count) {
        prefetchElements(responses.at(next + PrefetchStep));
    }
}

} // namespace

void SessionPrivate::drainResponses()
{
    // Read where the worker left them: moving each one out and on into a list of spent ones would
    // write every record that the worker reads again to refill it, which then has to come back
    // from this core's cache.
    QList<ResponseBatch> taken = thread->takeResponses();
    const qsizetype below = takenBatches.size();
    for (const ResponseBatch &batch : std::as_const(taken)) {
        takenBatches.append(TakenBatch{&batch, 0});
    }
    qsizetype undispatched = 0;
    for (const TakenBatch &batch : std::as_const(takenBatches)) {
        undispatched += batch.batch->count - batch.next;
    }
    // A handler that runs an event loop of its own (a dialog, say) must see the later messages
    // arrive in that loop, as separate events would: a drain waits there for it. On a zero timer,
    // stopped once all is dispatched: a queued call would write to this thread's wake-up
    // descriptor for every batch, and read it back for nothing.
    if (undispatched > 1 && !drainTimer.isActive()) {
        drainTimer.start();
    }
    // A handler may destroy the session; then the rest is dropped, as its events would have been.
    const QPointer<SessionPrivate> guard(this);
    bool toJob = false;
    // Wire order: what the drains further down the stack have not dispatched yet comes first. A
    // nested drain leaves the list as it found it.
    for (qsizetype i = 0; i < takenBatches.size();) {
        TakenBatch &current = takenBatches[i];
        if (current.next == current.batch->count) {
            ++i;
            continue;
        }
        prefetchAhead(*current.batch, current.next);
        const Response &response = current.batch->responses.at(current.next++);
        toJob = responseReceived(response) || toJob;
        if (!guard) {
            return;
        }
    }
    takenBatches.resize(below);
    // Everything on the stack is dispatched: no nested loop needs a drain any more.
    drainTimer.stop();
    // The watchdog counts from the end of the batch; once per batch is enough, as no timer fires
    // while it is dispatched.
    if (toJob && currentJob) {
        restartSocketTimer();
    }
    if (!taken.isEmpty()) {
        // Everything taken here is dispatched now, by this drain or by nested ones.
        thread->responsesDelivered(std::move(taken));
    }
}

bool SessionPrivate::responseReceived(const Response &response)
{
    if (logger && isLoggedState(state)) {
        logger->dataReceived(response.toString());
    }
    const QByteArray &tag = response.content.isEmpty() ? noPartString : response.content.at(0).toString();
    const QByteArray &code = response.content.size() < 2 ? noPartString : response.content.at(1).toString();

    auto textAfterStatus = [&response] {
        Response rest = response;
        rest.content.remove(0, qMin<qsizetype>(2, rest.content.size()));
        return rest.toString();
    };

    if (isWord(code, "BYE")) {
        qCDebug(OSTREL_LOG) << "Received BYE:" << textAfterStatus();
        return false;
    }

    // A message without a tag (a blank line, one that starts with a list or "") answers no command;
    // it must not match a tracked tag that is empty because its reply has already come.
    const bool isAuthReply = !tag.isEmpty() && tag == authTag;
    const bool isSelectReply = !tag.isEmpty() && tag == selectTag;
    const bool isCloseReply = !tag.isEmpty() && tag == closeTag;

    switch (state) {
    case Session::Disconnected:
        stopSocketTimer();
        if (isWord(code, "OK") || isWord(code, "PREAUTH")) {
            greeting = textAfterStatus().trimmed();
            setState(isWord(code, "OK") ? Session::NotAuthenticated : Session::Authenticated);
            startNext();
        } else {
            thread->closeSocket();
        }
        // The greeting is the session's own.
        return false;
    case Session::NotAuthenticated:
        if (isWord(code, "OK") && isAuthReply) {
            setState(Session::Authenticated);
        }
        break;
    case Session::Authenticated:
        if (isWord(code, "OK") && isSelectReply) {
            setState(Session::Selected);
            currentMailBox = upcomingMailBox;
        }
        break;
    case Session::Selected:
        if (isWord(code, "OK") && isCloseReply) {
            setState(Session::Authenticated);
            currentMailBox.clear();
        } else if (isSelectReply) {
            if (isWord(code, "OK")) {
                currentMailBox = upcomingMailBox;
            } else {
                setState(Session::Authenticated);
                currentMailBox.clear();
            }
        }
        break;
    }

    if (isAuthReply) {
        authTag.clear();
    }
    if (isSelectReply) {
        selectTag.clear();
    }
    if (isCloseReply) {
        closeTag.clear();
    }

    if (isWord(tag, "*") && isWord(code, "ENABLED")) {
        for (qsizetype i = 2; i < response.content.size(); ++i) {
            if (response.content.at(i).toString().toUpper() == "UTF8=ACCEPT") {
                utf8Enabled = true;
            }
        }
    }

    if (currentJob) {
        currentJob->handleResponse(response);
        return true;
    }
    qCWarning(OSTREL_LOG) << "A message was received from the server with no job to handle it:"
                          << response.toString() << QByteArray('(' + response.toString().toHex() + ')');
    return false;
}

void SessionPrivate::setState(Session::State newState)
{
    if (newState == state) {
        return;
    }
    const Session::State oldState = state;
    state = newState;
    Q_EMIT q->stateChanged(newState, oldState);
}

void SessionPrivate::startSocketTimer()
{
    if (socketTimerInterval < 0) {
        return;
    }
    socketTimer.start(socketTimerInterval);
}

void SessionPrivate::stopSocketTimer()
{
    if (socketTimerInterval < 0) {
        return;
    }
    socketTimer.stop();
}

void SessionPrivate::restartSocketTimer()
{
    if (socketTimerInterval < 0) {
        return;
    }
    socketTimer.start(socketTimerInterval);
}

void SessionPrivate::onSocketTimeout()
{
    qCDebug(OSTREL_LOG) << "Socket timeout!";
    thread->closeSocket();
}

void SessionPrivate::socketConnected()
{
    stopSocketTimer();
    isSocketConnected = true;
    connectionEnded = false;
    if (!queue.isEmpty()) {
        if (auto *login = qobject_cast<LoginJob *>(queue.first())) {
            userName = login->userName();
            if (state == Session::Disconnected && login->encryptionMode() == LoginJob::SSLorTLS) {
                // Implicit TLS: the handshake comes before the greeting.
                thread->startSsl(QSsl::SecureProtocols);
                return;
            }
        }
    }
    startSocketTimer();
}

void SessionPrivate::socketDisconnected()
{
    stopSocketTimer();
    if (logger && isLoggedState(state)) {
        logger->disconnectionOccurred();
    }
    if (isSocketConnected) {
        setState(Session::Disconnected);
        Q_EMIT q->connectionLost();
    } else {
        Q_EMIT q->connectionFailed();
    }
    isSocketConnected = false;
    connectionEnded = true;
    clearJobQueue();
}

void SessionPrivate::socketError(QAbstractSocket::SocketError error)
{
    stopSocketTimer();
    if (!currentJob && !queue.isEmpty()) {
        currentJob = queue.dequeue();
    }
    if (currentJob) {
        currentJob->d_func()->socketError = error;
    }
    if (isSocketConnected) {
        thread->closeSocket();
    } else {
        Q_EMIT q->connectionFailed();
        connectionEnded = true;
        clearJobQueue();
    }
}

void SessionPrivate::socketActivity()
{
    restartSocketTimer();
}

void SessionPrivate::onEncryptionNegotiationResult(bool isEncrypted, QSsl::SslProtocol protocol)
{
    encryption = isEncrypted ? protocol : QSsl::UnknownProtocol;
    Q_EMIT encryptionNegotiationResult(isEncrypted);
}

void SessionPrivate::handleSslError(const TlsFaultReport &errorData)
{
    // The proxy may run a dialog with its own event loop, during which this session can be
    // destroyed: afterwards only the guarded pointer is touched.
    QPointer<SessionThread> guard = thread;
    const QSharedPointer<SessionUiProxy> proxy = uiProxy;
    const bool decision = proxy && proxy->ignoreTlsFaults(errorData);
    if (guard) {
        guard->sslErrorHandlerResponse(decision);
    }
}

} // namespace Ostrel
