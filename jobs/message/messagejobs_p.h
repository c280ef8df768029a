// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "imapset.h"
#include "session/response_p.h"
#include "values/imapwire_p.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// What the search, store, append, copy, move and idle jobs share: reading words of replies, and
// checking the flags and labels a caller hands over, which go into a command line as they are.
namespace Ostrel::MessageJobs {

// True when content part `index` of `response` exists and its string view is exactly `word`.
inline bool isWord(const Response &response, qsizetype index, QByteArrayView word)
{
    return index < response.content.size() && Ostrel::isWord(response.content.at(index).toString(), word);
}

// A decimal number of digits only (no sign, no spaces) that fits in 64 bits. IMAP numbers are
// unsigned and go up to 2^32 - 1, so a 32-bit signed reading would turn the larger UIDs into 0.
inline bool readNumber(QByteArrayView text, qint64 *value)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok;
}

// A flag of a flag list: an atom ("$Forwarded") or a backslash and an atom ("\Seen"). Nothing
// else can go into the list without ending the line or closing the list early.
inline bool isFlag(QByteArrayView flag)
{
    return Wire::isAtom(flag.startsWith('\\') ? flag.sliced(1) : flag);
}

// A complete quoted string as written on the wire: double quotes at both ends, 7-bit text in
// between with no CR, LF or NUL, and every backslash and inner double quote escaped.
inline bool isQuotedString(QByteArrayView text)
{
    if (text.size() < 2 || !text.startsWith('"') || !text.endsWith('"')) {
        return false;
    }
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        const uchar u = uchar(text.at(i));
        if (u == 0 || u == '\r' || u == '\n' || u >= 0x80 || u == '"') {
            return false;
        }
        if (u == '\\') {
            ++i;
            if (i + 1 >= text.size() || (text.at(i) != '\\' && text.at(i) != '"')) {
                return false;
            }
        }
    }
    return true;
}

// An X-GM-LABELS value as the caller writes it: an astring (atom or complete quoted string; a
// literal would need a continuation) or a system label such as "\Important", which the
// extension writes like a flag.
inline bool isLabel(QByteArrayView label)
{
    return Wire::isAstringAtom(label) || isQuotedString(label) || (label.startsWith('\\') && isFlag(label));
}

// The first element of `words` for which `isValid` is false; null when there is none.
template<typename Check>
const QByteArray *firstInvalid(const QList<QByteArray> &words, Check isValid)
{
    for (const QByteArray &word : words) {
        if (!isValid(word)) {
            return &word;
        }
    }
    return nullptr;
}

// The elements of `words` other than "\Recent", which a client cannot set, separated by spaces.
inline QByteArray joinWithoutRecent(const QList<QByteArray> &words)
{
    QByteArray joined;
    for (const QByteArray &word : words) {
        if (word == "\\Recent") {
            continue;
        }
        if (!joined.isEmpty()) {
            joined += ' ';
        }
        joined += word;
    }
    return joined;
}

// The UIDs of the copies from the first COPYUID response code of `response` (RFC 4315, 3):
// "[COPYUID <uidvalidity> <source uids> <copy uids>]". False when there is no such code, or it
// lacks its three values.
inline bool readCopyUid(const Response &response, ImapSet *uids)
{
    for (qsizetype i = 0; i < response.responseCode.size(); ++i) {
        if (response.responseCode.at(i).toString() == "COPYUID") {
            if (i + 3 < response.responseCode.size()) {
                *uids = ImapSet::fromImapSequenceSet(response.responseCode.at(i + 3).toString());
                return true;
            }
            return false;
        }
    }
    return false;
}

} // namespace Ostrel::MessageJobs
