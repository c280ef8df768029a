// SPDX-License-Identifier: MIT
// Inputs that the fuzz targets in fuzz/ found to break the library, each kept as a test of the
// behaviour that was fixed.
#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/imapset.h>
#include <Ostrel/imapstreamparser.h>
#include <Ostrel/session.h>

#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>

using Ostrel::ImapParserException;
using Ostrel::ImapSet;
using Ostrel::ImapStreamParser;
using Ostrel::Session;
using namespace OstrelTest;

namespace {

// CPU time of the whole process, in milliseconds.
qint64 processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

} // namespace

class FuzzRegressionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parserPositionStaysInBuffer_data();
    void parserPositionStaysInBuffer();
    void readerIdlesOnUnfinishedMessage_data();
    void readerIdlesOnUnfinishedMessage();
    void optimizeKeepsNumbers_data();
    void optimizeKeepsNumbers();
};

// fuzz_streamparser: a quoted string whose last buffered byte is a backslash. The scan steps over
// the escaped byte, and the failed wait left the position one past the buffer: the available size
// went negative and the next read looked past the end of the buffer.
void FuzzRegressionsTest::parserPositionStaysInBuffer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("remaining"); // what readRemainingData() holds after the failure

    QTest::newRow("backslash-at-end") << QByteArray("\"abc\\") << QByteArray();
    QTest::newRow("only-backslash") << QByteArray("\"\\") << QByteArray();
    QTest::newRow("found-by-fuzzer") << QByteArray("\"\x17\xde\xde\xe0\x00z]\\", 9) << QByteArray();
}

void FuzzRegressionsTest::parserPositionStaysInBuffer()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, remaining);

    ImapStreamParser parser(nullptr, false);
    parser.setData(data);
    QVERIFY_THROWS_EXCEPTION(ImapParserException, parser.parseQuotedString());
    QCOMPARE(parser.availableDataSize(), qint64(remaining.size()));
    QCOMPARE(parser.readRemainingData(), remaining);
    parser.trimBuffer();
    QCOMPARE(parser.availableDataSize(), qint64(remaining.size()));
}

// fuzz_streamparser (the reader's loop): a message cut short by the end of the stream where the
// parser throws without consuming ("{12" without "}"). The worker thread read the same bytes again
// and again, at full speed, until the session was destroyed.
void FuzzRegressionsTest::readerIdlesOnUnfinishedMessage_data()
{
    QTest::addColumn<QByteArray>("tail");

    QTest::newRow("literal-without-brace") << QByteArray("* 1 FETCH (BODY[] {12");
    QTest::newRow("found-by-fuzzer") << QByteArray("\xf5[{\x0b");
    QTest::newRow("literal8-without-brace") << QByteArray("* X ~{3");
}

void FuzzRegressionsTest::readerIdlesOnUnfinishedMessage()
{
    QFETCH(QByteArray, tail);

    FakeServer fake;
    fake.addScenario(FakeServer::greeting() << "C: A000001 NOOP" << FakeServer::raw(tail) << "X");
    fake.startAndWait();
    Session session(QStringLiteral("127.0.0.1"), fake.port());
    QSignalSpy lost(&session, &Session::connectionLost);
    auto *job = new TestJob(&session, {"NOOP"});
    job->start();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    verifyScenarioDone(fake);

    // Nothing is left to do: the whole process stays close to idle while the session lives on.
    const qint64 before = processCpuMs();
    QTest::qWait(500);
    const qint64 used = processCpuMs() - before;
    QVERIFY2(used < 250, qPrintable(QStringLiteral("%1 ms of CPU in 500 ms").arg(used)));
}

// fuzz_imapset: an unreadable item gives the default interval, whose open end swallowed every
// interval after it when the set was optimized ("7,x" became the empty text).
void FuzzRegressionsTest::optimizeKeepsNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("optimized");

    QTest::newRow("found-by-fuzzer") << QByteArray("7,\n") << QByteArray("7");
    QTest::newRow("unreadable-first") << QByteArray("x,3,1:2") << QByteArray("1:3");
    QTest::newRow("star-alone-between") << QByteArray("1:5,*,9") << QByteArray("1:5,9");
    QTest::newRow("only-unreadable") << QByteArray("x,y") << QByteArray();
}

void FuzzRegressionsTest::optimizeKeepsNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, optimized);

    ImapSet set = ImapSet::fromImapSequenceSet(text);
    set.optimize();
    QCOMPARE(set.toImapSequenceSet(), optimized);
    QVERIFY(!set.isEmpty());
}

QTEST_GUILESS_MAIN(FuzzRegressionsTest)
#include "tst_fuzzregressions.moc"
