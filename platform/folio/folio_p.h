// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "headers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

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
Base *createHeader(const QByteArray &name);

} // namespace Headers

namespace Internal {

// Deeper MIME nesting than this is left unsplit: a hostile message can nest thousands of levels.
constexpr int maxNestingDepth = 100;

inline bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// (name, unfolded value) of each field of a header block, up to its first empty line. Lines that
// are no fields (no colon, a name with white space or control characters) are skipped.
QList<Parameter> parseHeaderBlock(QByteArrayView head);

// True when `line` (without its line end) has the form "name: ...".
bool isFieldLine(QByteArrayView line);

// `text` without RFC 5322 comments (parenthesized, nestable, outside quoted strings).
QByteArray stripComments(QByteArrayView text);

// The content of quoted strings unescaped and their quotes removed; other bytes kept.
QByteArray unquote(QByteArrayView text);

// Parses ";"-separated "name=value" parameters starting at `from`; quoted values are unescaped.
QList<Parameter> parseParameters(QByteArrayView text, qsizetype from);

// `text` as one or more RFC 2047 B-encoded UTF-8 words when it is not plain printable ASCII.
QByteArray encodeUnstructured(const QString &text);

} // namespace Internal
} // namespace Folio
