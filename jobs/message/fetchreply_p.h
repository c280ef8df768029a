// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "fetchjob.h"
#include "message.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <limits>

// Reading the data of FETCH replies (RFC 3501, 7.4.2) into Message records, shared by the fetch
// and select jobs. Everything here works on what the stream parser delivered, never reads outside
// it and allocates MIME objects only for the items that carry MIME data.
namespace Ostrel::FetchReply {

// The fetch job hands a batch over as soon as it holds this many records or this many bytes of
// item data, whether or not its timer has fired.
constexpr qsizetype batchRecords = 500;
constexpr qint64 batchBytes = 1 << 20;

// A decimal number of digits only, without sign or spaces, that fits the type. Servers never send
// anything else where a number belongs; a reply that does is not trusted with a value.
// Inline: two of them run for every reply of a flags listing.
inline bool readUnsignedNumber(QByteArrayView text, quint64 *value)
{
    if (text.isEmpty()) {
        return false;
    }
    quint64 number = 0;
    // Nineteen digits never overflow; only longer numbers need the test at every digit. Two loops,
    // as the common one runs for every number of every reply.
    constexpr qsizetype safeDigits = std::numeric_limits<quint64>::digits10;
    if (text.size() <= safeDigits) {
        for (const char c : text) {
            const quint64 digit = quint64(uchar(c)) - '0';
            if (digit > 9) {
                return false;
            }
            number = number * 10 + digit;
        }
    } else {
        for (const char c : text) {
            const quint64 digit = quint64(uchar(c)) - '0';
            if (digit > 9 || number > (std::numeric_limits<quint64>::max() - digit) / 10) {
                return false;
            }
            number = number * 10 + digit;
        }
    }
    *value = number;
    return true;
}

inline bool readNumber(QByteArrayView text, qint64 *value)
{
    quint64 number = 0;
    if (!readUnsignedNumber(text, &number) || number > quint64(std::numeric_limits<qint64>::max())) {
        return false;
    }
    *value = qint64(number);
    return true;
}

// The flags of a FLAGS value: "(\Seen \Answered)" gives both, a lone atom ("\Seen") one flag.
// Empty pieces are no flags, so "()" gives none.
OSTREL_TESTS_EXPORT QList<QByteArray> readFlagList(const QByteArray &value);

// True for a part specifier that may go between the brackets of BODY.PEEK[...]: a part number
// ("1", "2.1.3"; no zero, no leading zero) or, with `sectionWords`, also "HEADER", "TEXT" and a part
// number followed by ".HEADER", ".TEXT" or ".MIME" (upper case, as the replies are read).
OSTREL_TESTS_EXPORT bool isSectionSpecifier(QByteArrayView text, bool sectionWords);

// The record for the items of one FETCH reply, "UID 7 FLAGS (\Seen) ..." as the parser split them
// (a section name may arrive split in several elements around its field list). Items that are
// not understood are skipped; an item name without a value ends the reading with a warning, and
// the items read before it stay in the record. `mode` tells whether the record carries the
// message object even when no item filled it (the header modes do).
//
// `read`, when given, tells which of the record's members a reply's items set, so that a later
// reply for the same message can be merged into the earlier record (mergeItems()).
struct ItemsRead
{
    bool size = false;
    bool flags = false;
    bool message = false; // an item filled the message object
};

// The flag lists of the last few FLAGS values a job read, without \Recent. The messages of a
// mailbox share a handful of flag combinations, so the lists are handed out shared: a record then
// costs no list and no flag allocation of its own.
class OSTREL_TESTS_EXPORT FlagLists
{
public:
    QList<QByteArray> flagsOf(const QByteArray &value);

private:
    struct Entry
    {
        QByteArray value;
        QList<QByteArray> flags;
    };
    std::array<Entry, 8> m_entries;
    int m_next = 0;
    int m_lastHit = 0;
};

// `flagLists`, when given, keeps the flag lists for the next replies.
OSTREL_TESTS_EXPORT Message readItems(const QList<QByteArray> &items, FetchJob::FetchScope::Mode mode,
                                      ItemsRead *read = nullptr, FlagLists *flagLists = nullptr);

// Merges the record of a later reply for the same message into `earlier`: what the later reply
// carried replaces or adds to what the earlier one said; the rest is kept. A server may split a
// message's items over several replies, and an unsolicited FLAGS reply must not take away the
// UID and body the command asked for.
OSTREL_TESTS_EXPORT void mergeItems(Message &earlier, Message &&later, const ItemsRead &read);

} // namespace Ostrel::FetchReply
