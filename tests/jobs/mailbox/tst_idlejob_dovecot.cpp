// SPDX-License-Identifier: MIT
#include "tests/jobs/message/carolaccount.h"

#include <Lingo/lingo.h>
#include <Ostrel/idlejob.h>

#include <QTest>

using namespace Ostrel;
using namespace OstrelTest;

// IDLE against the private Dovecot, as carol in a mailbox of this run: a second session appends,
// flags and expunges while the first idles with a watchdog much shorter than the silence.
class IdleJobDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void idleWhileAnotherSessionChangesTheMailbox();

private:
    CarolAccount m_account;
};

void IdleJobDovecotTest::initTestCase()
{
    Lingo::setLanguages({QStringLiteral("en")});
    QString error;
    if (!m_account.load(&error)) {
        QSKIP(qPrintable(error));
    }
}

void IdleJobDovecotTest::idleWhileAnotherSessionChangesTheMailbox()
{
    const std::unique_ptr<Session> idler = m_account.login();
    const std::unique_ptr<Session> other = m_account.login();
    QVERIFY(idler && other);
    const QString box = CarolAccount::mailbox("Idle");
    QVERIFY(m_account.create(other.get(), box));
    QVERIFY(CarolAccount::select(idler.get(), box));

    // A one-second watchdog: any silence of the idling connection would outlast it.
    idler->setTimeout(1);
    QSignalSpy lost(idler.get(), &Session::connectionLost);
    auto *job = new IdleJob(idler.get());
    job->setAutoDelete(false);
    QSignalSpy stats(job, &IdleJob::mailBoxStats);
    QSignalSpy changed(job, &IdleJob::mailBoxMessageFlagsChanged);
    QSignalSpy result(job, &Errand::result);
    job->start();

    // Nothing happens for three watchdog intervals: the connection stays.
    QVERIFY(!lost.wait(3000));
    QVERIFY(result.isEmpty());

    const qint64 uid =
        CarolAccount::append(other.get(), box, "From: carol@localhost\r\nSubject: idle\r\n\r\nnew mail\r\n");
    QVERIFY(uid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!stats.isEmpty(), CarolWaitMs);
    const QList<QVariant> first = stats.first();
    QCOMPARE(first.at(0).value<IdleJob *>(), job);
    QCOMPARE(first.at(1).toString(), box);
    QCOMPARE(first.at(2).toInt(), 1);
    QCOMPARE(job->lastMessageCount(), 1);

    QVERIFY(CarolAccount::select(other.get(), box));
    QVERIFY(CarolAccount::runLines(other.get(),
                                   {"UID STORE " + QByteArray::number(uid) + " +FLAGS (\\Flagged)"}));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), CarolWaitMs);
    QCOMPARE(changed.first().at(0).value<IdleJob *>(), job);
    QCOMPARE(changed.first().at(1).toLongLong(), qint64(1)); // the sequence number

    // The expunge itself emits nothing; the next new message shows it was taken into account: the
    // mailbox holds one message again, not two.
    // One after the other: pipelined, the server may run EXPUNGE before the UID STORE.
    QVERIFY(CarolAccount::runLines(other.get(),
                                   {"UID STORE " + QByteArray::number(uid) + " +FLAGS (\\Deleted)"}));
    QVERIFY(CarolAccount::runLines(other.get(), {"EXPUNGE"}));
    const qsizetype statsBefore = stats.size();
    QVERIFY(CarolAccount::append(other.get(), box,
                                 "From: carol@localhost\r\nSubject: again\r\n\r\nmore\r\n") > uid);
    QTRY_VERIFY_WITH_TIMEOUT(stats.size() > statsBefore && job->lastMessageCount() == 1, CarolWaitMs);
    QCOMPARE(TestJob::sessionPrivate(idler.get())->socketTimeout(), -1);
    QVERIFY(lost.isEmpty());

    job->stop();
    QCOMPARE(idler->timeout(), 1);
    QVERIFY(result.wait(CarolWaitMs));
    QVERIFY2(job->error() == 0, qPrintable(job->errorText()));
    QCOMPARE(idler->timeout(), 1);
    QVERIFY(lost.isEmpty());

    // The watchdog is back: a job that sends nothing and waits ends with the lost connection.
    auto *silent = new TestJob(idler.get(), {});
    QVERIFY(CarolAccount::run(silent));
    QCOMPARE(silent->errorText(), QStringLiteral("Connection to server lost."));
    QCOMPARE(lost.size(), 1);
}

void IdleJobDovecotTest::cleanupTestCase()
{
    m_account.removeCreated();
}

QTEST_GUILESS_MAIN(IdleJobDovecotTest)
#include "tst_idlejob_dovecot.moc"
