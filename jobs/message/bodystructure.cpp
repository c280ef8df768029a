// SPDX-License-Identifier: MIT
#include "bodystructure_p.h"

#include "job/ostreldebug_p.h"

#include <Folio/content.h>
#include <Folio/headers.h>
#include <Folio/message.h>

#include <QByteArrayView>
#include <QList>

#include <climits>
#include <utility>

namespace Ostrel {

namespace {

using Parameter = std::pair<QByteArray, QByteArray>;

int textEnd(const QByteArray &text)
{
    return text.size() > INT_MAX ? INT_MAX : int(text.size());
}

bool inside(const QByteArray &text, int pos)
{
    return pos >= 0 && pos < textEnd(text);
}

void skipSpaces(const QByteArray &text, int &pos)
{
    while (inside(text, pos) && text[pos] == ' ') {
        ++pos;
    }
}

bool isAtomDelimiter(char c)
{
    return c == ' ' || c == '(' || c == ')' || c == '"' || c == '[' || c == ']' || c == '\r' || c == '\n';
}

// As the stream parser undoes escapes in quoted strings: backslash-quote and backslash-backslash
// lose their backslash; a backslash before any other byte stays, with that byte.
QByteArray unescape(QByteArrayView text)
{
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
            ++i;
        }
        result += text[i];
    }
    return result;
}

// A literal "{n}" CR LF at `pos`: its bytes, clipped to the text. False, with `pos` unchanged, when
// no literal header is there.
bool readLiteral(const QByteArray &text, int &pos, QByteArray *result)
{
    int p = pos;
    if (!inside(text, p) || text[p] != '{') {
        return false;
    }
    ++p;
    const int digitsStart = p;
    qint64 size = 0;
    while (inside(text, p) && text[p] >= '0' && text[p] <= '9') {
        size = qMin<qint64>(size * 10 + (text[p] - '0'), INT_MAX);
        ++p;
    }
    if (p == digitsStart || !inside(text, p) || text[p] != '}') {
        return false;
    }
    ++p;
    if (inside(text, p) && text[p] == '\r') {
        ++p;
    }
    if (!inside(text, p) || text[p] != '\n') {
        return false;
    }
    ++p;
    const int length = int(qMin<qint64>(size, textEnd(text) - p));
    *result = text.mid(p, length);
    pos = p + length;
    return true;
}

// Skips one field of any kind. Steps over one byte when no token starts at `pos` (CR, LF, a
// stray bracket), so that every loop over fields advances.
void skipField(const QByteArray &text, int &pos)
{
    const int before = pos;
    skipSpaces(text, pos);
    readStructureGroup(text, pos);
    skipSpaces(text, pos);
    if (pos == before && inside(text, pos)) {
        ++pos;
    }
}

// Reads a group or a string and tells which it was: the raw text of a group cannot be told from
// a string that starts with "(".
QByteArray readGroupOrString(const QByteArray &text, int &pos, bool *isGroup)
{
    skipSpaces(text, pos);
    *isGroup = inside(text, pos) && text[pos] == '(';
    return readStructureGroup(text, pos);
}

// The (name, value) pairs of a parameter group such as ("CHARSET" "UTF-8" "NAME" "a.txt"); names
// keep the server's case, values are unescaped. Malformed entries are skipped.
QList<Parameter> readParameterList(const QByteArray &group)
{
    QList<Parameter> result;
    if (!group.startsWith('(')) {
        return result;
    }
    int pos = 1;
    for (;;) {
        skipSpaces(group, pos);
        if (!inside(group, pos) || group[pos] == ')') {
            break;
        }
        const int before = pos;
        bool nameIsGroup = false;
        const QByteArray name = readGroupOrString(group, pos, &nameIsGroup);
        bool valueIsGroup = false;
        const QByteArray value = readGroupOrString(group, pos, &valueIsGroup);
        if (pos == before) {
            ++pos;
            continue;
        }
        if (!nameIsGroup && !name.isEmpty()) {
            result.append({name, valueIsGroup ? QByteArray() : value});
        }
    }
    return result;
}

// Applies a body disposition field, ("ATTACHMENT" ("FILENAME" "a.pdf")) or NIL, to `content`.
// The disposition type is the group's first string, compared without regard to case; a single
// part also takes the disposition parameters, and so its file name.
void applyDisposition(Folio::Content *content, const QByteArray &field, bool isGroup, bool singlePart)
{
    QByteArray kind;
    QList<Parameter> parameters;
    if (isGroup) {
        int pos = 1;
        kind = readStructureString(field, pos);
        skipSpaces(field, pos);
        if (inside(field, pos) && field[pos] == '(') {
            parameters = readParameterList(readStructureGroup(field, pos));
        }
    } else {
        kind = field; // Tolerated: a bare disposition string instead of a group.
    }
    if (kind.compare("INLINE", Qt::CaseInsensitive) == 0) {
        content->contentDisposition()->setDisposition(Folio::Headers::CDinline);
    } else if (kind.compare("ATTACHMENT", Qt::CaseInsensitive) == 0) {
        content->contentDisposition()->setDisposition(Folio::Headers::CDattachment);
    }
    if (!singlePart) {
        return;
    }
    Folio::Headers::ContentDisposition *disposition = content->contentDisposition();
    if (disposition->disposition() != Folio::Headers::CDinline &&
        disposition->disposition() != Folio::Headers::CDattachment) {
        return;
    }
    for (const Parameter &parameter : std::as_const(parameters)) {
        disposition->setParameter(parameter.first, parameter.second);
    }
    // filename() joins RFC 2231 sections and decodes charsets and encoded words; setFilename()
    // stores the result in one canonical parameter.
    const QString filename = disposition->filename();
    if (!filename.isEmpty()) {
        disposition->setFilename(filename);
    }
}

void applyTypeParameters(Folio::Headers::ContentType *type, const QByteArray &field, bool isGroup)
{
    if (!isGroup) {
        return;
    }
    QByteArray boundary;
    for (const Parameter &parameter : readParameterList(field)) {
        type->setParameter(parameter.first, parameter.second);
        // Parameter names are case-insensitive (RFC 2045); servers send "boundary" too.
        if (parameter.first.compare("BOUNDARY", Qt::CaseInsensitive) == 0) {
            boundary = parameter.second;
        }
    }
    if (!boundary.isEmpty()) {
        type->setBoundary(boundary);
    }
}

} // namespace

QByteArray readStructureString(const QByteArray &text, int &pos)
{
    skipSpaces(text, pos);
    if (!inside(text, pos)) {
        return {};
    }
    const int end = textEnd(text);
    bool escaped = false;
    if (text[pos] == '"') {
        int i = pos + 1;
        while (i < end && text[i] != '"') {
            if (text[i] == '\\') {
                escaped = true;
                ++i; // an escaped quote does not end the string
            }
            ++i;
        }
        const int contentEnd = qMin(i, end);
        const QByteArrayView content(text.constData() + pos + 1, contentEnd - pos - 1);
        pos = i < end ? i + 1 : end;
        return escaped ? unescape(content) : content.toByteArray();
    }
    QByteArray literal;
    if (readLiteral(text, pos, &literal)) {
        return literal;
    }
    const int start = pos;
    while (pos < end && !isAtomDelimiter(text[pos])) {
        escaped = escaped || text[pos] == '\\';
        ++pos;
    }
    const QByteArrayView atom(text.constData() + start, pos - start);
    if (atom == QByteArrayView("NIL")) {
        return {};
    }
    return escaped ? unescape(atom) : atom.toByteArray();
}

QByteArray readStructureGroup(const QByteArray &text, int &pos)
{
    skipSpaces(text, pos);
    if (!inside(text, pos) || text[pos] != '(') {
        return readStructureString(text, pos);
    }
    const int start = pos;
    int depth = 0;
    do {
        const char c = text[pos];
        if (c == '(' || c == '[') {
            ++depth;
            ++pos;
        } else if (c == ')' || c == ']') {
            --depth;
            ++pos;
        } else {
            const int before = pos;
            skipSpaces(text, pos);
            readStructureString(text, pos);
            skipSpaces(text, pos);
            if (pos == before) {
                ++pos; // CR or LF: no token starts here
            }
        }
    } while (depth > 0 && inside(text, pos));
    return text.mid(start, pos - start);
}

void readStructureNode(const QByteArray &text, int &pos, Folio::Content *content, int depth)
{
    skipSpaces(text, pos);
    if (!content || !inside(text, pos) || text[pos] != '(') {
        return;
    }
    if (depth >= maxStructureDepth) {
        qCWarning(OSTREL_LOG) << "BODYSTRUCTURE nested deeper than" << maxStructureDepth
                              << "levels, skipping the deeper parts.";
        readStructureGroup(text, pos);
        return;
    }
    ++pos;
    if (inside(text, pos) && text[pos] == '(') {
        Folio::Headers::ContentType *type = content->contentType();
        type->setMimeType("MULTIPART/MIXED");
        for (;;) {
            // Tolerated: spaces between the children, which IMAP does not write.
            int next = pos;
            skipSpaces(text, next);
            if (!inside(text, next) || text[next] != '(') {
                break;
            }
            pos = next;
            auto *child = new Folio::Content;
            readStructureNode(text, pos, child, depth + 1);
            child->assemble();
            content->appendContent(child);
        }
        type->setMimeType("MULTIPART/" + readStructureString(text, pos));
        bool isGroup = false;
        const QByteArray parameters = readGroupOrString(text, pos, &isGroup);
        applyTypeParameters(type, parameters, isGroup);
        const QByteArray disposition = readGroupOrString(text, pos, &isGroup);
        applyDisposition(content, disposition, isGroup, false);
        readStructureGroup(text, pos); // language
    } else {
        --pos;
        readSinglePart(text, pos, content, depth);
    }
    while (inside(text, pos) && text[pos] != ')') {
        skipField(text, pos);
    }
    if (inside(text, pos)) {
        ++pos;
    }
}

void readSinglePart(const QByteArray &text, int &pos, Folio::Content *content, int depth)
{
    if (!content || !inside(text, pos) || text[pos] != '(') {
        return;
    }
    ++pos;
    const QByteArray mediaType = readStructureString(text, pos);
    const QByteArray subtype = readStructureString(text, pos);
    Folio::Headers::ContentType *type = content->contentType();
    type->setMimeType(mediaType + '/' + subtype);
    bool isGroup = false;
    const QByteArray parameters = readGroupOrString(text, pos, &isGroup);
    applyTypeParameters(type, parameters, isGroup);
    readStructureString(text, pos); // body id
    content->contentDescription()->from7BitString(readStructureString(text, pos));
    const QByteArray encoding = readStructureString(text, pos);
    if (!encoding.isEmpty()) {
        content->contentTransferEncoding()->from7BitString(encoding);
    }
    readStructureString(text, pos); // size in octets

    // RFC 3501 body-type-text and body-type-msg put fields of their own before the extension
    // fields; reading every type as body-type-basic would take them for the MD5 and disposition.
    if (mediaType.compare("TEXT", Qt::CaseInsensitive) == 0) {
        readStructureString(text, pos); // line count
    } else if (mediaType.compare("MESSAGE", Qt::CaseInsensitive) == 0 &&
               (subtype.compare("RFC822", Qt::CaseInsensitive) == 0 ||
                subtype.compare("GLOBAL", Qt::CaseInsensitive) == 0)) {
        skipSpaces(text, pos);
        // Tolerated: some servers describe such parts without envelope and body, as basic ones;
        // an envelope is always a group, an MD5 never.
        if (inside(text, pos) && text[pos] == '(') {
            readStructureGroup(text, pos); // envelope
            skipSpaces(text, pos);
            if (inside(text, pos) && text[pos] == '(') {
                auto *child = new Folio::Message;
                readStructureNode(text, pos, child, depth + 1);
                child->assemble();
                content->appendContent(child);
            } else {
                readStructureGroup(text, pos);
            }
            readStructureString(text, pos); // line count
        }
    }

    readStructureString(text, pos); // MD5
    const QByteArray disposition = readGroupOrString(text, pos, &isGroup);
    applyDisposition(content, disposition, isGroup, true);
    while (inside(text, pos) && text[pos] != ')') {
        skipField(text, pos);
    }
}

} // namespace Ostrel
