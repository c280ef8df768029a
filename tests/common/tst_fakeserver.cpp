// SPDX-License-Identifier: MIT
#include "fakeserver.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using OstrelTest::FakeServer;

namespace {

// Longer than the server's own waits, so that a stuck server shows up as its failure text.
constexpr int ClientWaitMs = 15000;

// Plays the client's side of a scenario with a plain socket in the test's thread: writes the "C:"
// lines (waiting for the continuation request before the content of each literal), checks that
// the "S:" and "R:" bytes arrive, writes the "H:" lines as they are, closes the connection at "E"
// and waits for the server to close it at "X". The event loop runs while it waits, so the socket works
// without blocking calls.
class Client
{
public:
    // connectToHost() only starts connecting, so the event loop runs until the socket reports
    // ConnectedState. Returns false when that takes longer than ClientWaitMs.
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                               ClientWaitMs);
    }

    // The socket buffers the bytes and sends them while the event loop runs, so a later wait is
    // what gets them to the server.
    void send(const QByteArray &bytes) { m_socket.write(bytes); }

    // The next line, or what has arrived when none completes in time.
    QByteArray readLine()
    {
        // A timeout returns a fragment without a line end, or nothing. Callers compare the whole
        // line including its CRLF, so the fragment fails there and shows up in the message.
        if (!QTest::qWaitFor([this] { return m_socket.canReadLine(); }, ClientWaitMs)) {
            return m_socket.readAll();
        }
        return m_socket.readLine();
    }

    QAbstractSocket::SocketState state() const { return m_socket.state(); }
    // disconnectFromHost() first sends what is still buffered, so bytes passed to send() just
    // before still go out ahead of the close.
    void close() { m_socket.disconnectFromHost(); }

    // Returns false at the first difference, with the reason in @p error, which must not be null.
    // A step with none of the prefixes below, such as "W: 100", is passed over: it concerns only
    // the server.
    bool play(const QList<QByteArray> &steps, QString *error)
    {
        // Server bytes are gathered over consecutive "S:" and "R:" steps and compared in one go,
        // when the client has to act next or the steps end.
        QByteArray expected;
        for (const QByteArray &step : steps) {
            if (step.startsWith("S: ")) {
                expected += step.mid(3) + "\r\n";
            } else if (step.startsWith("R: ")) {
                // No CRLF is added here, so one line may span several steps: "* 3 EXI" and
                // "STS\r\n" add up to "* 3 EXISTS\r\n".
                expected += step.mid(3);
            } else if (step.startsWith("C: ")) {
                // The server's earlier bytes are checked before the command goes out. Otherwise
                // they would still be unread when sendCommand() reads a line and would be taken
                // for the continuation request.
                if (!receive(&expected, error) || !sendCommand(step.mid(3), error)) {
                    return false;
                }
            } else if (step.startsWith("H: ")) {
                if (!receive(&expected, error)) {
                    return false;
                }
                // A literal header at the end of the line is plain text here: nothing waits for a
                // continuation request, and no content follows.
                send(step.mid(3) + "\r\n");
            } else if (step == "X") {
                if (!receive(&expected, error)) {
                    return false;
                }
                // The state changes only once the event loop has handled the server's close, hence
                // the wait instead of a direct check.
                if (!QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                                     ClientWaitMs)) {
                    *error = QStringLiteral("the server did not close the connection");
                    return false;
                }
            } else if (step == "E") {
                if (!receive(&expected, error)) {
                    return false;
                }
                // Does not wait for the close to finish; whether the server noticed it is for the
                // server's own result to tell.
                m_socket.disconnectFromHost();
            }
        }
        // Compares what the steps after the last client action expect. With nothing gathered it
        // succeeds at once.
        return receive(&expected, error);
    }

private:
    // Reads as many bytes as @p expected holds and compares them; clears @p expected.
    bool receive(QByteArray *expected, QString *error)
    {
        // Exactly this many bytes are consumed, so bytes of a later step that arrived early stay
        // in the socket for the next call. A size of 0 is met immediately.
        const qsizetype size = expected->size();
        const bool arrived = QTest::qWaitFor([&] { return m_socket.bytesAvailable() >= size; }, ClientWaitMs);
        // After a timeout everything that did arrive is taken, so that the error text can show how
        // far the server got.
        const QByteArray received = arrived ? m_socket.read(size) : m_socket.readAll();
        if (received != *expected) {
            *error = QStringLiteral("expected from the server:\n%1\nreceived%2:\n%3")
                         .arg(QString::fromLatin1(*expected),
                              arrived ? QString() : QStringLiteral(" (then nothing more)"),
                              QString::fromLatin1(received));
            return false;
        }
        expected->clear();
        return true;
    }

    // Sends the command in parts, cut after each literal header. For "A000001 LOGIN {4}\r\nuser
    // {6}\r\nsecret" it sends up to "{4}\r\n", waits, sends "user", sends " {6}\r\n", waits, sends
    // "secret" and ends with CRLF.
    bool sendCommand(const QByteArray &command, QString *error)
    {
        // The CRLF belongs to the pattern, so braces with a number inside a line are not taken for
        // a literal header.
        static const QRegularExpression literalHeader(QStringLiteral("\\{(\\d+)\\}\\r\\n"));
        // Latin-1 turns each byte into one character, so match offsets in the text are also byte
        // offsets in the command. A multi-byte decoding would shift them.
        const QString text = QString::fromLatin1(command);
        qsizetype position = 0;
        // The search goes on behind the content just sent, so content that looks like a header is
        // not treated as one.
        for (auto match = literalHeader.match(text); match.hasMatch();
             match = literalHeader.match(text, position)) {
            const qsizetype contentStart = match.capturedEnd();
            const int size = match.captured(1).toInt();
            send(command.mid(position, contentStart - position));
            // A literal of size 0 goes out without waiting for a continuation request.
            if (size > 0) {
                const QByteArray continuation = readLine();
                const QByteArray wanted =
                    "+ Ready for literal data (expecting " + QByteArray::number(size) + " bytes)\r\n";
                if (continuation != wanted) {
                    *error = QStringLiteral("expected the continuation request %1, received %2")
                                 .arg(QString::fromLatin1(wanted), QString::fromLatin1(continuation));
                    return false;
                }
            }
            send(command.mid(contentStart, size));
            position = contentStart + size;
        }
        // What follows the last literal, or the whole command when it has none. The steps are
        // written without their final CRLF, so it is added here.
        send(command.mid(position) + "\r\n");
        return true;
    }

    QTcpSocket m_socket;
};

} // namespace

// Runs FakeServer against a plain TCP client on the loopback interface. In the tests of success
// both sides play the same steps; in the tests of failure the client sends bytes that do not fit
// the scenario, or the scenario itself holds a bad step.
class FakeServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playsScenario_data();
    void playsScenario();
    void reportsFailure_data();
    void reportsFailure();
    void playsOneScenarioPerConnection();
    void reportsConnectionWithoutScenario();
    void quitEndsWaitingScenario();
};

void FakeServerTest::playsScenario_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");

    // The number passed to login() and select() is the command's tag: 1 stands for A000001, 2 for
    // A000002. It has to match the position of the command in the connection.
    QTest::newRow("greeting-login-select")
        << (FakeServer::greeting() << FakeServer::login("user", "secret", 1)
                                   << FakeServer::select("INBOX", 2));
    // The user is us"er and the password pa\ss, both of which need escaping in quoted strings.
    // Without a number login() takes the first tag, so LOGOUT follows as A000002.
    QTest::newRow("login-quotes-escaped")
        << (FakeServer::greeting() << FakeServer::login("us\"er", "pa\\ss") << "C: A000002 LOGOUT"
                                   << "S: A000002 OK LOGOUT completed");
    QTest::newRow("preauth-raw-cut-line")
        << (FakeServer::preauth() << "C: A000001 NOOP" << FakeServer::raw("* 3 EXI")
                                  << FakeServer::raw("STS\r\nA000001 OK NOOP completed\r\n"));
    QTest::newRow("client-literal") << (FakeServer::greeting() << "C: A000001 APPEND \"INBOX\" {5}\r\nhello"
                                                               << "S: A000001 OK APPEND completed");
    // The client has to see a continuation request twice, the second time for a header that
    // directly follows the first literal's content.
    QTest::newRow("two-literals-in-one-command")
        << (FakeServer::greeting() << "C: A000001 LOGIN {4}\r\nuser {6}\r\nsecret"
                                   << "S: A000001 OK Logged in");
    // The literal is neither asked for nor read; the next command follows the line at once.
    QTest::newRow("head-of-command") << (FakeServer::greeting() << "H: A000001 APPEND \"INBOX\" {5}"
                                                                << "S: + Go on"
                                                                << "H: A000002 NOOP"
                                                                << "S: A000002 OK NOOP completed");
    // Only the server acts on "W:". The client sends its command without any delay, so the command
    // can arrive while the server is still in that step.
    QTest::newRow("wait-step") << (FakeServer::greeting() << "W: 100"
                                                          << "C: A000001 NOOP"
                                                          << "S: A000001 OK NOOP completed");
    QTest::newRow("server-closes") << (FakeServer::greeting() << "C: A000001 NOOP"
                                                              << "S: A000001 OK NOOP completed"
                                                              << "X");
    QTest::newRow("client-closes") << (FakeServer::greeting() << "C: A000001 LOGOUT"
                                                              << "S: * BYE Logging out"
                                                              << "S: A000001 OK LOGOUT completed"
                                                              << "E");
}

void FakeServerTest::playsScenario()
{
    QFETCH(QList<QByteArray>, steps);

    FakeServer server;
    server.addScenario(steps);
    // A scenario that is queued but not yet played counts as not done.
    QVERIFY(!server.isAllScenarioDone());
    server.startAndWait();
    QVERIFY(server.port() != 0);
    // The spy exists before the client connects, so the signal cannot be emitted unseen.
    QSignalSpy done(&server, &FakeServer::allScenariosDone);

    Client client;
    QVERIFY(client.connectTo(server.port()));
    QString error;
    QVERIFY2(client.play(steps, &error), qPrintable(error + QLatin1Char('\n') + server.report()));
    verifyScenarioDone(server);
    // Polled, since the signal may arrive after the scenario counts as done. The exact count also
    // catches a repeated signal.
    QTRY_COMPARE(done.count(), 1);
}

// The client reads the greeting, sends `clientSends` as raw bytes and then closes if
// `clientCloses` is set. `expectedTexts` are fragments that must all occur in the one failure
// text.
void FakeServerTest::reportsFailure_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QByteArray>("clientSends");
    QTest::addColumn<bool>("clientCloses");
    QTest::addColumn<QStringList>("expectedTexts");

    // Steps are numbered from 1: the greeting is 1, NOOP 2, its reply 3 and LOGIN 4. The first
    // command matches, so the failure must name step 4 and still list both received lines.
    QTest::newRow("mismatching-command")
        << (FakeServer::greeting() << "C: A000001 NOOP"
                                   << "S: A000001 OK NOOP completed"
                                   << FakeServer::login("user", "secret", 2))
        << QByteArray("A000001 NOOP\r\nA000002 LOGIN \"user\" \"wrong\"\r\n") << false
        << QStringList{
               QStringLiteral(
                   "Scenario 1 (connection 1), step 4: expected\n    C: A000002 LOGIN \"user\" \"secret\"\n"),
               QStringLiteral("but received\n    C: A000002 LOGIN \"user\" \"wrong\"\n"),
               QStringLiteral("Received on this connection:\n    A000001 NOOP\\r\\n\n"
                              "    A000002 LOGIN \"user\" \"wrong\"\\r\\n"),
           };
    // The bytes stop before the line end, so no command can be compared. The report has to show
    // the fragment as received.
    QTest::newRow("client-closes-mid-command")
        << (FakeServer::greeting() << "C: A000001 NOOP") << QByteArray("A000001 NO") << true
        << QStringList{
               QStringLiteral("step 2: expected\n    C: A000001 NOOP\n"),
               QStringLiteral("no complete command: the client closed the connection"),
               QStringLiteral("Received on this connection:\n    A000001 NO"),
           };
    QTest::newRow("data-instead-of-close")
        << (FakeServer::greeting() << "E") << QByteArray("A000001 LOGOUT\r\n") << false
        << QStringList{
               QStringLiteral("expected the client to close the connection"),
               QStringLiteral("but it sent\n    A000001 LOGOUT\\r\\n"),
           };
    QTest::newRow("mismatching-head")
        << (FakeServer::greeting() << "H: A000001 NOOP") << QByteArray("A000001 NOPE\r\n") << false
        << QStringList{QStringLiteral("step 2: expected\n    H: A000001 NOOP\n"),
                       QStringLiteral("but received\n    H: A000001 NOPE")};
    // The client sends nothing here: the step itself makes the scenario fail.
    QTest::newRow("unknown-step") << (FakeServer::greeting() << "Q: what") << QByteArray() << false
                                  << QStringList{QStringLiteral("step 2: unknown step"),
                                                 QStringLiteral("Q: what")};
    // The value is refused at once as malformed and not waited out, whereas "W: 100" is accepted
    // in playsScenario().
    QTest::newRow("wait-too-long") << (FakeServer::greeting() << "W: 40000") << QByteArray() << false
                                   << QStringList{QStringLiteral("malformed step"),
                                                  QStringLiteral("W: 40000")};
}

void FakeServerTest::reportsFailure()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QByteArray, clientSends);
    QFETCH(bool, clientCloses);
    QFETCH(QStringList, expectedTexts);

    FakeServer server;
    server.addScenario(steps);
    server.startAndWait();

    Client client;
    QVERIFY(client.connectTo(server.port()));
    // Reading the greeting first makes sure that the server has taken the connection and is past
    // step 1.
    QCOMPARE(client.readLine(), QByteArray("* OK Fake IMAP server ready\r\n"));
    client.send(clientSends);
    if (clientCloses) {
        client.close();
    }

    // A failed scenario counts as done too, so this wait ends for failures as well. Only then is
    // the list of failures complete enough to read.
    QTRY_VERIFY_WITH_TIMEOUT(server.isAllScenarioDone(), ClientWaitMs);
    const QStringList failures = server.failures();
    // Exactly one: the first failure ends the scenario, and the steps after it report nothing of
    // their own.
    QCOMPARE(failures.size(), 1);
    for (const QString &text : expectedTexts) {
        QVERIFY2(failures.first().contains(text), qPrintable(failures.first()));
    }
    // A failed scenario closes its connection.
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
}

// Scenarios are handed out in the order they were added, one for each connection. Tags start again
// at A000001 on the second connection.
void FakeServerTest::playsOneScenarioPerConnection()
{
    const QList<QByteArray> first = FakeServer::greeting() << FakeServer::login("user", "secret") << "X";
    const QList<QByteArray> second = FakeServer::greeting()
                                     << FakeServer::login("user", "secret") << FakeServer::select("INBOX", 2);
    FakeServer server;
    server.addScenario(first);
    server.addScenario(second);
    server.startAndWait();
    QSignalSpy done(&server, &FakeServer::allScenariosDone);

    QString error;
    Client firstClient;
    QVERIFY(firstClient.connectTo(server.port()));
    QVERIFY2(firstClient.play(first, &error), qPrintable(error + QLatin1Char('\n') + server.report()));
    // One scenario is still waiting for its connection, so the server as a whole is not done.
    QVERIFY(!server.isAllScenarioDone());

    Client secondClient;
    QVERIFY(secondClient.connectTo(server.port()));
    QVERIFY2(secondClient.play(second, &error), qPrintable(error + QLatin1Char('\n') + server.report()));
    verifyScenarioDone(server);
    // One signal for the whole server, not one for each scenario.
    QTRY_COMPARE(done.count(), 1);
}

void FakeServerTest::reportsConnectionWithoutScenario()
{
    FakeServer server;
    server.startAndWait();
    // With no scenario queued there is nothing left to do, so the server counts as done from the
    // start.
    QVERIFY(server.isAllScenarioDone());

    Client client;
    QVERIFY(client.connectTo(server.port()));
    QTRY_COMPARE(server.failures(), QStringList{QStringLiteral("Connection 1: no scenario left for it")});
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
}

void FakeServerTest::quitEndsWaitingScenario()
{
    FakeServer server;
    server.addScenario(FakeServer::greeting() << "C: A000001 NOOP");
    server.startAndWait();

    Client client;
    QVERIFY(client.connectTo(server.port()));
    // Once the greeting is here, the only step left is the command that this client does not send,
    // so quit() meets a waiting scenario.
    QCOMPARE(client.readLine(), QByteArray("* OK Fake IMAP server ready\r\n"));

    QElapsedTimer timer;
    timer.start();
    server.quit();
    // The bound is far below ClientWaitMs, so a quit() that let the server's wait run out would be
    // noticed.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    // Read without polling: the failure has to be recorded by the time quit() returns.
    QCOMPARE(server.failures().size(), 1);
    QVERIFY2(server.failures().first().contains(QLatin1String("the server was stopped")),
             qPrintable(server.report()));
}

QTEST_GUILESS_MAIN(FakeServerTest)

#include "tst_fakeserver.moc"
