// SPDX-License-Identifier: MIT
// What every example does before its own work: read the command line, open a session and log in,
// with a TLS decision that the user can steer. Header-only, so that each example stays one program.
//
//   example HOST PORT USER [ARGUMENTS...] [--tls starttls|ssl|none] [--ca FILE] [--fingerprint SHA256]
//
// The password comes from the environment variable OSTREL_PASSWORD, never from the command line,
// where other users of the machine could read it.
#pragma once

#include <Ostrel/loginjob.h>
#include <Ostrel/logoutjob.h>
#include <Ostrel/session.h>
#include <Ostrel/sessionuiproxy.h>
#include <Portway/tlsfaultreport.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace Example {

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

inline QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Prints `text` to standard error and ends the program with status 1 once the event loop runs.
inline void fail(const QString &text)
{
    err() << text << Qt::endl;
    QCoreApplication::exit(1);
}

// True when the job succeeded; otherwise prints its translated error text and ends the program.
// Jobs report their end exactly once, through Errand::result(); error() is 0 on success.
inline bool succeeded(Errand *job)
{
    if (job->error() == 0) {
        return true;
    }
    fail(QStringLiteral("%1 (error %2)").arg(job->errorString()).arg(job->error()));
    return false;
}

struct Options
{
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    Ostrel::LoginJob::EncryptionMode encryption = Ostrel::LoginJob::STARTTLS;
    QString fingerprint;                  // a certificate to accept despite its faults (SHA-256, hexadecimal)
    QStringList arguments;                // the example's own positional arguments
    QCommandLineParser *parser = nullptr; // for the example's own options
};

// Reads the common arguments and, after them, the example's own `positional` ones (name and
// description; names in brackets are optional). `addOptions` may add the example's options.
// Prints the usage and returns nothing when the command line is wrong.
inline std::optional<Options> parseArguments(const QString &description,
                                             const QList<std::pair<QString, QString>> &positional,
                                             const std::function<void(QCommandLineParser &)> &addOptions = {})
{
    static QCommandLineParser parser;
    parser.setApplicationDescription(description +
                                     QStringLiteral("\nThe password is read from OSTREL_PASSWORD."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("host"), QStringLiteral("the IMAP server"));
    parser.addPositionalArgument(QStringLiteral("port"),
                                 QStringLiteral("its port: 143 for STARTTLS, 993 for SSL"));
    parser.addPositionalArgument(QStringLiteral("user"), QStringLiteral("the user to log in as"));
    for (const auto &[name, text] : positional) {
        parser.addPositionalArgument(name, text);
    }
    parser.addOption({QStringLiteral("tls"),
                      QStringLiteral("starttls (the default), ssl (TLS from the start) or none (plain text, "
                                     "only where nobody can listen)"),
                      QStringLiteral("mode"), QStringLiteral("starttls")});
    parser.addOption({QStringLiteral("ca"), QStringLiteral("also trust the CA certificates in this PEM file"),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("fingerprint"),
                      QStringLiteral("accept the server certificate with this SHA-256 fingerprint even when "
                                     "no CA vouches for it"),
                      QStringLiteral("sha256")});
    if (addOptions) {
        addOptions(parser);
    }
    parser.process(*QCoreApplication::instance());

    Options options;
    options.parser = &parser;
    const QStringList values = parser.positionalArguments();
    qsizetype required = 3;
    for (const auto &argument : positional) {
        required += argument.first.startsWith(QLatin1Char('[')) ? 0 : 1;
    }
    bool portOk = false;
    if (values.size() >= 2) {
        options.port = values.at(1).toUShort(&portOk);
    }
    if (values.size() < required || values.size() > 3 + positional.size() || !portOk) {
        parser.showHelp(2);
    }
    options.host = values.at(0);
    options.user = values.at(2);
    options.arguments = values.mid(3);
    options.password = qEnvironmentVariable("OSTREL_PASSWORD");
    if (options.password.isEmpty()) {
        err() << "Set OSTREL_PASSWORD to the password of " << options.user << "." << Qt::endl;
        return std::nullopt;
    }

    const QString tls = parser.value(QStringLiteral("tls"));
    if (tls == QLatin1String("starttls")) {
        options.encryption = Ostrel::LoginJob::STARTTLS;
    } else if (tls == QLatin1String("ssl")) {
        options.encryption = Ostrel::LoginJob::SSLorTLS;
    } else if (tls == QLatin1String("none")) {
        options.encryption = Ostrel::LoginJob::Unencrypted;
    } else {
        err() << "--tls takes starttls, ssl or none" << Qt::endl;
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("ca"))) {
        // The library uses Qt's default TLS configuration: adding the CA there trusts it for
        // every session of the process.
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(parser.value(QStringLiteral("ca")));
        if (ca.isEmpty()) {
            err() << "no certificate in " << parser.value(QStringLiteral("ca")) << Qt::endl;
            return std::nullopt;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    options.fingerprint = parser.value(QStringLiteral("fingerprint"));
    return options;
}

// The application's say in TLS handshakes that reported errors. The session asks it in its own
// thread; without a proxy every such handshake is refused. This one shows the problem and accepts
// only the certificate whose fingerprint the user gave.
class FingerprintDecision : public Ostrel::SessionUiProxy
{
public:
    explicit FingerprintDecision(const QString &fingerprint)
        : m_fingerprint(fingerprint)
    {}

    bool ignoreTlsFaults(const TlsFaultReport &report) override
    {
        err() << "The certificate of " << report.host() << " is not trusted:" << Qt::endl;
        for (const QString &text : report.errorTexts()) {
            err() << "  " << text << Qt::endl;
        }
        err() << "  SHA-256 fingerprint " << report.fingerprintText() << Qt::endl;
        if (!m_fingerprint.isEmpty() && report.matchesFingerprint(m_fingerprint)) {
            err() << "Accepted: it is the certificate given with --fingerprint." << Qt::endl;
            return true;
        }
        err() << "Refused; trust its CA with --ca, or this certificate with --fingerprint." << Qt::endl;
        return false;
    }

private:
    QString m_fingerprint;
};

// Opens a session and queues the login. `loggedIn` runs once the server has accepted the user;
// any failure ends the program. The login job, like every job, is a child of the session and
// deletes itself after its result. Keep the session in a variable declared after the
// QCoreApplication, so that it is destroyed first: its worker thread is stopped while the
// application still runs.
inline std::unique_ptr<Ostrel::Session> logIn(const Options &options,
                                              const std::function<void(Ostrel::Session *)> &loggedIn)
{
    auto session = std::make_unique<Ostrel::Session>(options.host, options.port);
    session->setUiProxy(QSharedPointer<FingerprintDecision>::create(options.fingerprint));

    auto *login = new Ostrel::LoginJob(session.get());
    login->setUserName(options.user);
    login->setPassword(options.password);
    login->setEncryptionMode(options.encryption);
    QObject::connect(login, &Errand::result, session.get(), [session = session.get(), loggedIn](Errand *job) {
        if (succeeded(job)) {
            loggedIn(session);
        }
    });
    // Started at once, before the session has connected: for SSL the session must know from the
    // first queued job that TLS begins right after the TCP connection.
    login->start();
    return session;
}

// Says goodbye to the server and ends the program with `status` once it has answered. The server
// closes the connection after LOGOUT; the logout job takes that as its success.
inline void logOut(Ostrel::Session *session, int status = 0)
{
    auto *logout = new Ostrel::LogoutJob(session);
    QObject::connect(logout, &Errand::result, session,
                     [status](Errand *) { QCoreApplication::exit(status); });
    logout->start();
}

} // namespace Example
