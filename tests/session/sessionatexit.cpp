// SPDX-License-Identifier: MIT
// A program whose session is a child of the application object, so that it is destroyed while
// the application object is: run by tst_session's destructionAtApplicationExit. It serves the
// greeting itself, waits until the session has it, and returns from main().
#include <Ostrel/session.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

using Ostrel::Session;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 2;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server,
                     [&server] { server.nextPendingConnection()->write("* OK ready\r\n"); });
    auto *session = new Session(QStringLiteral("127.0.0.1"), server.serverPort(), &app);
    QObject::connect(session, &Session::stateChanged, &app, [](Session::State state) {
        if (state == Session::NotAuthenticated) {
            QCoreApplication::quit();
        }
    });
    QObject::connect(session, &Session::connectionFailed, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
