// SPDX-License-Identifier: MIT
#include "responseline_p.h"

#include "imapstreamparser.h"
#include "parser/imapstreamparserbuffer_p.h"
#include "response_p.h"

#include <QtAlgorithms>

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Ostrel {

namespace {

// Deeper lists go to the general reader, which also applies its limits to them.

// What the scans need to know of a byte, from a table: one lookup per byte instead of a switch,
// in the loops that see every byte of a line. Every byte but the spaces, parentheses and brackets
// between tokens passes one of them, so they also find the bytes that the general reader must see:
// a lone CR, which ends a line for the parser, and a brace, which may announce a literal.
// Inside a nested list or a quoted string only the bytes that stop its scan matter.
enum AtomByte : quint8 { Delimiter = 1, Backslash = 2, Refused = 4, Nested = 8, Quoted = 16 };
constexpr auto AtomBytes = [] {
    std::array<quint8, 256> table{};
    for (const char c : {' ', '"', '(', ')', '[', ']'}) {
        table[uchar(c)] = Delimiter;
    }
    table[uchar('\\')] = Backslash;
    for (const char c : {'\r', '\n', '{'}) {
        table[uchar(c)] = Refused;
    }
    for (const char c : {'"', '(', ')', '[', ']', '\r', '\n', '{'}) {
        table[uchar(c)] |= Nested;
    }
    for (const char c : {'"', '\\', '\r', '\n', '{'}) {
        table[uchar(c)] |= Quoted;
    }
    return table;
}();

// How many bytes are of @p kind: findStop() compares with each of them.
constexpr int bytesOfKind(quint8 kind)
{
    int count = 0;
    for (const quint8 entry : AtomBytes) {
        count += (entry & kind) ? 1 : 0;
    }
    return count;
}

// The index of the first byte from @p from on whose kind is @p Kind, or the end of @p line.
// Sixteen bytes at a time where SSE2 is there, which compares them with each of @p Stops, the
// bytes of that kind: dates and lists of header fields are long runs without any.
template<quint8 Kind, char... Stops>
Q_ALWAYS_INLINE qsizetype findStop(QByteArrayView line, qsizetype from)
{
    static_assert(((AtomBytes[uchar(Stops)] & Kind) && ...) && bytesOfKind(Kind) == sizeof...(Stops));
    const char *const bytes = line.data();
    const qsizetype size = line.size();
#if defined(__SSE2__)
    for (; from + 16 <= size; from += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + from));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Stops)))), ...);
        if (const int mask = _mm_movemask_epi8(hits)) {
            return from + qCountTrailingZeroBits(uint(mask));
        }
    }
#endif
    while (from < size && !(AtomBytes[uchar(bytes[from])] & Kind)) {
        ++from;
    }
    return from;
}

bool isRefused(char c)
{
    return AtomBytes[uchar(c)] & Refused;
}

// From the opening quote at @p i: the index after the closing one, or -1 when the string does not
// close on this line or holds a refused byte. The byte after a backslash is stepped over, as the
// parser does.
qsizetype quotedEnd(QByteArrayView line, qsizetype i, bool *escaped)
{
    for (++i; i < line.size();) {
        i = findStop<Quoted, '"', '\\', '\r', '\n', '{'>(line, i);
        if (i == line.size()) {
            return -1;
        }
        const char c = line[i];
        if (c == '"') {
            return i + 1;
        }
        if (c != '\\') {
            return -1; // a refused byte
        }
        *escaped = true;
        if (i + 1 < line.size() && isRefused(line[i + 1])) {
            return -1;
        }
        i += 2;
    }
    return -1;
}

// Numbers, the tokens that change from line to line, are never among the shared tokens: they skip
// the lookup (a call into the parser).
bool isNumber(QByteArrayView bytes)
{
    return !bytes.isEmpty() && bytes.front() >= '0' && bytes.front() <= '9';
}

// Puts @p bytes into @p target: in its own room when it has enough and shares it with nobody, so
// that a spent response refilled allocates nothing in steady reading; else as a shared token when
// it is one, and only else in a new block.
Q_ALWAYS_INLINE void assign(QByteArray &target, QByteArrayView bytes, bool escaped)
{
    if (escaped) {
        target = imapUnescape(bytes);
    } else if (!bytes.isEmpty() && target.isDetached() && target.capacity() >= bytes.size()) {
        if (target.size() != bytes.size()) {
            target.resize(bytes.size());
        }
        std::memcpy(target.data(), bytes.data(), size_t(bytes.size()));
    } else if (const QByteArray *token = isNumber(bytes) ? nullptr : imapInternedToken(bytes)) {
        target = *token;
    } else {
        target = bytes.toByteArray();
    }
}

// The same, keeping what @p target holds when it is these bytes already: a refilled response
// mostly holds the same token at the same place. (Atoms are compared while they are scanned.)
void assignUnlessHeld(QByteArray &target, QByteArrayView bytes, bool escaped)
{
    if (escaped || bytes.isEmpty() || !isWord(target, bytes)) {
        assign(target, bytes, escaped);
    }
}

// An atom with a backslash into @p target. A backslash changes an atom only before another one (a
// quote would end the atom): flags such as "\Seen" read as they stand, and are kept when held.
// Out of line, away from the loop over every token.
Q_NEVER_INLINE void assignAtomWithBackslashes(QByteArray &target, QByteArrayView atom)
{
    assignUnlessHeld(target, atom, atom.contains("\\\\"));
}

// The end of an atom whose bytes from @p from on are still to be scanned; @p seen gets the kinds of
// those bytes.
Q_ALWAYS_INLINE qsizetype atomEnd(QByteArrayView line, qsizetype from, quint8 *seen)
{
    const char *const bytes = line.data();
    for (; from < line.size(); ++from) {
        const quint8 kind = AtomBytes[uchar(bytes[from])];
        if (kind & Delimiter) {
            break;
        }
        *seen |= kind;
    }
    return from;
}

// A quoted string or an atom at @p i, as ImapStreamParser::parseQuotedString() reads it, into
// @p string; the index after it, or -1. Inlined, as are the helpers it shares with the list
// reader: it runs for every token, most of which are a few bytes long, and a call costs about as
// much as their scan.
Q_ALWAYS_INLINE qsizetype readString(QByteArrayView line, qsizetype i, QByteArray &string)
{
    bool escaped = false;
    if (line[i] == '"') {
        const qsizetype end = quotedEnd(line, i, &escaped);
        if (end < 0) {
            return -1;
        }
        assignUnlessHeld(string, line.sliced(i + 1, end - i - 2), escaped);
        return end;
    }
    const char *const bytes = line.data();
    const qsizetype size = line.size();
    // A refilled response mostly holds the same atom at the same place already: it is compared
    // while the atom is scanned, and kept when it matches up to the atom's end. The bytes compared
    // are plain ones, so what is kept needs no unescaping.
    const char *const held = string.constData();
    const qsizetype comparable = qMin(string.size(), size - i);
    qsizetype end = i;
    while (end - i < comparable && bytes[end] == held[end - i] && AtomBytes[uchar(bytes[end])] == 0) {
        ++end;
    }
    if (end > i && end - i == string.size() && (end == size || (AtomBytes[uchar(bytes[end])] & Delimiter))) {
        return end;
    }
    quint8 seen = 0; // the bytes compared are plain ones
    end = atomEnd(line, end, &seen);
    if (seen & Refused) {
        return -1;
    }
    if (seen & Backslash) {
        assignAtomWithBackslashes(string, line.sliced(i, end - i));
    } else {
        assign(string, line.sliced(i, end - i), false);
    }
    return end;
}

// Hands out the entries of a list one after the other, its own ones first (a spent response is
// refilled in place), then new ones; finish() drops what was not handed out. The list is detached
// once, not at every entry.
template<typename T>
class Refill
{
public:
    explicit Refill(QList<T> &list)
        : m_list(list)
        // data() of a list without storage would allocate some.
        , m_entries(list.isEmpty() ? nullptr : list.data())
        , m_size(list.size())
    {}

    T &next()
    {
        if (m_count == m_size) {
            m_list.emplaceBack();
            m_entries = m_list.data();
            ++m_size;
        }
        return m_entries[m_count++];
    }

    // Takes back the entry handed out last, unchanged.
    void putBack() { --m_count; }

    // The entry handed out last, or an empty new one when there is none yet.
    T &lastOrNew()
    {
        if (m_count == 0) {
            T &entry = next();
            entry.resize(0);
            return entry;
        }
        return m_entries[m_count - 1];
    }

    void finish()
    {
        if (m_size > m_count) {
            m_list.resize(m_count);
        }
    }

private:
    QList<T> &m_list;
    T *m_entries;
    qsizetype m_size;
    qsizetype m_count = 0;
};

// The end of the nested list whose "(" is at @p i: the index after its ")", or -1 when it does
// not close on this line, nests too deep or holds a bracket or a refused byte.
Q_ALWAYS_INLINE qsizetype nestedEnd(QByteArrayView line, qsizetype i)
{
    const char *const bytes = line.data();
    const qsizetype size = line.size();
    int depth = 0;
    for (;;) {
        i = findStop<Nested, '"', '(', ')', '[', ']', '\r', '\n', '{'>(line, i);
        if (i == size) {
            return -1;
        }
        switch (bytes[i]) {
        case '(':
            if (++depth > ResponseLineMaxDepth) {
                return -1;
            }
            ++i;
            break;
        case ')':
            if (--depth == 0) {
                return i + 1;
            }
            ++i;
            break;
        case '"': {
            bool escaped = false;
            i = quotedEnd(line, i, &escaped);
            if (i < 0) {
                return -1;
            }
            break;
        }
        default:
            return -1;
        }
    }
}

// What the reader of a whole message knows beyond the line it reads: all the bytes from the
// message's start, the LF that ends the current line, and the literal bytes taken so far.
struct MessageBytes
{
    QByteArrayView all;
    qsizetype lineEnd = 0;
    qint64 literalBytes = 0;
    qint64 maxLiteralSize = 0;
    bool cut = false; // the message goes on past the bytes in all
};

// A string or atom at @p i appended to @p target, as the general reader glues an element that
// follows "[" to the one before it; the index after it, or -1.
Q_NEVER_INLINE qsizetype appendString(QByteArrayView line, qsizetype i, QByteArray &target)
{
    bool escaped = false;
    QByteArrayView content;
    qsizetype end = i;
    if (line[i] == '"') {
        end = quotedEnd(line, i, &escaped);
        if (end < 0) {
            return -1;
        }
        content = line.sliced(i + 1, end - i - 2);
    } else {
        quint8 seen = 0;
        end = atomEnd(line, i, &seen);
        if (seen & Refused) {
            return -1;
        }
        content = line.sliced(i, end - i);
        escaped = (seen & Backslash) && content.contains("\\\\");
    }
    if (escaped) {
        target.append(imapUnescape(content));
    } else {
        target.append(content);
    }
    return end;
}

// A literal at @p i, "{123}" at the end of @p line, read as ImapStreamParser::readLiteral() reads
// it into @p target when all its bytes are buffered in @p message. @p line becomes the line that
// goes on after them; the index after the literal, or -1. Any other form of announcement, and a
// line end right after the literal, are left to the general reader.
Q_NEVER_INLINE qsizetype readLiteral(QByteArrayView &line, qsizetype i, QByteArray &target,
                                     MessageBytes &message)
{
    const qint64 size = announcedLiteralSize(line.sliced(i));
    if (size < 0) {
        return -1;
    }
    const QByteArrayView all = message.all;
    const qsizetype start = message.lineEnd + 1;
    message.literalBytes += size;
    if (message.literalBytes > message.maxLiteralSize) {
        return -1;
    }
    const qsizetype end = start + qsizetype(size);
    if (size >= all.size() - start) {
        message.cut = true; // the literal, or the byte after it, is still to come
        return -1;
    }
    if (all[end] == '\r' || all[end] == '\n') {
        return -1;
    }
    const auto *lineEnd =
        static_cast<const char *>(std::memchr(all.data() + end, '\n', size_t(all.size() - end)));
    if (!lineEnd) {
        message.cut = true;
        return -1;
    }
    assign(target, all.sliced(start, qsizetype(size)), false);
    message.lineEnd = lineEnd - all.data();
    line = all.first(message.lineEnd);
    if (line.back() == '\r') {
        line.chop(1); // never the byte after the literal: that is no line end
    }
    return end;
}

template<bool Full>
qsizetype readElements(QByteArrayView &line, qsizetype i, Refill<QByteArray> &elements,
                       MessageBytes *message);

// The reading of a list goes on here from its first bracket or literal.
Q_NEVER_INLINE qsizetype readElementsFully(QByteArrayView &line, qsizetype i, Refill<QByteArray> &elements,
                                           MessageBytes *message)
{
    return readElements<true>(line, i, elements, message);
}

// The elements of a list from @p i on, as ImapStreamParser::readParenthesizedList() reads them,
// into @p elements; the index after the list's ")", or -1. A nested list is one element, with its
// parentheses. The plain reading, for most lists, hands over to the full one at the first bracket
// or literal: from "[" on, strings are glued to the element before them as the general reader
// reads a section ("BODY[HEADER.FIELDS", "(DATE FROM)]"), up to "]", and with @p message a
// literal may be an element, after which @p line is the line the list goes on in.
template<bool Full>
qsizetype readElements(QByteArrayView &line, qsizetype i, Refill<QByteArray> &elements, MessageBytes *message)
{
    QByteArrayView current = line;
    bool glued = false;
    for (;;) {
        if (i >= current.size()) {
            return -1;
        }
        switch (current[i]) {
        case ' ':
            ++i;
            break;
        case ')':
            elements.finish();
            line = current;
            return i + 1;
        case '(': {
            qsizetype end = nestedEnd(current, i);
            if (end < 0) {
                return -1;
            }
            // "(DATE FROM)]": the "]" that closes a section goes with the list before it, which a
            // refilled element then holds already.
            if (Full && end < current.size() && current[end] == ']') {
                ++end;
                glued = false;
            }
            assignUnlessHeld(elements.next(), current.sliced(i, end - i), false);
            i = end;
            break;
        }
        case '[':
        case ']':
            if constexpr (!Full) {
                return message ? readElementsFully(line, i, elements, message) : -1;
            }
            glued = current[i] == '[';
            elements.lastOrNew().append(current[i]);
            ++i;
            break;
        default: {
            if (Full && glued) {
                i = appendString(current, i, elements.lastOrNew());
                if (i < 0) {
                    return -1;
                }
                break;
            }
            QByteArray &element = elements.next();
            const qsizetype end = readString(current, i, element);
            if (end >= 0) {
                i = end;
                break;
            }
            if (!message || current[i] != '{') {
                return -1;
            }
            if constexpr (!Full) {
                elements.putBack();
                return readElementsFully(line, i, elements, message);
            }
            // Through a copy: the view the loop scans stays out of memory.
            QByteArrayView next = current;
            i = readLiteral(next, i, element, *message);
            if (i < 0) {
                return -1;
            }
            current = next;
            break;
        }
        }
    }
}

// The list whose "(" is at @p i, as ImapStreamParser::readParenthesizedList() reads it, into
// @p list; see readElements().
qsizetype readList(QByteArrayView &line, qsizetype i, QList<QByteArray> &list, MessageBytes *message)
{
    Refill<QByteArray> elements(list);
    return readElements<false>(line, i + 1, elements, message);
}

} // namespace

qint64 announcedLiteralSize(QByteArrayView announcement)
{
    const qsizetype digits = announcement.size() - 2;
    if (digits < 1 || digits > 15 || announcement.front() != '{' || announcement.back() != '}') {
        return -1;
    }
    qint64 size = 0;
    for (const char digit : announcement.sliced(1, digits)) {
        if (digit < '0' || digit > '9') {
            return -1;
        }
        size = size * 10 + (digit - '0');
    }
    return size;
}

bool readResponseTokens(ImapStreamParser &stream, Response &response)
{
    QList<Response::Part> *target = &response.content;
    while (!stream.atCommandEnd()) {
        if (stream.hasString()) {
            QByteArray string = stream.readString();
            if (isWord(string, "NIL")) {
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

namespace {

// The parts of a message from the start of @p line on, into @p response; see readResponseLine().
// With @p message a literal in a list may take the bytes after the line.
bool readParts(QByteArrayView line, Response &response, MessageBytes *message)
{
    // The parts are refilled in place: @p response may be a spent one of the same shape.
    Refill<Response::Part> lists[2] = {Refill<Response::Part>(response.content),
                                       Refill<Response::Part>(response.responseCode)};
    int target = 0;
    for (qsizetype i = 0;;) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        if (i == line.size()) {
            lists[0].finish();
            lists[1].finish();
            return true;
        }
        switch (line[i]) {
        case '(': {
            // Through a copy, as in readList().
            QByteArrayView next = line;
            i = readList(next, i, lists[target].next().listStorage(), message);
            if (i < 0) {
                return false;
            }
            line = next;
            break;
        }
        case '[':
            target = 1;
            ++i;
            break;
        case ']':
            target = 0;
            ++i;
            break;
        case ')':
            return false;
        default: {
            Response::Part &part = lists[target].next();
            QByteArray &string = part.stringStorage();
            i = readString(line, i, string);
            if (i < 0) {
                return false;
            }
            if (isWord(string, "NIL")) {
                part.listStorage();
            }
            break;
        }
        }
    }
}

} // namespace

bool readResponseLine(QByteArrayView line, Response &response)
{
    if (!line.isEmpty() && line.back() == '\r') {
        line.chop(1);
    }
    return readParts(line, response, nullptr);
}

qsizetype readResponseMessage(QByteArrayView bytes, qsizetype lineEnd, Response &response,
                              const ResponseLimits &limits)
{
    // The parser counts a line without the bytes of its literals, so the first line alone may
    // already be too long.
    if (lineEnd > limits.maxLineLength) {
        return -1;
    }
    MessageBytes message{bytes, lineEnd, 0, limits.maxLiteralSize};
    QByteArrayView line = bytes.first(lineEnd);
    if (!line.isEmpty() && line.back() == '\r') {
        line.chop(1);
    }
    if (!readParts(line, response, &message)) {
        return message.cut ? 0 : -1;
    }
    if (message.lineEnd - message.literalBytes > limits.maxLineLength) {
        return -1;
    }
    return message.lineEnd + 1;
}

} // namespace Ostrel
