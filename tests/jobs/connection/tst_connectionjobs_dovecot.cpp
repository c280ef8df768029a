// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/idjob.h>
#include <Ostrel/logoutjob.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; the server answers in milliseconds.
constexpr int WaitMs = 20000;

} // namespace

// The connection jobs against the private Dovecot of the test fixture (dovecot.ini in
// $OSTREL_DOVECOT_DIR), logged in with a plain LOGIN.
class ConnectionJobsDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase() once before the other slots and cleanup() after each test row. A
    // slot whose name ends in _data fills the table for the slot without that ending.
    void initTestCase();
    void cleanup();
    void capabilitiesAfterLogin();
    void id_data();
    void id();
    void enable_data();
    void enable();
    void logout_data();
    void logout();

private:
    Session *openSession();
    bool login(Session *session);
    bool run(Job *job);

    // initTestCase() fills these four from the ini file; openSession() and login() then read them.
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_user;
    QByteArray m_password;
    // Owns the session of the running test row. openSession() hands out a bare pointer to it,
    // which is valid until cleanup().
    std::unique_ptr<Session> m_session;
};

void ConnectionJobsDovecotTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    if (dir.isEmpty()) {
        // A skip raised in initTestCase() makes Qt Test skip the whole class, so a run without the
        // fixture does not count as a failure.
        QSKIP("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
    }
    // QSettings reads an unquoted comma list in an ini file as a QStringList, whose toString() is
    // empty when it has several entries. The user list therefore has to be quoted in the file, or
    // the check at the end of this method fails.
    const QSettings settings(dir + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    // A missing or non-numeric port gives 0, which the final check rejects.
    m_port = settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt();
    // "alice:alice-password,bob:...": the first user will do.
    const QString firstUser =
        settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toString().section(QLatin1Char(','), 0, 0);
    m_user = firstUser.section(QLatin1Char(':'), 0, 0).toUtf8();
    // section() without an end takes everything after the first colon, so "a:b:c" gives user "a"
    // and password "b:c".
    m_password = firstUser.section(QLatin1Char(':'), 1).toUtf8();
    QVERIFY2(!m_host.isEmpty() && m_port != 0 && !m_user.isEmpty(), qPrintable(dir));
}

// Runs even when a check made the test return early, so no session reaches the next row.
void ConnectionJobsDovecotTest::cleanup()
{
    m_session.reset();
}

Session *ConnectionJobsDovecotTest::openSession()
{
    m_session = std::make_unique<Session>(m_host, m_port);
    return m_session.get();
}

// Until the login job exists: LOGIN in the clear, which the fixture allows on loopback.
bool ConnectionJobsDovecotTest::login(Session *session)
{
    // The command is given without its tag.
    auto *job =
        new TestJob(session, {"LOGIN " + FakeServer::quoted(m_user) + ' ' + FakeServer::quoted(m_password)},
                    QStringLiteral("Login"));
    return run(job) && job->error() == 0 && session->state() == Session::Authenticated;
}

bool ConnectionJobsDovecotTest::run(Job *job)
{
    // Callers read the error and the results after the job has finished, so it must not delete
    // itself.
    job->setAutoDelete(false);
    // The spy has to exist before start(), or an early result would go uncounted.
    QSignalSpy results(job, &Errand::result);
    job->start();
    // wait() returns true for a signal that arrives while it runs and false on timeout. The size
    // check also rejects a result that is emitted twice.
    return results.wait(WaitMs) && results.size() == 1;
}

void ConnectionJobsDovecotTest::capabilitiesAfterLogin()
{
    Session *session = openSession();
    QVERIFY(login(session));
    auto *job = new CapabilitiesJob(session);
    QSignalSpy received(job, &CapabilitiesJob::capabilitiesReceived);
    QVERIFY(run(job));
    QCOMPARE(job->error(), 0);
    QCOMPARE(received.size(), 1);
    const QStringList capabilities = job->capabilities();
    QCOMPARE(received.at(0).at(0).toStringList(), capabilities);
    // Dovecot announces "IMAP4rev1": the list is upper case.
    for (const char *expected : {"IMAP4REV1", "ID", "ENABLE", "IDLE", "CONDSTORE", "QRESYNC", "LITERAL+"}) {
        QVERIFY2(capabilities.contains(QString::fromLatin1(expected)), expected);
    }
    // Dovecot lists CONDSTORE next to QRESYNC, so nothing is implied twice.
    QCOMPARE(capabilities.count(QStringLiteral("CONDSTORE")), 1);
    QVERIFY(!capabilities.contains(QStringLiteral("IMAP4REV2")));
}

// Each row is one flat list in which names and values alternate, as id() expects.
void ConnectionJobsDovecotTest::id_data()
{
    QTest::addColumn<QByteArrayList>("fields");

    QTest::newRow("no-fields-nil") << QByteArrayList();
    QTest::newRow("name-and-version") << QByteArrayList{"version", "0.1", "name", "Ostrel tests"};
    QTest::newRow("quote-and-backslash") << QByteArrayList{"name", "Ostrel \"quoted\" \\ tests"};
}

void ConnectionJobsDovecotTest::id()
{
    QFETCH(QByteArrayList, fields);

    Session *session = openSession();
    QVERIFY(login(session));
    auto *job = new IdJob(session);
    // With an empty list 1 < 0 is false at once, so no field is set. With four entries i takes the
    // values 0 and 2.
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        job->setField(fields.at(i), fields.at(i + 1));
    }
    QVERIFY(run(job));
    // The text is compared before the code, so a failing row prints the server's reason and not
    // just a number.
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
}

void ConnectionJobsDovecotTest::enable_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QStringList>("enabled");

    const QString condstore = QStringLiteral("CONDSTORE");
    const QString qresync = QStringLiteral("QRESYNC");
    QTest::newRow("condstore") << QStringList{condstore} << QStringList{condstore};
    QTest::newRow("condstore-qresync") << QStringList{condstore, qresync} << QStringList{condstore, qresync};
    // RFC 5161: what the server does not know is left out of ENABLED, without an error.
    QTest::newRow("unknown-left-out")
        << QStringList{QStringLiteral("X-OSTREL-UNKNOWN"), condstore} << QStringList{condstore};
}

void ConnectionJobsDovecotTest::enable()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QStringList, enabled);

    Session *session = openSession();
    QVERIFY(login(session));
    auto *job = new EnableJob(session);
    job->setCapabilities(capabilities);
    QVERIFY(run(job));
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->enabledCapabilities(), enabled);
    // No row asks for UTF8=ACCEPT, so the session must not switch to UTF-8 on the strength of
    // another ENABLE.
    QVERIFY(!TestJob::sessionPrivate(session)->isUtf8Enabled());
}

void ConnectionJobsDovecotTest::logout_data()
{
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("authenticated") << true;
    QTest::newRow("not-authenticated") << false;
}

void ConnectionJobsDovecotTest::logout()
{
    QFETCH(bool, loggedIn);

    Session *session = openSession();
    // Created before the login, so a connection lost too early counts as well and the final count
    // would not be 1.
    QSignalSpy lost(session, &Session::connectionLost);
    if (loggedIn) {
        QVERIFY(login(session));
    }
    auto *job = new LogoutJob(session);
    // Without the login this is the first command of the session, so the job must also work before
    // authentication.
    QVERIFY(run(job));
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    // The server closes the connection after its BYE.
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, WaitMs);
    QCOMPARE(session->state(), Session::Disconnected);
}

// Runs under a QCoreApplication, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ConnectionJobsDovecotTest)
#include "tst_connectionjobs_dovecot.moc"
