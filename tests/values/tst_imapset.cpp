// SPDX-License-Identifier: MIT
#include <Ostrel/imapset.h>

#include <QDebug>
#include <QTest>
#include <QVariant>

#include <limits>

using Ostrel::ImapInterval;
using Ostrel::ImapSet;

namespace {
// Also the value that end() reports for an interval with an open end, which is why several rows
// tell the two apart.
constexpr qint64 maxId = std::numeric_limits<qint64>::max();
// Negative numbers serve here to reach the edges of the 64-bit arithmetic in size(), add() and
// optimize().
constexpr qint64 minId = std::numeric_limits<qint64>::min();

// Adds the intervals one by one in the given order. Nothing is sorted or merged, so the set holds
// exactly what the list holds, including empty and reversed intervals.
ImapSet setOf(const QList<ImapInterval> &intervals)
{
    ImapSet set;
    for (const ImapInterval &interval : intervals) {
        set.add(interval);
    }
    return set;
}

// Writes each interval as a "(begin,end)" pair with 0 for an open end: ImapInterval(7, 0) gives
// (7,0), while ImapInterval(7, maxId) gives (7,9223372036854775807).
QByteArray rawIntervals(const ImapSet &set)
{
    QByteArray text;
    // A const copy keeps the range-for from detaching the implicitly shared list.
    const QList<ImapInterval> intervals = set.intervals();
    for (const ImapInterval &interval : intervals) {
        // end() alone would report maxId for an open interval, so hasDefinedEnd() has to be asked
        // first.
        const qint64 end = interval.hasDefinedEnd() ? interval.end() : 0;
        text += '(' + QByteArray::number(interval.begin()) + ',' + QByteArray::number(end) + ')';
    }
    return text;
}
} // namespace

// Found by argument-dependent lookup from QCOMPARE. The raw pairs tell apart what the text cannot:
// an empty set from one empty interval, an open end from INT64_MAX.
namespace Ostrel {
// QTest frees the returned text with delete[], so it must be allocated by qstrdup() and cannot
// point into the temporary QByteArray.
char *toString(const ImapInterval &interval)
{
    return qstrdup(rawIntervals(setOf({interval})).constData());
}

// For the set 1:3,7 a failed comparison shows "1:3,7" (1,3)(7,7): first the text in quotes, then
// the raw pairs.
char *toString(const ImapSet &set)
{
    return qstrdup(('"' + set.toImapSequenceSet() + "\" " + rawIntervals(set)).constData());
}
} // namespace Ostrel

// Most slots are table-driven and build their sets from IMAP text, which keeps the rows short.
// That relies on fromImapSequenceSet() keeping order, repeats and unmerged neighbours, which
// sequenceSet() checks. Intervals are tested first, then sets: adding, reading and writing,
// optimize(), equality, sharing and debug output.
class ImapSetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // First, before any test has put a set into a QVariant: the library registers the name on loading.
    void metaType()
    {
        const QMetaType type = QMetaType::fromName("Ostrel::ImapSet");
        QVERIFY(type.isValid());
        QCOMPARE(type, QMetaType::fromType<ImapSet>());

        const ImapSet set = ImapSet::fromImapSequenceSet("1:3,7");
        const QVariant variant = QVariant::fromValue(set);
        QCOMPARE(variant.value<ImapSet>(), set);
    }

    void intervalSize_data()
    {
        QTest::addColumn<ImapInterval>("interval");
        QTest::addColumn<qint64>("size");

        // A default interval has neither end defined and counts as empty, not as open.
        QTest::newRow("empty") << ImapInterval() << qint64(0);
        QTest::newRow("single") << ImapInterval(5, 5) << qint64(1);
        // Both ends belong to the interval: 7 - 2 + 1 = 6.
        QTest::newRow("range") << ImapInterval(2, 7) << qint64(6);
        // A begin of 0 with a defined end does not make the interval empty; 0 to 4 is five
        // numbers.
        QTest::newRow("zero-begin") << ImapInterval(0, 4) << qint64(5);
        // 3 - 4 + 1 = 0, so a range reversed by exactly one has the size of an empty one.
        // intervalToSequence_data() shows that it is also written as nothing.
        QTest::newRow("reversed-by-one") << ImapInterval(4, 3) << qint64(0);
        // The open end counts as maxId: maxId - 3 + 1 = maxId - 2.
        QTest::newRow("open-range") << ImapInterval(3, 0) << maxId - 2;
        QTest::newRow("open-from-one") << ImapInterval(1, 0) << maxId;
        QTest::newRow("open-from-max") << ImapInterval(maxId, 0) << qint64(1);
        // These wrap modulo 2^64 instead of overflowing.
        QTest::newRow("open-from-negative") << ImapInterval(-1, 0) << minId + 1;
        // The true size is 2^64, which wraps to 0. In the row above it is maxId + 2, or 2^63 + 1,
        // which wraps to minId + 1.
        QTest::newRow("full-range") << ImapInterval(minId, maxId) << qint64(0);
    }
    void intervalSize()
    {
        QFETCH(ImapInterval, interval);
        QFETCH(qint64, size);
        QCOMPARE(interval.size(), size);
    }

    void intervalAccessors()
    {
        // An end of 0 means "no end"; it is not the number 0.
        const ImapInterval open(7, 0);
        QVERIFY(open.hasDefinedBegin());
        QVERIFY(!open.hasDefinedEnd());
        QCOMPARE(open.begin(), qint64(7));
        QCOMPARE(open.end(), maxId);
        // Equality compares raw values, not what end() reports.
        QVERIFY(open != ImapInterval(7, maxId));
        QCOMPARE(open, ImapInterval(7, 0));

        // The setters turn an undefined interval into an ordinary one, equal to one built with
        // both values.
        ImapInterval interval;
        QVERIFY(!interval.hasDefinedBegin());
        QVERIFY(!interval.hasDefinedEnd());
        interval.setBegin(2);
        interval.setEnd(9);
        QCOMPARE(interval, ImapInterval(2, 9));
    }

    void intervalToSequence_data()
    {
        QTest::addColumn<ImapInterval>("interval");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("single") << ImapInterval(5, 5) << QByteArray("5");
        QTest::newRow("range") << ImapInterval(1, 5) << QByteArray("1:5");
        QTest::newRow("open-range") << ImapInterval(7, 0) << QByteArray("7:*");
        QTest::newRow("empty") << ImapInterval() << QByteArray();
        QTest::newRow("zero-begin") << ImapInterval(0, 4) << QByteArray("0:4");
        QTest::newRow("reversed-by-one") << ImapInterval(4, 3) << QByteArray();
        // A range reversed by more than one is written as it stands. It is neither swapped nor
        // dropped, unlike 4:3 in the row above.
        QTest::newRow("reversed") << ImapInterval(9, 3) << QByteArray("9:3");
        // The open end reports maxId, which equals the begin, so the single-number form is used
        // and no "*" appears.
        QTest::newRow("open-from-max") << ImapInterval(maxId, 0) << QByteArray("9223372036854775807");
        QTest::newRow("extremes") << ImapInterval(minId, minId + 1)
                                  << QByteArray("-9223372036854775808:-9223372036854775807");
    }
    void intervalToSequence()
    {
        QFETCH(ImapInterval, interval);
        QFETCH(QByteArray, text);
        QCOMPARE(interval.toImapSequence(), text);
    }

    void intervalFromSequence_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ImapInterval>("interval");

        QTest::newRow("single") << QByteArray("5") << ImapInterval(5, 5);
        QTest::newRow("open-range") << QByteArray("5:*") << ImapInterval(5, 0);
        QTest::newRow("range") << QByteArray("2:9") << ImapInterval(2, 9);
        QTest::newRow("max") << QByteArray("9223372036854775807") << ImapInterval(maxId, maxId);
        // Text that cannot be read gives a default interval; there is no separate error result.
        // "*" is understood only as the end of a range, so alone or in front it is unreadable.
        QTest::newRow("star-alone") << QByteArray("*") << ImapInterval();
        QTest::newRow("star-first") << QByteArray("*:5") << ImapInterval();
        QTest::newRow("missing-end") << QByteArray("5:") << ImapInterval();
        QTest::newRow("three-pieces") << QByteArray("1:2:3") << ImapInterval();
        QTest::newRow("empty") << QByteArray() << ImapInterval();
        // The whole piece must be a number. Digits followed by something else are not cut short to
        // 5.
        QTest::newRow("trailing-garbage") << QByteArray("5x") << ImapInterval();
        QTest::newRow("space") << QByteArray(" 5") << ImapInterval();
        // One more than maxId. It is rejected, not clamped or wrapped to a negative number.
        QTest::newRow("overflow") << QByteArray("9223372036854775808") << ImapInterval();
    }
    void intervalFromSequence()
    {
        QFETCH(QByteArray, text);
        QFETCH(ImapInterval, interval);
        QCOMPARE(ImapInterval::fromImapSequence(text), interval);
    }

    void add_data()
    {
        QTest::addColumn<QByteArray>("initial");
        // The list overload sorts the values and joins consecutive ones into runs. The runs are
        // then appended to what the set already holds.
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<QByteArray>("text");

        // Sorted, the values are 1, 2, 3, 5, 7; the gaps after 3 and 5 end a run.
        QTest::newRow("unsorted-runs")
            << QByteArray() << QList<qint64>{7, 1, 2, 3, 5} << QByteArray("1:3,5,7");
        QTest::newRow("single") << QByteArray() << QList<qint64>{4} << QByteArray("4");
        // Sorted, the values are 3, 3, 4. The second 3 is not one more than the first, so it
        // starts a new run, which then takes in the 4: 3 and 3:4.
        QTest::newRow("duplicates-end-runs") << QByteArray() << QList<qint64>{4, 3, 3} << QByteArray("3,3:4");
        QTest::newRow("nothing") << QByteArray("2") << QList<qint64>{} << QByteArray("2");
        // 4 and 5 form the run 4:5, which touches 1:3 but stays separate. Only optimize() merges
        // with intervals already there.
        QTest::newRow("appended-unmerged")
            << QByteArray("1:3") << QList<qint64>{5, 4} << QByteArray("1:3,4:5");
        // Sorted: maxId - 1, maxId, maxId. The first two form a run and the repeat stands alone.
        // Nothing follows maxId, so a search for the next value must not compute maxId + 1.
        QTest::newRow("run-to-max") << QByteArray() << QList<qint64>{maxId, maxId - 1, maxId}
                                    << QByteArray(
                                           "9223372036854775806:9223372036854775807,9223372036854775807");
        QTest::newRow("extremes") << QByteArray() << QList<qint64>{maxId, minId}
                                  << QByteArray("-9223372036854775808,9223372036854775807");
    }
    void add()
    {
        QFETCH(QByteArray, initial);
        QFETCH(QList<qint64>, values);
        QFETCH(QByteArray, text);

        ImapSet set = ImapSet::fromImapSequenceSet(initial);
        set.add(values);
        QCOMPARE(set.toImapSequenceSet(), text);
    }

    void addOverloads()
    {
        ImapSet set(5);
        set.add(7);
        set.add(ImapInterval(9, 0));
        // An empty interval is stored like any other, as the fourth entry in the comparison below
        // shows.
        set.add(ImapInterval());
        QCOMPARE(set.intervals(), (QList<ImapInterval>{ImapInterval(5, 5), ImapInterval(7, 7),
                                                       ImapInterval(9, 0), ImapInterval()}));
        QCOMPARE(ImapSet(1, 5).intervals(), QList<ImapInterval>{ImapInterval(1, 5)});

        QVERIFY(ImapSet().isEmpty());
        ImapSet holdingEmptyInterval;
        holdingEmptyInterval.add(ImapInterval());
        // isEmpty() asks whether the set holds intervals, not whether these contain numbers.
        QVERIFY(!holdingEmptyInterval.isEmpty());
        QVERIFY(holdingEmptyInterval != ImapSet());
    }

    // Both directions: the text a set is read from, its intervals, and the text it writes.
    void sequenceSet_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<ImapInterval>>("intervals");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("empty") << QByteArray() << QList<ImapInterval>{} << QByteArray();
        QTest::newRow("mixed") << QByteArray("1:5,7,10:*")
                               << QList<ImapInterval>{ImapInterval(1, 5), ImapInterval(7, 7),
                                                      ImapInterval(10, 0)}
                               << QByteArray("1:5,7,10:*");
        QTest::newRow("order-kept") << QByteArray("9,1:2")
                                    << QList<ImapInterval>{ImapInterval(9, 9), ImapInterval(1, 2)}
                                    << QByteArray("9,1:2");
        // Nothing between two commas is skipped and leaves no interval behind.
        QTest::newRow("empty-item-skipped")
            << QByteArray("1,,3") << QList<ImapInterval>{ImapInterval(1, 1), ImapInterval(3, 3)}
            << QByteArray("1,3");
        QTest::newRow("edge-commas") << QByteArray(",4,") << QList<ImapInterval>{ImapInterval(4, 4)}
                                     << QByteArray("4");
        // "*" cannot be read, but its place is kept by a default interval, which is written as
        // empty text. Reading the written "1,,3" back would therefore give two intervals, not
        // three.
        QTest::newRow("unreadable-item-kept")
            << QByteArray("1,*,3")
            << QList<ImapInterval>{ImapInterval(1, 1), ImapInterval(), ImapInterval(3, 3)}
            << QByteArray("1,,3");
        // 5:5 is shortened to 5, while the reversed 9:3 passes through unchanged in both
        // directions.
        QTest::newRow("degenerate-range")
            << QByteArray("5:5,9:3") << QList<ImapInterval>{ImapInterval(5, 5), ImapInterval(9, 3)}
            << QByteArray("5,9:3");
    }
    void sequenceSet()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<ImapInterval>, intervals);
        QFETCH(QByteArray, written);

        QCOMPARE(ImapSet::fromImapSequenceSet(text).intervals(), intervals);
        // Writing starts from the listed intervals, not from the set just read, so an error in
        // reading cannot hide one in writing.
        QCOMPARE(setOf(intervals).toImapSequenceSet(), written);
    }

    void optimize_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("optimized");

        QTest::newRow("empty") << QByteArray() << QByteArray();
        // A lone interval has nothing to merge with and is left alone, even if reversed.
        QTest::newRow("single-untouched") << QByteArray("9:3") << QByteArray("9:3");
        QTest::newRow("overlap-merge") << QByteArray("1:3,2:10") << QByteArray("1:10");
        QTest::newRow("open-tail-kept") << QByteArray("1:3,2:10,20:*") << QByteArray("1:10,20:*");
        // An open interval reaches past every later begin, so 5 disappears into it.
        QTest::newRow("open-swallows-rest") << QByteArray("1:*,5") << QByteArray("1:*");
        // Sorted, 1:5 meets 3:* and takes over its open end; 40 then lies inside 1:*. The merged
        // end must stay open and not turn into a number.
        QTest::newRow("open-next-stays-open") << QByteArray("1:5,3:*,40") << QByteArray("1:*");
        // 3 and 4 are neighbours without overlap, and that is enough to merge once the intervals
        // are sorted.
        QTest::newRow("adjacent-merge") << QByteArray("4:6,1:3") << QByteArray("1:6");
        // The merged end is the larger of the two, 5. Taking the end of the later interval would
        // shrink the range to 1:4.
        QTest::newRow("contained") << QByteArray("1:5,3:4") << QByteArray("1:5");
        QTest::newRow("gap-kept") << QByteArray("5:6,1:3") << QByteArray("1:3,5:6");
        // Sorted by begin: 1, 5, 6, 7, 10:11, 12. The chain 5, 6, 7 becomes 5:7, and 12 extends
        // 10:11 to 10:12.
        QTest::newRow("unsorted-chain") << QByteArray("7,12,5,6,1,10:11") << QByteArray("1,5:7,10:12");
        QTest::newRow("duplicates") << QByteArray("3,3,3") << QByteArray("3");
        // Values where a naive end + 1 or begin - end would overflow.
        QTest::newRow("end-at-max") << QByteArray("1:9223372036854775807,5,9223372036854775807")
                                    << QByteArray("1:9223372036854775807");
        // Both intervals have the same begin, so the longer end decides. Computing begin - 1 here
        // would overflow.
        QTest::newRow("begin-at-min") << QByteArray("-9223372036854775808,-9223372036854775808:5")
                                      << QByteArray("-9223372036854775808:5");
        // The distance between the two values is more than 64 signed bits can hold, so a gap
        // cannot be found by plain subtraction.
        QTest::newRow("gap-across-zero")
            << QByteArray("5,-9223372036854775808") << QByteArray("-9223372036854775808,5");
    }
    void optimize()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, optimized);

        ImapSet set = ImapSet::fromImapSequenceSet(text);
        set.optimize();
        QCOMPARE(set.toImapSequenceSet(), optimized);
    }

    void optimizeAfterAdd()
    {
        ImapSet set(1, 3);
        set.add(ImapInterval(2, 10));
        // The copy is taken before either set is optimized. The open tail added to it must not
        // show up in the first set.
        ImapSet withOpenTail = set;
        withOpenTail.add(ImapInterval(20, 0));

        set.optimize();
        withOpenTail.optimize();
        QCOMPARE(set, ImapSet(1, 10));
        QCOMPARE(withOpenTail.toImapSequenceSet(), QByteArray("1:10,20:*"));
    }

    void equality_data()
    {
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QByteArray>("right");
        // Equality ignores the order of the intervals but counts repeats, and it compares them as
        // stored, without optimizing first.
        QTest::addColumn<bool>("equal");

        QTest::newRow("same") << QByteArray("1:5,7") << QByteArray("1:5,7") << true;
        QTest::newRow("other-order") << QByteArray("7,10:*,1:5") << QByteArray("1:5,7,10:*") << true;
        QTest::newRow("both-empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("repeats-other-order") << QByteArray("1,1,2") << QByteArray("1,2,1") << true;
        QTest::newRow("repeat-vs-distinct") << QByteArray("1,1,2") << QByteArray("1,2,3") << false;
        // Both sides have three intervals and the same distinct values, so comparing lengths and
        // membership is not enough; the number of repeats has to match as well.
        QTest::newRow("repeat-counts-differ") << QByteArray("1,1,2") << QByteArray("1,2,2") << false;
        QTest::newRow("different-lengths") << QByteArray("1:5") << QByteArray("1:5,1:5") << false;
        QTest::newRow("empty-vs-empty-interval") << QByteArray() << QByteArray("*") << false;
        QTest::newRow("open-vs-max") << QByteArray("5:*") << QByteArray("5:9223372036854775807") << false;
        // Both sides contain the same numbers but store different intervals. Call optimize() on
        // both sets first to compare their contents.
        QTest::newRow("not-optimized") << QByteArray("1:3,4:6") << QByteArray("1:6") << false;
    }
    void equality()
    {
        QFETCH(QByteArray, left);
        QFETCH(QByteArray, right);
        QFETCH(bool, equal);

        const ImapSet a = ImapSet::fromImapSequenceSet(left);
        const ImapSet b = ImapSet::fromImapSequenceSet(right);
        QCOMPARE(a == b, equal);
        // Checked both ways, since a comparison that only looks for the left side's items in the
        // right side could be lopsided when repeats differ.
        QCOMPARE(b == a, equal);
        QCOMPARE(a != b, !equal);
    }

    void implicitSharing()
    {
        const ImapInterval interval(1, 5);
        ImapInterval intervalCopy = interval;
        // Makes the copy open-ended; the original must keep its end of 5.
        intervalCopy.setEnd(0);
        QCOMPARE(interval, ImapInterval(1, 5));

        ImapSet set = ImapSet::fromImapSequenceSet("4:6,1:3");
        // The set and the list from intervals() are both taken before the changes, so each would
        // show a write that reached shared data.
        const ImapSet original = set;
        const QList<ImapInterval> handedOut = set.intervals();
        set.add(9);
        set.optimize();
        // After add(9) the set holds 4:6, 1:3 and 9. Sorted, 1:3 and 4:6 touch and become 1:6,
        // while 9 stays apart.
        QCOMPARE(set.toImapSequenceSet(), QByteArray("1:6,9"));
        QCOMPARE(original.toImapSequenceSet(), QByteArray("4:6,1:3"));
        QCOMPARE(handedOut, (QList<ImapInterval>{ImapInterval(4, 6), ImapInterval(1, 3)}));

        ImapSet moved = std::move(set);
        QCOMPARE(moved.toImapSequenceSet(), QByteArray("1:6,9"));
        set = original; // a moved-from set can be assigned to
        QCOMPARE(set, original);
    }

    void debugStreaming()
    {
        QString text;
        // The temporary QDebug is destroyed at the end of this statement, which flushes its
        // output, so the text is complete when it is compared.
        QDebug(&text) << ImapSet::fromImapSequenceSet("1:3,5:*") << ImapInterval(2, 4)
                      << QByteArray("quoted");
        // Sets and intervals are streamed without quotes, but the byte array after them is quoted
        // again: their operators must not leave the stream's settings changed. Each item is
        // followed by one space.
        QCOMPARE(text, QStringLiteral("1:3,5:* 2:4 \"quoted\" "));
    }
};

QTEST_GUILESS_MAIN(ImapSetTest)
#include "tst_imapset.moc"
