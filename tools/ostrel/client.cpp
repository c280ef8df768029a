// SPDX-License-Identifier: MIT
#include "client.h"

#include "arguments.h"

#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/logoutjob.h>
#include <Ostrel/selectjob.h>

#include <Portway/tlsfaultreport.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Ostrel;

namespace Cli {

namespace {

// How long a logout may take before the program ends anyway.
constexpr int LogoutGraceMs = 5000;

struct Mechanism
{
    const char *name;
    LoginJob::AuthenticationMode mode;
};

// LOGIN names the IMAP command; the SASL mechanism of that name does the same thing in more steps.
constexpr Mechanism mechanisms[] = {
    {"LOGIN", LoginJob::ClearText},
    {"PLAIN", LoginJob::Plain},
    {"CRAM-MD5", LoginJob::CramMD5},
    {"DIGEST-MD5", LoginJob::DigestMD5},
    {"SCRAM-SHA-1", LoginJob::ScramSHA1},
    {"SCRAM-SHA-256", LoginJob::ScramSHA256},
    {"NTLM", LoginJob::NTLM},
    {"GSSAPI", LoginJob::GSSAPI},
    {"XOAUTH2", LoginJob::XOAuth2},
    {"ANONYMOUS", LoginJob::Anonymous},
};

QString firstLine(const QByteArray &data)
{
    QByteArray line = data;
    const qsizetype newline = line.indexOf('\n');
    if (newline >= 0) {
        line.truncate(newline);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line);
}

// Asks on the terminal with echo off; false when there is no terminal.
bool promptPassword(const QString &prompt, QString *password)
{
    QFile tty(u"/dev/tty"_s);
    if (!isatty(STDIN_FILENO) || !tty.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        return false;
    }
    const int fd = tty.handle();
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        return false;
    }
    termios silent = saved;
    silent.c_lflag &= ~tcflag_t(ECHO);
    silent.c_lflag |= ECHONL;
    tty.write(prompt.toUtf8());
    tcsetattr(fd, TCSAFLUSH, &silent);
    const QByteArray line = tty.readLine();
    tcsetattr(fd, TCSAFLUSH, &saved);
    *password = firstLine(line);
    return true;
}

} // namespace

bool readConnectionOptions(const Invocation &invocation, ConnectionOptions *options, QString *error)
{
    options->host = invocation.value(u"host"_s, qEnvironmentVariable("OSTREL_HOST"));
    if (options->host.isEmpty()) {
        *error = u"no server given: use --host HOST (or OSTREL_HOST)"_s;
        return false;
    }

    const QString tls = invocation.value(u"tls"_s, u"starttls"_s).toLower();
    if (tls == u"starttls") {
        options->encryption = LoginJob::STARTTLS;
    } else if (tls == u"implicit") {
        options->encryption = LoginJob::SSLorTLS;
    } else if (tls == u"none") {
        options->encryption = LoginJob::Unencrypted;
    } else {
        *error = u"--tls takes starttls, implicit or none, not \"%1\""_s.arg(tls);
        return false;
    }

    options->port = options->encryption == LoginJob::SSLorTLS ? 993 : 143;
    if (invocation.isSet(u"port"_s)) {
        bool ok = false;
        const uint port = invocation.value(u"port"_s).toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            *error = u"--port takes a number from 1 to 65535"_s;
            return false;
        }
        options->port = quint16(port);
    }

    const QString auth = invocation.value(u"auth"_s, u"LOGIN"_s).toUpper();
    bool known = false;
    for (const Mechanism &mechanism : mechanisms) {
        if (auth == QLatin1StringView(mechanism.name)) {
            options->authentication = mechanism.mode;
            known = true;
        }
    }
    if (!known) {
        *error = u"unknown --auth mechanism \"%1\"; \"ostrel --help\" lists them"_s.arg(auth);
        return false;
    }
    const bool anonymous = options->authentication == LoginJob::Anonymous;

    if (invocation.isSet(u"timeout"_s)) {
        bool ok = false;
        options->timeout = invocation.value(u"timeout"_s).toInt(&ok);
        if (!ok || options->timeout <= 0) {
            *error = u"--timeout takes a number of seconds"_s;
            return false;
        }
    }

    options->trustedFingerprint = invocation.value(u"trust-fingerprint"_s);
    if (invocation.isSet(u"trust-fingerprint"_s)) {
        QString digits = options->trustedFingerprint;
        digits.remove(u':');
        static const QRegularExpression hex(u"^[0-9A-Fa-f]{64}$"_s);
        if (!hex.match(digits).hasMatch()) {
            *error = u"--trust-fingerprint takes a SHA-256 fingerprint: 64 hexadecimal digits, \":\" between "
                     "pairs optional"_s;
            return false;
        }
    }
    options->insecure = invocation.isSet(u"insecure"_s);

    options->user = invocation.value(u"user"_s, qEnvironmentVariable("OSTREL_USER"));
    if (options->user.isEmpty() && !anonymous) {
        *error = u"no login name given: use --user NAME (or OSTREL_USER)"_s;
        return false;
    }

    if (invocation.isSet(u"password-file"_s)) {
        const QString path = invocation.value(u"password-file"_s);
        QFile file;
        const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                         : (file.setFileName(path), file.open(QIODevice::ReadOnly));
        if (!opened) {
            *error = u"cannot read the password file %1: %2"_s.arg(path, file.errorString());
            return false;
        }
        options->password = firstLine(file.readLine());
    } else if (qEnvironmentVariableIsSet("OSTREL_PASSWORD")) {
        options->password = qEnvironmentVariable("OSTREL_PASSWORD");
    } else if (!anonymous && !promptPassword(u"Password for %1 at %2: "_s.arg(options->user, options->host),
                                             &options->password)) {
        *error = u"no password: use --password-file FILE or the environment variable OSTREL_PASSWORD"_s;
        return false;
    }
    return true;
}

TlsDecision::TlsDecision(Output &output, const QString &trustedFingerprint, bool insecure)
    : m_output(output)
    , m_trustedFingerprint(trustedFingerprint)
    , m_insecure(insecure)
{}

bool TlsDecision::ignoreTlsFaults(const TlsFaultReport &report)
{
    if (!m_trustedFingerprint.isEmpty() && report.matchesFingerprint(m_trustedFingerprint)) {
        return true;
    }
    const QSslCertificate certificate = report.peerCertificate();
    QString text = u"the TLS connection to %1 has problems:\n"_s.arg(report.host());
    if (certificate.isNull()) {
        text += u"  certificate:  none\n"_s;
    } else {
        text += u"  subject:      %1\n"_s.arg(certificate.subjectDisplayName());
        text += u"  issuer:       %1\n"_s.arg(certificate.issuerDisplayName());
        text += u"  valid:        %1 to %2\n"_s.arg(certificate.effectiveDate().toString(Qt::ISODate),
                                                    certificate.expiryDate().toString(Qt::ISODate));
        text += u"  SHA-256:      %1\n"_s.arg(report.fingerprintText());
    }
    for (const QString &problem : report.errorTexts()) {
        text += u"  problem:      %1\n"_s.arg(problem);
    }
    if (m_insecure) {
        m_output.error(text + u"Going on anyway, as --insecure asks."_s);
        return true;
    }
    m_refused = true;
    if (!m_trustedFingerprint.isEmpty()) {
        text += u"The certificate is not the one --trust-fingerprint names: refused."_s;
    } else if (!certificate.isNull()) {
        text += u"Refused. Once you have made sure that this is your server's certificate, connect with\n"
                "  --trust-fingerprint %1"_s.arg(report.fingerprintText());
    } else {
        text += u"Refused."_s;
    }
    m_output.error(text);
    return false;
}

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
    errno = saved;
}
} // namespace

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(signalPipe[1], buffer, sizeof buffer) > 0) {
        }
        Q_EMIT interrupted();
    });
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

Client::Client(ConnectionOptions options, Output &output, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_output(output)
    , m_tlsDecision(
          QSharedPointer<TlsDecision>::create(output, m_options.trustedFingerprint, m_options.insecure))
    , m_signals(new SignalWatcher(this))
{
    connect(m_signals, &SignalWatcher::interrupted, this, &Client::interrupted);
}

Client::~Client()
{
    // Results that the session's end produces find the client quitting and do nothing.
    m_quitting = true;
    delete m_session;
}

void Client::open(std::function<void()> ready)
{
    m_session = new Session(m_options.host, m_options.port, this);
    m_session->setTimeout(m_options.timeout);
    m_session->setUiProxy(m_tlsDecision);
    connect(m_session, &Session::connectionLost, this, &Client::connectionGone);
    connect(m_session, &Session::connectionFailed, this, [this] {
        m_neverConnected = true;
        connectionGone();
    });

    if (m_options.encryption != LoginJob::STARTTLS) {
        // Implicit TLS begins right after the TCP connection: the login job must head the queue.
        login(std::move(ready));
        return;
    }
    // A server without STARTTLS is a TLS failure; asking first keeps the credentials home.
    run(new CapabilitiesJob(m_session), [this, ready](CapabilitiesJob *job) {
        if (!job->capabilities().contains(u"STARTTLS"_s)) {
            fail(u"%1 does not offer STARTTLS; try --tls implicit (port 993)"_s.arg(m_options.host),
                 ExitConnection);
            return;
        }
        login(ready);
    });
}

void Client::login(std::function<void()> ready)
{
    auto *job = new LoginJob(m_session);
    job->setUserName(m_options.user);
    job->setPassword(m_options.password);
    job->setEncryptionMode(m_options.encryption);
    job->setAuthenticationMode(m_options.authentication);
    // The job holds the only copy from now on.
    m_options.password.fill(u'\0');
    m_options.password.clear();
    run(job, [this, ready](LoginJob *) {
        m_loggedIn = true;
        readCapabilities(ready);
    });
}

void Client::readCapabilities(std::function<void()> ready)
{
    // After the login: servers announce more once they know the user.
    run(new CapabilitiesJob(m_session), [this, ready](CapabilitiesJob *job) {
        m_capabilities = job->capabilities();
        ready();
    });
}

bool Client::hasCapability(const QString &capability) const
{
    return m_capabilities.contains(capability, Qt::CaseInsensitive);
}

bool Client::require(const QString &capability, const QString &feature)
{
    if (hasCapability(capability)) {
        return true;
    }
    fail(u"the server does not offer %1 (its capabilities lack %2)"_s.arg(feature, capability), ExitRefused);
    return false;
}

void Client::select(const QString &mailbox, bool readOnly, std::function<void(SelectJob *)> done)
{
    auto *job = new SelectJob(m_session);
    job->setMailBox(mailbox);
    job->setOpenReadOnly(readOnly);
    run(job, std::move(done));
}

bool Client::beginJob(Job *job)
{
    if (m_quitting) {
        delete job;
        return false;
    }
    if (m_connectionGone) {
        delete job;
        fail(u"the connection to the server was lost"_s, ExitConnection);
        return false;
    }
    m_runningJob = job;
    return true;
}

bool Client::endJob(Job *job)
{
    if (m_runningJob == job) {
        m_runningJob = nullptr;
    }
    if (m_quitting) {
        return false;
    }
    if (job->error() == Errand::KilledError) {
        return false;
    }
    if (job->error() != 0) {
        const bool connection = m_connectionGone || m_tlsDecision->refused();
        if (m_neverConnected) {
            // The library's text only says that there is no connection; say where to.
            m_output.error(u"cannot connect to %1, port %2: %3"_s.arg(m_options.host)
                               .arg(m_options.port)
                               .arg(job->errorString()));
        } else {
            m_output.error(job->errorString());
        }
        finish(connection ? ExitConnection : ExitRefused);
        return false;
    }
    return true;
}

void Client::connectionGone()
{
    m_connectionGone = true;
    if (m_finishing || m_quitting) {
        return;
    }
    if (!m_runningJob) {
        // Between two jobs nothing else will notice.
        QTimer::singleShot(0, this,
                           [this] { fail(u"the connection to the server was lost"_s, ExitConnection); });
    }
}

void Client::finish(int exitCode)
{
    if (m_finishing) {
        return;
    }
    m_finishing = true;
    m_exitCode = exitCode;
    m_output.out().flush();
    if (!m_session || !m_loggedIn || m_connectionGone || m_session->state() == Session::Disconnected) {
        quit(exitCode);
        return;
    }
    auto *job = new LogoutJob(m_session);
    connect(job, &Errand::result, this, [this, exitCode] { quit(exitCode); });
    job->start();
    QTimer::singleShot(LogoutGraceMs, this, [this, exitCode] { quit(exitCode); });
}

void Client::fail(const QString &message, int exitCode)
{
    if (m_finishing) {
        return;
    }
    m_output.error(message);
    finish(exitCode);
}

void Client::interrupted()
{
    ++m_interrupts;
    if (m_finishing && m_interrupts == 1) {
        // The work is done; only the logout is cut short.
        quit(m_exitCode);
        return;
    }
    if (m_interrupts > 1 || !m_interruptHandler) {
        m_output.note(u"Interrupted."_s);
        quit(ExitInterrupted);
        return;
    }
    m_interruptHandler();
}

void Client::quit(int exitCode)
{
    if (m_quitting) {
        return;
    }
    m_quitting = true;
    m_output.out().flush();
    m_output.err().flush();
    QCoreApplication::exit(exitCode);
}

} // namespace Cli
