// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <memory>

class QThread;
class QTcpSocket;

namespace OstrelTest {

/**
 * A scripted IMAP server on 127.0.0.1 (a free port) for tests of the client.
 *
 * A scenario is a list of steps played in strict order on one connection:
 *
 * | Step          | Meaning                                                                        |
 * |---------------|--------------------------------------------------------------------------------|
 * | "S: <line>"   | send the line and CRLF                                                         |
 * | "R: <bytes>"  | send the bytes as they are, no CRLF added (cut lines, halves of literals)      |
 * | "C: <line>"   | read one client command and compare it byte for byte with the line            |
 * | "H: <line>"   | read one line up to its CRLF and compare it; a literal announced at its end is |
 * |               | neither asked for nor read (a client cut off in the middle of a command)       |
 * | "W: <ms>"     | wait 0 to 30000 milliseconds before the next step                              |
 * | "X"           | close the connection from the server side                                      |
 * | "E"           | expect the client to close the connection; any byte it sends instead fails     |
 *
 * A "C:" line is the command without its final CRLF, exactly as the client wrote it, tag included.
 * A literal stays in place with its header and its line end, so the APPEND of the five bytes
 * "hello" is the step
 *
 *     "C: A000003 APPEND \"INBOX\" {5}\r\nhello"
 *
 * The server sends the "+ Ready for literal data (expecting 5 bytes)" continuation by itself when
 * the client announces a synchronizing literal; scripts never contain it.
 *
 * One scenario is taken from the queue for every connection the server accepts, in order, so a
 * test of reconnection queues two. A scenario ends when its last step has been played; without a
 * final "X" or "E" its connection then stays open, unread, until the server stops. A step that
 * fails (a mismatch, a client that sends nothing for 10 seconds, a malformed step) records a
 * failure that shows the expected step and every byte received on that connection, closes the
 * connection and ends the scenario. A connection for which no scenario is left is a failure too.
 *
 * Example, after a default greeting and LOGIN (tags count from A000001 on every connection):
 *
 *     server.addScenario(FakeServer::greeting()
 *                        << FakeServer::login("user", "secret", 1)
 *                        << "C: A000002 NOOP"
 *                        << "S: * 3 EXISTS"
 *                        << "S: A000002 OK NOOP completed");
 *
 * Threading: the socket work runs in a thread of its own, so the client can run in the test's
 * thread while the server blocks for client bytes. Every wait of that thread lasts at most
 * 10 seconds and ends early when the server stops. All public functions are called from the
 * thread that created the server; the getters are also safe while the server thread runs.
 */
class FakeServer : public QObject
{
    Q_OBJECT

public:
    explicit FakeServer(QObject *parent = nullptr);
    /// Stops the server thread (see quit()).
    ~FakeServer() override;

    /// Queues a scenario for the next connection that has none yet. Also allowed while running.
    void addScenario(const QList<QByteArray> &steps);
    /// Replaces every scenario that has not started yet by this one.
    void setScenario(const QList<QByteArray> &steps);

    /// Starts the server thread and returns once it listens (or has recorded why it could not).
    void startAndWait();
    /// Stops the server thread and closes every connection; returns within a fraction of a second.
    /// A scenario interrupted by this records a failure. Called by the destructor.
    void quit();

    /// The listening port; 0 before startAndWait().
    quint16 port() const;
    /// True when every queued scenario has been played to its end or has failed.
    bool isAllScenarioDone() const;
    /// One text per failed scenario (and per connection that found no scenario).
    QStringList failures() const;
    /// The failures and where the server stands, for the message of a failed check.
    QString report() const;

    /// "A" and @p number in six digits: tag(1) is "A000001".
    static QByteArray tag(int number);
    /// Escapes backslash and double quote and adds the quotes, as the client quotes strings.
    static QByteArray quoted(const QByteArray &text);
    /// An "R:" step for @p bytes. Write CR and LF with C++ escapes ("a\r\nb"); build the array
    /// with an explicit size (or the _ba literal) when it must hold a NUL byte.
    static QByteArray raw(const QByteArray &bytes);

    /// "S: * OK Fake IMAP server ready".
    static QList<QByteArray> greeting();
    /// "S: * PREAUTH Fake IMAP server ready, logged in as user".
    static QList<QByteArray> preauth();
    /// The LOGIN command with quoted user and password, under tag(@p tagNumber), and a tagged OK
    /// with a CAPABILITY response code (IMAP4rev1 only, so the client sends no ENABLE).
    static QList<QByteArray> login(const QByteArray &user, const QByteArray &password, int tagNumber = 1);
    /// SELECT of the quoted @p mailbox (in its wire form) under tag(@p tagNumber) and a typical
    /// reply: FLAGS (\Answered \Flagged \Deleted \Seen \Draft), PERMANENTFLAGS (the same and \*),
    /// 172 EXISTS, 1 RECENT, UIDVALIDITY 3857529045, UIDNEXT 4392 and a tagged OK [READ-WRITE].
    static QList<QByteArray> select(const QByteArray &mailbox, int tagNumber = 2);
    /// ENABLE UTF8=ACCEPT under tag(@p tagNumber), and the server's ENABLED and tagged OK: the
    /// session then sends mailbox names as UTF-8.
    static QList<QByteArray> enableUtf8(int tagNumber = 1);
    /// One "S:" step for each of @p lines.
    static QList<QByteArray> serverLines(const QByteArrayList &lines);

Q_SIGNALS:
    /// Emitted in the thread that created the server each time the queue of scenarios runs empty
    /// after a scenario ended.
    void allScenariosDone();

private:
    void serve();
    void playScenario(QTcpSocket *socket, const QList<QByteArray> &steps, int scenarioNumber,
                      int connectionNumber);
    void addFailure(const QString &text);
    void setProgress(const QString &text);

    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stopping = false;
    std::atomic<quint16> m_port = 0;
    QSemaphore m_listening;

    mutable QMutex m_mutex;
    // Guarded by m_mutex.
    QList<QList<QByteArray>> m_pending;
    bool m_playing = false;
    int m_scenariosStarted = 0;
    QStringList m_failures;
    QString m_progress;
};

} // namespace OstrelTest

/**
 * Waits up to 20 seconds until @p server has played all its scenarios, then checks that none
 * failed; on failure prints the server's report. A macro so that it returns from the test
 * function like QVERIFY. The wait is longer than the server's own 10-second waits, so a client that
 * stays silent shows up as the server's failure text rather than as a timeout here.
 */
#define verifyScenarioDone(server)                                                                           \
    do {                                                                                                     \
        QTRY_VERIFY2_WITH_TIMEOUT((server).isAllScenarioDone(), qPrintable((server).report()), 20000);       \
        QVERIFY2((server).failures().isEmpty(), qPrintable((server).report()));                              \
    } while (false)
