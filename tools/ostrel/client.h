// SPDX-License-Identifier: MIT
// The connection of one ostrel run: options, the TLS decision, login, and running jobs in the event
// loop until the command is done.
#pragma once

#include "output.h"

#include <Ostrel/job.h>
#include <Ostrel/loginjob.h>
#include <Ostrel/session.h>
#include <Ostrel/sessionuiproxy.h>

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;

namespace Ostrel {
class SelectJob;
}

namespace Cli {

class Invocation;

// Exit codes of the tool.
enum ExitCode {
    ExitSuccess = 0,
    ExitRefused = 1,    // the server said no; its text was printed
    ExitUsage = 2,      // the command line was wrong
    ExitConnection = 3, // no connection, a lost one, or TLS that could not be trusted
    ExitInterrupted = 130
};

struct ConnectionOptions
{
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    Ostrel::LoginJob::EncryptionMode encryption = Ostrel::LoginJob::STARTTLS;
    Ostrel::LoginJob::AuthenticationMode authentication = Ostrel::LoginJob::ClearText;
    int timeout = 30;
    QString trustedFingerprint;
    bool insecure = false;
};

// Reads the connection options (and the password) of `invocation`; false with the reason in
// `error` when they do not make sense.
bool readConnectionOptions(const Invocation &invocation, ConnectionOptions *options, QString *error);

// Decides about certificates with problems: they are shown, then refused unless --insecure was given
// or the certificate is the one --trust-fingerprint names.
class TlsDecision : public Ostrel::SessionUiProxy
{
public:
    TlsDecision(Output &output, const QString &trustedFingerprint, bool insecure);
    bool ignoreTlsFaults(const TlsFaultReport &report) override;
    bool refused() const { return m_refused; }

private:
    Output &m_output;
    QString m_trustedFingerprint;
    bool m_insecure;
    bool m_refused = false;
};

// Ctrl-C and SIGTERM, delivered in the event loop through a self-pipe: the handler itself only
// writes one byte.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    void interrupted();

private:
    QSocketNotifier *m_notifier = nullptr;
};

class Client : public QObject
{
    Q_OBJECT
public:
    // Takes the options, the password with them.
    Client(ConnectionOptions options, Output &output, QObject *parent = nullptr);
    ~Client() override;

    Output &output() { return m_output; }
    Ostrel::Session *session() const { return m_session; }
    const ConnectionOptions &options() const { return m_options; }

    // Connects, secures the connection, logs in and reads the capabilities; then calls `ready`.
    // A failure ends the program.
    void open(std::function<void()> ready);

    // Case-insensitive.
    bool hasCapability(const QString &capability) const;
    QStringList capabilities() const { return m_capabilities; }
    // True when the server announced `capability`; otherwise explains that `feature` needs it and
    // ends the program with ExitRefused.
    bool require(const QString &capability, const QString &feature);

    // Starts `job`; `done(job)` runs after its successful result. A failure prints the library's
    // error text and ends the program: ExitConnection when the connection went away, else
    // ExitRefused.
    template<typename J, typename F>
    void run(J *job, F done)
    {
        if (!beginJob(job)) {
            return;
        }
        QObject::connect(job, &Errand::result, this, [this, job, done](Errand *) {
            if (!endJob(job)) {
                return;
            }
            done(job);
        });
        job->start();
    }

    // Opens `mailbox` (EXAMINE when `readOnly`), then calls `done`.
    void select(const QString &mailbox, bool readOnly, std::function<void(Ostrel::SelectJob *)> done);

    // Logs out when logged in, then leaves the event loop with `exitCode`. Later calls are ignored.
    void finish(int exitCode);
    // Prints "ostrel: message" and finishes with `exitCode`.
    void fail(const QString &message, int exitCode);

    // What Ctrl-C does; without a handler the program ends at once with ExitInterrupted. A second
    // Ctrl-C always ends it at once.
    void setInterruptHandler(std::function<void()> handler) { m_interruptHandler = std::move(handler); }
    bool isFinishing() const { return m_finishing; }

private:
    bool beginJob(Ostrel::Job *job);
    bool endJob(Ostrel::Job *job);
    void login(std::function<void()> ready);
    void readCapabilities(std::function<void()> ready);
    void connectionGone();
    void interrupted();
    void quit(int exitCode);

    ConnectionOptions m_options;
    Output &m_output;
    Ostrel::Session *m_session = nullptr;
    QSharedPointer<TlsDecision> m_tlsDecision;
    SignalWatcher *m_signals = nullptr;
    QPointer<Ostrel::Job> m_runningJob;
    QStringList m_capabilities;
    std::function<void()> m_interruptHandler;
    bool m_connectionGone = false;
    bool m_neverConnected = false;
    bool m_loggedIn = false;
    bool m_finishing = false;
    bool m_quitting = false;
    int m_exitCode = 0; // the one finish() was given
    int m_interrupts = 0;
};

} // namespace Cli
