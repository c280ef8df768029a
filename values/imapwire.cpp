// SPDX-License-Identifier: MIT
#include "imapwire_p.h"

#include "mailboxnamecodec_p.h"

namespace Ostrel::Wire {

// Checks caller text and turns it into pieces of an IMAP command line. Quoted strings and mailbox
// names are first escaped or encoded by the mailbox name codec, then put between double quotes.
// Text that cannot be sent is still returned in quoted form; the optional flag is the sole report
// of it, so callers have to test it before using the result. The QString overloads convert to
// UTF-8 and forward to the byte versions.
bool isSendable(QByteArrayView text)
{
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

namespace {
// ATOM-CHAR of RFC 3501, 9; ASTRING-CHAR adds "]".
bool isAtomText(QByteArrayView text, bool bracketAllowed)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        const uchar u = uchar(c);
        // The unsigned value puts 8-bit bytes above 0x7F whether or not char is signed, so this
        // one test rejects controls, space, DEL and non-ASCII.
        if (u <= 0x20 || u >= 0x7F) {
            return false;
        }
        switch (c) {
        case '(':
        case ')':
        case '{':
        case '%':
        case '*':
        case '"':
        case '\\':
            return false;
        case ']':
            if (!bracketAllowed) {
                return false;
            }
            break;
        default:
            break;
        }
    }
    return true;
}
} // namespace

bool isAtom(QByteArrayView text)
{
    return isAtomText(text, false);
}

bool isAstringAtom(QByteArrayView text)
{
    return isAtomText(text, true);
}

namespace {
// Expects text whose quotes and backslashes are already escaped, as it adds only the delimiters.
QByteArray enclose(const QByteArray &escaped)
{
    QByteArray result;
    result.reserve(escaped.size() + 2);
    result += '"';
    result += escaped;
    result += '"';
    return result;
}
} // namespace

QByteArray quoted(const QByteArray &text, bool *sendable)
{
    if (sendable) {
        *sendable = isSendable(text);
    }
    return enclose(escapeQuotedString(text));
}

QByteArray quoted(const QString &text, bool *sendable)
{
    return quoted(text.toUtf8(), sendable);
}

QByteArray mailbox(const QByteArray &utf8Name, bool utf8Enabled, bool *sendable)
{
    const QByteArray encoded = encodeMailboxName(utf8Name, utf8Enabled);
    // Tests the encoded name, not the original: with modified UTF-7 a CR between "a" and "b"
    // becomes "a&AA0-b", which is sendable, while UTF-8 mode leaves the CR in place.
    if (sendable) {
        *sendable = isSendable(encoded);
    }
    return enclose(encoded);
}

QByteArray mailbox(const QString &name, bool utf8Enabled, bool *sendable)
{
    return mailbox(name.toUtf8(), utf8Enabled, sendable);
}

QByteArray literalHeader(qsizetype size)
{
    return '{' + QByteArray::number(size) + '}';
}

} // namespace Ostrel::Wire
