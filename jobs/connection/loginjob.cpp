// SPDX-License-Identifier: MIT
#include "loginjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "session.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"
#include "values/mailboxnamecodec_p.h"

#include <QMetaEnum>
#include <QStringList>

#include <sasl/sasl.h>

#include <cstdio>

namespace Ostrel {

// Drives a login as a chain of commands in which each tagged OK decides the next step. doStart()
// picks the entry point from the encryption mode and the state of the connection. handleResponse()
// sorts the server's lines, keeps the capability list current, and passes continuations to the
// SASL code and tagged OKs to taggedOk(). The phase tells which command a reply belongs to, so it
// is set before that command is sent. Session signals bring the TLS result in between. A failure
// is recorded first and then reported through finish(), which also releases the SASL connection.
class LoginJobPrivate : public JobPrivate
{
public:
    // Which command the job waits for; the values follow the order of the login.
    enum LoginPhase {
        // Separate from AwaitingCapability because the same command leads to different steps: here
        // the reply only decides whether STARTTLS can be sent.
        AwaitingCapabilityBeforeTls = 0,
        AwaitingStartTls = 1,
        AwaitingCapability = 2,
        AwaitingLogin = 3,
        AwaitingAuthenticate = 4,
        AwaitingEnable = 5
    };

    LoginJobPrivate(LoginJob *job, Session *session)
        : JobPrivate(session, lingo("Login"))
        , job(job)
    {}
    // Covers a job deleted in the middle of an exchange, which never reached finish().
    ~LoginJobPrivate() override { disposeSasl(); }

    QString phaseName() const;
    bool credentialsSendable() const;
    void fail(const QString &text);
    // Emits the result; a SASL exchange still open is disposed of first.
    void finish();
    void failMalformed();
    void encryptionResult(bool isEncrypted);
    void unencryptedDataBeforeTls();
    void refusePlaintextAfterStartTls();
    void secured();
    void sendCapability();
    void sendLogin();
    void loggedIn(const Response &response);
    void taggedOk(const Response &response);
    // `text` from the server with every secret this job sent replaced, for error texts.
    QString withoutSecrets(const QByteArray &text) const;

    bool startSaslAuthentication();
    void saslContinuation(const Response &response);
    bool answerSaslChallenge(const QByteArray &challenge);
    bool fillSaslInteractions();
    void disposeSasl();
    QString saslError(int result) const;

    LoginJob *const job;
    QByteArray userName;
    QByteArray authorizationName;
    QByteArray password;
    QString serverGreeting;
    LoginJob::EncryptionMode encryptionMode = LoginJob::Unencrypted;
    // Upper-case SASL name as it follows "AUTH=" in the capability list; empty selects the LOGIN
    // command.
    QString mechanism;
    // Implicit TLS leaves this initial value in place until secured() runs. That is how the
    // plaintext checks tell it from STARTTLS, since both raise awaitingEncryption.
    LoginPhase phase = AwaitingLogin;
    // Upper case, and replaced as a whole by each CAPABILITY reply.
    QStringList capabilities;
    bool loginDisabled = false;
    // Owned by this object and released only in disposeSasl().
    sasl_conn_t *saslConnection = nullptr;
    // Points to memory of the SASL library that belongs to saslConnection; it is never freed here
    // and is void once the connection is disposed of.
    sasl_interact_t *saslInteractions = nullptr;
    // Set while the job waits for the session's TLS result: after the tagged OK to STARTTLS, or
    // for implicit TLS. A server message after the OK to STARTTLS did not come through TLS.
    bool awaitingEncryption = false;
    // The SASL responses sent: like the password, they must not come back in an error text (a
    // server may echo what it rejects).
    QList<QByteArray> secrets;
};

namespace {

// Routes the library's own messages to the debug log. It reports success even without a message,
// so logging cannot disturb an exchange.
int saslLog(void *context, int level, const char *message)
{
    Q_UNUSED(context)
    if (!message) {
        return SASL_OK;
    }
    qCDebug(OSTREL_LOG).nospace() << "SASL[" << level << "]: " << message;
    return SASL_OK;
}

// Through `void (*)()`, which every function pointer type converts to without a warning.
sasl_callback_t logCallback()
{
    return {SASL_CB_LOG, reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(&saslLog)), nullptr};
}

// Callbacks without a function: the library asks for those values through the interaction array.
const sasl_callback_t saslCallbacks[] = {
    {SASL_CB_ECHOPROMPT, nullptr, nullptr}, {SASL_CB_NOECHOPROMPT, nullptr, nullptr},
    {SASL_CB_GETREALM, nullptr, nullptr},   {SASL_CB_USER, nullptr, nullptr},
    {SASL_CB_AUTHNAME, nullptr, nullptr},   {SASL_CB_PASS, nullptr, nullptr},
    {SASL_CB_CANON_USER, nullptr, nullptr}, logCallback(),
    {SASL_CB_LIST_END, nullptr, nullptr},
};

QString unsendableCredentialsText()
{
    return lingo("Login failed, the user name, authorization name or password contains a line break or a "
                 "NUL character.");
}

bool isLoggedIn(Session::State state)
{
    return state == Session::Authenticated || state == Session::Selected;
}

} // namespace

// Names the step in error texts, so a NO to STARTTLS reads "StartTls failed, ...". The CAPABILITY
// before TLS counts as "Login", the one after it as "Capability".
QString LoginJobPrivate::phaseName() const
{
    switch (phase) {
    case AwaitingStartTls:
        return lingo("StartTls");
    case AwaitingCapability:
        return lingo("Capability");
    case AwaitingEnable:
        return lingo("Enable");
    case AwaitingCapabilityBeforeTls:
    case AwaitingLogin:
    case AwaitingAuthenticate:
        break;
    }
    return lingo("Login");
}

bool LoginJobPrivate::credentialsSendable() const
{
    // CR or LF would end the LOGIN line early and let the rest pass for a command of its own;
    // NUL separates the identities in SASL PLAIN.
    return Wire::isSendable(userName) && Wire::isSendable(authorizationName) && Wire::isSendable(password);
}

// Only records the error. The job keeps running until the caller also calls finish(), which leaves
// room to close the session in between.
void LoginJobPrivate::fail(const QString &text)
{
    job->setError(Errand::UserDefinedError);
    job->setErrorText(text);
}

void LoginJobPrivate::finish()
{
    disposeSasl();
    job->emitResult();
}

// Reports the result as well, so callers must return at once and not call finish() again.
void LoginJobPrivate::failMalformed()
{
    fail(lingo("%1 failed, malformed reply from the server.", phaseName()));
    finish();
}

// Receives the session's TLS result for both STARTTLS and implicit TLS; success leads to
// secured(), the common path from there on.
void LoginJobPrivate::encryptionResult(bool isEncrypted)
{
    // Only the result this job asked for counts; one that arrives at any other time is not news
    // about this job's connection.
    if (job->isFinished() || !awaitingEncryption) {
        return;
    }
    // Lowered before going on, so that a repeated result cannot restart the sequence.
    awaitingEncryption = false;
    if (!isEncrypted) {
        fail(lingo("Login failed, TLS negotiation failed."));
        encryptionMode = LoginJob::Unencrypted;
        finish();
        return;
    }
    secured();
}

void LoginJobPrivate::unencryptedDataBeforeTls()
{
    // During implicit TLS the phase is still AwaitingLogin, so the signal has no effect there.
    if (job->isFinished() || !awaitingEncryption || phase != AwaitingStartTls) {
        return;
    }
    refusePlaintextAfterStartTls();
}

// Reached from the session's signal and from handleResponse(), whichever notices the data first.
void LoginJobPrivate::refusePlaintextAfterStartTls()
{
    // Whatever follows the tagged OK to STARTTLS in plaintext may have been injected by anyone on
    // the path (RFC 3207's warning, seen in many clients): the connection cannot be trusted.
    qCWarning(OSTREL_LOG) << "Unencrypted data after the OK to STARTTLS; closing the connection";
    // With the flag down, encryptionResult() drops a TLS result that still arrives while the
    // connection closes.
    awaitingEncryption = false;
    fail(lingo("Login failed, the server sent unencrypted data after STARTTLS."));
    // Closed before the result, which lets the next queued job start at once: nothing of it
    // reaches this connection.
    session->close();
    finish();
}

// Starts the encrypted part of the login. Besides a fresh handshake, doStart() comes here directly
// when the connection already uses TLS.
void LoginJobPrivate::secured()
{
    // What the server announced before TLS came over a channel anyone could have altered.
    capabilities.clear();
    // Servers often announce LOGINDISABLED only until TLS is up; a value kept from before would
    // block the LOGIN command.
    loginDisabled = false;
    phase = AwaitingCapability;
    sendCapability();
}

// Serves both CAPABILITY phases. The caller must set the phase first, because the tagged OK alone
// does not tell which of the two was meant.
void LoginJobPrivate::sendCapability()
{
    tags << sessionPrivate()->sendCommand("CAPABILITY");
}

void LoginJobPrivate::sendLogin()
{
    // Repeated although doStart() has checked: the setters can still change the credentials while
    // the job waits for TLS or a CAPABILITY reply.
    if (!credentialsSendable()) {
        fail(unsendableCredentialsText());
        finish();
        return;
    }
    phase = AwaitingLogin;
    qCDebug(OSTREL_LOG) << "sending LOGIN";
    // quoted() is called without its success flag because the check above has already ruled out
    // what it cannot quote.
    tags << sessionPrivate()->sendCommand("LOGIN", Wire::quoted(userName) + ' ' + Wire::quoted(password));
}

// Common end of LOGIN and AUTHENTICATE: stores the text of the OK, then either sends ENABLE or
// finishes.
void LoginJobPrivate::loggedIn(const Response &response)
{
    QString text;
    // Parts 0 and 1 are the tag and "OK". From A1 OK Logged in, the loop builds "Logged in " and
    // the final chop removes the last space. A list part with the elements a and b is written back
    // as "(a b)".
    for (qsizetype i = 2; i < response.content.size(); ++i) {
        const Response::Part &part = response.content.at(i);
        if (part.kind() == Response::Part::String) {
            text += QString::fromLatin1(part.toString()) + QLatin1Char(' ');
        } else {
            text += QLatin1Char('(');
            for (const QByteArray &element : part.toList()) {
                text += QString::fromLatin1(element) + QLatin1Char(' ');
            }
            text.chop(1);
            text += QLatin1String(") ");
        }
    }
    text.chop(1);
    serverGreeting = text;

    // The list may stem from a CAPABILITY reply that arrived during the login itself. The result
    // waits for the answer to ENABLE, so the next queued job does not start before the server has
    // replied to it.
    if (capabilities.contains(QLatin1String("UTF8=ACCEPT"))) {
        phase = AwaitingEnable;
        tags << sessionPrivate()->sendCommand("ENABLE", "UTF8=ACCEPT");
    } else {
        finish();
    }
}

// The state machine of the job. A STARTTLS login with PLAIN on a server offering UTF8=ACCEPT
// passes through phases 0, 1, 2, 4 and 5; the step from 1 to 2 is made by encryptionResult(), not
// here.
void LoginJobPrivate::taggedOk(const Response &response)
{
    switch (phase) {
    case AwaitingCapabilityBeforeTls:
        if (capabilities.contains(QLatin1String("STARTTLS"))) {
            phase = AwaitingStartTls;
            tags << sessionPrivate()->sendCommand("STARTTLS");
        } else {
            // Also what a man in the middle who strips STARTTLS achieves: never go on in plaintext.
            qCWarning(OSTREL_LOG) << "STARTTLS not supported by server!";
            fail(lingo("STARTTLS is not supported by the server, try using SSL/TLS instead."));
            finish();
        }
        break;
    case AwaitingStartTls:
        // Raised before startSsl(), because encryptionResult() ignores a result that comes while
        // the flag is down.
        awaitingEncryption = true;
        sessionPrivate()->startSsl(QSsl::SecureProtocols);
        break;
    case AwaitingCapability:
        // Last barrier before credentials leave: a job that asked for TLS stops here unless the
        // session really reports a negotiated protocol.
        if (encryptionMode != LoginJob::Unencrypted &&
            sessionPrivate()->negotiatedEncryption() == QSsl::UnknownProtocol) {
            fail(lingo("Internal error, tried to login before encryption"));
            finish();
        } else if (!mechanism.isEmpty()) {
            // For the mechanism PLAIN the list must hold the exact entry "AUTH=PLAIN".
            if (capabilities.contains(QLatin1String("AUTH=") + mechanism)) {
                // On failure the error is already set but not yet reported, hence the bare
                // finish().
                if (!startSaslAuthentication()) {
                    finish();
                }
            } else {
                fail(
                    lingo("Login failed, authentication mode %1 is not supported by the server.", mechanism));
                finish();
            }
        } else if (loginDisabled) {
            fail(lingo("Login failed, plain login is disabled by the server."));
            finish();
        } else {
            sendLogin();
        }
        break;
    case AwaitingLogin:
        loggedIn(response);
        break;
    case AwaitingAuthenticate:
        // The exchange is over, while the job may go on with ENABLE; the connection is not needed
        // for that.
        disposeSasl();
        loggedIn(response);
        break;
    case AwaitingEnable:
        finish();
        break;
    }
}

// Works on the raw bytes before conversion, since the secrets are kept as the bytes that were
// sent.
QString LoginJobPrivate::withoutSecrets(const QByteArray &text) const
{
    QByteArray shown = text;
    // A server that echoes the LOGIN line shows the password in its quoted form.
    const QList<QByteArray> hidden = QList<QByteArray>{password, escapeQuotedString(password)} + secrets;
    for (const QByteArray &secret : hidden) {
        // Empty entries do occur: the password may be unset, and startSaslAuthentication() stores
        // an empty initial response too.
        if (!secret.isEmpty()) {
            shown.replace(secret, "[hidden]");
        }
    }
    return QString::fromLatin1(shown);
}

// Opens the SASL connection and sends AUTHENTICATE. True means the command is on its way; false
// means the error is set and the caller must call finish().
bool LoginJobPrivate::startSaslAuthentication()
{
    // Called on every exchange; the library only counts the calls after the first.
    if (sasl_client_init(nullptr) != SASL_OK) {
        std::fputs("SASL library initialization failed!\n", stderr);
        fail(lingo("Login failed, client cannot initialize the SASL library."));
        return false;
    }
    if (!credentialsSendable()) {
        fail(unsendableCredentialsText());
        return false;
    }
    // From here on handleResponse() accepts "+" lines, which it treats as malformed in the other
    // phases.
    phase = AwaitingAuthenticate;

    int result = sasl_client_new("imap", session->hostName().toLatin1().constData(), nullptr, nullptr,
                                 saslCallbacks, 0, &saslConnection);
    if (result != SASL_OK) {
        // Read before disposeSasl(), as the detail text belongs to the connection.
        const QString detail = saslError(result);
        qCWarning(OSTREL_LOG) << "sasl_client_new failed with:" << result << detail;
        fail(detail);
        disposeSasl();
        return false;
    }

    qCDebug(OSTREL_LOG) << "Trying authmod" << mechanism;
    const QByteArray mechanismName = mechanism.toLatin1();
    // Only with SASL-IR may the first response travel on the command line. Otherwise null output
    // pointers are passed, the library holds the data back, and it is produced in reply to the
    // server's first "+" line.
    const bool initialResponse = capabilities.contains(QLatin1String("SASL-IR"));
    const char *out = nullptr;
    unsigned outLength = 0;
    const char *mechanismUsed = nullptr;
    // SASL_INTERACT means the library needs values such as the password. They are filled into the
    // array and the same call is repeated until it asks for nothing more.
    do {
        result = sasl_client_start(saslConnection, mechanismName.constData(), &saslInteractions,
                                   initialResponse ? &out : nullptr, initialResponse ? &outLength : nullptr,
                                   &mechanismUsed);
        if (result == SASL_INTERACT) {
            fillSaslInteractions();
        }
    } while (result == SASL_INTERACT);

    // SASL_OK and SASL_CONTINUE are treated alike: even when the client side is done, the login
    // counts only with the server's tagged reply.
    if (result != SASL_OK && result != SASL_CONTINUE) {
        const QString detail = saslError(result);
        qCWarning(OSTREL_LOG) << "sasl_client_start failed with:" << result << detail;
        fail(detail);
        disposeSasl();
        return false;
    }

    // Without an initial response out is null and outLength 0, which gives an empty array and
    // selects the command without an argument.
    const QByteArray encoded = QByteArray(out, outLength).toBase64();
    secrets << encoded;
    if (encoded.isEmpty()) {
        tags << sessionPrivate()->sendCommand("AUTHENTICATE", mechanismName);
    } else {
        tags << sessionPrivate()->sendCommand("AUTHENTICATE", mechanismName + ' ' + encoded);
    }
    return true;
}

// Answers one "+" line. PLAIN is a single message and is built here; the other mechanisms go
// through the library.
void LoginJobPrivate::saslContinuation(const Response &response)
{
    if (mechanism == QLatin1String("PLAIN")) {
        if (response.content.size() >= 2 && response.content.at(1).toString() == "OK") {
            return;
        }
        // The empty challenge of a server without SASL-IR (RFC 4616: authzid NUL authcid NUL passwd).
        QByteArray message;
        if (!authorizationName.isEmpty()) {
            message += authorizationName;
        }
        // Both NULs are sent even without an authorization name. User a with password b gives the
        // bytes NUL a NUL b, sent as "AGEAYg==".
        message += '\0';
        message += userName;
        message += '\0';
        message += password;
        const QByteArray encoded = message.toBase64();
        secrets << encoded;
        sessionPrivate()->sendData(encoded);
        return;
    }
    if (response.content.size() < 2) {
        failMalformed();
        return;
    }
    // Challenges travel as Base64 while the library works on raw bytes; answerSaslChallenge()
    // encodes the reply again.
    if (!answerSaslChallenge(QByteArray::fromBase64(response.content.at(1).toString()))) {
        finish();
    }
}

// Runs one step of the exchange on an already decoded challenge. As in startSaslAuthentication(),
// false means that the error is set and the caller must finish the job.
bool LoginJobPrivate::answerSaslChallenge(const QByteArray &challenge)
{
    const char *out = nullptr;
    unsigned outLength = 0;
    int result = SASL_OK;
    do {
        // An empty challenge is passed as null with length 0, which is how a mechanism that speaks
        // first learns that it may begin.
        result = sasl_client_step(saslConnection, challenge.isEmpty() ? nullptr : challenge.constData(),
                                  unsigned(challenge.size()), &saslInteractions, &out, &outLength);
        if (result == SASL_INTERACT) {
            fillSaslInteractions();
        }
    } while (result == SASL_INTERACT);

    if (result != SASL_OK && result != SASL_CONTINUE) {
        const QString detail = saslError(result);
        qCWarning(OSTREL_LOG) << "sasl_client_step failed with:" << result << detail;
        fail(detail);
        disposeSasl();
        return false;
    }
    // The library owns the output buffer, so it is copied by the encoding before the next step. An
    // empty response is sent as well, since mechanisms such as SCRAM can end with the server
    // waiting for an empty line.
    const QByteArray encoded = QByteArray(out, outLength).toBase64();
    secrets << encoded;
    sessionPrivate()->sendData(encoded);
    return true;
}

// Fills the array the library left in saslInteractions; the caller then repeats the call that
// asked for it.
bool LoginJobPrivate::fillSaslInteractions()
{
    qCDebug(OSTREL_LOG) << "sasl_interact";
    // The results point into this job's own arrays, which outlive the exchange; constData() of an
    // empty array is "", never null.
    const auto answer = [](sasl_interact_t *interaction, const QByteArray &value) {
        interaction->result = value.constData();
        interaction->len = unsigned(value.size());
    };
    // The array has no length and ends at the SASL_CB_LIST_END entry; a null array is skipped.
    for (sasl_interact_t *interaction = saslInteractions; interaction && interaction->id != SASL_CB_LIST_END;
         ++interaction) {
        qCDebug(OSTREL_LOG) << "SASL_INTERACT id:" << interaction->id;
        switch (interaction->id) {
        case SASL_CB_AUTHNAME:
            if (!authorizationName.isEmpty()) {
                qCDebug(OSTREL_LOG).nospace().noquote()
                    << "SASL_CB_[AUTHNAME]: '" << authorizationName << "'";
                answer(interaction, authorizationName);
                break;
            }
            [[fallthrough]];
        case SASL_CB_USER:
            qCDebug(OSTREL_LOG).nospace().noquote() << "SASL_CB_[USER|AUTHNAME]: '" << userName << "'";
            answer(interaction, userName);
            break;
        case SASL_CB_PASS:
            qCDebug(OSTREL_LOG) << "SASL_CB_PASS: [hidden]";
            answer(interaction, password);
            break;
        default:
            // Requests the job has no value for, such as the realm, get an explicit null with
            // length 0.
            interaction->result = nullptr;
            interaction->len = 0;
            break;
        }
    }
    return true;
}

// May be called repeatedly and without an open connection, so error paths can call it before
// finish() does so again.
void LoginJobPrivate::disposeSasl()
{
    if (saslConnection) {
        sasl_dispose(&saslConnection);
    }
    saslConnection = nullptr;
    saslInteractions = nullptr;
}

// Must be called before disposeSasl(): it prefers the detail stored in the connection and falls
// back to the library's general text for the code.
QString LoginJobPrivate::saslError(int result) const
{
    // Without a connection (sasl_client_new failed) the library has no detail to give.
    const char *detail = saslConnection ? sasl_errdetail(saslConnection) : nullptr;
    return QString::fromUtf8(detail ? detail : sasl_errstring(result, nullptr, nullptr));
}

// The Job base is not constructed yet when this is passed on, so LoginJobPrivate may store the
// pointer but not use it in its constructor.
LoginJob::LoginJob(Session *session)
    : Job(*new LoginJobPrivate(this, session))
{
    qCDebug(OSTREL_LOG) << this;
}

LoginJob::~LoginJob()
{
    qCDebug(OSTREL_LOG) << this;
}

QString LoginJob::userName() const
{
    Q_D(const LoginJob);
    return QString::fromUtf8(d->userName);
}

void LoginJob::setUserName(const QString &userName)
{
    Q_D(LoginJob);
    // Kept as UTF-8, the bytes that are checked, quoted and sent; the getter converts back.
    d->userName = userName.toUtf8();
}

QString LoginJob::authorizationName() const
{
    Q_D(const LoginJob);
    return QString::fromUtf8(d->authorizationName);
}

void LoginJob::setAuthorizationName(const QString &authorizationName)
{
    Q_D(LoginJob);
    d->authorizationName = authorizationName.toUtf8();
}

QString LoginJob::password() const
{
    Q_D(const LoginJob);
    return QString::fromUtf8(d->password);
}

void LoginJob::setPassword(const QString &password)
{
    Q_D(LoginJob);
    // withoutSecrets() compares these bytes with server text, so a change during the login would
    // leave the password already sent out of its search.
    d->password = password.toUtf8();
}

LoginJob::EncryptionMode LoginJob::encryptionMode() const
{
    Q_D(const LoginJob);
    return d->encryptionMode;
}

// Set it before the start: doStart() chooses the path from it, and taggedOk() reads it again to
// decide whether TLS is required.
void LoginJob::setEncryptionMode(EncryptionMode mode)
{
    Q_D(LoginJob);
    d->encryptionMode = mode;
}

// The names must match the server's announcements in spelling and upper case, since they are
// compared with the "AUTH=" entries and sent with AUTHENTICATE.
void LoginJob::setAuthenticationMode(AuthenticationMode mode)
{
    Q_D(LoginJob);
    switch (mode) {
    case ClearText:
        d->mechanism = QLatin1String("");
        break;
    case Login:
        d->mechanism = QStringLiteral("LOGIN");
        break;
    case Plain:
        d->mechanism = QStringLiteral("PLAIN");
        break;
    case CramMD5:
        d->mechanism = QStringLiteral("CRAM-MD5");
        break;
    case DigestMD5:
        d->mechanism = QStringLiteral("DIGEST-MD5");
        break;
    case NTLM:
        d->mechanism = QStringLiteral("NTLM");
        break;
    case GSSAPI:
        d->mechanism = QStringLiteral("GSSAPI");
        break;
    case Anonymous:
        d->mechanism = QStringLiteral("ANONYMOUS");
        break;
    case XOAuth2:
        d->mechanism = QStringLiteral("XOAUTH2");
        break;
    case ScramSHA1:
        d->mechanism = QStringLiteral("SCRAM-SHA-1");
        break;
    case ScramSHA256:
        d->mechanism = QStringLiteral("SCRAM-SHA-256");
        break;
    default:
        d->mechanism = QString();
        break;
    }
}

// Empty until the server has accepted LOGIN or AUTHENTICATE.
QString LoginJob::serverGreeting() const
{
    Q_D(const LoginJob);
    return d->serverGreeting;
}

// Rejects a wrong session state and unsendable credentials before sending anything, then chooses
// the first step.
void LoginJob::doStart()
{
    Q_D(LoginJob);
    qCDebug(OSTREL_LOG) << this;
    SessionPrivate *sessionPrivate = d->sessionPrivate();

    // A session that is already logged in makes the job fail instead of counting as a success.
    if (isLoggedIn(session()->state())) {
        d->fail(lingo("IMAP session in the wrong state for authentication"));
        if (d->encryptionMode != Unencrypted &&
            sessionPrivate->negotiatedEncryption() == QSsl::UnknownProtocol) {
            // A PREAUTH greeting in plaintext although TLS was asked for: every later job on this
            // session would run unprotected, so the connection goes.
            session()->close();
        }
        d->finish();
        return;
    }
    if (!d->credentialsSendable()) {
        d->fail(unsendableCredentialsText());
        d->finish();
        return;
    }

    // Connected before any step that waits for TLS, so its result cannot be missed. The job is the
    // context object, which ends both connections with it.
    connect(sessionPrivate, &SessionPrivate::encryptionNegotiationResult, this,
            [d](bool isEncrypted) { d->encryptionResult(isEncrypted); });
    connect(sessionPrivate, &SessionPrivate::unencryptedDataBeforeTls, this,
            [d] { d->unencryptedDataBeforeTls(); });

    // TLS is already in place, so the encryption mode no longer matters: STARTTLS is skipped and
    // the login continues with a new CAPABILITY.
    if (sessionPrivate->negotiatedEncryption() != QSsl::UnknownProtocol) {
        d->secured();
        return;
    }
    switch (d->encryptionMode) {
    // This path sends no CAPABILITY first. The list is normally still empty, so AUTHENTICATE goes
    // out without an initial response.
    case Unencrypted:
        if (!d->mechanism.isEmpty()) {
            if (!d->startSaslAuthentication()) {
                d->finish();
            }
        } else {
            d->sendLogin();
        }
        break;
    case STARTTLS:
        d->phase = LoginJobPrivate::AwaitingCapabilityBeforeTls;
        d->sendCapability();
        break;
    case SSLorTLS:
        // The session started TLS when the socket connected; its result comes as a signal.
        d->awaitingEncryption = true;
        break;
    }
}

// Takes the server's lines in three kinds: untagged "*", continuation "+" and tagged replies. Only
// the last can move the job on to the next command.
void LoginJob::handleResponse(const Response &response)
{
    Q_D(LoginJob);
    if (response.content.isEmpty()) {
        return;
    }
    const QByteArray &first = response.content.first().toString();
    qCDebug(OSTREL_LOG) << d->phaseName() << first;

    // Checked before the line is interpreted, so that nothing in it can change the capabilities or
    // the phase.
    if (d->awaitingEncryption && d->phase == LoginJobPrivate::AwaitingStartTls) {
        d->refusePlaintextAfterStartTls();
        return;
    }

    if (first == "*") {
        if (response.content.size() < 2) {
            d->failMalformed();
            return;
        }
        if (response.content.at(1).toString() == "CAPABILITY") {
            // Each reply carries the complete list, so it replaces the former one instead of
            // adding to it.
            d->capabilities.clear();
            for (qsizetype i = 2; i < response.content.size(); ++i) {
                // Capability names are case-insensitive; upper case lets the plain contains()
                // checks match.
                const QString capability = QString::fromLatin1(response.content.at(i).toString()).toUpper();
                d->capabilities << capability;
                if (capability == QLatin1String("LOGINDISABLED")) {
                    d->loginDisabled = true;
                }
            }
            qCDebug(OSTREL_LOG) << "Capabilities updated:" << d->capabilities;
        }
        // Other untagged lines have no effect on the login.
        return;
    }

    if (first == "+") {
        // Only AUTHENTICATE lets the server ask for more data; a continuation in another phase
        // ends the job.
        if (d->phase != LoginJobPrivate::AwaitingAuthenticate) {
            d->failMalformed();
            return;
        }
        d->saslContinuation(response);
        return;
    }

    if (!d->tags.contains(first)) {
        // The phases only expect replies to this job's own commands.
        qCWarning(OSTREL_LOG) << "Login: ignoring a tagged reply to none of its commands:" << first;
        return;
    }
    if (response.content.size() < 2) {
        d->failMalformed();
        return;
    }
    // NO and BAD are handled alike.
    if (response.content.at(1).toString() != "OK") {
        if (d->phase == LoginJobPrivate::AwaitingEnable) {
            // A refused ENABLE does not spoil the login.
            d->finish();
            return;
        }
        d->fail(
            lingo("%1 failed, server replied: %2", d->phaseName(), d->withoutSecrets(response.toString())));
        d->finish();
        return;
    }
    d->taggedOk(response);
}

// Turns the loss of the connection into the job's result, whatever the phase.
void LoginJob::connectionLost()
{
    Q_D(LoginJob);
    // A job that has reported its result must not report a second one.
    if (isFinished()) {
        return;
    }
    qCWarning(OSTREL_LOG) << "Connection to server lost"
                          << QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(d->socketError);
    d->awaitingEncryption = false;
    if (d->socketError == QAbstractSocket::SslHandshakeFailedError) {
        setError(UserDefinedError);
        setErrorText(lingo("SSL handshake failed."));
    } else {
        // A code of its own lets callers tell a lost connection from a failed login.
        setError(123);
        setErrorText(lingo("Connection to server lost."));
    }
    d->finish();
}

} // namespace Ostrel
