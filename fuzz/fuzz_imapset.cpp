// SPDX-License-Identifier: MIT
// Sequence sets: the input is the text of a sequence set as a server may send it. Any text reads
// and writes out; when every number in it is small, the set of numbers is compared before and after
// optimize(), and after a trip through the wire form.
//
// The numbers of an interval: begin to end, the end "*" standing for every number from the begin on;
// the default interval (begin and end 0, what an unreadable item gives) holds none.
#include <Ostrel/imapset.h>

#include <QByteArray>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using Ostrel::ImapInterval;
using Ostrel::ImapSet;

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &before, const QByteArray &after)
{
    std::fprintf(stderr, "fuzz property violated: %s\n  before: %s\n  after:  %s\n", what, before.constData(),
                 after.constData());
    std::abort();
}

// Numbers from -Low to High are tracked one by one; bit Span stands for every number above High,
// which only an open end reaches.
constexpr qint64 Low = 64;
constexpr qint64 High = 512;
constexpr size_t Span = size_t(Low + High + 1);
using Members = std::bitset<Span + 1>;

// Small numbers only, no reversed range ("9:3") and no range from 0: ImapInterval gives reversed
// ranges no set of numbers of its own (size() wraps, and "4:3" is written as nothing), and "0:*",
// which merging "0:5" with "3:*" gives, is the default interval. 0 is no message number anyway.
bool isComparable(const ImapSet &set)
{
    for (const ImapInterval &interval : set.intervals()) {
        const qint64 end = interval.hasDefinedEnd() ? interval.end() : interval.begin();
        if (interval.begin() < -Low || interval.begin() > High || end < -Low || end > High ||
            end < interval.begin() || (interval.begin() == 0 && interval.hasDefinedEnd())) {
            return false;
        }
    }
    return true;
}

Members members(const ImapSet &set)
{
    Members result;
    for (const ImapInterval &interval : set.intervals()) {
        if (!interval.hasDefinedBegin() && !interval.hasDefinedEnd()) {
            continue;
        }
        const qint64 first = interval.begin();
        const qint64 last = interval.hasDefinedEnd() ? interval.end() : High + 1;
        for (qint64 n = first; n <= last; ++n) {
            result.set(size_t(n + Low));
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const ImapSet parsed = ImapSet::fromImapSequenceSet(text);
    const QByteArray written = parsed.toImapSequenceSet();
    for (const ImapInterval &interval : parsed.intervals()) {
        (void)interval.size();
        (void)ImapInterval::fromImapSequence(interval.toImapSequence());
    }

    ImapSet optimized = parsed;
    optimized.optimize();
    const QByteArray optimizedText = optimized.toImapSequenceSet();
    if (optimized.intervals().size() > parsed.intervals().size()) {
        fail("optimize() added intervals", written, optimizedText);
    }
    if (!isComparable(parsed)) {
        return 0;
    }
    ImapSet again = optimized;
    again.optimize();
    if (again != optimized) {
        fail("optimize() is not idempotent", optimizedText, again.toImapSequenceSet());
    }
    const Members before = members(parsed);
    if (members(optimized) != before) {
        fail("optimize() changed the set of numbers", written, optimizedText);
    }
    // What goes on the wire reads back as the same numbers.
    if (members(ImapSet::fromImapSequenceSet(optimizedText)) != before) {
        fail("the wire form of the optimized set reads back as other numbers", written, optimizedText);
    }
    return 0;
}
