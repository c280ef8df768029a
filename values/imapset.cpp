// SPDX-License-Identifier: MIT
#include "imapset.h"

#include <QDebug>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace Ostrel {

// Holds ranges of 64-bit numbers and lists of such ranges, and converts both to and from IMAP
// sequence text. Reading and writing a single interval and a whole set go through the same two
// helpers, readSequence() and appendSequence(), so both follow one syntax. An end of 0 stands for
// "*" in storage, while end() reports INT64_MAX; code that writes or compares intervals therefore
// fetches the raw end first. Sets append without looking at what they already hold, and optimize()
// is the step that sorts and merges. Both value types share their data and detach when a non-const
// method touches it.
class ImapIntervalPrivate : public QSharedData
{
public:
    ImapIntervalPrivate() = default;
    ImapIntervalPrivate(qint64 begin, qint64 end)
        : begin(begin)
        , end(end)
    {}

    qint64 begin = 0;
    qint64 end = 0; // 0: open
};

// The list keeps insertion order, repetitions and empty intervals until optimize() rewrites it.
// Copying this object on detach copies the QList, which is itself implicitly shared.
class ImapSetPrivate : public QSharedData
{
public:
    QList<ImapInterval> intervals;
};

namespace {

constexpr qint64 maxId = std::numeric_limits<qint64>::max();

// The stored end, 0 when open; end() reports INT64_MAX instead.
qint64 rawEnd(const ImapInterval &interval)
{
    // Asks hasDefinedEnd() first because end() gives INT64_MAX both for an open end and for an end
    // really set to that value.
    return interval.hasDefinedEnd() ? interval.end() : 0;
}

// Unsigned arithmetic: the size of a reversed or extreme range wraps modulo 2^64 where signed
// arithmetic would overflow.
qint64 intervalSize(qint64 begin, qint64 end)
{
    // Without this case the default interval would be taken as 0 to INT64_MAX, because an end of 0
    // means open in the next step.
    if (begin == 0 && end == 0) {
        return 0;
    }
    // 7:9 gives 9 - 7 + 1 = 3 and 1:* gives INT64_MAX. The reversed 5:3 gives 3 - 5 + 1, which
    // wraps and converts back to -1.
    const quint64 last = end == 0 ? quint64(maxId) : quint64(end);
    return qint64(last - quint64(begin) + 1);
}

void appendNumber(QByteArray &out, qint64 value)
{
    char buffer[std::numeric_limits<qint64>::digits10 + 2]; // sign and 19 digits
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // std::to_chars() writes no terminating null, so the length comes from the returned pointer.
    // The buffer fits the longest qint64, which is why the error code is not looked at.
    out.append(buffer, result.ptr - buffer);
}

void appendSequence(QByteArray &out, qint64 begin, qint64 end)
{
    const qint64 size = intervalSize(begin, end);
    if (size == 0) {
        return;
    }
    appendNumber(out, begin);
    // A single value is written without a colon: (5, 5) becomes "5". An open interval starting at
    // INT64_MAX also has size 1 and is written as the plain number.
    if (size == 1) {
        return;
    }
    out += ':';
    if (end == 0) {
        out += '*';
    } else {
        appendNumber(out, end);
    }
}

// Plain decimal only: no sign other than "-", no spaces, no overflow.
bool readNumber(const char *first, const char *last, qint64 &value)
{
    const auto result = std::from_chars(first, last, value);
    // std::from_chars() stops at the first character that does not fit, so "12x" parses as 12 with
    // the pointer short of the end; the second test rejects it. An empty range fails with an error
    // code.
    return result.ec == std::errc() && result.ptr == last;
}

// Reads "n", "n:m" or "n:*"; false for anything else.
bool readSequence(const char *first, const char *last, qint64 &begin, qint64 &end)
{
    const char *colon = std::find(first, last, ':');
    if (colon == last) {
        if (!readNumber(first, last, begin)) {
            return false;
        }
        end = begin;
        return true;
    }
    const char *second = colon + 1;
    // The search for another colon rejects "1:2:3". The begin must be a number, so "*:5" fails
    // here, just as a lone "*" fails in the branch above.
    if (std::find(second, last, ':') != last || !readNumber(first, colon, begin)) {
        return false;
    }
    // Stored as 0, the raw form of an open end. "7:0" reaches the same interval through
    // readNumber() below.
    if (last - second == 1 && *second == '*') {
        end = 0;
        return true;
    }
    return readNumber(second, last, end);
}

// Registered when the library is loaded rather than on first use, so that a lookup by name
// (QMetaType::fromName(), string-based queued invocations) succeeds before any set was made.
void registerImapSetMetaType()
{
    qRegisterMetaType<ImapSet>("Ostrel::ImapSet");
}
Q_CONSTRUCTOR_FUNCTION(registerImapSetMetaType)

} // namespace

ImapInterval::ImapInterval()
    : d(new ImapIntervalPrivate)
{}

ImapInterval::ImapInterval(qint64 begin, qint64 end)
    : d(new ImapIntervalPrivate(begin, end))
{}

// The copy, move and destroy members are defaulted here and not in the header because
// QSharedDataPointer needs the complete private class, which the header only forward-declares.
ImapInterval::ImapInterval(const ImapInterval &other) = default;
ImapInterval::ImapInterval(ImapInterval &&other) noexcept = default;
ImapInterval::~ImapInterval() = default;
ImapInterval &ImapInterval::operator=(const ImapInterval &other) = default;
ImapInterval &ImapInterval::operator=(ImapInterval &&other) noexcept = default;

bool ImapInterval::operator==(const ImapInterval &other) const
{
    return d->begin == other.d->begin && d->end == other.d->end;
}

qint64 ImapInterval::size() const
{
    return intervalSize(d->begin, d->end);
}

bool ImapInterval::hasDefinedBegin() const
{
    return d->begin != 0;
}

qint64 ImapInterval::begin() const
{
    return d->begin;
}

bool ImapInterval::hasDefinedEnd() const
{
    return d->end != 0;
}

qint64 ImapInterval::end() const
{
    return d->end == 0 ? maxId : d->end;
}

void ImapInterval::setBegin(qint64 value)
{
    // Access through the non-const d detaches first, so other intervals that shared this data keep
    // their old begin.
    d->begin = value;
}

void ImapInterval::setEnd(qint64 value)
{
    d->end = value;
}

QByteArray ImapInterval::toImapSequence() const
{
    QByteArray out;
    out.reserve(41); // two 20-character numbers and ":"
    appendSequence(out, d->begin, d->end);
    return out;
}

ImapInterval ImapInterval::fromImapSequence(const QByteArray &sequence)
{
    qint64 begin = 0;
    qint64 end = 0;
    // A failed read may already have filled begin, as in "5:x", so the partial values are dropped
    // and a default interval is returned.
    if (!readSequence(sequence.constBegin(), sequence.constEnd(), begin, end)) {
        return ImapInterval();
    }
    return ImapInterval(begin, end);
}

ImapSet::ImapSet()
    : d(new ImapSetPrivate)
{}

ImapSet::ImapSet(Id begin, Id end)
    : ImapSet()
{
    d->intervals.emplaceBack(begin, end);
}

ImapSet::ImapSet(Id value)
    : ImapSet()
{
    add(value);
}

ImapSet::ImapSet(const ImapSet &other) = default;
ImapSet::ImapSet(ImapSet &&other) noexcept = default;
ImapSet::~ImapSet() = default;
ImapSet &ImapSet::operator=(const ImapSet &other) = default;
ImapSet &ImapSet::operator=(ImapSet &&other) noexcept = default;

void ImapSet::add(Id value)
{
    // A value of 0 stores (0, 0), which is the default interval and not a range that holds the
    // number 0.
    d->intervals.emplaceBack(value, value);
}

void ImapSet::add(const QList<Id> &values)
{
    // front() below requires at least one element.
    if (values.isEmpty()) {
        return;
    }
    QList<Id> sorted = values;
    std::sort(sorted.begin(), sorted.end());

    QList<ImapInterval> &intervals = d->intervals;
    Id first = sorted.front();
    Id previous = first;
    // first and previous bound the run being built. [5, 1, 2, 3] sorts to 1, 2, 3, 5: the run
    // grows to 1:3, then 5 closes it and starts a new one.
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        const Id value = sorted.at(i);
        // previous < value rules out previous == INT64_MAX before the + 1.
        if (previous < value && value == previous + 1) {
            previous = value;
            continue;
        }
        intervals.emplaceBack(first, previous);
        first = previous = value;
    }
    // The loop appends a run only when a later value breaks it, so the last run is still pending
    // here.
    intervals.emplaceBack(first, previous);
}

void ImapSet::add(const ImapInterval &interval)
{
    d->intervals.append(interval);
}

QList<ImapInterval> ImapSet::intervals() const
{
    return d->intervals;
}

bool ImapSet::isEmpty() const
{
    return d->intervals.isEmpty();
}

bool ImapSet::operator==(const ImapSet &other) const
{
    // Sets that share one data object are equal without looking at their intervals.
    if (d == other.d) {
        return true;
    }
    const QList<ImapInterval> &mine = d->intervals;
    const QList<ImapInterval> &theirs = other.d->intervals;
    if (mine.size() != theirs.size()) {
        return false;
    }
    // Sets built in the same order are settled here, without the copies and sorting below.
    if (std::equal(mine.cbegin(), mine.cend(), theirs.cbegin())) {
        return true;
    }
    // Multiset comparison: order does not matter, repetitions do.
    using Bounds = std::pair<qint64, qint64>;
    QVarLengthArray<Bounds, 16> left;
    QVarLengthArray<Bounds, 16> right;
    left.reserve(mine.size());
    right.reserve(theirs.size());
    // One index serves both lists because their sizes were found equal above.
    for (qsizetype i = 0; i < mine.size(); ++i) {
        left.append({mine.at(i).begin(), rawEnd(mine.at(i))});
        right.append({theirs.at(i).begin(), rawEnd(theirs.at(i))});
    }
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    return std::equal(left.cbegin(), left.cend(), right.cbegin());
}

QByteArray ImapSet::toImapSequenceSet() const
{
    const QList<ImapInterval> &intervals = d->intervals;
    QByteArray out;
    if (intervals.isEmpty()) {
        return out;
    }
    out.reserve(intervals.size() * 12);
    for (qsizetype i = 0; i < intervals.size(); ++i) {
        // The comma depends on the index, not on whether anything was written: a default interval
        // followed by 5 gives ",5". fromImapSequenceSet() skips empty items, so reading that back
        // yields only 5.
        if (i > 0) {
            out += ',';
        }
        const ImapInterval &interval = intervals.at(i);
        // appendSequence() expects 0 for an open end; passing end() would print INT64_MAX in
        // digits instead of "*".
        appendSequence(out, interval.begin(), rawEnd(interval));
    }
    return out;
}

ImapSet ImapSet::fromImapSequenceSet(const QByteArray &sequence)
{
    ImapSet set;
    if (sequence.isEmpty()) {
        return set;
    }
    QList<ImapInterval> &intervals = set.d->intervals;
    // The number of commas plus one is an upper limit, since empty items add no interval.
    intervals.reserve(sequence.count(',') + 1);
    const char *const end = sequence.constEnd();
    // For the last item std::find() returns end, so first becomes end + 1 and the loop stops.
    // After a trailing comma first equals end, which gives one more empty item that is skipped.
    for (const char *first = sequence.constBegin(); first <= end;) {
        const char *last = std::find(first, end, ',');
        if (last != first) {
            qint64 begin = 0;
            qint64 finish = 0;
            if (readSequence(first, last, begin, finish)) {
                intervals.emplaceBack(begin, finish);
            } else {
                intervals.emplaceBack();
            }
        }
        first = last + 1;
    }
    return set;
}

void ImapSet::optimize()
{
    if (d->intervals.size() < 2) {
        return;
    }
    QList<ImapInterval> &intervals = d->intervals;
    // The default interval (an unreadable item) holds no number; its open end must not swallow the
    // intervals after it. One stays when there is nothing else, so the set stays non-empty.
    intervals.removeIf([](const ImapInterval &i) { return !i.hasDefinedBegin() && !i.hasDefinedEnd(); });
    if (intervals.isEmpty()) {
        intervals.resize(1);
        return;
    }
    // Intervals with the same begin may come out in any order; the merge keeps the larger end
    // either way.
    std::sort(intervals.begin(), intervals.end(),
              [](const ImapInterval &a, const ImapInterval &b) { return a.begin() < b.begin(); });

    // Merges in place: intervals[kept] is the interval that absorbs its successors.
    qsizetype kept = 0;
    // "7:9,1:3,4,8:*" sorts to 1:3, 4, 7:9, 8:*. 4 follows 3 directly, giving 1:4; 7 - 4 is 3, so
    // 7:9 is kept separately; 8:* overlaps it and opens its end. The result is "1:4,7:*".
    for (qsizetype next = 1; next < intervals.size(); ++next) {
        ImapInterval &current = intervals[kept];
        if (!current.hasDefinedEnd()) {
            break; // open to "*": covers everything after it
        }
        const ImapInterval &following = intervals.at(next);
        // current.end() + 1 < following.begin(), without overflowing at INT64_MAX; the unsigned
        // difference is exact once current.end() < following.begin().
        if (current.end() < following.begin() && quint64(following.begin()) - quint64(current.end()) > 1) {
            ++kept;
            // With no gap between the two positions the interval is already in place. Otherwise it
            // moves down over one that was merged.
            if (kept != next) {
                intervals[kept] = following;
            }
        } else if (!following.hasDefinedEnd()) {
            current.setEnd(0);
        } else if (following.end() > current.end()) {
            current.setEnd(following.end());
        }
    }
    // Cuts off the merged leftovers, and after the early break also everything the open interval
    // covers.
    intervals.resize(kept + 1);
}

QDebug operator<<(QDebug debug, const ImapInterval &interval)
{
    // Restores the caller's quoting and spacing settings on return, so noquote() affects only this
    // value.
    QDebugStateSaver saver(debug);
    debug.noquote() << interval.toImapSequence();
    return debug;
}

QDebug operator<<(QDebug debug, const ImapSet &set)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << set.toImapSequenceSet();
    return debug;
}

} // namespace Ostrel
