// SPDX-License-Identifier: MIT
#include "fakeserver.h"

#include "parser/imapstreamparser.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QIODevice>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace OstrelTest {

namespace {

// The longest the server thread waits for the client at one step. Tests wait longer than this
// (verifyScenarioDone), so a silent client is reported by the server with what it received.
constexpr int MaxWaitMs = 10000;
// Blocking waits are cut into slices this long so that quit() takes effect at once.
constexpr int SliceMs = 20;
// Longest pause a "W:" step may ask for. playScenario() reports a larger number as a malformed
// step instead of shortening it.
constexpr int MaxPauseMs = 30000;

// Length of the next blocking wait in milliseconds: 500 ms left gives 20, 7 ms left gives 7, an
// expired deadline gives 0. The clamp is done in 64 bits, before the value is narrowed to int.
int nextSlice(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, SliceMs));
}

// Stands between the socket and the parser: it bounds and slices the parser's long waits, so that
// the server thread neither hangs on a silent client nor outlives quit(), and it keeps every byte
// read from the client for the failure texts.
class ClientDevice : public QIODevice
{
public:
    // Borrows both the socket and the stop flag, so they must outlive the device.
    ClientDevice(QTcpSocket *socket, const std::atomic<bool> &stopping)
        : m_socket(socket)
        , m_stopping(stopping)
    {
        // Opened without the Unbuffered flag, so QIODevice may pull more from the socket than its
        // caller has consumed so far.
        open(QIODevice::ReadWrite);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // The base class counts the bytes already moved from the socket into this device's own
        // buffer. Without that part, data that has arrived would look missing.
        return QIODevice::bytesAvailable() + m_socket->bytesAvailable();
    }
    qint64 bytesToWrite() const override { return m_socket->bytesToWrite(); }

    // True when the socket holds unread bytes; false on a closed connection, after
    // min(msecs, MaxWaitMs) without data, or when the server stops.
    bool waitForReadyRead(int msecs) override
    {
        // A negative time, Qt's way to say "no limit", becomes 10000 ms: -1 and 30000 both give
        // 10000, 50 stays 50.
        const QDeadlineTimer deadline(msecs < 0 ? MaxWaitMs : std::min(msecs, MaxWaitMs));
        while (!m_stopping) {
            // Tested before the connection state, so that bytes sent just before the client closed
            // are still handed out.
            if (m_socket->bytesAvailable() > 0) {
                return true;
            }
            if (m_socket->state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
                return false;
            }
            // The result is not needed: the loop tests the data, the state, the deadline and the
            // stop flag again after each slice.
            m_socket->waitForReadyRead(nextSlice(deadline));
        }
        return false;
    }

    // True only once the socket's whole write buffer is empty, which means handed to the system,
    // not yet read by the client. False on a lost connection, an expired limit or a stop.
    bool waitForBytesWritten(int msecs) override
    {
        const QDeadlineTimer deadline(msecs < 0 ? MaxWaitMs : std::min(msecs, MaxWaitMs));
        while (!m_stopping) {
            if (m_socket->bytesToWrite() == 0) {
                return true;
            }
            if (m_socket->state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
                return false;
            }
            m_socket->waitForBytesWritten(nextSlice(deadline));
        }
        return false;
    }

    // Everything read from the socket since the device was created, so earlier steps are included.
    // Bytes still waiting in the socket are not.
    const QByteArray &received() const { return m_received; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_socket->isOpen()) {
            return -1;
        }
        const qint64 count = m_socket->read(data, maxSize);
        if (count > 0) {
            m_received.append(data, count);
        }
        return count;
    }

    qint64 writeData(const char *data, qint64 size) override { return m_socket->write(data, size); }

private:
    QTcpSocket *const m_socket;
    // A reference, so that a stop requested by another thread is noticed during a wait that has
    // already begun.
    const std::atomic<bool> &m_stopping;
    QByteArray m_received;
};

// CR, LF, tabs and other control bytes made visible; everything else, backslashes included, as is.
QString printable(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes) {
        // A plain char may be signed. The cast makes the byte 0xe9 print as \xe9 and not as a
        // negative number.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            text += QLatin1String("\\r");
        } else if (c == '\n') {
            text += QLatin1String("\\n");
        } else if (c == '\t') {
            text += QLatin1String("\\t");
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Two digits padded with zero, so NUL gives \x00. UTF-8 text shows up byte by byte: an
            // e with acute accent becomes \xc3\xa9.
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        } else {
            text += QLatin1Char(c);
        }
    }
    return text;
}

// The raw bytes of a connection, one indented row per received line, so that literals and
// missing line ends stay visible.
QString receivedText(const QByteArray &received)
{
    if (received.isEmpty()) {
        return QStringLiteral("\n  Received on this connection: nothing");
    }
    QString text = QStringLiteral("\n  Received on this connection:");
    qsizetype start = 0;
    while (start < received.size()) {
        const qsizetype lineFeed = received.indexOf('\n', start);
        // The line feed belongs to its row, and a last piece without one runs to the end: "A1
        // NOOP\r\nA2" gives the rows "A1 NOOP\r\n" and "A2".
        const qsizetype end = lineFeed < 0 ? received.size() : lineFeed + 1;
        text += QLatin1String("\n    ") + printable(received.mid(start, end - start));
        start = end;
    }
    return text;
}

} // namespace

FakeServer::FakeServer(QObject *parent)
    : QObject(parent)
{}

FakeServer::~FakeServer()
{
    // The thread uses the members of this object, so it must have ended before they are destroyed.
    quit();
}

void FakeServer::addScenario(const QList<QByteArray> &steps)
{
    const QMutexLocker locker(&m_mutex);
    m_pending.append(steps);
}

void FakeServer::setScenario(const QList<QByteArray> &steps)
{
    const QMutexLocker locker(&m_mutex);
    // A scenario already being played is no longer in this list and goes on undisturbed.
    m_pending = {steps};
}

void FakeServer::startAndWait()
{
    // quit() leaves m_thread set, so this also refuses a restart: one object serves for one run.
    if (m_thread) {
        qWarning("FakeServer::startAndWait() called twice");
        return;
    }
    m_thread.reset(QThread::create([this] { serve(); }));
    m_thread->setObjectName(QStringLiteral("FakeServer"));
    m_thread->start();
    // Blocks until serve() has released the semaphore, which it does whether listening worked or
    // not. The port is stored before that, so port() is valid on return and stays 0 after a
    // failure.
    m_listening.acquire();
}

void FakeServer::quit()
{
    if (!m_thread) {
        return;
    }
    // Must come before the wait: the flag is what ends the loops of serve() and playScenario(). A
    // second call is harmless, because waiting for a finished thread returns at once.
    m_stopping = true;
    m_thread->wait();
}

quint16 FakeServer::port() const
{
    return m_port;
}

bool FakeServer::isAllScenarioDone() const
{
    const QMutexLocker locker(&m_mutex);
    // Both values are read under one lock. serve() takes a scenario off the queue and sets
    // m_playing under the same lock, so a scenario that is just starting is not mistaken for a
    // finished one.
    return m_pending.isEmpty() && !m_playing;
}

QStringList FakeServer::failures() const
{
    const QMutexLocker locker(&m_mutex);
    return m_failures;
}

QString FakeServer::report() const
{
    // One lock for the whole text gives a consistent snapshot. The members are read directly
    // because calling failures() here would lock the non-recursive mutex twice and deadlock.
    const QMutexLocker locker(&m_mutex);
    QString text = m_failures.isEmpty() ? QStringLiteral("No failures.")
                                        : QStringLiteral("Failures:\n") + m_failures.join(QLatin1Char('\n'));
    text += QStringLiteral("\nScenarios started: %1, waiting for a connection: %2")
                .arg(m_scenariosStarted)
                .arg(m_pending.size());
    if (m_playing) {
        text += QStringLiteral("\nNow playing: ") + m_progress;
    }
    return text;
}

QByteArray FakeServer::tag(int number)
{
    // Padding does not cut longer numbers: 12 gives A000012, 1000000 gives A1000000.
    return 'A' + QByteArray::number(number).rightJustified(6, '0');
}

QByteArray FakeServer::quoted(const QByteArray &text)
{
    QByteArray escaped = text;
    // Backslashes go first. In the other order, the backslash put before a quote would itself be
    // doubled.
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + escaped + '"';
}

QByteArray FakeServer::raw(const QByteArray &bytes)
{
    return "R: " + bytes;
}

QList<QByteArray> FakeServer::greeting()
{
    return {"S: * OK Fake IMAP server ready"};
}

QList<QByteArray> FakeServer::preauth()
{
    return {"S: * PREAUTH Fake IMAP server ready, logged in as user"};
}

QList<QByteArray> FakeServer::login(const QByteArray &user, const QByteArray &password, int tagNumber)
{
    const QByteArray t = tag(tagNumber);
    return {
        "C: " + t + " LOGIN " + quoted(user) + ' ' + quoted(password),
        "S: " + t + " OK [CAPABILITY IMAP4rev1] Logged in",
    };
}

QList<QByteArray> FakeServer::enableUtf8(int tagNumber)
{
    const QByteArray t = tag(tagNumber);
    return {"C: " + t + " ENABLE UTF8=ACCEPT", "S: * ENABLED UTF8=ACCEPT",
            "S: " + t + " OK ENABLE completed"};
}

QList<QByteArray> FakeServer::serverLines(const QByteArrayList &lines)
{
    QList<QByteArray> steps;
    for (const QByteArray &line : lines) {
        // The lines come without CRLF, since playScenario() adds it when it sends the step.
        steps << "S: " + line;
    }
    return steps;
}

QList<QByteArray> FakeServer::select(const QByteArray &mailbox, int tagNumber)
{
    // The command and the final reply share one tag, and the untagged lines come before the tagged
    // OK, which completes the command for the client.
    const QByteArray t = tag(tagNumber);
    return {
        "C: " + t + " SELECT " + quoted(mailbox),
        "S: * FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)",
        "S: * OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted",
        "S: * 172 EXISTS",
        "S: * 1 RECENT",
        "S: * OK [UIDVALIDITY 3857529045] UIDs valid",
        "S: * OK [UIDNEXT 4392] Predicted next UID",
        "S: " + t + " OK [READ-WRITE] SELECT completed",
    };
}

// Takes m_mutex itself, so the caller must not hold it.
void FakeServer::addFailure(const QString &text)
{
    const QMutexLocker locker(&m_mutex);
    m_failures.append(text);
}

void FakeServer::setProgress(const QString &text)
{
    const QMutexLocker locker(&m_mutex);
    m_progress = text;
}

// The body of the server thread: accepts connections until quit() and plays one scenario on each.
void FakeServer::serve()
{
    // Created here and not as a member, because the server and its sockets have to belong to the
    // thread that uses them.
    QTcpServer server;
    // Port 0 lets the system pick a free port, so several test programs can run side by side.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        addFailure(QStringLiteral("Could not listen on 127.0.0.1: ") + server.errorString());
        // Lets startAndWait() return in this case too; the reason is then found in failures().
        m_listening.release();
        return;
    }
    m_port = server.serverPort();
    m_listening.release();

    int connectionNumber = 0;
    while (!m_stopping) {
        bool timedOut = false;
        // timedOut tells a quiet slice, after which the stop flag is tested again, from a real
        // error, which ends the server loop.
        if (!server.waitForNewConnection(SliceMs, &timedOut)) {
            if (timedOut) {
                continue;
            }
            addFailure(QStringLiteral("Could not accept a connection: ") + server.errorString());
            break;
        }
        // A child of the server: a connection left open by its scenario lives until the server stops.
        QTcpSocket *const socket = server.nextPendingConnection();
        if (!socket) {
            continue;
        }
        // Counts connections without a scenario too, so it can run ahead of the scenario number.
        ++connectionNumber;

        QList<QByteArray> steps;
        int scenarioNumber = 0;
        {
            // The lock covers only the bookkeeping, so the getters are not blocked while the
            // scenario plays.
            const QMutexLocker locker(&m_mutex);
            if (!m_pending.isEmpty()) {
                steps = m_pending.takeFirst();
                m_playing = true;
                scenarioNumber = ++m_scenariosStarted;
            }
        }
        // Scenario numbers start at 1, so 0 means that the queue was empty. Testing `steps` would
        // not do: an empty scenario is valid and just leaves its connection open.
        if (scenarioNumber == 0) {
            addFailure(QStringLiteral("Connection %1: no scenario left for it").arg(connectionNumber));
            // Deleting the socket closes the connection, so the client need not wait for a
            // greeting.
            delete socket;
            continue;
        }

        // Returns only when the scenario has ended. Connections are therefore played one after
        // another, and a second client gets no greeting until then.
        playScenario(socket, steps, scenarioNumber, connectionNumber);
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            delete socket;
        }

        bool allDone = false;
        {
            // Comes after playScenario() has recorded any failure, so a test that sees
            // isAllScenarioDone() turn true also finds the failure in failures().
            const QMutexLocker locker(&m_mutex);
            m_playing = false;
            m_progress.clear();
            allDone = m_pending.isEmpty();
        }
        // A scenario may be added before the queued signal is delivered; isAllScenarioDone() gives
        // the current state.
        if (allDone) {
            // Queued to the server object's thread, so that receivers and QSignalSpy::wait() see
            // the signal where the test runs.
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT allScenariosDone(); }, Qt::QueuedConnection);
        }
    }
}

void FakeServer::playScenario(QTcpSocket *socket, const QList<QByteArray> &steps, int scenarioNumber,
                              int connectionNumber)
{
    // Declared before the parser, which holds a pointer to it, and so destroyed after it. A new
    // device for each connection keeps the received bytes of connections apart.
    ClientDevice device(socket, m_stopping);
    // Server mode: the parser answers every synchronizing literal with a continuation request.
    Ostrel::ImapStreamParser parser(&device, true);

    // Flushes first, because abort() throws away unsent data. The abort covers a socket that is
    // still closing after disconnectFromHost(), since this thread runs no event loop to finish
    // that.
    const auto closeConnection = [&] {
        device.waitForBytesWritten(MaxWaitMs);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->abort();
        }
    };
    // Has to be evaluated before closeConnection(), after which the socket is disconnected whoever
    // closed it. The callers of `fail` do so by building it into the argument.
    const auto reasonForNoData = [&] {
        if (m_stopping) {
            return QStringLiteral("the server was stopped");
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            return QStringLiteral("the client closed the connection");
        }
        return QStringLiteral("nothing more came within %1 ms").arg(MaxWaitMs);
    };

    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QByteArray &step = steps.at(i);
        const QString where = QStringLiteral("Scenario %1 (connection %2), step %3")
                                  .arg(scenarioNumber)
                                  .arg(connectionNumber)
                                  .arg(i + 1);
        const QString shownStep = QLatin1String("\n    ") + printable(step);
        // Set before the step is played, so that report() names the step the server is waiting in.
        setProgress(where + shownStep);
        // Records the failure and closes the connection but does not end the scenario: each caller
        // must return right after it.
        const auto fail = [&](const QString &what) {
            addFailure(where + QLatin1String(": ") + what + receivedText(device.received()));
            closeConnection();
        };

        if (step.startsWith("S: ") || step.startsWith("R: ")) {
            const QByteArray data = step.startsWith("S: ") ? step.mid(3) + "\r\n" : step.mid(3);
            if (socket->state() != QAbstractSocket::ConnectedState) {
                fail(QStringLiteral("could not send") + shownStep + QStringLiteral("\n  because ") +
                     reasonForNoData());
                return;
            }
            socket->write(data);
            // Without an event loop, write() may only fill the buffer; this wait pushes the bytes
            // out.
            if (!device.waitForBytesWritten(MaxWaitMs)) {
                fail(QStringLiteral("could not send") + shownStep + QStringLiteral("\n  because ") +
                     reasonForNoData());
                return;
            }
        } else if (step.startsWith("C: ")) {
            const QByteArray expected = step.mid(3);
            QByteArray line;
            try {
                // Reads through the device, whose bounded waits keep this call from blocking
                // forever on a silent client.
                line = parser.readUntilCommandEnd();
            } catch (const Ostrel::ImapParserException &) {
                fail(QStringLiteral("expected") + shownStep +
                     QStringLiteral("\n  but received no complete command: ") + reasonForNoData());
                return;
            }
            // Compares bytes, not meaning: another tag or another way of quoting the same string
            // fails.
            if (line != expected) {
                fail(QStringLiteral("expected") + shownStep + QStringLiteral("\n  but received\n    C: ") +
                     printable(line));
                return;
            }
        } else if (step.startsWith("H: ")) {
            const QByteArray expected = step.mid(3);
            // Read past the parser, which would take a literal whole and ask for it.
            QByteArray pending = parser.readRemainingData();
            // The parser's read-ahead now lives in `pending`; emptying its buffer keeps those
            // bytes from being seen twice.
            parser.setData(QByteArray());
            // One deadline for the whole line, so a client that sends it in small pieces gets no
            // extra time.
            const QDeadlineTimer deadline(MaxWaitMs);
            qsizetype end = -1;
            // Searches everything collected so far, so a CR and LF that arrive in separate reads
            // are still found.
            while ((end = pending.indexOf("\r\n")) < 0) {
                if (device.bytesAvailable() > 0) {
                    pending += device.readAll();
                } else if (!device.waitForReadyRead(int(deadline.remainingTime()))) {
                    fail(QStringLiteral("expected") + shownStep +
                         QStringLiteral("\n  but received no complete line: ") + reasonForNoData());
                    return;
                }
            }
            // Gives back what follows the CRLF for the next step. After "A000003 APPEND x
            // {5}\r\nhel", the line is compared without its CRLF and "hel" returns to the parser.
            parser.setData(pending.mid(end + 2));
            if (pending.left(end) != expected) {
                fail(QStringLiteral("expected") + shownStep + QStringLiteral("\n  but received\n    H: ") +
                     printable(pending.left(end)));
                return;
            }
        } else if (step.startsWith("W: ")) {
            bool ok = false;
            const int pause = step.mid(3).trimmed().toInt(&ok);
            // `ok` is false for text that is no number and for one too large for int.
            if (!ok || pause < 0 || pause > MaxPauseMs) {
                fail(QStringLiteral("malformed step (a wait takes 0 to %1 ms)").arg(MaxPauseMs) + shownStep);
                return;
            }
            const QDeadlineTimer deadline(pause);
            // Sleeps in slices so that quit() can cut the pause short. Bytes the client sends
            // meanwhile stay unread for the next step.
            while (!m_stopping && !deadline.hasExpired()) {
                QThread::msleep(nextSlice(deadline));
            }
            if (m_stopping) {
                fail(QStringLiteral("interrupted") + shownStep + QStringLiteral("\n  because ") +
                     reasonForNoData());
                return;
            }
        } else if (step == "X") {
            // Nothing can be played on a closed connection, so steps after this one are reported
            // as a mistake in the script.
            if (i + 1 < steps.size()) {
                fail(QStringLiteral("malformed scenario: steps follow") + shownStep);
                return;
            }
            closeConnection();
            return;
        } else if (step == "E") {
            if (i + 1 < steps.size()) {
                fail(QStringLiteral("malformed scenario: steps follow") + shownStep);
                return;
            }
            // Bytes the parser had read ahead were sent by the client as well and count as
            // unexpected.
            QByteArray unexpected = parser.readRemainingData();
            const QDeadlineTimer deadline(MaxWaitMs);
            while (unexpected.isEmpty() && socket->state() == QAbstractSocket::ConnectedState) {
                if (device.bytesAvailable() > 0) {
                    unexpected = device.readAll();
                } else if (m_stopping || deadline.hasExpired()) {
                    fail(QStringLiteral("expected the client to close the connection") + shownStep +
                         QStringLiteral("\n  but it stayed open: ") + reasonForNoData());
                    return;
                } else {
                    device.waitForReadyRead(int(deadline.remainingTime()));
                }
            }
            // The last bytes and the close can arrive together. The loop then ends on the state
            // with data still unread, which must fail the step too.
            if (unexpected.isEmpty() && device.bytesAvailable() > 0) {
                unexpected = device.readAll();
            }
            if (!unexpected.isEmpty()) {
                fail(QStringLiteral("expected the client to close the connection") + shownStep +
                     QStringLiteral("\n  but it sent\n    ") + printable(unexpected));
                return;
            }
            socket->close();
            return;
        } else {
            // Also reached by a missing space, as in "S:* OK", or a trailing one, as in "X ",
            // because the prefixes and single letters are matched exactly.
            fail(QStringLiteral("unknown step (S:, R:, C:, H:, W:, X or E)") + shownStep);
            return;
        }
    }
}

} // namespace OstrelTest
