// SPDX-License-Identifier: MIT
#include "testjob.h"

#include <Ostrel/loginjob.h>
#include <Ostrel/sessionuiproxy.h>
#include <Portway/tlsfaultreport.h>

#include <QCryptographicHash>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <sasl/sasl.h>

#include <functional>
#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; the server answers in milliseconds.
constexpr int WaitMs = 20000;

// Answers every question the same way and keeps what it was shown.
class RecordingProxy : public SessionUiProxy
{
public:
    explicit RecordingProxy(bool answer)
        : answer(answer)
    {}

    bool ignoreTlsFaults(const TlsFaultReport &report) override
    {
        reports << report;
        if (whileDeciding) {
            whileDeciding();
        }
        return answer;
    }

    const bool answer;
    QList<TlsFaultReport> reports;
    // Runs inside the question, as a dialog's own event loop would run other code.
    std::function<void()> whileDeciding;
};

// Shows the socket error the session recorded in the job.
class InspectedLoginJob : public LoginJob
{
public:
    using LoginJob::LoginJob;
    QAbstractSocket::SocketError socketError() const { return d_ptr->socketError; }
};

} // namespace

// The login job against the private Dovecot of the test fixture (dovecot.ini in $OSTREL_DOVECOT_DIR):
// every encryption mode, the SASL mechanisms that both the installed Cyrus SASL plugins and Dovecot
// offer, and the decision about Dovecot's self-signed certificate.
class LoginJobDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void logins_data();
    void logins();
    void wrongPassword_data();
    void wrongPassword();
    void selfSignedRefused_data();
    void selfSignedRefused();
    void selfSignedAcceptedByProxy_data();
    void selfSignedAcceptedByProxy();
    void sessionDestroyedWhileProxyDecides();

private:
    void trustCa(bool trust);
    Session *openSession(bool implicitTls);
    InspectedLoginJob *newJob(LoginJob::EncryptionMode encryption,
                              LoginJob::AuthenticationMode authentication, const QString &password);
    bool run(LoginJob *job);

    QString m_host;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    QSslCertificate m_ca;
    QString m_user;
    QString m_password;
    QStringList m_saslMechanisms;
    QSslConfiguration m_defaultTls;
    std::unique_ptr<Session> m_session;
};

void LoginJobDovecotTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    if (dir.isEmpty()) {
        QSKIP("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
    }
    const QSettings settings(dir + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    m_port = settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt();
    m_tlsPort = settings.value(QStringLiteral("OSTREL_DOVECOT_TLS_PORT")).toUInt();
    const QList<QSslCertificate> ca =
        QSslCertificate::fromPath(settings.value(QStringLiteral("OSTREL_DOVECOT_CA")).toString());
    // "alice:alice-password,bob:...": the first user will do.
    const QString firstUser =
        settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toString().section(QLatin1Char(','), 0, 0);
    m_user = firstUser.section(QLatin1Char(':'), 0, 0);
    m_password = firstUser.section(QLatin1Char(':'), 1);
    QVERIFY2(!m_host.isEmpty() && m_port != 0 && m_tlsPort != 0 && !m_user.isEmpty(), qPrintable(dir));
    QCOMPARE(ca.size(), 1);
    m_ca = ca.first();
    m_defaultTls = QSslConfiguration::defaultConfiguration();

    QCOMPARE(sasl_client_init(nullptr), SASL_OK);
    for (const char **mechanism = sasl_global_listmech(); mechanism && *mechanism; ++mechanism) {
        m_saslMechanisms << QString::fromLatin1(*mechanism);
    }
}

void LoginJobDovecotTest::cleanup()
{
    m_session.reset();
    QSslConfiguration::setDefaultConfiguration(m_defaultTls);
}

// Sockets take the default configuration when they are made: call before openSession().
void LoginJobDovecotTest::trustCa(bool trust)
{
    QSslConfiguration configuration = m_defaultTls;
    if (trust) {
        configuration.addCaCertificate(m_ca);
    }
    QSslConfiguration::setDefaultConfiguration(configuration);
}

Session *LoginJobDovecotTest::openSession(bool implicitTls)
{
    m_session = std::make_unique<Session>(m_host, implicitTls ? m_tlsPort : m_port);
    return m_session.get();
}

// Started at once, before the session has connected, as implicit TLS needs.
InspectedLoginJob *LoginJobDovecotTest::newJob(LoginJob::EncryptionMode encryption,
                                               LoginJob::AuthenticationMode authentication,
                                               const QString &password)
{
    auto *job = new InspectedLoginJob(m_session.get());
    job->setAutoDelete(false);
    job->setUserName(m_user);
    job->setPassword(password);
    job->setEncryptionMode(encryption);
    job->setAuthenticationMode(authentication);
    return job;
}

bool LoginJobDovecotTest::run(LoginJob *job)
{
    QSignalSpy results(job, &Errand::result);
    job->start();
    return results.wait(WaitMs) && results.size() == 1;
}

void LoginJobDovecotTest::logins_data()
{
    QTest::addColumn<LoginJob::EncryptionMode>("encryption");
    QTest::addColumn<LoginJob::AuthenticationMode>("authentication");
    // The Cyrus SASL mechanism the row needs; empty for LOGIN.
    QTest::addColumn<QString>("mechanism");

    const auto U = LoginJob::Unencrypted;
    const auto S = LoginJob::STARTTLS;
    const auto T = LoginJob::SSLorTLS;
    QTest::newRow("login-plaintext") << U << LoginJob::ClearText << QString();
    QTest::newRow("login-starttls") << S << LoginJob::ClearText << QString();
    QTest::newRow("login-implicit-tls") << T << LoginJob::ClearText << QString();
    // Without capabilities there is no SASL-IR: the job answers Dovecot's empty challenge itself.
    QTest::newRow("plain-plaintext") << U << LoginJob::Plain << QStringLiteral("PLAIN");
    QTest::newRow("plain-starttls-sasl-ir") << S << LoginJob::Plain << QStringLiteral("PLAIN");
    QTest::newRow("login-mechanism") << S << LoginJob::Login << QStringLiteral("LOGIN");
    QTest::newRow("cram-md5-plaintext") << U << LoginJob::CramMD5 << QStringLiteral("CRAM-MD5");
    QTest::newRow("cram-md5-implicit-tls") << T << LoginJob::CramMD5 << QStringLiteral("CRAM-MD5");
    QTest::newRow("digest-md5") << S << LoginJob::DigestMD5 << QStringLiteral("DIGEST-MD5");
    QTest::newRow("scram-sha-1") << S << LoginJob::ScramSHA1 << QStringLiteral("SCRAM-SHA-1");
    QTest::newRow("scram-sha-256") << T << LoginJob::ScramSHA256 << QStringLiteral("SCRAM-SHA-256");
}

// With the fixture's CA trusted the handshakes are clean, so the UI proxy is never asked.
void LoginJobDovecotTest::logins()
{
    QFETCH(LoginJob::EncryptionMode, encryption);
    QFETCH(LoginJob::AuthenticationMode, authentication);
    QFETCH(QString, mechanism);
    if (!mechanism.isEmpty() && !m_saslMechanisms.contains(mechanism)) {
        QSKIP(qPrintable(QStringLiteral("no Cyrus SASL plugin for ") + mechanism));
    }

    trustCa(true);
    Session *session = openSession(encryption == LoginJob::SSLorTLS);
    const auto proxy = QSharedPointer<RecordingProxy>::create(false);
    session->setUiProxy(proxy);
    InspectedLoginJob *job = newJob(encryption, authentication, m_password);
    QVERIFY(run(job));
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    QCOMPARE(session->state(), Session::Authenticated);
    QCOMPARE(session->userName(), m_user);
    QVERIFY(!job->serverGreeting().isEmpty());
    QCOMPARE(TestJob::sessionPrivate(session)->negotiatedEncryption() != QSsl::UnknownProtocol,
             encryption != LoginJob::Unencrypted);
    QCOMPARE(proxy->reports.size(), 0);
}

void LoginJobDovecotTest::wrongPassword_data()
{
    QTest::addColumn<LoginJob::EncryptionMode>("encryption");
    QTest::addColumn<LoginJob::AuthenticationMode>("authentication");

    QTest::newRow("login") << LoginJob::Unencrypted << LoginJob::ClearText;
    QTest::newRow("plain-starttls") << LoginJob::STARTTLS << LoginJob::Plain;
}

void LoginJobDovecotTest::wrongPassword()
{
    QFETCH(LoginJob::EncryptionMode, encryption);
    QFETCH(LoginJob::AuthenticationMode, authentication);

    trustCa(true);
    Session *session = openSession(false);
    const QString wrong = QStringLiteral("not-") + m_password;
    InspectedLoginJob *job = newJob(encryption, authentication, wrong);
    QVERIFY(run(job));
    QCOMPARE(job->error(), 100);
    QVERIFY2(job->errorText().startsWith(QStringLiteral("Login failed, server replied: A00000")),
             qPrintable(job->errorText()));
    QVERIFY2(job->errorText().contains(QStringLiteral("AUTHENTICATIONFAILED")), qPrintable(job->errorText()));
    QVERIFY(!job->errorText().contains(wrong));
    QCOMPARE(session->state(), Session::NotAuthenticated);
}

void LoginJobDovecotTest::selfSignedRefused_data()
{
    QTest::addColumn<LoginJob::EncryptionMode>("encryption");
    QTest::newRow("implicit-tls") << LoginJob::SSLorTLS;
    QTest::newRow("starttls") << LoginJob::STARTTLS;
}

// No UI proxy: the certificate that no CA vouches for is refused, and the job ends through the
// connection-lost path without having sent the password.
void LoginJobDovecotTest::selfSignedRefused()
{
    QFETCH(LoginJob::EncryptionMode, encryption);

    Session *session = openSession(encryption == LoginJob::SSLorTLS);
    QSignalSpy lost(session, &Session::connectionLost);
    InspectedLoginJob *job = newJob(encryption, LoginJob::ClearText, m_password);
    QVERIFY(run(job));
    QCOMPARE(job->socketError(), QAbstractSocket::SslInvalidUserDataError);
    QCOMPARE(job->error(), 123);
    QCOMPARE(job->errorText(), QStringLiteral("Connection to server lost."));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(session->state(), Session::Disconnected);
}

void LoginJobDovecotTest::selfSignedAcceptedByProxy_data()
{
    QTest::addColumn<LoginJob::EncryptionMode>("encryption");
    QTest::newRow("implicit-tls") << LoginJob::SSLorTLS;
    QTest::newRow("starttls") << LoginJob::STARTTLS;
}

void LoginJobDovecotTest::selfSignedAcceptedByProxy()
{
    QFETCH(LoginJob::EncryptionMode, encryption);

    Session *session = openSession(encryption == LoginJob::SSLorTLS);
    const auto proxy = QSharedPointer<RecordingProxy>::create(true);
    session->setUiProxy(proxy);
    InspectedLoginJob *job = newJob(encryption, LoginJob::ClearText, m_password);
    QVERIFY(run(job));
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    QCOMPARE(session->state(), Session::Authenticated);
    QVERIFY(TestJob::sessionPrivate(session)->negotiatedEncryption() != QSsl::UnknownProtocol);

    QCOMPARE(proxy->reports.size(), 1);
    const TlsFaultReport &report = proxy->reports.first();
    QCOMPARE(report.host(), m_host);
    QVERIFY(!report.errors().isEmpty());
    QCOMPARE(report.fingerprint(), QCryptographicHash::hash(m_ca.toDer(), QCryptographicHash::Sha256));
}

// The session goes away while the application decides: the answer is dropped, nothing crashes.
void LoginJobDovecotTest::sessionDestroyedWhileProxyDecides()
{
    Session *session = openSession(true);
    const auto proxy = QSharedPointer<RecordingProxy>::create(true);
    proxy->whileDeciding = [this] { m_session.reset(); };
    session->setUiProxy(proxy);
    InspectedLoginJob *job = newJob(LoginJob::SSLorTLS, LoginJob::ClearText, m_password);
    QSignalSpy results(job, &Errand::result);
    QPointer<Session> guard = session;
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), WaitMs);
    QCOMPARE(proxy->reports.size(), 1);
    // The job, a child of the session, got its connection-lost result before it went.
    QCOMPARE(results.size(), 1);
    // Whatever was still posted for the session or its thread finds nothing to act on.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

QTEST_GUILESS_MAIN(LoginJobDovecotTest)
#include "tst_loginjob_dovecot.moc"
