// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: the Qt application they need, silenced logs, and a loopback server
// that plays one input per connection.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace OstrelFuzz {

// Messages are dropped: the library warns about every malformed reply, and printing them would cost
// more than parsing. A fatal message still aborts, so the fuzzer reports it as a crash.
inline void quietMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        std::abort();
    }
}

// The application object the session and its sockets need; created once per process.
inline QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "ostrel-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = [] {
        qInstallMessageHandler(quietMessageHandler);
        return new QCoreApplication(argc, argv);
    }();
    return app;
}

// Aborts with `what` on stderr: a finding the fuzzer reports as a crash, with the input saved.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

// Runs the event loop until `done` holds, looking after each signal that `wake` is connected to.
// Aborts when `done` still fails after `timeoutMs`: every input ends with the server closing the
// connection, so anything still waiting then is a hang in the library, not in the input.
inline void runUntil(const std::function<bool()> &done, QEventLoop &loop, int timeoutMs, const char *what)
{
    if (done()) {
        return;
    }
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [what] { fail(what); });
    watchdog.start(timeoutMs);
    while (!done()) {
        loop.exec();
    }
}

// A TCP server on 127.0.0.1 that, for every connection it accepts, sends the current input whole
// and closes its end. The client therefore sees all bytes and then the end of the stream, so the
// stream parser's waits end at once instead of after their 30-second timeout.
class OneShotServer
{
public:
    OneShotServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
                // A client that closes first makes the write fail; that is part of the game.
                socket->write(m_input);
                socket->disconnectFromHost();
            }
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0)) {
            fail("cannot listen on 127.0.0.1");
        }
    }

    void setInput(const QByteArray &input) { m_input = input; }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    QByteArray m_input;
};

} // namespace OstrelFuzz
