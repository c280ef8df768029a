// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "logcatcher.h"
#include "testjob.h"

#include <Ostrel/loginjob.h>

#include <QDir>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; the fake server answers at once.
constexpr int WaitMs = 20000;

// The full error texts that several rows share. scenario() compares them character by character,
// so a change of wording in the job has to be repeated here.
const QString credentialsText = QStringLiteral(
    "Login failed, the user name, authorization name or password contains a line break or a NUL character.");
const QString injectionText =
    QStringLiteral("Login failed, the server sent unencrypted data after STARTTLS.");
const QString malformedText = QStringLiteral("Login failed, malformed reply from the server.");
const QString wrongStateText = QStringLiteral("IMAP session in the wrong state for authentication");

// Works on the byte count, not on a terminator, so NUL bytes inside a SASL message are encoded
// too. Callers must pass a QByteArray with an explicit length for such data.
QByteArray base64(const QByteArray &bytes)
{
    return bytes.toBase64();
}

// Pretends the session's TLS result, as the socket thread reports it.
bool reportEncryption(Session *session, bool isEncrypted, QSsl::SslProtocol protocol)
{
    // The slot is looked up by name at run time. A renamed slot or a changed argument type still
    // compiles but makes invokeMethod() return false, which is why callers wrap this in QVERIFY.
    // The direct connection runs the slot before the call returns, so the next statement already
    // sees its effect.
    return QMetaObject::invokeMethod(TestJob::sessionPrivate(session), "onEncryptionNegotiationResult",
                                     Qt::DirectConnection, Q_ARG(bool, isEncrypted),
                                     Q_ARG(QSsl::SslProtocol, protocol));
}

// The "ostrel" category at debug level whatever QT_LOGGING_RULES says, while it lives.
class AllDebugOutput
{
public:
    // installFilter() passes the categories that already exist through the new filter before it
    // returns. During that first pass s_previous is still null, hence the check in filter(). One
    // object may live at a time: a second one would store filter() as its own predecessor and
    // recurse without end.
    AllDebugOutput() { s_previous = QLoggingCategory::installFilter(&AllDebugOutput::filter); }
    // Puts the earlier filter back, which also runs the existing categories through it again, so
    // the debug level does not leak into later tests.
    ~AllDebugOutput() { QLoggingCategory::installFilter(s_previous); }

private:
    static void filter(QLoggingCategory *category)
    {
        // The earlier filter goes first, so that the rule below has the last word on the "ostrel"
        // category while other categories keep the setting they were given.
        if (s_previous) {
            s_previous(category);
        }
        if (qstrcmp(category->categoryName(), "ostrel") == 0) {
            category->setEnabled(QtDebugMsg, true);
        }
    }
    // Static because a category filter is a plain function pointer and has no object to keep state
    // in.
    static inline QLoggingCategory::CategoryFilter s_previous = nullptr;
};

} // namespace

// The login job against the scripted fake server: every command on the wire, every failure, and the
// security rules (no plaintext after STARTTLS, nothing sent with unsendable credentials, no secret
// in any log). TLS handshakes themselves are tested against Dovecot.
class LoginJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void scenario_data();
    void scenario();
    void sessionTakesUserName();
    void tlsResultFalse();
    void encryptionMissingAfterTlsResult();
    void capabilitiesBeforeTlsForgotten();
    void handshakeFailure();
    void destroyedDuringSaslExchange();
    void noSecretsInLogs_data();
    void noSecretsInLogs();

private:
    // This name hides QObject::connect() inside the class. Signal connections made here would have
    // to be written with the QObject:: prefix.
    Session *connect(const QList<QByteArray> &steps);
    // The default credentials match the "user" and "secret" written into most scripts, so a test
    // that relies on them must expect these two words on the wire.
    LoginJob *newJob(const QByteArray &user = "user", const QByteArray &password = "secret");
    bool waitForResult(LoginJob *job);
    bool waitForGreeting();

    // Members are destroyed in reverse order of declaration, so the session goes before the server
    // it is connected to. cleanup() keeps the same order.
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<Session> m_session;
};

// Runs after each row, including one that stopped at a failed check. The session is closed first,
// while its server still exists; resetting a pointer that is already empty does nothing.
void LoginJobTest::cleanup()
{
    m_session.reset();
    m_server.reset();
}

// Starts a server that plays the steps and a session that talks to it. A step "C: ..." is a line
// expected from the client, "S: ..." is a line the server sends, and "X" drops the connection.
// Tags start at A000001 in each new session, so the numbers in a script count the commands sent so
// far.
Session *LoginJobTest::connect(const QList<QByteArray> &steps)
{
    m_server = std::make_unique<FakeServer>();
    m_server->addScenario(steps);
    // The server has to be listening before the session is built, because the session gets its
    // port from the running server.
    m_server->startAndWait();
    m_session = std::make_unique<Session>(QStringLiteral("127.0.0.1"), m_server->port());
    return m_session.get();
}

// Builds a job on the current session without starting it, so connect() must have been called
// first. The encryption and authentication modes are left to the caller.
LoginJob *LoginJobTest::newJob(const QByteArray &user, const QByteArray &password)
{
    auto *job = new LoginJob(m_session.get());
    // The tests read error(), errorText() and serverGreeting() after the result, so the job must
    // outlive it.
    job->setAutoDelete(false);
    job->setUserName(QString::fromUtf8(user));
    job->setPassword(QString::fromUtf8(password));
    return job;
}

// Works for a job that is still running and for one that has already finished. The second case
// matters where a test reports a TLS result by direct call, since the job may then end before this
// method creates its spy.
bool LoginJobTest::waitForResult(LoginJob *job)
{
    QSignalSpy results(job, &Errand::result);
    // wait() does not see signals from before the call, so a finished job has to be recognised by
    // its own flag. No event loop runs between that check and the wait, so a result delivered
    // through the loop cannot slip through in between.
    return job->isFinished() || (results.wait(WaitMs) && results.size() == 1);
}

// Same pattern as waitForResult(): a state that has already changed is accepted at once, and
// otherwise the first change ends the wait. Needs a session from connect().
bool LoginJobTest::waitForGreeting()
{
    QSignalSpy states(m_session.get(), &Session::stateChanged);
    return m_session->state() != Session::Disconnected || states.wait(WaitMs);
}

// One row is one complete conversation plus its expected outcome. The values must follow the order
// in which the columns are added, and their types must match exactly: QString and QByteArray are
// different columns to Qt Test, so a wrong one aborts the run.
void LoginJobTest::scenario_data()
{
    QTest::addColumn<LoginJob::EncryptionMode>("encryption");
    QTest::addColumn<LoginJob::AuthenticationMode>("authentication");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("authorization");
    // The session is made to believe TLS is in place before the job starts.
    QTest::addColumn<bool>("encrypted");
    // The script for the fake server, in the notation connect() takes. A command that is missing
    // from the script must not be sent, so a short script is itself an assertion.
    QTest::addColumn<QList<QByteArray>>("steps");
    // 0 is success and 123 is a lost connection. The other failures in this table share the code
    // 100, which is why the error text is compared as well.
    QTest::addColumn<int>("error");
    // A text ending in "*" is compared as a prefix (the SASL library's own texts).
    QTest::addColumn<QString>("errorText");
    // The text of the tagged OK that ended the login, without a response code in brackets. Failing
    // rows expect it to be empty.
    QTest::addColumn<QString>("serverGreeting");
    // The job itself closes the connection.
    QTest::addColumn<bool>("closesConnection");

    // Short names keep the rows readable; the first two values of a row are the encryption and the
    // authentication mode.
    const auto U = LoginJob::Unencrypted;
    const auto S = LoginJob::STARTTLS;
    const auto T = LoginJob::SSLorTLS;
    const auto clear = LoginJob::ClearText;
    const auto plain = LoginJob::Plain;
    // For rows in which LOGIN is the first command. Where a CAPABILITY goes first, LOGIN carries
    // tag A000002 and is written out in the row.
    const QByteArray login = "C: A000001 LOGIN \"user\" \"secret\"";
    // PLAIN sends authorization name, NUL, user, NUL, password. With an empty first part that is 1
    // + 4 + 1 + 6 = 12 bytes. The length must be given, because a QByteArray built from a bare
    // literal stops at the first NUL and would be empty here.
    const QByteArray plainBlob = base64(QByteArray("\0user\0secret", 12));

    // Wire bytes of successful logins. "E": nothing more is sent until the test closes.
    QTest::newRow("login-first-command")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: A000001 OK [CAPABILITY IMAP4rev1] Logged in"
                                   << "E")
        << 0 << QString() << QStringLiteral("Logged in") << false;
    // Inside an IMAP quoted string a quote and a backslash need a backslash in front. So us"er
    // goes out as us\"er, and se\cr"et as se\\cr\"et; the literals below double this once more for
    // C++.
    QTest::newRow("login-quotes-escaped")
        << U << clear << QByteArray("us\"er") << QByteArray("se\\cr\"et") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 LOGIN \"us\\\"er\" \"se\\\\cr\\\"et\""
                                   << "S: A000001 OK done"
                                   << "E")
        << 0 << QString() << QStringLiteral("done") << false;
    // Non-ASCII characters travel as their raw UTF-8 bytes inside the quotes, for example C3 BC
    // for one letter, without an ENABLE before them.
    QTest::newRow("login-utf8-credentials")
        << U << clear << QByteArray("j\xc3\xbcrgen") << QByteArray("gr\xc3\xbc\xc3\x9f") << QByteArray()
        << false
        << (FakeServer::greeting() << "C: A000001 LOGIN \"j\xc3\xbcrgen\" \"gr\xc3\xbc\xc3\x9f\""
                                   << "S: A000001 OK done"
                                   << "E")
        << 0 << QString() << QStringLiteral("done") << false;
    // Parentheses in the reply text must not get lost in parsing: the greeting has to come back
    // with "(as user)" in its place and with single spaces around it.
    QTest::newRow("greeting-with-list")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: A000001 OK Logged in (as user) now"
                                   << "E")
        << 0 << QString() << QStringLiteral("Logged in (as user) now") << false;
    // An untagged CAPABILITY that arrives while LOGIN is running counts. Its UTF8=ACCEPT makes the
    // job send ENABLE as a second command before it finishes. The greeting stays the text of the
    // LOGIN reply and is not replaced by "enabled".
    QTest::newRow("enable-after-untagged-capability")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: * CAPABILITY IMAP4rev1 UTF8=ACCEPT"
                                   << "S: A000001 OK Logged in"
                                   << "C: A000002 ENABLE UTF8=ACCEPT"
                                   << "S: * ENABLED UTF8=ACCEPT"
                                   << "S: A000002 OK enabled"
                                   << "E")
        << 0 << QString() << QStringLiteral("Logged in") << false;
    // A NO to the ENABLE does not undo the login: the error stays 0 and the session ends up
    // authenticated.
    QTest::newRow("enable-refused") << U << clear << QByteArray("user") << QByteArray("secret")
                                    << QByteArray() << false
                                    << (FakeServer::greeting()
                                        << login << "S: * CAPABILITY IMAP4rev1 UTF8=ACCEPT"
                                        << "S: A000001 OK Logged in"
                                        << "C: A000002 ENABLE UTF8=ACCEPT"
                                        << "S: A000002 NO not now"
                                        << "E")
                                    << 0 << QString() << QStringLiteral("Logged in") << false;
    // Here the capabilities come as a response code of the tagged OK. The job does not act on
    // them, so no ENABLE follows although UTF8=ACCEPT is listed, and the code is left out of the
    // greeting.
    QTest::newRow("capability-code-not-read")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: A000001 OK [CAPABILITY IMAP4rev1 UTF8=ACCEPT] Logged in"
                                   << "E")
        << 0 << QString() << QStringLiteral("Logged in") << false;
    // A tagged OK counts only with the tag of the job's own command. Were A000099 accepted, the
    // greeting would read "not yours".
    QTest::newRow("foreign-tag-ignored")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: A000099 OK not yours"
                                   << "S: A000001 OK Logged in"
                                   << "E")
        << 0 << QString() << QStringLiteral("Logged in") << false;
    // With a TLS result already in place, STARTTLS mode does not send STARTTLS again. It asks for
    // the capabilities first, so LOGIN moves to tag A000002.
    QTest::newRow("login-after-tls") << S << clear << QByteArray("user") << QByteArray("secret")
                                     << QByteArray() << true
                                     << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                                                << "S: * CAPABILITY IMAP4rev1"
                                                                << "S: A000001 OK done"
                                                                << "C: A000002 LOGIN \"user\" \"secret\""
                                                                << "S: A000002 OK Logged in"
                                                                << "E")
                                     << 0 << QString() << QStringLiteral("Logged in") << false;
    // Implicit TLS takes the same path as the row above. The reply to ENABLE is a bare OK with
    // neither text nor an ENABLED line, which must be enough to finish the job.
    QTest::newRow("implicit-tls-asks-capabilities")
        << T << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << true
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 UTF8=ACCEPT"
                                   << "S: A000001 OK done"
                                   << "C: A000002 LOGIN \"user\" \"secret\""
                                   << "S: A000002 OK Logged in"
                                   << "C: A000003 ENABLE UTF8=ACCEPT"
                                   << "S: A000003 OK"
                                   << "E")
        << 0 << QString() << QStringLiteral("Logged in") << false;

    // SASL.
    QTest::newRow("plain-without-sasl-ir")
        << S << plain << QByteArray("user") << QByteArray("secret") << QByteArray() << true
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN"
                                   << "S: A000001 OK"
                                   << "C: A000002 AUTHENTICATE PLAIN"
                                   << "S: + OK"
                                   << "S: +"
                                   << "C: " + plainBlob << "S: A000002 OK Authenticated"
                                   << "E")
        << 0 << QString() << QStringLiteral("Authenticated") << false;
    // The server's "auth=plain" has to match the mechanism PLAIN whatever its case. The bare "+"
    // is an empty challenge, which PLAIN answers with its whole message.
    QTest::newRow("plain-auth-entry-lower-case")
        << S << plain << QByteArray("user") << QByteArray("secret") << QByteArray() << true
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 auth=plain"
                                   << "S: A000001 OK"
                                   << "C: A000002 AUTHENTICATE PLAIN"
                                   << "S: +"
                                   << "C: " + plainBlob << "S: A000002 OK done"
                                   << "E")
        << 0 << QString() << QStringLiteral("done") << false;
    // With SASL-IR the response travels on the AUTHENTICATE line and no continuation is needed.
    // The message differs from plainBlob: the authorization part is filled as well, so it has 4 +
    // 1 + 4 + 1 + 6 = 16 bytes.
    QTest::newRow("plain-with-sasl-ir")
        << S << plain << QByteArray("user") << QByteArray("secret") << QByteArray() << true
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN"
                                   << "S: A000001 OK"
                                   << "C: A000002 AUTHENTICATE PLAIN " +
                                          base64(QByteArray("user\0user\0secret", 16))
                                   << "S: A000002 OK done"
                                   << "E")
        << 0 << QString() << QStringLiteral("done") << false;
    // The authorization name takes the first part of the message: 5 + 1 + 4 + 1 + 6 = 17 bytes. In
    // unencrypted mode no CAPABILITY is asked for, so AUTHENTICATE is the first command and is
    // sent without knowing what the server offers.
    QTest::newRow("plain-authorization-name-first")
        << U << plain << QByteArray("user") << QByteArray("secret") << QByteArray("admin") << false
        << (FakeServer::greeting() << "C: A000001 AUTHENTICATE PLAIN"
                                   << "S: +"
                                   << "C: " + base64(QByteArray("admin\0user\0secret", 17))
                                   << "S: A000001 OK done"
                                   << "E")
        << 0 << QString() << QStringLiteral("done") << false;
    // RFC 2195's example exchange.
    QTest::newRow("cram-md5") << U << LoginJob::CramMD5 << QByteArray("tim") << QByteArray("tanstaaftanstaaf")
                              << QByteArray() << false
                              << (FakeServer::greeting()
                                  << "C: A000001 AUTHENTICATE CRAM-MD5"
                                  << "S: + " + base64("<1896.697170952@postoffice.reston.mci.net>")
                                  << "C: " + base64("tim b913a602c7eda7a495b4e6e7334d3890")
                                  << "S: A000001 OK done"
                                  << "E")
                              << 0 << QString() << QStringLiteral("done") << false;
    // The authorization name, when set, answers for the authentication identity.
    QTest::newRow("login-mechanism-authorization-name")
        << U << LoginJob::Login << QByteArray("user") << QByteArray("secret") << QByteArray("admin") << false
        << (FakeServer::greeting() << "C: A000001 AUTHENTICATE LOGIN"
                                   << "S: + " + base64("Username:") << "C: " + base64("admin")
                                   << "S: + " + base64("Password:") << "C: " + base64("secret")
                                   << "S: A000001 OK done"
                                   << "E")
        << 0 << QString() << QStringLiteral("done") << false;

    // The failure table.
    QTest::newRow("preauth") << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray()
                             << false << (FakeServer::preauth() << "E") << 100 << wrongStateText << QString()
                             << false;
    // A plaintext PREAUTH must not pass for the TLS that was asked for.
    QTest::newRow("preauth-instead-of-starttls")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::preauth() << "E") << 100 << wrongStateText << QString() << true;
    // Without STARTTLS in the list the job stops there. It must not go on to LOGIN on the
    // unencrypted connection, although AUTH=PLAIN is on offer; the script has no further client
    // line.
    QTest::newRow("starttls-not-offered")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN"
                                   << "S: A000001 OK"
                                   << "E")
        << 100 << QStringLiteral("STARTTLS is not supported by the server, try using SSL/TLS instead.")
        << QString() << false;
    // A refused STARTTLS ends the job and does not fall back to a plaintext login. The reply is
    // quoted in the error with its tag, and the space at the end belongs to the expected text.
    QTest::newRow("starttls-refused")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 STARTTLS"
                                   << "S: A000001 OK"
                                   << "C: A000002 STARTTLS"
                                   << "S: A000002 NO not today"
                                   << "E")
        << 100 << QStringLiteral("StartTls failed, server replied: A000002 NO not today ") << QString()
        << false;
    // The capability query before TLS counts as part of the login, so its error begins with "Login
    // failed". After TLS the same refusal is reported as "Capability failed", see
    // "capability-after-tls-refused".
    QTest::newRow("capability-before-tls-refused")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: A000001 BAD no"
                                   << "E")
        << 100 << QStringLiteral("Login failed, server replied: A000001 BAD no ") << QString() << false;
    // Lines after the OK to STARTTLS may come from a man in the middle.
    QTest::newRow("starttls-injected-line")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 STARTTLS"
                                   << "S: A000001 OK"
                                   << "C: A000002 STARTTLS"
                                   << FakeServer::raw(
                                          "A000002 OK Begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"))
        << 100 << injectionText << QString() << true;
    // One byte behind the OK stays unread in the parser: TLS is not even started.
    QTest::newRow("starttls-injected-byte")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 STARTTLS"
                                   << "S: A000001 OK"
                                   << "C: A000002 STARTTLS" << FakeServer::raw("A000002 OK Begin TLS\r\n*")
                                   << "E")
        << 100 << injectionText << QString() << true;
    // Same command and tag as in "capability-before-tls-refused", but the TLS result is already
    // there, so the error names the capability phase. The connection stays open.
    QTest::newRow("capability-after-tls-refused")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << true
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: A000001 NO go away"
                                   << "E")
        << 100 << QStringLiteral("Capability failed, server replied: A000001 NO go away ") << QString()
        << false;
    // LOGINDISABLED forbids the LOGIN command even under TLS. The job reports this without sending
    // the password, and it does not switch to AUTHENTICATE although AUTH=PLAIN is offered.
    QTest::newRow("logindisabled-after-tls")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << true
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN"
                                   << "S: A000001 OK"
                                   << "E")
        << 100 << QStringLiteral("Login failed, plain login is disabled by the server.") << QString()
        << false;
    // AUTH=LOGIN is a different mechanism and does not satisfy PLAIN. The job gives up before
    // AUTHENTICATE and does not pick another mechanism by itself.
    QTest::newRow("mechanism-not-offered")
        << S << plain << QByteArray("user") << QByteArray("secret") << QByteArray() << true
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 AUTH=LOGIN"
                                   << "S: A000001 OK"
                                   << "E")
        << 100 << QStringLiteral("Login failed, authentication mode PLAIN is not supported by the server.")
        << QString() << false;
    // In the error text the response code moves behind the message. Its odd spacing, one space
    // after the bracket and two before the closing one, is part of the exact comparison.
    QTest::newRow("login-refused")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: A000001 NO [AUTHENTICATIONFAILED] Invalid credentials"
                                   << "E")
        << 100
        << QStringLiteral(
               "Login failed, server replied: A000001 NO Invalid credentials [ AUTHENTICATIONFAILED  ]")
        << QString() << false;
    // A server may repeat the command it did not understand. The password is replaced by [hidden]
    // before the reply gets into the error text, while the user name stays readable.
    QTest::newRow("login-refused-echoing-password")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: A000001 BAD Unknown command LOGIN user secret"
                                   << "E")
        << 100
        << QStringLiteral("Login failed, server replied: A000001 BAD Unknown command LOGIN user [hidden] ")
        << QString() << false;
    // The refusal arrives after the SASL response, not after a LOGIN, yet it yields the same
    // wording: "Login failed" and the code behind the text.
    QTest::newRow("authenticate-refused")
        << U << plain << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 AUTHENTICATE PLAIN"
                                   << "S: +"
                                   << "C: " + plainBlob << "S: A000001 NO [AUTHENTICATIONFAILED] bad"
                                   << "E")
        << 100 << QStringLiteral("Login failed, server replied: A000001 NO bad [ AUTHENTICATIONFAILED  ]")
        << QString() << false;
    // An AUTHENTICATE reply can echo the base64 message, which contains the password in encoded
    // form. Replacing just the plain password would miss it, so the encoded response has to be
    // masked too.
    QTest::newRow("authenticate-refused-echoing-response")
        << U << plain << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 AUTHENTICATE PLAIN"
                                   << "S: +"
                                   << "C: " + plainBlob << "S: A000001 NO rejected " + plainBlob << "E")
        << 100 << QStringLiteral("Login failed, server replied: A000001 NO rejected [hidden] ") << QString()
        << false;
    // A tag with no status behind it is neither OK nor NO. The job must end with an error here and
    // not wait for more; the connection is left open.
    QTest::newRow("malformed-tagged-reply")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: A000001"
                                   << "E")
        << 100 << malformedText << QString() << false;
    // The same for an untagged line that consists of the star alone.
    QTest::newRow("malformed-untagged-reply")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: *"
                                   << "E")
        << 100 << malformedText << QString() << false;
    // The name of the running phase goes into the message. The same kind of broken reply reads
    // "StartTls failed" here and "Login failed" in the two rows above.
    QTest::newRow("malformed-reply-names-phase")
        << S << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 CAPABILITY"
                                   << "S: * CAPABILITY IMAP4rev1 STARTTLS"
                                   << "S: A000001 OK"
                                   << "C: A000002 STARTTLS"
                                   << "S: A000002"
                                   << "E")
        << 100 << QStringLiteral("StartTls failed, malformed reply from the server.") << QString() << false;
    // LOGIN sends its arguments as quoted strings, never as literals in this table, so the server
    // has nothing to ask for. A "+" is therefore a malformed reply.
    QTest::newRow("continuation-during-login")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << login << "S: + go on"
                                   << "E")
        << 100 << malformedText << QString() << false;
    // PLAIN takes a bare "+" as its go-ahead, but CRAM-MD5 has to compute its answer from a
    // challenge. Without one the exchange cannot go on.
    QTest::newRow("bare-continuation-for-cram-md5")
        << U << LoginJob::CramMD5 << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "C: A000001 AUTHENTICATE CRAM-MD5"
                                   << "S: +"
                                   << "E")
        << 100 << malformedText << QString() << false;
    // The SASL library refuses to start, so the failure comes before any AUTHENTICATE: the script
    // has no client line at all. The text comes from the library and is compared up to the star.
    QTest::newRow("sasl-start-fails")
        << U << LoginJob::XOAuth2 << QByteArray("user") << QByteArray("secret") << QByteArray() << false
        << (FakeServer::greeting() << "E") << 100 << QStringLiteral("SASL(*") << QString() << false;
    // Here the start succeeds and the command goes out, but the challenge cannot be parsed. No
    // response line is sent, and the library's error ends the job.
    QTest::newRow("sasl-step-fails") << U << LoginJob::DigestMD5 << QByteArray("user") << QByteArray("secret")
                                     << QByteArray() << false
                                     << (FakeServer::greeting()
                                         << "C: A000001 AUTHENTICATE DIGEST-MD5"
                                         << "S: + " + base64("not a digest challenge") << "E")
                                     << 100 << QStringLiteral("SASL(*") << QString() << false;
    // The server hangs up while LOGIN waits for its answer. The last column is still false,
    // because it is not the job that closes the connection.
    QTest::newRow("connection-lost") << U << clear << QByteArray("user") << QByteArray("secret")
                                     << QByteArray() << false << (FakeServer::greeting() << login << "X")
                                     << 123 << QStringLiteral("Connection to server lost.") << QString()
                                     << false;

    // Credentials that cannot go on the wire: nothing at all is sent.
    QTest::newRow("cr-lf-in-user") << U << clear << QByteArray("us\r\ner") << QByteArray("secret")
                                   << QByteArray() << false << (FakeServer::greeting() << "E") << 100
                                   << credentialsText << QString() << false;
    // The line feed would end the LOGIN line early, and the server would read the rest, "A2 DELETE
    // INBOX", as a command of its own.
    QTest::newRow("lf-in-password") << U << clear << QByteArray("user") << QByteArray("sec\nA2 DELETE INBOX")
                                    << QByteArray() << false << (FakeServer::greeting() << "E") << 100
                                    << credentialsText << QString() << false;
    // The length 6 counts 2 + 1 + 3 bytes. Without it the literal would end at the NUL and the row
    // would test the harmless name "ad".
    QTest::newRow("nul-in-authorization-name")
        << U << plain << QByteArray("user") << QByteArray("secret") << QByteArray("ad\0min", 6) << false
        << (FakeServer::greeting() << "E") << 100 << credentialsText << QString() << false;
    // LOGIN has no place for an authorization name, yet the name is checked all the same, whatever
    // the authentication mode.
    QTest::newRow("cr-in-authorization-name")
        << U << clear << QByteArray("user") << QByteArray("secret") << QByteArray("ad\rmin") << false
        << (FakeServer::greeting() << "E") << 100 << credentialsText << QString() << false;
    // 3 + 1 + 3 = 7 bytes, again with an explicit length. In STARTTLS mode the check has to come
    // before the first CAPABILITY, since the script expects no command at all.
    QTest::newRow("nul-in-password-starttls")
        << S << clear << QByteArray("user") << QByteArray("sec\0ret", 7) << QByteArray() << false
        << (FakeServer::greeting() << "E") << 100 << credentialsText << QString() << false;
}

// Plays one row of scenario_data(): connect, report TLS if the row wants it, run the job, then
// compare error, text, greeting and the fate of the connection.
void LoginJobTest::scenario()
{
    QFETCH(LoginJob::EncryptionMode, encryption);
    QFETCH(LoginJob::AuthenticationMode, authentication);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, authorization);
    QFETCH(bool, encrypted);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(int, error);
    QFETCH(QString, errorText);
    QFETCH(QString, serverGreeting);
    QFETCH(bool, closesConnection);

    Session *session = connect(steps);
    // Watches from before the job starts, so that a connection lost at any point of the row is
    // counted.
    QSignalSpy lost(session, &Session::connectionLost);
    // The result needs a real protocol version. With UnknownProtocol the job refuses to log in, as
    // encryptionMissingAfterTlsResult() shows.
    if (encrypted) {
        QVERIFY(waitForGreeting());
        QVERIFY(reportEncryption(session, true, QSsl::TlsV1_3));
    }
    LoginJob *job = newJob(user, password);
    // Most rows pass an empty name, which has to behave like none: the first part of the PLAIN
    // message is then empty, as in plainBlob.
    job->setAuthorizationName(QString::fromUtf8(authorization));
    job->setEncryptionMode(encryption);
    job->setAuthenticationMode(authentication);
    job->start();
    QVERIFY(waitForResult(job));

    QCOMPARE(job->error(), error);
    // The star is cut off before the comparison, so "SASL(*" accepts any text that starts with
    // "SASL(".
    if (errorText.endsWith(QLatin1Char('*'))) {
        QVERIFY2(job->errorText().startsWith(errorText.chopped(1)), qPrintable(job->errorText()));
    } else {
        QCOMPARE(job->errorText(), errorText);
    }
    QCOMPARE(job->serverGreeting(), serverGreeting);
    // The state is checked for successful rows only. After a failure it depends on the row, for
    // example on whether the server began with PREAUTH.
    if (error == 0) {
        QCOMPARE(session->state(), Session::Authenticated);
    }
    // The result may arrive before the session reports the loss, so the signal is waited for. In
    // rows with error 123 the server has closed the connection and nothing is left to do. In the
    // remaining rows the connection must still be up, and the test closes it so that the server's
    // "E" step can end.
    if (closesConnection) {
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, WaitMs);
    } else if (error != 123) {
        QCOMPARE(lost.size(), 0);
        session->close();
    }
    verifyScenarioDone(*m_server);
}

// The job's user name must reach the session after a successful login. The script repeats the
// default credentials of newJob(), so both have to change together.
void LoginJobTest::sessionTakesUserName()
{
    Session *session = connect(FakeServer::greeting() << FakeServer::login("user", "secret") << "E");
    LoginJob *job = newJob();
    job->start();
    QVERIFY(waitForResult(job));
    QCOMPARE(job->error(), 0);
    QCOMPARE(session->userName(), QStringLiteral("user"));
    session->close();
    verifyScenarioDone(*m_server);
}

// The socket thread never reports a failed handshake this way today, but the session's signal can.
void LoginJobTest::tlsResultFalse()
{
    // The script contains no client line: after a failed negotiation neither a capability query
    // nor the credentials may go out.
    Session *session = connect(FakeServer::greeting() << "E");
    QVERIFY(waitForGreeting());
    LoginJob *job = newJob();
    job->setEncryptionMode(LoginJob::SSLorTLS);
    job->start();
    // Called right after start(), while the job waits for a TLS result. The slot runs inside this
    // call, so the job may be finished when the next line is reached.
    QVERIFY(reportEncryption(session, false, QSsl::UnknownProtocol));
    QVERIFY(waitForResult(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), QStringLiteral("Login failed, TLS negotiation failed."));
    // After the failure the job must not go on naming the mode it was asked for: it reads as
    // Unencrypted, not as SSLorTLS.
    QCOMPARE(job->encryptionMode(), LoginJob::Unencrypted);
    session->close();
    verifyScenarioDone(*m_server);
}

// A positive TLS result that leaves the session without a negotiated protocol.
void LoginJobTest::encryptionMissingAfterTlsResult()
{
    // The script ends after the capability reply. The job still sends that query on the positive
    // result, but checks the session's protocol again before LOGIN, so the password stays off the
    // wire.
    Session *session = connect(FakeServer::greeting() << "C: A000001 CAPABILITY"
                                                      << "S: * CAPABILITY IMAP4rev1"
                                                      << "S: A000001 OK"
                                                      << "E");
    QVERIFY(waitForGreeting());
    LoginJob *job = newJob();
    job->setEncryptionMode(LoginJob::SSLorTLS);
    job->start();
    // True together with UnknownProtocol is the contradiction under test: the negotiation is
    // reported as done, but no version was agreed.
    QVERIFY(reportEncryption(session, true, QSsl::UnknownProtocol));
    QVERIFY(waitForResult(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), QStringLiteral("Internal error, tried to login before encryption"));
    session->close();
    verifyScenarioDone(*m_server);
}

// LOGINDISABLED and UTF8=ACCEPT heard before TLS count for nothing after it: LOGIN goes out and
// no ENABLE follows.
void LoginJobTest::capabilitiesBeforeTlsForgotten()
{
    // The untagged lines follow the OK to NOOP, so they arrive when the login job is next in the
    // queue and waiting for TLS. The second capability list, asked for under tag A000002, lacks
    // both entries and is the one that must count.
    Session *session = connect(FakeServer::greeting() << "C: A000001 NOOP"
                                                      << "S: A000001 OK"
                                                      << "S: * CAPABILITY IMAP4rev1 LOGINDISABLED UTF8=ACCEPT"
                                                      << "S: * ENABLED UTF8=ACCEPT"
                                                      << "C: A000002 CAPABILITY"
                                                      << "S: * CAPABILITY IMAP4rev1"
                                                      << "S: A000002 OK"
                                                      << "C: A000003 LOGIN \"user\" \"secret\""
                                                      << "S: A000003 OK Logged in"
                                                      << "E");
    // A job ahead of the login keeps the session from starting TLS itself; the login job then waits
    // for a TLS result and hears the capabilities meanwhile.
    auto *noop = new TestJob(session, {"NOOP"});
    noop->start();
    LoginJob *job = newJob();
    job->setEncryptionMode(LoginJob::SSLorTLS);
    job->start();
    // ENABLED comes after the capabilities, so once the session has seen it the job has seen them.
    QTRY_VERIFY_WITH_TIMEOUT(TestJob::sessionPrivate(session)->isUtf8Enabled(), WaitMs);
    // Releases the waiting job, which now sends CAPABILITY as A000002. Reporting this before the
    // ENABLED line was seen would let the old capabilities arrive after the TLS result, and the
    // test would prove nothing.
    QVERIFY(reportEncryption(session, true, QSsl::TlsV1_3));
    QVERIFY(waitForResult(job));
    // Had LOGINDISABLED been remembered, the job would have failed here. A remembered UTF8=ACCEPT
    // would show up as an extra ENABLE that the script does not expect.
    QCOMPARE(job->error(), 0);
    session->close();
    verifyScenarioDone(*m_server);
}

// Unlike most scripts this one has no "E" at its end. It is over once the OK to STARTTLS is out,
// so it can be checked while the job is still waiting for the handshake.
void LoginJobTest::handshakeFailure()
{
    Session *session = connect(FakeServer::greeting() << "C: A000001 CAPABILITY"
                                                      << "S: * CAPABILITY IMAP4rev1 STARTTLS"
                                                      << "S: A000001 OK"
                                                      << "C: A000002 STARTTLS"
                                                      << "S: A000002 OK Begin TLS");
    LoginJob *job = newJob();
    job->setEncryptionMode(LoginJob::STARTTLS);
    job->start();
    // This has to come before the error is reported: the failure should hit a job whose STARTTLS
    // has been answered, not one that is still asking for capabilities.
    verifyScenarioDone(*m_server);
    // The fake server cannot speak TLS; report the failure as the socket thread would.
    QVERIFY(QMetaObject::invokeMethod(
        TestJob::sessionPrivate(session), "socketError", Qt::DirectConnection,
        Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::SslHandshakeFailedError)));
    // The direct call above may already have finished the job. waitForResult() accepts that.
    QVERIFY(waitForResult(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), QStringLiteral("SSL handshake failed."));
}

// The job goes away while its SASL exchange is open (a sanitizer build shows a connection left
// undisposed); the session goes on.
void LoginJobTest::destroyedDuringSaslExchange()
{
    // Once the server has read AUTHENTICATE, the job's SASL connection exists.
    Session *session = connect(FakeServer::greeting() << "C: A000001 AUTHENTICATE CRAM-MD5");
    // The default password is never sent here, as the server gives no challenge that CRAM-MD5
    // could answer.
    LoginJob *job = newJob();
    job->setAuthenticationMode(LoginJob::CramMD5);
    job->start();
    verifyScenarioDone(*m_server);
    // Guards the test itself: a job that had already ended with an error would make the deletion
    // below meaningless.
    QVERIFY(!job->isFinished());
    delete job;
    // Deleting a running job must also take it out of the session's queue; a leftover entry would
    // point to freed memory.
    QCOMPARE(session->jobQueueSize(), 0);
}

void LoginJobTest::noSecretsInLogs_data()
{
    QTest::addColumn<LoginJob::AuthenticationMode>("authentication");
    QTest::addColumn<QList<QByteArray>>("steps");

    const QByteArray password = "Pa55-w0rd!x";
    QTest::newRow("login") << LoginJob::ClearText
                           << QList<QByteArray>{"C: A000002 LOGIN \"user\" \"" + password + '"',
                                                "S: A000002 OK Logged in"};
    // The prefix is 4 + 1 + 4 + 1 = 10 bytes long, with the user name in the authorization part as
    // well; the password is appended before the whole is encoded.
    QTest::newRow("plain-sasl-ir") << LoginJob::Plain
                                   << QList<QByteArray>{"C: A000002 AUTHENTICATE PLAIN " +
                                                            base64(QByteArray("user\0user\0", 10) + password),
                                                        "S: A000002 OK Logged in"};
    // Without SASL-IR the authorization part is empty, so the prefix has 1 + 4 + 1 = 6 bytes and
    // the message goes out after the server's "+".
    QTest::newRow("plain-continuation")
        << LoginJob::Plain
        << QList<QByteArray>{"C: A000002 AUTHENTICATE PLAIN", "S: +",
                             "C: " + base64(QByteArray("\0user\0", 6) + password), "S: A000002 OK Logged in"};
}

// With every debug line on and the protocol log written, neither the password nor any of its base64
// forms shows up anywhere.
void LoginJobTest::noSecretsInLogs()
{
    QFETCH(LoginJob::AuthenticationMode, authentication);
    QFETCH(QList<QByteArray>, steps);
    const QByteArray password = "Pa55-w0rd!x";
    // Decided by the row's tag. Renaming that row in the data method would drop SASL-IR from the
    // announced capabilities, and the job would then wait for a continuation the script does not
    // give.
    const bool saslIr = QByteArray(QTest::currentDataTag()) == "plain-sasl-ir";

    QTemporaryDir logDir;
    QVERIFY(logDir.isValid());
    // The variable is set around connect() alone. It has to be there when the session is created,
    // and it is removed afterwards so that sessions of later tests do not write logs.
    qputenv("OSTREL_LOGFILE", QFile::encodeName(logDir.filePath(QStringLiteral("imap"))));
    // Debug output has to be on before the session exists, so that its first lines are caught as
    // well. Both objects live to the end of the method and are destroyed in reverse order.
    const AllDebugOutput debug;
    const LogCatcher log;

    // Streaming a list into a list appends its entries one by one, so the steps of the row become
    // ordinary lines of the script.
    Session *session =
        connect(FakeServer::greeting()
                << "C: A000001 CAPABILITY"
                << "S: * CAPABILITY IMAP4rev1 UTF8=ACCEPT AUTH=PLAIN" + QByteArray(saslIr ? " SASL-IR" : "")
                << "S: A000001 OK" << steps << "C: A000003 ENABLE UTF8=ACCEPT"
                << "S: A000003 OK"
                << "C: A000004 NOOP"
                << "S: A000004 OK done"
                << "E");
    qunsetenv("OSTREL_LOGFILE");
    QVERIFY(waitForGreeting());
    QVERIFY(reportEncryption(session, true, QSsl::TlsV1_3));
    LoginJob *job = newJob("user", password);
    job->setEncryptionMode(LoginJob::STARTTLS);
    job->setAuthenticationMode(authentication);
    job->start();
    QVERIFY(waitForResult(job));
    QCOMPARE(job->error(), 0);
    // A command after the login leaves a known line in the protocol log, which is looked for
    // below.
    auto *noop = new TestJob(session, {"NOOP"});
    noop->start();
    // Creating the spy after start() is enough, because the result needs the server's reply, which
    // cannot arrive before the event loop runs in wait().
    QSignalSpy noopDone(noop, &Errand::result);
    QVERIFY(noopDone.wait(WaitMs));
    session->close();
    verifyScenarioDone(*m_server);
    // The session has to be gone before its protocol log is read, so that nothing is still being
    // written. The reset in cleanup() then finds an empty pointer.
    m_session.reset();

    // Base64 encodes groups of three bytes, so the same password looks different depending on its
    // offset. After the 6-byte prefix it lines up with a group and its own encoding reappears;
    // after the 10-byte prefix it does not. The longer forms are therefore searched for
    // separately.
    const QList<QByteArray> secrets = {
        password,
        base64(password),
        base64(QByteArray("\0user\0", 6) + password),
        base64(QByteArray("user\0user\0", 10) + password),
    };
    // Shows that the debug output was really caught. Without this check the zero counts below
    // would also hold for an empty log. One of the two messages must appear, exactly once,
    // depending on the authentication mode.
    QVERIFY(log.count(QStringLiteral("Trying authmod")) + log.count(QStringLiteral("sending LOGIN")) == 1);
    if (saslIr) {
        // The password callback of the SASL library is logged too, and in this row it must be seen
        // with its value masked, not merely be absent.
        QVERIFY(log.count(QStringLiteral("SASL_CB_PASS: [hidden]")) > 0);
    }
    for (const QByteArray &secret : secrets) {
        QVERIFY2(log.count(QString::fromLatin1(secret)) == 0, secret.constData());
    }

    const QStringList files = QDir(logDir.path()).entryList(QDir::Files);
    // The log file's name is taken from the directory, not assumed. Exactly one file must be
    // there: none would mean no log was written, and with several the search below would cover
    // just the first.
    QCOMPARE(files.size(), 1);
    QFile file(logDir.filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The log holds the traffic after the login, so it was really written.
    QVERIFY2(written.contains("C: A000004 NOOP"), written.constData());
    // The same secrets again, this time in the raw bytes of the file, which holds the login
    // commands as well as the later traffic.
    for (const QByteArray &secret : secrets) {
        QVERIFY2(!written.contains(secret), written.constData());
    }
}

// The tests need an event loop for sockets and signal spies but no display, so a QCoreApplication
// is enough. The .moc include that follows supplies the meta-object code of the class above.
QTEST_GUILESS_MAIN(LoginJobTest)
#include "tst_loginjob.moc"
