// SPDX-License-Identifier: MIT
#include "imapstreamparser.h"
#include "imapstreamparserbuffer_p.h"

#include <QIODevice>

#include <array>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

constexpr qint64 LiteralPieceSize = 4096;
constexpr qint64 TrimThreshold = 4096;
constexpr qint64 TrimRatio = 8;
constexpr qint64 ClientReadSize = 8192;
// What the buffer may keep of its room when it is trimmed: more than a socket read.
constexpr qint64 KeptCapacity = 2 * 1024 * 1024;
// The room a literal that is still arriving gets at once: the whole of most messages, while an
// announced gigabyte costs no more than this before its bytes come.
constexpr qint64 LiteralFirstRoom = 1024 * 1024;
constexpr char NoMoreDataMessage[] = "Unable to read more data";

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

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Undoes \" and \\ in one pass from the left; any other backslash stays together with the byte
// after it, so flags such as "\Seen" survive unchanged.
QByteArray unescape(QByteArrayView text)
{
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
            ++i;
        }
        result.append(text[i]);
    }
    return result;
}

// The tokens that make up most of a server's untagged data, as static arrays: returning one of
// them costs no allocation, and no reference counting in the thread that later frees the token.
const QByteArray *internedToken(QByteArrayView text)
{
    static const QByteArray tokens[] = {
        QByteArrayLiteral("*"),
        QByteArrayLiteral("+"),
        QByteArrayLiteral("/"),
        QByteArrayLiteral("."),
        QByteArrayLiteral("OK"),
        QByteArrayLiteral("NO"),
        QByteArrayLiteral("()"),
        QByteArrayLiteral("UID"),
        QByteArrayLiteral("NIL"),
        QByteArrayLiteral("BAD"),
        QByteArrayLiteral("BYE"),
        QByteArrayLiteral("LIST"),
        QByteArrayLiteral("LSUB"),
        QByteArrayLiteral("BODY"),
        QByteArrayLiteral("FETCH"),
        QByteArrayLiteral("FLAGS"),
        QByteArrayLiteral("\\Seen"),
        QByteArrayLiteral("EXISTS"),
        QByteArrayLiteral("RECENT"),
        QByteArrayLiteral("STATUS"),
        QByteArrayLiteral("SEARCH"),
        QByteArrayLiteral("MODSEQ"),
        QByteArrayLiteral("\\Draft"),
        QByteArrayLiteral("EXPUNGE"),
        QByteArrayLiteral("(\\Seen)"),
        QByteArrayLiteral("VANISHED"),
        QByteArrayLiteral("\\Flagged"),
        QByteArrayLiteral("\\Deleted"),
        QByteArrayLiteral("\\Answered"),
        QByteArrayLiteral("\\Noselect"),
        QByteArrayLiteral("RFC822.SIZE"),
        QByteArrayLiteral("\\HasChildren"),
        QByteArrayLiteral("INTERNALDATE"),
        QByteArrayLiteral("\\HasNoChildren"),
    };
    constexpr qsizetype Longest = 14;
    constexpr int TableSize = 256; // a power of two, well above the number of tokens
    const auto slotOf = [](const char *bytes, qsizetype size) {
        return (uchar(bytes[0]) * 31u + uchar(bytes[size - 1]) * 7u + uint(size) * 131u) & (TableSize - 1);
    };
    // Open addressing: each slot holds 1 + the index of a token, 0 when free.
    static const auto table = [&] {
        std::array<quint8, TableSize> slots{};
        for (qsizetype i = 0; i < qsizetype(std::size(tokens)); ++i) {
            uint slot = slotOf(tokens[i].constData(), tokens[i].size());
            while (slots[slot] != 0) {
                slot = (slot + 1) & (TableSize - 1);
            }
            slots[slot] = quint8(i + 1);
        }
        return slots;
    }();
    const qsizetype size = text.size();
    // Numbers, the most frequent tokens that are not here, leave at once.
    if (size == 0 || size > Longest || isDigit(text.front())) {
        return nullptr;
    }
    for (uint slot = slotOf(text.data(), size); table[slot] != 0; slot = (slot + 1) & (TableSize - 1)) {
        const QByteArray &token = tokens[table[slot] - 1];
        if (token.size() != size) {
            continue;
        }
        // At most 14 bytes: a loop here costs less than a call.
        const char *a = token.constData();
        const char *b = text.data();
        qsizetype k = 0;
        while (k < size && a[k] == b[k]) {
            ++k;
        }
        if (k == size) {
            return &token;
        }
    }
    return nullptr;
}

QByteArray tokenBytes(QByteArrayView text)
{
    if (const QByteArray *token = internedToken(text)) {
        return *token;
    }
    return text.toByteArray();
}

constexpr qint64 LiteralSizeOverflow = std::numeric_limits<qint64>::max();

// The size announced between the braces of a literal; LiteralSizeOverflow for a number that does
// not fit in 64 bits, so that the caller's limit refuses it. Anything that is no decimal number
// gives 0: the "+" of a non-synchronizing literal, garbage, a negative number. The caller then
// sees an empty literal and reads what follows as ordinary tokens; a hostile size can never make
// us expect a negative amount of data.
qint64 parseLiteralSize(QByteArrayView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    if (text.isEmpty()) {
        return 0;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (!isDigit(c)) {
            return 0;
        }
        const int digit = c - '0';
        value = value > (LiteralSizeOverflow - digit) / 10 ? LiteralSizeOverflow : value * 10 + digit;
    }
    return negative ? 0 : value;
}

} // namespace

namespace Ostrel {

ImapParserException::ImapParserException(const char *message)
    : m_message(message)
{}

ImapParserException::ImapParserException(const ImapParserException &other) noexcept = default;
ImapParserException &ImapParserException::operator=(const ImapParserException &other) noexcept = default;
ImapParserException::~ImapParserException() = default;

const char *ImapParserException::what() const noexcept
{
    // constData() of a null byte array is "" as well.
    return m_message.constData();
}

const char *ImapParserException::name() const noexcept
{
    return "ImapParserException";
}

ImapParserLimitException::ImapParserLimitException(Limit limit, const char *message)
    : ImapParserException(message)
    , m_limit(limit)
{}

ImapParserLimitException::Limit ImapParserLimitException::limit() const noexcept
{
    return m_limit;
}

const char *ImapParserLimitException::name() const noexcept
{
    return "ImapParserLimitException";
}

class ImapStreamParserPrivate
{
public:
    ImapStreamParserPrivate(QIODevice *device, bool serverMode)
        : device(device)
        , serverMode(serverMode)
    {}

    [[noreturn]] static void fail() { throw ImapParserException(NoMoreDataMessage); }
    [[noreturn]] static void failLimit(ImapParserLimitException::Limit limit, const QByteArray &message)
    {
        throw ImapParserLimitException(limit, message.constData());
    }
    // For the scanning loops: the position is left where the scan had got to, but never past the
    // buffered bytes (a quoted string's scan steps over the byte after a backslash, which may not
    // have come).
    [[noreturn]] void failAt(qint64 scanPoint)
    {
        position = qMin(scanPoint, qint64(buffer.size()));
        fail();
    }

    // Callers check the index against the buffer size first.
    char at(qint64 index) const { return buffer.constData()[index]; }
    qint64 size() const { return buffer.size(); }

    // The bytes of the current line before @p index, its literals not counted.
    qint64 lineLength(qint64 index) const { return dropped + index - lineStart - lineLiterals; }
    void checkLineLength(qint64 index);

    bool waitForMoreData(bool wait);
    bool fetch(qint64 index);
    void waitIfAtEnd();
    qint64 spacesEnd(qint64 from) const;
    qint64 skipSpacesWaiting(qint64 from);
    bool peekByte(char byte, bool consume);
    QByteArray readLiteral();
    QByteArray takeSpareBlock(qint64 room);
    void trim();

    QIODevice *const device;
    const bool serverMode;
    QByteArray buffer;
    qint64 position = 0; // 0 <= position <= buffer.size()
    // Blocks of spent literals for readLiteral() to reuse (ImapStreamParserBuffer::recycleLiteralBlock()).
    QList<QByteArray> spareBlocks;
    qint64 spareBytes = 0; // their capacity
    qint64 literalSize = 0;

    qint64 maxLineLength = ImapStreamParser::DefaultMaxLineLength;
    qint64 maxLiteralSize = ImapStreamParser::DefaultMaxLiteralSize;
    int maxNestingDepth = ImapStreamParser::DefaultMaxNestingDepth;
    int waitTimeout = ImapStreamParser::DefaultWaitTimeout;

    // The line limit counts in stream offsets, the bytes trim() has dropped plus a buffer index,
    // so that trimming does not disturb it.
    qint64 dropped = 0;
    qint64 lineStart = 0;    // the offset after the line end that atCommandEnd() consumed last
    qint64 lineLiterals = 0; // the sizes of the literals opened since then
};

// Checked where the scans wait for more bytes and where a line ends, never per byte: a line that
// is too long is refused before the buffer grows further, at the cost of one read past the limit.
void ImapStreamParserPrivate::checkLineLength(qint64 index)
{
    if (lineLength(index) > maxLineLength) {
        failLimit(ImapParserLimitException::LineLength, "Line longer than the maximum line length of " +
                                                            QByteArray::number(maxLineLength) + " bytes");
    }
}

bool ImapStreamParserPrivate::waitForMoreData(bool wait)
{
    if (!wait) {
        return true;
    }
    if (!device) {
        return false;
    }
    if (device->bytesAvailable() <= 0 && !device->waitForReadyRead(waitTimeout)) {
        return false;
    }
    // Straight into the buffer's room: a read of its own would allocate and free a block the size
    // of the read every time, which costs more than the parsing of small messages. A client takes
    // a bounded piece, so that the bulk of a large literal stays in the device until readLiteral()
    // reads it into its own block: through the buffer it would be copied once more. A server reads
    // all there is: readUntilCommandEnd() takes a literal at the end of the buffer to end the command.
    const qint64 available =
        serverMode ? device->bytesAvailable() : qMin(device->bytesAvailable(), ClientReadSize);
    if (available <= 0) {
        buffer.append(device->readAll());
        return true;
    }
    const qsizetype before = buffer.size();
    buffer.resize(before + available);
    const qint64 got = device->read(buffer.data() + before, available);
    buffer.resize(before + qMax<qint64>(0, got));
    return true;
}

// Makes the byte at @p index available, waiting as often as needed. A wait that reports success
// but delivers nothing counts as failed, so a misbehaving device cannot spin us forever.
bool ImapStreamParserPrivate::fetch(qint64 index)
{
    while (index >= buffer.size()) {
        checkLineLength(index);
        const qint64 before = buffer.size();
        if (!waitForMoreData(true) || buffer.size() == before) {
            return false;
        }
    }
    return true;
}

// The single wait of the look-ahead operations: only when nothing unconsumed is buffered.
void ImapStreamParserPrivate::waitIfAtEnd()
{
    const bool atEnd = position >= buffer.size();
    if (atEnd) {
        checkLineLength(position);
    }
    if (!waitForMoreData(atEnd)) {
        fail();
    }
}

qint64 ImapStreamParserPrivate::spacesEnd(qint64 from) const
{
    while (from < buffer.size() && at(from) == ' ') {
        ++from;
    }
    return from;
}

// The index of the first non-space byte at or after @p from, waiting until one is buffered, so
// that a token whose leading spaces came in an earlier read is read the same.
qint64 ImapStreamParserPrivate::skipSpacesWaiting(qint64 from)
{
    for (;;) {
        from = spacesEnd(from);
        if (from < buffer.size()) {
            return from;
        }
        if (!fetch(from)) {
            fail();
        }
    }
}

// Waits once if nothing is buffered, then looks past spaces without waiting again.
bool ImapStreamParserPrivate::peekByte(char byte, bool consume)
{
    waitIfAtEnd();
    const qint64 index = spacesEnd(position);
    if (index >= buffer.size() || at(index) != byte) {
        return false;
    }
    if (consume) {
        position = index + 1;
    }
    return true;
}

// Dropping the consumed prefix once at least 4096 bytes are consumed and they are at least eight
// times the rest keeps the cost amortised at most 1/8 of a copy per byte even when one read brought
// megabytes of messages (moving the rest as soon as it is no larger than the prefix copied most
// bytes of a large read again), and bounds the buffer by nine times the unconsumed data plus 4096
// bytes; the reads are bounded, so that is a bounded amount too. The rest moves to the front
// within the buffer's room, so that steady reading allocates nothing; a buffer that grew far
// beyond what it holds is copied instead, to release the memory. Runs after literals, after line
// ends and in trimBuffer().
void ImapStreamParserPrivate::trim()
{
    const qint64 remaining = buffer.size() - position;
    if (position < TrimThreshold || position < TrimRatio * remaining) {
        return;
    }
    if (buffer.capacity() > 4 * qMax(remaining, KeptCapacity)) {
        QByteArray rest(buffer.constData() + position, remaining);
        buffer.swap(rest);
    } else {
        std::memmove(buffer.data(), buffer.constData() + position, size_t(remaining));
        buffer.truncate(remaining);
    }
    dropped += position;
    position = 0;
}

// The spare block that fits @p room most closely, emptied, or a null array when none does.
QByteArray ImapStreamParserPrivate::takeSpareBlock(qint64 room)
{
    qsizetype best = -1;
    for (qsizetype i = 0; i < spareBlocks.size(); ++i) {
        const qint64 capacity = spareBlocks.at(i).capacity();
        if (capacity >= room && (best < 0 || capacity < spareBlocks.at(best).capacity())) {
            best = i;
        }
    }
    if (best < 0) {
        return QByteArray();
    }
    QByteArray block = spareBlocks.takeAt(best);
    spareBytes -= block.capacity();
    block.resize(0); // keeps the room: nobody else holds the block
    return block;
}

// The rest of the open literal in one block. What is buffered is copied once; what has not come yet
// is read from the device straight into the block. Its room is the whole literal up to
// LiteralFirstRoom, and beyond that grows with the bytes that did come (at most doubling, plus one
// read): an announced gigabyte costs no more than that before its bytes arrive, and the growth
// stays amortised O(1) per byte.
QByteArray ImapStreamParserPrivate::readLiteral()
{
    const qint64 total = literalSize;
    QByteArray result;
    if (total > size() - position) {
        result = takeSpareBlock(qMin(total, LiteralFirstRoom));
        result.reserve(qMin(total, LiteralFirstRoom));
    }
    for (;;) {
        const qint64 buffered = qMin(literalSize, size() - position);
        if (buffered > 0) {
            if (buffered == total) {
                result = QByteArray(buffer.constData() + position, buffered);
            } else {
                if (result.capacity() - result.size() < buffered) {
                    result.reserve(qMin(total, qMax(2 * result.size(), result.size() + buffered)));
                }
                result.append(buffer.constData() + position, buffered);
            }
            position += buffered;
            literalSize -= buffered;
            trim();
        }
        if (literalSize == 0) {
            return result;
        }
        if (!device || (device->bytesAvailable() <= 0 && !device->waitForReadyRead(waitTimeout))) {
            fail();
        }
        const qint64 available = qMin(literalSize, device->bytesAvailable());
        if (available <= 0) {
            // A device that does not tell what it has: through the buffer, as everywhere else.
            const qint64 before = size();
            buffer.append(device->readAll());
            if (size() == before) {
                fail();
            }
            continue;
        }
        const qsizetype have = result.size();
        if (result.capacity() - have < available) {
            result.reserve(qMin(total, qMax(2 * have, have + available)));
        }
        result.resize(have + available);
        const qint64 got = device->read(result.data() + have, available);
        if (got <= 0) {
            result.resize(have);
            fail();
        }
        result.resize(have + got);
        literalSize -= got;
        // Bytes that never passed through the buffer still count as stream offsets.
        dropped += got;
        if (literalSize == 0 && device->bytesAvailable() > 0) {
            // What came after the literal is buffered, as when the literal went through the buffer.
            waitForMoreData(true);
        }
    }
}

ImapStreamParser::ImapStreamParser(QIODevice *device, bool serverModeEnabled)
    : d(std::make_unique<ImapStreamParserPrivate>(device, serverModeEnabled))
{}

ImapStreamParser::~ImapStreamParser() = default;

bool ImapStreamParser::waitForMoreData(bool wait)
{
    return d->waitForMoreData(wait);
}

bool ImapStreamParser::hasString()
{
    d->waitIfAtEnd();
    const qint64 index = d->spacesEnd(d->position);
    if (index >= d->size()) {
        return true; // only spaces so far: a string may still come
    }
    switch (d->at(index)) {
    case '\r':
    case '\n':
    case '(':
    case ')':
    case '[':
    case ']':
        return false;
    default:
        return true;
    }
}

QByteArray ImapStreamParser::readString()
{
    d->position = d->skipSpacesWaiting(d->position);
    if (hasLiteral()) {
        return d->readLiteral();
    }
    return parseQuotedString();
}

QString ImapStreamParser::readUtf8String()
{
    return QString::fromUtf8(readString());
}

QByteArray ImapStreamParser::parseQuotedString()
{
    d->position = d->skipSpacesWaiting(d->position);
    const qint64 start = d->position;
    bool escaped = false;

    if (d->at(start) == '"') {
        qint64 i = start + 1;
        for (;;) {
            if (!d->fetch(i)) {
                d->failAt(i);
            }
            const char c = d->at(i);
            if (c == '"') {
                break;
            }
            if (c == '\\') {
                // The escaped byte is stepped over unseen; the next round fetches past it.
                escaped = true;
                i += 2;
            } else {
                ++i;
            }
        }
        const QByteArrayView content(d->buffer.constData() + start + 1, i - start - 1);
        d->position = i + 1;
        return escaped ? unescape(content) : tokenBytes(content);
    }

    qint64 i = start;
    for (;;) {
        if (!d->fetch(i)) {
            d->failAt(i);
        }
        const char c = d->at(i);
        if (isAtomDelimiter(c)) {
            break;
        }
        escaped = escaped || c == '\\';
        ++i;
    }
    const QByteArrayView atom(d->buffer.constData() + start, i - start);
    d->position = i;
    return escaped ? unescape(atom) : tokenBytes(atom);
}

bool ImapStreamParser::hasLiteral()
{
    d->waitIfAtEnd();
    // The position moves only once the announcement is complete, so every "false" leaves it as
    // it was, spaces included.
    qint64 open = d->spacesEnd(d->position);
    if (open < d->size() && d->at(open) == '~') { // literal8 (RFC 3516)
        ++open;
        if (!d->fetch(open)) {
            d->fail();
        }
    }
    if (open >= d->size() || d->at(open) != '{') {
        return false;
    }

    qint64 close = open + 1;
    for (;;) {
        const qint64 found = d->buffer.indexOf('}', close);
        if (found >= 0) {
            close = found;
            break;
        }
        close = d->size(); // resume the search where it stopped, not from the brace
        if (!d->fetch(close)) {
            d->fail();
        }
    }

    const qint64 size = parseLiteralSize(QByteArrayView(d->buffer.constData() + open + 1, close - open - 1));
    // The literals of one message count together: each may be large, but not every one of them.
    if (size > d->maxLiteralSize - d->lineLiterals) {
        const QByteArray before = d->lineLiterals == 0 ? QByteArray()
                                                       : " after " + QByteArray::number(d->lineLiterals) +
                                                             " bytes of literals in the same message";
        d->failLimit(ImapParserLimitException::LiteralSize,
                     "Literal of " +
                         (size == LiteralSizeOverflow ? "more than 2^63" : QByteArray::number(size)) +
                         " bytes announced" + before + ", above the maximum literal size of " +
                         QByteArray::number(d->maxLiteralSize) + " bytes");
    }
    d->literalSize = size;
    d->lineLiterals += size;
    d->position = close + 1;
    // Wait until the two bytes of a CRLF are buffered, so that a line end split across reads is
    // still consumed here rather than taken as the literal's first content bytes.
    if (!d->fetch(d->position + 1)) {
        d->fail();
    }
    if (d->at(d->position) == '\r') {
        ++d->position;
    }
    if (d->at(d->position) == '\n') { // also tolerates a bare LF after the header
        ++d->position;
    }

    if (d->serverMode && d->literalSize > 0) {
        sendContinuationResponse(d->literalSize);
    }
    return true;
}

QByteArray ImapStreamParser::readLiteralPart()
{
    const qint64 pieceSize = qMin(d->literalSize, LiteralPieceSize);
    if (d->size() - d->position < pieceSize) {
        // One wait; if it leaves no byte of the literal at all, the data is not coming.
        if (!d->waitForMoreData(true) || d->position >= d->size()) {
            d->fail();
        }
    }
    const qint64 count = qMin(pieceSize, d->size() - d->position);
    QByteArray piece(d->buffer.constData() + d->position, count);
    d->position += count;
    d->literalSize -= count;
    d->trim();
    return piece;
}

bool ImapStreamParser::atLiteralEnd() const
{
    return d->literalSize == 0;
}

bool ImapStreamParser::hasList()
{
    return d->peekByte('(', false);
}

bool ImapStreamParser::atListEnd()
{
    return d->peekByte(')', true);
}

QList<QByteArray> ImapStreamParser::readParenthesizedList()
{
    QList<QByteArray> result;
    // Enough for most lists (FLAGS and UID of a FETCH, the attributes of a LIST) in a block small
    // enough for the allocator's fast bins.
    result.reserve(4);
    d->waitIfAtEnd();
    d->position = d->spacesEnd(d->position);
    if (d->position >= d->size() || d->at(d->position) != '(') {
        return result;
    }

    // Indices stay valid while scanning: waits only append to the buffer, and the only trimming
    // (after literal pieces) happens while reading an element at depth 0, when no nested list is
    // open and the scan resumes from the position.
    qint64 i = d->position + 1;
    qint64 depth = 0;
    qint64 nestedStart = 0;
    bool appendToLast = false;
    const auto lastElement = [&result]() -> QByteArray & {
        if (result.isEmpty()) {
            result.append(QByteArray());
        }
        return result.last();
    };

    for (;;) {
        if (!d->fetch(i)) {
            d->failAt(i);
        }
        const char c = d->at(i);
        switch (c) {
        case ' ':
            ++i;
            break;
        case ')':
            if (depth == 0) {
                d->position = i + 1;
                return result;
            }
            if (depth == 1) {
                result.append(tokenBytes(QByteArrayView(d->buffer).sliced(nestedStart, i - nestedStart + 1)));
            }
            --depth;
            ++i;
            break;
        case '(':
            // The outer list is level 1; this one opens level depth + 2.
            if (depth + 2 > d->maxNestingDepth) {
                d->failLimit(ImapParserLimitException::NestingDepth,
                             "Lists nested deeper than the maximum nesting depth of " +
                                 QByteArray::number(d->maxNestingDepth));
            }
            if (depth == 0) {
                nestedStart = i;
            }
            ++depth;
            ++i;
            break;
        // Brackets glue a section to the element before them ("BODY[HEADER]"), at every depth.
        case '[':
            lastElement().append('[');
            appendToLast = true;
            ++i;
            break;
        case ']':
            lastElement().append(']');
            appendToLast = false;
            ++i;
            break;
        default:
            if (depth > 0) {
                if (c == '"') {
                    // Parentheses inside a quoted string must not count.
                    d->position = i;
                    parseQuotedString();
                    i = d->position;
                } else {
                    ++i;
                }
                break;
            }
            d->position = i;
            const QByteArray element = readString(); // a literal, quoted string or atom
            // Tolerated quirk: servers that break the line right after an element, typically a
            // literal. Waiting for the next byte costs nothing: the list is not complete yet.
            for (;;) {
                if (!d->fetch(d->position)) {
                    d->failAt(d->position);
                }
                if (!isLineEnd(d->at(d->position))) {
                    break;
                }
                ++d->position;
            }
            if (appendToLast && !result.isEmpty()) {
                result.last().append(element);
            } else {
                result.append(element);
            }
            i = d->position;
            break;
        }
    }
}

bool ImapStreamParser::hasResponseCode()
{
    return d->peekByte('[', true);
}

bool ImapStreamParser::atResponseCodeEnd()
{
    return d->peekByte(']', true);
}

qint64 ImapStreamParser::readNumber(bool *ok)
{
    if (ok) {
        *ok = false;
    }
    d->position = d->skipSpacesWaiting(d->position);
    const qint64 start = d->position;
    qint64 i = start;
    for (;;) {
        if (!d->fetch(i)) {
            d->failAt(i);
        }
        if (!isDigit(d->at(i))) {
            break;
        }
        ++i;
    }
    d->position = i;
    if (i == start) {
        return 0;
    }

    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (qint64 j = start; j < i; ++j) {
        const int digit = d->at(j) - '0';
        if (value > (max - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    if (ok) {
        *ok = true;
    }
    return value;
}

void ImapStreamParser::stripLeadingSpaces()
{
    d->position = d->spacesEnd(d->position);
}

qint64 ImapStreamParser::availableDataSize() const
{
    const qint64 deviceBytes = d->device ? qMax<qint64>(0, d->device->bytesAvailable()) : 0;
    return deviceBytes + d->size() - d->position;
}

void ImapStreamParser::setData(const QByteArray &data)
{
    d->buffer = data;
    d->position = qMin(d->position, d->size());
    // A new stream as far as the line limit is concerned.
    d->dropped = 0;
    d->lineStart = d->position;
    d->lineLiterals = 0;
}

QByteArray ImapStreamParser::readRemainingData() const
{
    return d->buffer.sliced(d->position);
}

bool ImapStreamParser::atCommandEnd()
{
    const qint64 index = d->skipSpacesWaiting(d->position);
    if (!isLineEnd(d->at(index))) {
        return false;
    }
    // Also for a line that came whole in one read and so passed no check in a wait.
    d->checkLineLength(index);
    qint64 end = index + 1;
    if (d->at(index) == '\r') {
        // The LF of a CRLF may come in the next read; look for it once rather than leave it to
        // end the next line too. If no more data comes, the lone CR ended the line by itself.
        if (end >= d->size()) {
            d->waitForMoreData(true);
        }
        if (end < d->size() && d->at(end) == '\n') {
            ++end;
        }
    }
    d->position = end;
    d->lineStart = d->dropped + end;
    d->lineLiterals = 0;
    d->trim();
    return true;
}

QByteArray ImapStreamParser::readUntilCommandEnd()
{
    QByteArray result;
    qint64 i = d->position;
    qint64 runStart = i; // start of the ordinary bytes not yet copied into the result
    qint64 balance = 0;
    for (;;) {
        if (!d->fetch(i)) {
            d->failAt(i);
        }
        const char c = d->at(i);
        if (isLineEnd(c)) {
            break;
        }
        // Only a brace after a space or "~" opens a literal; elsewhere, including the first byte
        // of the buffer, it is an ordinary byte, so we never look before the buffer.
        if (c == '{' && i > 0 && (d->at(i - 1) == ' ' || d->at(i - 1) == '~')) {
            d->position = i - 1;
            if (hasLiteral()) {
                // hasLiteral() does not trim, so both ranges are still in place.
                result.append(d->buffer.constData() + runStart, i - runStart);
                result.append(d->buffer.constData() + i, d->position - i);
                result += d->readLiteral();
                i = runStart = d->position;
                // A literal that ends with the data ends the command unless a list is still open.
                if (i == d->size() && balance == 0) {
                    break;
                }
                continue;
            }
        }
        if (c == '(') {
            ++balance;
        } else if (c == ')') {
            --balance;
        }
        ++i;
    }
    result.append(d->buffer.constData() + runStart, i - runStart);
    d->position = i;
    atCommandEnd();
    return result;
}

void ImapStreamParser::sendContinuationResponse(qint64 size)
{
    if (!d->device) {
        return;
    }
    const QByteArray line = QByteArrayLiteral("+ Ready for literal data (expecting ") +
                            QByteArray::number(size) + QByteArrayLiteral(" bytes)\r\n");
    d->device->write(line);
    d->device->waitForBytesWritten(d->waitTimeout);
}

void ImapStreamParser::trimBuffer()
{
    d->trim();
}

void ImapStreamParser::setMaxLineLength(qint64 bytes)
{
    d->maxLineLength = qMax<qint64>(1, bytes);
}

qint64 ImapStreamParser::maxLineLength() const
{
    return d->maxLineLength;
}

void ImapStreamParser::setMaxLiteralSize(qint64 bytes)
{
    d->maxLiteralSize = qMax<qint64>(0, bytes);
}

qint64 ImapStreamParser::maxLiteralSize() const
{
    return d->maxLiteralSize;
}

void ImapStreamParser::setMaxNestingDepth(int depth)
{
    d->maxNestingDepth = qMax(1, depth);
}

int ImapStreamParser::maxNestingDepth() const
{
    return d->maxNestingDepth;
}

void ImapStreamParser::setWaitTimeout(int ms)
{
    d->waitTimeout = ms < 0 ? DefaultWaitTimeout : ms;
}

int ImapStreamParser::waitTimeout() const
{
    return d->waitTimeout;
}

bool ImapStreamParserBuffer::takeDeviceData()
{
    ImapStreamParserPrivate *d = m_parser.d.get();
    if (!d->device || d->device->bytesAvailable() <= 0) {
        return false;
    }
    const qsizetype before = pending().size();
    d->waitForMoreData(true); // reads without waiting: bytes are there
    return pending().size() > before;
}

QByteArrayView ImapStreamParserBuffer::pending() const
{
    const ImapStreamParserPrivate *d = m_parser.d.get();
    return QByteArrayView(d->buffer.constData() + d->position, d->size() - d->position);
}

qint64 ImapStreamParserBuffer::literalBytesMissing() const
{
    const ImapStreamParserPrivate *d = m_parser.d.get();
    return qMax<qint64>(0, d->literalSize - (d->size() - d->position));
}

bool ImapStreamParserBuffer::hasMoreThan(qint64 count) const
{
    const ImapStreamParserPrivate *d = m_parser.d.get();
    const qint64 buffered = d->size() - d->position;
    return buffered > count || (d->device && buffered + d->device->bytesAvailable() > count);
}

void ImapStreamParserBuffer::recycleLiteralBlock(QByteArray block)
{
    ImapStreamParserPrivate *d = m_parser.d.get();
    const qint64 capacity = block.capacity();
    if (block.isDetached() && capacity >= MinSpareLiteralBytes &&
        d->spareBytes + capacity <= MaxSpareLiteralBytes) {
        d->spareBytes += capacity;
        d->spareBlocks.append(std::move(block));
    }
}

qint64 ImapStreamParserBuffer::consumed() const
{
    const ImapStreamParserPrivate *d = m_parser.d.get();
    return d->dropped + d->position;
}

void ImapStreamParserBuffer::consumeLine(qsizetype count)
{
    ImapStreamParserPrivate *d = m_parser.d.get();
    d->position = qMin(d->position + count, d->size());
    d->lineStart = d->dropped + d->position;
    d->lineLiterals = 0;
    d->trim();
}

const QByteArray *imapInternedToken(QByteArrayView text)
{
    return internedToken(text);
}

QByteArray imapTokenBytes(QByteArrayView text)
{
    return tokenBytes(text);
}

QByteArray imapUnescape(QByteArrayView text)
{
    return unescape(text);
}

} // namespace Ostrel
