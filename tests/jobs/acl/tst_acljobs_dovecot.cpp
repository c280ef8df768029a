// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/acl.h>
#include <Ostrel/deleteacljob.h>
#include <Ostrel/getacljob.h>
#include <Ostrel/listrightsjob.h>
#include <Ostrel/myrightsjob.h>
#include <Ostrel/setacljob.h>

#include <QCoreApplication>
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

// The ACL jobs against the private Dovecot of the test fixture (dovecot.ini in $OSTREL_DOVECOT_DIR):
// bob owns a mailbox and gives carol rights on it; carol sees it as shared/bob/<name>.
class AclJobsDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void shareWithSecondUser_data();
    void shareWithSecondUser();

private:
    Session *openSession(std::unique_ptr<Session> &holder, const QByteArray &user);
    bool run(Job *job);
    // Runs a plain command ("CREATE ...") through the test job; true on OK.
    bool command(Session *session, const QByteArray &line);
    QMap<QByteArray, Acl::Rights> acl(Session *session, const QString &mailBox);

    QString m_host;
    quint16 m_port = 0;
    QMap<QByteArray, QByteArray> m_passwords;
    std::unique_ptr<Session> m_owner;
    std::unique_ptr<Session> m_other;
};

void AclJobsDovecotTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    if (dir.isEmpty()) {
        QSKIP("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
    }
    const QSettings settings(dir + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    m_port = settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt();
    // "alice:alice-password,bob:bob-password,...".
    const QString users = settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toString();
    for (const QString &entry : users.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        m_passwords.insert(entry.section(QLatin1Char(':'), 0, 0).toUtf8(),
                           entry.section(QLatin1Char(':'), 1).toUtf8());
    }
    QVERIFY2(!m_host.isEmpty() && m_port != 0, qPrintable(dir));
    QVERIFY2(m_passwords.contains("bob") && m_passwords.contains("carol"), qPrintable(users));
}

void AclJobsDovecotTest::cleanup()
{
    m_other.reset();
    m_owner.reset();
}

// A session logged in as `user` with a plain LOGIN, which the fixture allows on loopback.
Session *AclJobsDovecotTest::openSession(std::unique_ptr<Session> &holder, const QByteArray &user)
{
    holder = std::make_unique<Session>(m_host, m_port);
    auto *login =
        new TestJob(holder.get(),
                    {"LOGIN " + FakeServer::quoted(user) + ' ' + FakeServer::quoted(m_passwords.value(user))},
                    QStringLiteral("Login"));
    if (!run(login) || login->error() != 0 || holder->state() != Session::Authenticated) {
        return nullptr;
    }
    return holder.get();
}

bool AclJobsDovecotTest::run(Job *job)
{
    job->setAutoDelete(false);
    QSignalSpy results(job, &Errand::result);
    job->start();
    return results.wait(WaitMs) && results.size() == 1;
}

bool AclJobsDovecotTest::command(Session *session, const QByteArray &line)
{
    auto *job = new TestJob(session, {line});
    return run(job) && job->error() == 0;
}

QMap<QByteArray, Acl::Rights> AclJobsDovecotTest::acl(Session *session, const QString &mailBox)
{
    auto *job = new GetAclJob(session);
    job->setMailBox(mailBox);
    if (!run(job) || job->error() != 0) {
        qWarning() << "GETACL failed:" << job->errorText();
        return {};
    }
    return job->allRights();
}

void AclJobsDovecotTest::shareWithSecondUser_data()
{
    QTest::addColumn<QString>("name");
    // The mailbox's name on the wire, in modified UTF-7.
    QTest::addColumn<QByteArray>("wireName");

    const QString pid = QString::number(QCoreApplication::applicationPid());
    QTest::newRow("ascii-name") << QStringLiteral("ostrel-acl-") + pid
                                << QByteArray("ostrel-acl-") + pid.toUtf8();
    QTest::newRow("non-ascii-name") << QStringLiteral("Entw\u00fcrfe-acl-") + pid
                                    << QByteArray("Entw&APw-rfe-acl-") + pid.toUtf8();
}

void AclJobsDovecotTest::shareWithSecondUser()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, wireName);

    Session *owner = openSession(m_owner, "bob");
    QVERIFY(owner);
    QVERIFY(command(owner, "CREATE \"" + wireName + '"'));

    // SETACL: carol may look up and read, then also insert.
    auto *grant = new SetAclJob(owner);
    grant->setMailBox(name);
    grant->setIdentifier("carol");
    grant->setRights(AclJobBase::Add, Acl::Lookup | Acl::Read);
    QVERIFY(run(grant));
    QCOMPARE(grant->errorText(), QString());
    QCOMPARE(grant->error(), 0);
    auto *grantMore = new SetAclJob(owner);
    grantMore->setMailBox(name);
    grantMore->setIdentifier("carol");
    grantMore->setRights(AclJobBase::Add, Acl::Insert);
    QVERIFY(run(grantMore));
    QCOMPARE(grantMore->error(), 0);

    // GETACL: the owner with all rights, carol with hers.
    QMap<QByteArray, Acl::Rights> rights = acl(owner, name);
    QCOMPARE(Acl::rightsToString(rights.value("carol")), QByteArray("lri"));
    QVERIFY(rights.value("bob").testFlag(Acl::Admin));
    QVERIFY(rights.value("bob").testFlag(Acl::Lookup));

    // LISTRIGHTS: Dovecot gives no default rights and lists every right it knows on its own.
    auto *listRights = new ListRightsJob(owner);
    listRights->setMailBox(name);
    listRights->setIdentifier("carol");
    QVERIFY(run(listRights));
    QCOMPARE(listRights->errorText(), QString());
    QCOMPARE(int(listRights->defaultRights()), 0);
    Acl::Rights possible;
    for (const Acl::Rights right : listRights->possibleRights()) {
        possible |= right;
    }
    for (const Acl::Right right :
         {Acl::Lookup, Acl::Read, Acl::Insert, Acl::Admin, Acl::DeleteMessage, Acl::Expunge}) {
        QVERIFY2(possible.testFlag(right), Acl::rightsToString(right).constData());
    }

    // MYRIGHTS as the owner and as carol, who reaches the mailbox through the shared namespace.
    auto *ownRights = new MyRightsJob(owner);
    ownRights->setMailBox(name);
    QVERIFY(run(ownRights));
    QCOMPARE(ownRights->error(), 0);
    QVERIFY(ownRights->hasRightEnabled(Acl::Admin));
    Session *other = openSession(m_other, "carol");
    QVERIFY(other);
    const QString shared = QStringLiteral("shared/bob/") + name;
    auto *carolRights = new MyRightsJob(other);
    carolRights->setMailBox(shared);
    QVERIFY(run(carolRights));
    QCOMPARE(carolRights->errorText(), QString());
    QCOMPARE(Acl::rightsToString(carolRights->rights()), QByteArray("lri"));
    QVERIFY(!carolRights->hasRightEnabled(Acl::Admin));

    // Without the admin right carol may not read the list.
    auto *carolAcl = new GetAclJob(other);
    carolAcl->setMailBox(shared);
    QVERIFY(run(carolAcl));
    QCOMPARE(carolAcl->error(), 100);
    QVERIFY2(carolAcl->errorText().startsWith(QLatin1String("GetAcl failed, server replied: ")),
             qPrintable(carolAcl->errorText()));
    QVERIFY(carolAcl->identifiers().isEmpty());

    // Remove one right, then every right.
    auto *revoke = new SetAclJob(owner);
    revoke->setMailBox(name);
    revoke->setIdentifier("carol");
    revoke->setRights(AclJobBase::Remove, Acl::Read);
    QVERIFY(run(revoke));
    QCOMPARE(revoke->error(), 0);
    QCOMPARE(Acl::rightsToString(acl(owner, name).value("carol")), QByteArray("li"));
    auto *remove = new DeleteAclJob(owner);
    remove->setMailBox(name);
    remove->setIdentifier("carol");
    QVERIFY(run(remove));
    QCOMPARE(remove->errorText(), QString());
    QCOMPARE(remove->error(), 0);
    rights = acl(owner, name);
    QVERIFY(!rights.contains("carol"));
    QVERIFY(rights.contains("bob"));

    // Carol has lost the mailbox. A new session: Dovecot caches the rights in the old one.
    other = openSession(m_other, "carol");
    QVERIFY(other);
    auto *carolAfter = new MyRightsJob(other);
    carolAfter->setMailBox(shared);
    QVERIFY(run(carolAfter));
    QVERIFY2(!carolAfter->hasRightEnabled(Acl::Read), Acl::rightsToString(carolAfter->rights()).constData());

    QVERIFY(command(owner, "DELETE \"" + wireName + '"'));
}

QTEST_GUILESS_MAIN(AclJobsDovecotTest)
#include "tst_acljobs_dovecot.moc"
