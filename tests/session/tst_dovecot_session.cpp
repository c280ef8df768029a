// SPDX-License-Identifier: MIT
#include "testjob.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Ostrel::Session;
using namespace OstrelTest;

// A session against the private Dovecot of the "dovecot" test fixture.
class DovecotSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void loginAndLogout();

private:
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_user;
    QByteArray m_password;
};

void DovecotSessionTest::initTestCase()
{
    const QString directory = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    QVERIFY2(!directory.isEmpty(), "OSTREL_DOVECOT_DIR is not set; run through ctest");
    const QSettings settings(directory + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    m_port = quint16(settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt());
    // "alice:alice-password,bob:bob-password,...": the first user.
    const QString firstUser =
        settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toString().section(u',', 0, 0);
    m_user = firstUser.section(u':', 0, 0).toUtf8();
    m_password = firstUser.section(u':', 1).toUtf8();
    QVERIFY2(!m_host.isEmpty() && m_port != 0 && !m_user.isEmpty(), "dovecot.ini is incomplete");
}

void DovecotSessionTest::loginAndLogout()
{
    auto session = std::make_unique<Session>(m_host, m_port);
    QSignalSpy lost(session.get(), &Session::connectionLost);
    QSignalSpy failed(session.get(), &Session::connectionFailed);

    QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::NotAuthenticated, 10000);
    QVERIFY2(session->serverGreeting().contains("ready"), session->serverGreeting().constData());

    auto *login = new TestJob(session.get(), {"LOGIN \"" + m_user + "\" \"" + m_password + '"'},
                              QStringLiteral("Login"));
    login->start();
    QTRY_VERIFY_WITH_TIMEOUT(login->isFinished(), 10000);
    QVERIFY2(login->error() == 0, qPrintable(login->errorText()));
    QCOMPARE(session->state(), Session::Authenticated);

    // The server answers with "* BYE", its tagged OK, and closes the connection.
    auto *logout = new TestJob(session.get(), {"LOGOUT"}, QStringLiteral("Logout"));
    logout->start();
    QVERIFY(lost.wait(10000));
    QVERIFY(logout->isFinished());
    QVERIFY2(logout->error() == 0, qPrintable(logout->errorText()));
    QCOMPARE(logout->responses.size(), 1); // the BYE reaches no job
    QCOMPARE(logout->responses.first().content.at(1).toString(), "OK");
    QCOMPARE(session->state(), Session::Disconnected);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(failed.size(), 0);
}

QTEST_GUILESS_MAIN(DovecotSessionTest)
#include "tst_dovecot_session.moc"
