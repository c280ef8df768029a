// SPDX-License-Identifier: MIT
#include <Errand/errand.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Finishes from the event loop after start(), or at once when `synchronous` is set.
class TestErrand : public Errand
{
    Q_OBJECT
public:
    // With the defaults the errand succeeds from the event loop; a code other than NoError makes
    // finish() report a failure.
    explicit TestErrand(int code = NoError, bool synchronous = false, QObject *parent = nullptr)
        : Errand(parent)
        , m_code(code)
        , m_synchronous(synchronous)
    {}
    void start() override
    {
        if (m_synchronous) {
            finish();
        } else {
            // With this as the context object, Qt drops the call when the errand is destroyed
            // first, so finish() cannot run on a dead errand.
            QTimer::singleShot(0, this, &TestErrand::finish);
        }
    }
    // Public so that tests can end an errand without start(). The error is set before
    // emitResult(), as receivers read it during the signal. emitResult() stays last because a
    // receiver may delete the errand, after which no member may be touched.
    void finish()
    {
        if (m_code != NoError) {
            setError(m_code);
            setErrorText(QStringLiteral("failed with %1").arg(m_code));
        }
        emitResult();
    }
    bool killable = false;

protected:
    // Decides whether kill() succeeds, so one errand can first refuse and later accept.
    bool doKill() override { return killable; }

private:
    int m_code;
    bool m_synchronous;
};

} // namespace

class ErrandTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exec_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("synchronous");
        QTest::newRow("success-later") << 0 << false;
        QTest::newRow("success-in-start") << 0 << true;
        QTest::newRow("failure-later") << 100 << false;
        QTest::newRow("failure-in-start") << 100 << true;
    }
    void exec()
    {
        QFETCH(int, code);
        QFETCH(bool, synchronous);
        // QPointer turns null on deletion, which lets the test watch the errand go without
        // touching freed memory.
        QPointer<TestErrand> errand = new TestErrand(code, synchronous);
        QSignalSpy results(errand.data(), &Errand::result);
        QCOMPARE(errand->exec(), code == 0);
        QCOMPARE(results.count(), 1);
        QCOMPARE(errand->error(), code);
        // The text holds a literal 100, so a failure row with another code would need this line
        // changed.
        QCOMPARE(errand->errorString(), code ? QStringLiteral("failed with 100") : QString());
        // Auto-deletion waits until exec() has returned.
        QVERIFY(errand);
        QTRY_VERIFY(!errand);
    }

    void resultIsEmittedOnce()
    {
        TestErrand errand;
        errand.setAutoDelete(false);
        QSignalSpy finished(&errand, &Errand::finished);
        QSignalSpy results(&errand, &Errand::result);
        errand.finish();
        errand.finish();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(results.count(), 1);
        QCOMPARE(results.at(0).at(0).value<Errand *>(), &errand);
        QVERIFY(errand.isFinished());
    }

    void autoDelete()
    {
        QPointer<TestErrand> deleting = new TestErrand;
        QVERIFY(deleting->isAutoDelete());
        QPointer<TestErrand> kept = new TestErrand;
        kept->setAutoDelete(false);
        deleting->start();
        kept->start();
        QTRY_VERIFY(!deleting);
        // kept was started second, yet it must have finished by the time deleting is gone.
        QVERIFY(kept->isFinished());
        QVERIFY(kept);
        delete kept;
    }

    void receiverMayDeleteTheErrand()
    {
        auto *errand = new TestErrand;
        QPointer<TestErrand> guard(errand);
        // Runs inside finish(), so the sender dies during its own signal and the emitting code
        // must cope with that.
        connect(errand, &Errand::finished, errand, [errand] { delete errand; });
        errand->finish();
        QVERIFY(!guard);
    }

    void kill()
    {
        TestErrand errand;
        errand.setAutoDelete(false);
        QSignalSpy results(&errand, &Errand::result);
        QVERIFY(!errand.kill()); // not supported by default
        QCOMPARE(results.count(), 0);
        errand.killable = true;
        QVERIFY(errand.kill());
        QCOMPARE(results.count(), 1);
        QCOMPARE(errand.error(), int(Errand::KilledError));
        QVERIFY(!errand.errorText().isEmpty());
        QVERIFY(!errand.kill()); // already finished
        QCOMPARE(results.count(), 1);
    }

    void execReturnsWhenDeletedWhileWaiting()
    {
        auto *parent = new QObject;
        // As a child, the errand is destroyed along with its parent, while exec() is still
        // waiting. exec() must then return false without reading the dead errand.
        auto *errand = new TestErrand(0, false, parent);
        // The parent goes away before the errand could finish.
        QTimer::singleShot(0, parent, [parent] { delete parent; });
        QVERIFY(!errand->exec());
    }
};

QTEST_GUILESS_MAIN(ErrandTest)
#include "tst_errand.moc"
