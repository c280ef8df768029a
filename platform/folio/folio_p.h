// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "headers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

#include <array>
#include <cstring>

#include <utility>

namespace Folio {

using Parameter = std::pair<QByteArray, QByteArray>;

namespace Headers {

// The data of every header class; each uses the members it needs.
class HeaderPrivate
{
public:
    QByteArray name;  // Generic only
    QByteArray raw;   // unstructured text, address lists, identifiers, unreadable dates
    QByteArray token; // media type, disposition type, transfer encoding
    QList<Parameter> parameters;
    QDateTime dateTime;
};

// A header object of the class that knows the field `name`, a Generic one for other names.
Base *createHeader(QByteArrayView name);

} // namespace Headers

namespace Internal {

// Deeper MIME nesting than this is left unsplit: a hostile message can nest thousands of levels.
constexpr int maxNestingDepth = 100;

inline bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A flag for each byte value, set for the bytes of the string `bytes`: for loops that test every
// byte of a header against a set.
constexpr std::array<bool, 256> byteTable(const char *bytes)
{
    std::array<bool, 256> table{};
    for (; *bytes; ++bytes) {
        table[uchar(*bytes)] = true;
    }
    return table;
}

// A flag for each byte value, set for the bytes from `first` to `last` but for those of the
// string `except`.
constexpr std::array<bool, 256> byteRangeTable(char first, char last, const char *except)
{
    std::array<bool, 256> table{};
    for (int c = uchar(first); c <= uchar(last); ++c) {
        table[c] = true;
    }
    for (; *except; ++except) {
        table[uchar(*except)] = false;
    }
    return table;
}

// The index of the first `c` in `text` at or after `from`, or -1: memchr without the detours of
// QByteArrayView::indexOf(), which header reading calls for every line.
inline qsizetype findByte(QByteArrayView text, char c, qsizetype from = 0)
{
    if (from < 0 || from >= text.size()) {
        return -1;
    }
    const auto *found =
        static_cast<const char *>(std::memchr(text.data() + from, c, size_t(text.size() - from)));
    return found ? found - text.data() : -1;
}

// Bytes of unknown charset: UTF-8 when they are well-formed UTF-8, else Latin-1, which maps every
// byte to a character. decodeCharset() with no charset.
QString readableText(QByteArrayView bytes);

// The index of the colon when `line` (without its line end) has the form "name: ...", else -1;
// then `name` is set to the name, without the white space that may stand before the colon.
qsizetype fieldColon(QByteArrayView line, QByteArrayView *name);

// True when `line` (without its line end) has the form "name: ...".
inline bool isFieldLine(QByteArrayView line)
{
    QByteArrayView name;
    return fieldColon(line, &name) >= 0;
}

// isFieldName() for names of the same length that differ as they are written.
bool isFieldNameInOtherCase(QByteArrayView own, QByteArrayView name);

// True when the field name `own` is `name`, compared without regard to case. Inline, as header
// lookups and creation run it for every header: case folding maps each byte to one byte, so names
// of another length never match, and most names come in the case they are asked for.
inline bool isFieldName(QByteArrayView own, QByteArrayView name)
{
    return own.size() == name.size() &&
           (own.isEmpty() || std::memcmp(own.data(), name.data(), size_t(own.size())) == 0 ||
            isFieldNameInOtherCase(own, name));
}

// The value of a field as readHeaderFields() gives it, unfolded (RFC 5322, section 2.2.3: the
// line breaks go, the white space stays) and trimmed.
QByteArray unfoldedValue(QByteArrayView raw);

// Calls `field(name, raw)` for each field of a header block, up to its first empty line: the name
// without white space, and its value as it stands, from after the colon to the end of its last
// continuation line (without that line's end). Lines that are no fields (no colon, a name with
// white space or control characters) are skipped. Both are views into `head`.
template<typename Field>
void readHeaderFields(QByteArrayView head, Field &&field)
{
    QByteArrayView name;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    bool inField = false;
    const auto finish = [&] {
        if (inField) {
            field(name, head.sliced(valueStart, valueEnd - valueStart));
        }
    };
    qsizetype pos = 0;
    const qsizetype size = head.size();
    while (pos < size) {
        const qsizetype lineStart = pos;
        const qsizetype newline = findByte(head, '\n', pos);
        QByteArrayView line = head.sliced(pos, (newline < 0 ? size : newline) - pos);
        pos = newline < 0 ? size : newline + 1;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (inField) {
                valueEnd = lineStart + line.size();
            }
            continue;
        }
        finish();
        const qsizetype colon = fieldColon(line, &name);
        inField = colon >= 0;
        if (inField) {
            valueStart = lineStart + colon + 1;
            valueEnd = lineStart + line.size();
        }
    }
    finish();
}

// `text` without RFC 5322 comments (parenthesized, nestable, outside quoted strings).
QByteArray stripComments(QByteArrayView text);

// The content of quoted strings unescaped and their quotes removed; other bytes kept.
QByteArray unquote(QByteArrayView text);

// Parses ";"-separated "name=value" parameters starting at `from`; quoted values are unescaped.
QList<Parameter> parseParameters(QByteArrayView text, qsizetype from);

// `text` as one or more RFC 2047 B-encoded UTF-8 words when it is not plain printable ASCII.
QByteArray encodeUnstructured(const QString &text);

// CRLFtoLF() as on a processor without AVX2, for the tests to compare with the wider loop.
FOLIO_EXPORT QByteArray CRLFtoLFWithoutAvx2(const QByteArray &text);

} // namespace Internal
} // namespace Folio
