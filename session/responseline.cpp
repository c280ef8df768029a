// SPDX-License-Identifier: MIT
#include "responseline_p.h"

#include "imapstreamparser.h"
#include "parser/imapstreamparserbuffer_p.h"
#include "response_p.h"

#include <cstring>

namespace Ostrel {

namespace {

// Deeper lists go to the general reader, which also applies its limits to them.
constexpr int MaxDepth = 8;

bool isAtomDelimiter(char c)
{
    switch (c) {
    case ' ':
    case '\r':
    case '\n':
    case '"':
    case '(':
    case ')':
    case '[':
    case ']':
        return true;
    default:
        return false;
    }
}

// From the opening quote at @p i: the index after the closing one, or -1 when the string does not
// close on this line. The byte after a backslash is stepped over, as the parser does.
qsizetype quotedEnd(QByteArrayView line, qsizetype i, bool *escaped)
{
    for (++i; i < line.size();) {
        const char c = line[i];
        if (c == '"') {
            return i + 1;
        }
        if (c == '\\') {
            *escaped = true;
            i += 2;
        } else {
            ++i;
        }
    }
    return -1;
}

// A quoted string or an atom at @p i, as ImapStreamParser::parseQuotedString() reads it; the index
// after it, or -1.
qsizetype readString(QByteArrayView line, qsizetype i, QByteArray &string)
{
    bool escaped = false;
    if (line[i] == '"') {
        const qsizetype end = quotedEnd(line, i, &escaped);
        if (end < 0) {
            return -1;
        }
        const QByteArrayView content = line.sliced(i + 1, end - i - 2);
        string = escaped ? imapUnescape(content) : imapTokenBytes(content);
        return end;
    }
    qsizetype end = i;
    while (end < line.size() && !isAtomDelimiter(line[end])) {
        escaped = escaped || line[end] == '\\';
        ++end;
    }
    const QByteArrayView atom = line.sliced(i, end - i);
    string = escaped ? imapUnescape(atom) : imapTokenBytes(atom);
    return end;
}

// The list whose "(" is at @p i, as ImapStreamParser::readParenthesizedList() reads it; the index
// after its ")", or -1.
qsizetype readList(QByteArrayView line, qsizetype i, QList<QByteArray> &elements)
{
    elements.reserve(4);
    int depth = 0;
    qsizetype nestedStart = 0;
    for (++i;;) {
        if (i >= line.size()) {
            return -1;
        }
        const char c = line[i];
        switch (c) {
        case ' ':
            ++i;
            break;
        case ')':
            if (depth == 0) {
                return i + 1;
            }
            if (depth == 1) {
                elements.append(imapTokenBytes(line.sliced(nestedStart, i - nestedStart + 1)));
            }
            --depth;
            ++i;
            break;
        case '(':
            if (depth == 0) {
                nestedStart = i;
            }
            if (++depth > MaxDepth) {
                return -1;
            }
            ++i;
            break;
        case '[':
        case ']':
            return -1;
        default:
            if (depth > 0) {
                if (c == '"') {
                    bool escaped = false;
                    i = quotedEnd(line, i, &escaped);
                    if (i < 0) {
                        return -1;
                    }
                } else {
                    ++i;
                }
                break;
            }
            QByteArray element;
            i = readString(line, i, element);
            if (i < 0) {
                return -1;
            }
            elements.append(std::move(element));
            break;
        }
    }
}

} // namespace

bool readResponseTokens(ImapStreamParser &stream, Response &response)
{
    QList<Response::Part> *target = &response.content;
    while (!stream.atCommandEnd()) {
        if (stream.hasString()) {
            QByteArray string = stream.readString();
            if (string.size() == 3 && QByteArrayView(string) == QByteArrayView("NIL")) {
                target->emplaceBack(QList<QByteArray>());
            } else {
                target->emplaceBack(std::move(string));
            }
        } else if (stream.hasList()) {
            target->emplaceBack(stream.readParenthesizedList());
        } else if (stream.hasResponseCode()) {
            target = &response.responseCode;
        } else if (stream.atResponseCodeEnd()) {
            target = &response.content;
        } else if (stream.hasLiteral()) {
            QByteArray literal;
            while (!stream.atLiteralEnd()) {
                literal += stream.readLiteralPart();
            }
            target->emplaceBack(std::move(literal));
        } else {
            return false;
        }
    }
    return true;
}

bool readResponseLine(QByteArrayView line, Response &response)
{
    if (!line.isEmpty() && line.back() == '\r') {
        line.chop(1);
    }
    // A lone CR ends a line for the parser, and braces may announce a literal.
    if (std::memchr(line.data(), '\r', size_t(line.size())) ||
        std::memchr(line.data(), '{', size_t(line.size()))) {
        return false;
    }
    QList<Response::Part> *target = &response.content;
    for (qsizetype i = 0;;) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        if (i == line.size()) {
            return true;
        }
        switch (line[i]) {
        case '(': {
            QList<QByteArray> elements;
            i = readList(line, i, elements);
            if (i < 0) {
                return false;
            }
            target->emplaceBack(std::move(elements));
            break;
        }
        case '[':
            target = &response.responseCode;
            ++i;
            break;
        case ']':
            target = &response.content;
            ++i;
            break;
        case ')':
            return false;
        default: {
            QByteArray string;
            i = readString(line, i, string);
            if (i < 0) {
                return false;
            }
            if (string.size() == 3 && QByteArrayView(string) == QByteArrayView("NIL")) {
                target->emplaceBack(QList<QByteArray>());
            } else {
                target->emplaceBack(std::move(string));
            }
            break;
        }
        }
    }
}

} // namespace Ostrel
