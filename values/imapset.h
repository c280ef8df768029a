// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QtGlobal>

class QDebug;

namespace Ostrel {

class ImapIntervalPrivate;
class ImapSetPrivate;

/// One range of message sequence numbers or UIDs as written in a sequence set: "5", "1:5" or "7:*".
/// A begin of 0 is undefined; an end of 0 is open, that is "*" (the highest number in the mailbox).
/// Numbers are not checked to be positive.
///
/// Implicitly shared. A moved-from interval may only be assigned to or destroyed.
class OSTREL_EXPORT ImapInterval
{
public:
    /// The default interval: begin and end 0, size 0.
    ImapInterval();
    /// @p begin to @p end; an @p end of 0 is open ("*").
    explicit ImapInterval(qint64 begin, qint64 end);
    /// Shares @p other's data.
    ImapInterval(const ImapInterval &other);
    /// Takes over @p other's data.
    ImapInterval(ImapInterval &&other) noexcept;
    ~ImapInterval();
    /// Shares @p other's data.
    ImapInterval &operator=(const ImapInterval &other);
    /// Takes over @p other's data.
    ImapInterval &operator=(ImapInterval &&other) noexcept;
    /// Exchanges the data of the two intervals; never fails.
    void swap(ImapInterval &other) noexcept { d.swap(other.d); }

    /// Compares the raw values: (5, 0) and (5, INT64_MAX) differ although end() is the same.
    bool operator==(const ImapInterval &other) const;
    /// The negation of operator==().
    bool operator!=(const ImapInterval &other) const { return !(*this == other); }

    /// The number of values in the range; 0 for the default interval. An open range counts up to
    /// INT64_MAX. Reversed or extreme ranges wrap around modulo 2^64 instead of overflowing.
    qint64 size() const;

    /// True unless the begin is 0.
    bool hasDefinedBegin() const;
    /// The first value; 0 when undefined.
    qint64 begin() const;
    /// True unless the end is open (0, "*").
    bool hasDefinedEnd() const;
    /// INT64_MAX when the end is open.
    qint64 end() const;

    /// Sets the first value; 0 makes it undefined.
    void setBegin(qint64 value);
    /// Sets the last value; 0 makes the end open ("*").
    void setEnd(qint64 value);

    /// "5", "1:5" or "7:*"; empty when size() is 0.
    QByteArray toImapSequence() const;
    /// Reads "n", "n:m" or "n:*" as signed decimal numbers; anything else gives the default interval.
    static ImapInterval fromImapSequence(const QByteArray &sequence);

private:
    QSharedDataPointer<ImapIntervalPrivate> d;
};

/// Exchanges the data of two intervals, for `using std::swap` and generic code.
inline void swap(ImapInterval &first, ImapInterval &second) noexcept
{
    first.swap(second);
}

} // namespace Ostrel

// A single pointer: QList may move intervals with memmove.
Q_DECLARE_TYPEINFO(Ostrel::ImapInterval, Q_RELOCATABLE_TYPE);

namespace Ostrel {

/// A sequence set, "1:5,7,10:*": message sequence numbers or UIDs as a list of intervals in the order
/// they were added. Nothing sorts or merges them until optimize() is called.
///
/// Implicitly shared. A moved-from set may only be assigned to or destroyed.
class OSTREL_EXPORT ImapSet
{
public:
    /// A message sequence number or UID.
    using Id = qint64;

    /// An empty set, without intervals.
    ImapSet();
    /// A set of the one interval @p begin to @p end (0: open, "*").
    explicit ImapSet(Id begin, Id end);
    /// A set of the one value @p value.
    explicit ImapSet(Id value);
    /// Shares @p other's data.
    ImapSet(const ImapSet &other);
    /// Takes over @p other's data.
    ImapSet(ImapSet &&other) noexcept;
    ~ImapSet();
    /// Shares @p other's data.
    ImapSet &operator=(const ImapSet &other);
    /// Takes over @p other's data.
    ImapSet &operator=(ImapSet &&other) noexcept;
    /// Exchanges the data of the two sets; never fails.
    void swap(ImapSet &other) noexcept { d.swap(other.d); }

    /// Appends the one-value interval @p value.
    void add(Id value);
    /// Sorts a copy of the values and appends one interval per run of consecutive values. Duplicates
    /// end a run: [3, 3, 4] appends 3 and 3:4.
    void add(const QList<Id> &values);
    /// Appends the interval as it is, even when it is empty.
    void add(const ImapInterval &interval);

    /// The intervals in the order they were added (or as optimize() left them).
    QList<ImapInterval> intervals() const;
    /// True only without intervals: a set holding one empty interval is not empty.
    bool isEmpty() const;

    /// True when both hold the same intervals the same number of times, in any order. Intervals are
    /// compared raw, so "1:3,4:6" and "1:6" differ until both are optimized.
    bool operator==(const ImapSet &other) const;
    /// The negation of operator==().
    bool operator!=(const ImapSet &other) const { return !(*this == other); }

    /// The intervals in list order, joined with ",". An empty interval leaves an empty item.
    QByteArray toImapSequenceSet() const;
    /// One interval per non-empty item between commas, in order; an item that does not read as an
    /// interval still adds the default interval.
    static ImapSet fromImapSequenceSet(const QByteArray &sequence);

    /// Sorts the intervals by begin and merges overlapping and adjacent ones; an open interval
    /// swallows every interval after it.
    void optimize();

private:
    QSharedDataPointer<ImapSetPrivate> d;
};

/// Exchanges the data of two sets, for `using std::swap` and generic code.
inline void swap(ImapSet &first, ImapSet &second) noexcept
{
    first.swap(second);
}

/// Writes toImapSequence() without quotes.
OSTREL_EXPORT QDebug operator<<(QDebug debug, const ImapInterval &interval);
/// Writes toImapSequenceSet() without quotes.
OSTREL_EXPORT QDebug operator<<(QDebug debug, const ImapSet &set);

} // namespace Ostrel

Q_DECLARE_TYPEINFO(Ostrel::ImapSet, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Ostrel::ImapSet)
