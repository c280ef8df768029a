// SPDX-License-Identifier: MIT
#include "testjob.h"

#include <Ostrel/appendjob.h>
#include <Ostrel/loginjob.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

using Ostrel::LoginJob;
using Ostrel::Session;
using namespace OstrelTest;

namespace {

// Upper bound for a single job in runJob(), not a fixed delay: the wait ends as soon as the result
// arrives.
constexpr int WaitMs = 20000;
// Sets both how many messages are uploaded and how many bodies the fetch must return, so the two
// cannot drift apart.
constexpr int LargeMessages = 8;

// About 300 KB, every line numbered, so that a byte out of place shows.
QByteArray largeMessage(int number)
{
    QByteArray message = "From: large@localhost\r\nSubject: large " + QByteArray::number(number) + "\r\n\r\n";
    for (int line = 0; line < 4000; ++line) {
        message += QByteArray::number(number) + '.' + QByteArray::number(line).rightJustified(6, '0') + ' ' +
                   QByteArray(60, char('a' + (number + line) % 26)) + "\r\n";
    }
    return message;
}

// The spy exists before start(), and wait() runs an event loop until a new result is emitted. A
// result emitted inside start() itself would not count as new, so this suits jobs that finish from
// the event loop. Callers still read the job's error text or responses after this returns.
bool runJob(Ostrel::Job *job)
{
    QSignalSpy results(job, &Errand::result);
    job->start();
    return results.wait(WaitMs) && results.size() == 1 && job->error() == 0;
}

} // namespace

// A session against the private Dovecot of the "dovecot" test fixture.
class DovecotSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void loginAndLogout();
    void largeMessages_data();
    void largeMessages();
    // Qt Test runs this after every test function and after every data row, also when a check has
    // made the test return early.
    void cleanup();

private:
    QString m_host;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    QList<QSslCertificate> m_ca;
    QSslConfiguration m_defaultTls;
    // Empty until one row of largeMessages() has uploaded everything; later rows then read the
    // same mailbox.
    QString m_largeMailbox;
    QByteArray m_user;
    QByteArray m_password;
};

// Runs once before the tests; if a check fails here, Qt Test runs none of them.
void DovecotSessionTest::initTestCase()
{
    const QString directory = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    QVERIFY2(!directory.isEmpty(), "OSTREL_DOVECOT_DIR is not set; run through ctest");
    const QSettings settings(directory + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    // A missing key or a value that is no number becomes 0, which the check at the end rejects.
    m_port = quint16(settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt());
    m_tlsPort = quint16(settings.value(QStringLiteral("OSTREL_DOVECOT_TLS_PORT")).toUInt());
    m_ca = QSslCertificate::fromPath(settings.value(QStringLiteral("OSTREL_DOVECOT_CA")).toString());
    m_defaultTls = QSslConfiguration::defaultConfiguration();
    // "alice:alice-password,bob:bob-password,...": the first user.
    const QString firstUser =
        settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toString().section(u',', 0, 0);
    m_user = firstUser.section(u':', 0, 0).toUtf8();
    // Without an end index, section() keeps everything after the first colon, so "bob:a:b" gives
    // the password "a:b".
    m_password = firstUser.section(u':', 1).toUtf8();
    QVERIFY2(!m_host.isEmpty() && m_port != 0 && m_tlsPort != 0 && !m_ca.isEmpty() && !m_user.isEmpty(),
             "dovecot.ini is incomplete");
}

void DovecotSessionTest::cleanup()
{
    // The default TLS configuration is shared by the whole process, so the CA added by one row
    // must not carry over to the next test.
    QSslConfiguration::setDefaultConfiguration(m_defaultTls);
}

void DovecotSessionTest::loginAndLogout()
{
    auto session = std::make_unique<Session>(m_host, m_port);
    QSignalSpy lost(session.get(), &Session::connectionLost);
    QSignalSpy failed(session.get(), &Session::connectionFailed);

    // Nothing here asks the session to connect; it does so by itself once the event loop runs. The
    // greeting is read only after this state is reached.
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::NotAuthenticated, 10000);
    QVERIFY2(session->serverGreeting().contains("ready"), session->serverGreeting().constData());

    // The credentials go into quoted strings without escaping, so they must contain no double
    // quote or backslash.
    auto *login = new TestJob(session.get(), {"LOGIN \"" + m_user + "\" \"" + m_password + '"'},
                              QStringLiteral("Login"));
    login->start();
    QTRY_VERIFY_WITH_TIMEOUT(login->isFinished(), 10000);
    QVERIFY2(login->error() == 0, qPrintable(login->errorText()));
    QCOMPARE(session->state(), Session::Authenticated);

    // The server answers with "* BYE", its tagged OK, and closes the connection.
    auto *logout = new TestJob(session.get(), {"LOGOUT"}, QStringLiteral("Logout"));
    logout->start();
    // Waits for the close rather than for the job, so the checks below also show that the job had
    // finished by the time the loss was reported.
    QVERIFY(lost.wait(10000));
    QVERIFY(logout->isFinished());
    QVERIFY2(logout->error() == 0, qPrintable(logout->errorText()));
    QCOMPARE(logout->responses.size(), 1); // the BYE reaches no job
    QCOMPARE(logout->responses.first().content.at(1).toString(), "OK");
    QCOMPARE(session->state(), Session::Disconnected);
    QCOMPARE(lost.size(), 1);
    // A close that follows LOGOUT counts as a lost connection, not as a failed one.
    QCOMPARE(failed.size(), 0);
}

void DovecotSessionTest::largeMessages_data()
{
    QTest::addColumn<LoginJob::EncryptionMode>("encryption");

    QTest::newRow("plain") << LoginJob::Unencrypted;
    QTest::newRow("starttls") << LoginJob::STARTTLS;
    QTest::newRow("implicit-tls") << LoginJob::SSLorTLS;
}

void DovecotSessionTest::largeMessages()
{
    // A download of large messages arrives intact over each transport: the worker reads such
    // downloads in larger pieces than the socket delivers, which for TLS are records.
    QFETCH(LoginJob::EncryptionMode, encryption);
    QSslConfiguration trusting = m_defaultTls;
    trusting.addCaCertificates(m_ca);
    // Installed before the session is created, because a QSslSocket takes over the default
    // configuration when it is constructed.
    QSslConfiguration::setDefaultConfiguration(trusting);
    // Implicit TLS encrypts from the first byte and needs its own port; STARTTLS begins on the
    // plain one.
    Session session(m_host, encryption == LoginJob::SSLorTLS ? m_tlsPort : m_port);
    auto *login = new LoginJob(&session);
    login->setUserName(QString::fromUtf8(m_user));
    login->setPassword(QString::fromUtf8(m_password));
    login->setEncryptionMode(encryption);
    QVERIFY2(runJob(login), qPrintable(login->errorText()));

    // Whichever row comes first does the upload, so a single row can also be run alone. The
    // process id keeps the mailbox names of separate runs apart.
    if (m_largeMailbox.isEmpty()) {
        const QString mailbox = QStringLiteral("Large-%1").arg(QCoreApplication::applicationPid());
        auto *create = new TestJob(&session, {"CREATE \"" + mailbox.toUtf8() + '"'});
        QVERIFY2(runJob(create), qPrintable(create->errorText()));
        for (int number = 1; number <= LargeMessages; ++number) {
            auto *append = new Ostrel::AppendJob(&session);
            append->setMailBox(mailbox);
            append->setContent(largeMessage(number));
            QVERIFY2(runJob(append), qPrintable(append->errorText()));
        }
        // Set only after every append has succeeded, so no later row reads a half-filled mailbox.
        m_largeMailbox = mailbox;
    }
    auto *select = new TestJob(&session, {"SELECT \"" + m_largeMailbox.toUtf8() + '"'});
    QVERIFY2(runJob(select), qPrintable(select->errorText()));
    auto *fetch = new TestJob(&session, {"UID FETCH 1:* (BODY.PEEK[])"});
    QVERIFY2(runJob(fetch), qPrintable(fetch->errorText()));

    int bodies = 0;
    for (const Ostrel::Response &response : fetch->responses) {
        // An untagged reply holds "*", the sequence number, "FETCH" and the item list. For shorter
        // replies, such as the tagged OK, value(3) yields an empty variant and so an empty list.
        const QList<QByteArray> items = response.content.value(3).toList();
        if (items.size() == 4 && items.at(2) == "BODY[]") {
            // Items are "UID", the UID, "BODY[]" and the text. The UID serves as the message
            // number, which relies on a new mailbox counting from 1 in the order of the appends.
            QCOMPARE(items.at(3), largeMessage(items.at(1).toInt()));
            ++bodies;
        }
    }
    // Without this count, a fetch that returned no bodies at all would pass.
    QCOMPARE(bodies, LargeMessages);
}

QTEST_GUILESS_MAIN(DovecotSessionTest)
#include "tst_dovecot_session.moc"
