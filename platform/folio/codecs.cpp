// SPDX-License-Identifier: MIT
#include "codecs.h"

#include "folio_p.h"

#include <QStringDecoder>

#include <array>

#include <cctype>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace Folio {

namespace {

bool isAllWhiteSpace(QByteArrayView text)
{
    for (char c : text) {
        if (!Internal::isWhiteSpace(c)) {
            return false;
        }
    }
    return true;
}

bool isAscii(QByteArrayView bytes)
{
    // Eight bytes at a time: this runs over every byte of most header text shown.
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        if (word & 0x8080808080808080ULL) {
            return false;
        }
    }
    for (; at < end; ++at) {
        if (uchar(*at) >= 0x80) {
            return false;
        }
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

QString Internal::readableText(QByteArrayView bytes)
{
    // ASCII reads the same either way, and most header text is ASCII.
    if (isAscii(bytes)) {
        return QString::fromLatin1(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    return QString::fromLatin1(bytes);
}

namespace {

using Internal::readableText;

// `text += readableText(bytes)`, without a string of its own for ASCII bytes.
void appendReadable(QString &text, QByteArrayView bytes)
{
    if (!bytes.isEmpty() && isAscii(bytes)) {
        text.append(QLatin1StringView(bytes));
    } else {
        text += readableText(bytes);
    }
}

struct EncodedWord
{
    QByteArrayView charset; // into the text read
    QByteArray bytes;
    qsizetype end = 0; // index after the closing "?="
};

bool isEncodedWordChar(char c)
{
    return c > ' ' && c < 0x7F && c != '?';
}

// Reads the RFC 2047 word "=?charset?encoding?text?=" at `start`; false when it is malformed.
bool readEncodedWord(QByteArrayView text, qsizetype start, EncodedWord *word)
{
    const qsizetype size = text.size();
    qsizetype pos = start + 2;
    const qsizetype charsetStart = pos;
    while (pos < size && isEncodedWordChar(text[pos])) {
        ++pos;
    }
    if (pos == charsetStart || pos + 2 >= size || text[pos] != '?' || text[pos + 2] != '?') {
        return false;
    }
    const char encoding = text[pos + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') {
        return false;
    }
    const QByteArrayView charset = text.sliced(charsetStart, pos - charsetStart);
    pos += 3;
    const qsizetype payloadStart = pos;
    while (pos < size && isEncodedWordChar(text[pos])) {
        ++pos;
    }
    if (pos + 1 >= size || text[pos] != '?' || text[pos + 1] != '=') {
        return false;
    }
    const QByteArrayView payload = text.sliced(payloadStart, pos - payloadStart);
    if (encoding == 'B' || encoding == 'b') {
        auto decoded = QByteArray::fromBase64Encoding(
            payload.toByteArray(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return false;
        }
        word->bytes = *decoded;
    } else {
        // Never longer than the payload: written in place, then cut to size.
        QByteArray bytes(payload.size(), Qt::Uninitialized);
        char *out = bytes.data();
        for (qsizetype i = 0; i < payload.size(); ++i) {
            const char c = payload[i];
            if (c == '_') {
                *out++ = ' ';
            } else if (c == '=' && i + 2 < payload.size() && hexValue(payload[i + 1]) >= 0 &&
                       hexValue(payload[i + 2]) >= 0) {
                *out++ = char(hexValue(payload[i + 1]) * 16 + hexValue(payload[i + 2]));
                i += 2;
            } else {
                *out++ = c; // a stray "=" stays, as the word is still readable
            }
        }
        bytes.truncate(out - bytes.constData());
        word->bytes = std::move(bytes);
    }
    word->charset = charset;
    word->end = pos + 2;
    return true;
}

} // namespace

namespace {

// What is left of a block of CRLFtoLF() that holds several CRs, or one without its LF, byte by byte.
inline void copyCRLFBlock(const char *&from, const char *blockEnd, char *&out)
{
    while (from < blockEnd) {
        if (*from == '\r' && from[1] == '\n') {
            ++from;
        }
        *out++ = *from++;
    }
}

#if defined(__SSE2__)
// The blocks of CRLFtoLF() 16 bytes at a time, as long as 32 bytes are left. The output never runs
// ahead of the input, so a whole vector may be stored at the output even when only its first
// bytes count.
void convertCRLFBlocks(const char *&fromRef, const char *end, char *&outRef)
{
    // In registers: stores through out could otherwise alias the references.
    const char *from = fromRef;
    char *out = outRef;
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i lfs = _mm_set1_epi8('\n');
    // A block without a CR costs a load and a store. One with a single CR that an LF follows, the
    // common block of text whose lines are longer than that, costs two of each wherever the CR is,
    // so that the next block's load never waits for the CR to be found; its second load may read
    // up to 15 bytes past the block.
    while (end - from >= 32) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const unsigned crMask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, crs)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
        if (crMask == 0) {
            out += 16;
            from += 16;
            continue;
        }
        const unsigned lfMask =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lfs))) | (from[16] == '\n' ? 1u << 16 : 0u);
        if ((crMask & (crMask - 1)) == 0 && (lfMask & (crMask << 1)) != 0) {
            // The bytes after the CR, stored over it.
            const int cr = __builtin_ctz(crMask);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + cr),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + cr + 1)));
            out += 15;
            from += 16;
            continue;
        }
        copyCRLFBlock(from, from + 16, out);
    }
    fromRef = from;
    outRef = out;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FOLIO_CRLF_AVX2
// The same in blocks of 32 bytes, on processors that have AVX2, as long as 64 bytes are left: on
// a body in the cache it takes 40% less time than the loop above.
__attribute__((target("avx2"))) void convertCRLFBlocksAvx2(const char *&fromRef, const char *end,
                                                           char *&outRef)
{
    const char *from = fromRef;
    char *out = outRef;
    const __m256i crs = _mm256_set1_epi8('\r');
    const __m256i lfs = _mm256_set1_epi8('\n');
    while (end - from >= 64) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
        const unsigned crMask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, crs)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
        if (crMask == 0) {
            out += 32;
            from += 32;
            continue;
        }
        // The LFs one byte on, so that a CR's bit meets the bit of the LF after it.
        const unsigned lfMask = unsigned(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 1)), lfs)));
        if ((crMask & (crMask - 1)) == 0 && (lfMask & crMask) != 0) {
            const int cr = __builtin_ctz(crMask);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + cr),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + cr + 1)));
            out += 31;
            from += 32;
            continue;
        }
        copyCRLFBlock(from, from + 32, out);
    }
    fromRef = from;
    outRef = out;
}
#endif

QByteArray convertCRLF(const QByteArray &text, bool withAvx2)
{
    const char *const begin = text.constData();
    const char *const end = begin + text.size();
    // The first CR of a CR LF pair; text without one is handed back as it is, not copied.
    const char *from = begin;
    for (;;) {
        const auto *cr = static_cast<const char *>(std::memchr(from, '\r', size_t(end - from)));
        if (!cr || cr + 1 >= end) {
            return text;
        }
        if (cr[1] == '\n') {
            from = cr;
            break;
        }
        from = cr + 1;
    }
    // One pass into a block of the input's size: bodies of many megabytes pass through here, with
    // a CR every line.
    QByteArray result(text.size(), Qt::Uninitialized);
    char *out = result.data();
    std::memcpy(out, begin, size_t(from - begin));
    out += from - begin;
#if defined(FOLIO_CRLF_AVX2)
    if (withAvx2) {
        convertCRLFBlocksAvx2(from, end, out);
    }
#else
    Q_UNUSED(withAvx2)
#endif
#if defined(__SSE2__)
    convertCRLFBlocks(from, end, out);
#endif
    while (from < end) {
        if (*from == '\r' && from + 1 < end && from[1] == '\n') {
            ++from;
        }
        *out++ = *from++;
    }
    result.truncate(out - result.constData());
    return result;
}

} // namespace

QByteArray CRLFtoLF(const QByteArray &text)
{
#if defined(FOLIO_CRLF_AVX2)
    static const bool withAvx2 = [] {
        __builtin_cpu_init(); // may run before the constructors of the runtime
        return __builtin_cpu_supports("avx2") != 0;
    }();
#else
    constexpr bool withAvx2 = false;
#endif
    return convertCRLF(text, withAvx2);
}

QByteArray Internal::CRLFtoLFWithoutAvx2(const QByteArray &text)
{
    return convertCRLF(text, false);
}

QString decodeCharset(const QByteArray &bytes, QByteArrayView charset)
{
    // RFC 2231 section 5: "charset*language".
    const qsizetype star = Internal::findByte(charset, '*');
    const QByteArrayView label = (star >= 0 ? charset.first(star) : charset).trimmed();
    // Labels of another length differ, and most labels are compared with several names.
    const auto is = [label](QByteArrayView known) {
        return label.size() == known.size() && label.compare(known, Qt::CaseInsensitive) == 0;
    };
    // 8-bit bytes under an ASCII label are common; read them as unlabelled bytes.
    if (label.isEmpty() || is("us-ascii") || is("ascii")) {
        return readableText(bytes);
    }
    // The two labels of most mail, without looking the decoder up by name.
    if (is("utf-8")) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        return utf8(bytes);
    }
    if (is("iso-8859-1")) {
        return QString::fromLatin1(bytes);
    }
    const QByteArray name = label.toByteArray().toLower();
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid()) {
        return readableText(bytes);
    }
    return decoder(bytes);
}

QString decodeEncodedWords(QByteArrayView text)
{
    QString result;
    // Bytes of consecutive words in one charset, decoded together.
    QByteArray pendingBytes;
    QByteArrayView pendingCharset;
    bool pending = false;
    const auto flush = [&] {
        if (pending) {
            result += decodeCharset(pendingBytes, pendingCharset);
            pendingBytes.clear();
            pending = false;
        }
    };

    qsizetype plainStart = 0;
    qsizetype search = 0;
    bool afterWord = false;
    for (;;) {
        qsizetype start = Internal::findByte(text, '=', search);
        while (start >= 0 && (start + 1 >= text.size() || text[start + 1] != '?')) {
            start = Internal::findByte(text, '=', start + 1);
        }
        if (start < 0) {
            break;
        }
        EncodedWord word;
        if (!readEncodedWord(text, start, &word)) {
            search = start + 2;
            continue;
        }
        const QByteArrayView between = text.sliced(plainStart, start - plainStart);
        // RFC 2047 section 6.2: white space between adjacent encoded words is not displayed.
        if (!afterWord || !isAllWhiteSpace(between)) {
            flush();
            // Nothing to add when a word comes first; then the string of the first decoded words
            // becomes the result, not copied into it. The text after the last word still makes
            // the result null or empty as before.
            if (!between.isEmpty()) {
                appendReadable(result, between);
            }
        }
        if (!pending || pendingCharset.compare(word.charset, Qt::CaseInsensitive) != 0) {
            flush();
            pending = true;
            pendingCharset = word.charset;
        }
        pendingBytes += word.bytes;
        afterWord = true;
        plainStart = search = word.end;
    }
    flush();
    appendReadable(result, text.sliced(plainStart));
    return result;
}

QByteArray decodeQuotedPrintable(QByteArrayView text)
{
    QByteArray result;
    result.reserve(text.size());
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size) {
        const qsizetype newline = text.indexOf('\n', pos);
        const qsizetype next = newline < 0 ? size : newline + 1;
        QByteArrayView line = text.sliced(pos, (newline < 0 ? size : newline) - pos);
        const bool crlf = line.endsWith('\r');
        if (crlf) {
            line.chop(1);
        }
        // Trailing white space was added in transport (RFC 2045, rule 3).
        while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t')) {
            line.chop(1);
        }
        const bool softBreak = line.endsWith('=');
        if (softBreak) {
            line.chop(1);
        }
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == '=' && i + 2 < line.size() && hexValue(line[i + 1]) >= 0 &&
                hexValue(line[i + 2]) >= 0) {
                result += char(hexValue(line[i + 1]) * 16 + hexValue(line[i + 2]));
                i += 2;
            } else {
                result += line[i];
            }
        }
        if (newline >= 0 && !softBreak) {
            result += crlf ? QByteArrayView("\r\n") : QByteArrayView("\n");
        }
        pos = next;
    }
    return result;
}

namespace Internal {

qsizetype fieldColon(QByteArrayView line, QByteArrayView *name)
{
    const qsizetype colon = findByte(line, ':');
    if (colon <= 0) {
        return -1;
    }
    QByteArrayView own = line.first(colon);
    // Tolerated: white space between the name and the colon ("Subject : x").
    while (!own.isEmpty() && (own.back() == ' ' || own.back() == '\t')) {
        own.chop(1);
    }
    if (own.isEmpty()) {
        return -1;
    }
    for (char c : own) {
        if (c <= ' ' || c >= 0x7F) {
            return -1;
        }
    }
    *name = own;
    return colon;
}

QByteArray stripComments(QByteArrayView text)
{
    // Without an opening parenthesis there is no comment, and every byte stays.
    if (findByte(text, '(') < 0) {
        return text.toByteArray();
    }
    // Never longer than `text`: written in place, then cut to size.
    QByteArray result(text.size(), Qt::Uninitialized);
    char *out = result.data();
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && (quoted || depth > 0) && i + 1 < text.size()) {
            if (depth == 0) {
                *out++ = c;
                *out++ = text[i + 1];
            }
            ++i;
        } else if (quoted) {
            quoted = c != '"';
            *out++ = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            if (--depth == 0) {
                *out++ = ' ';
            }
        } else if (depth == 0) {
            quoted = c == '"';
            *out++ = c;
        }
    }
    result.truncate(out - result.constData());
    return result;
}

QByteArray unquote(QByteArrayView text)
{
    if (findByte(text, '"') < 0) {
        return text.toByteArray();
    }
    QByteArray result(text.size(), Qt::Uninitialized);
    char *out = result.data();
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && quoted && i + 1 < text.size()) {
            *out++ = text[++i];
        } else {
            *out++ = c;
        }
    }
    result.truncate(out - result.constData());
    return result;
}

QList<Parameter> parseParameters(QByteArrayView text, qsizetype from)
{
    QList<Parameter> parameters;
    const qsizetype size = text.size();
    qsizetype pos = from;
    while (pos < size) {
        while (pos < size && (text[pos] == ';' || isWhiteSpace(text[pos]))) {
            ++pos;
        }
        const qsizetype nameStart = pos;
        while (pos < size && text[pos] != '=' && text[pos] != ';') {
            ++pos;
        }
        const QByteArray name = text.sliced(nameStart, pos - nameStart).trimmed().toByteArray();
        if (pos >= size || text[pos] == ';') {
            continue; // a parameter without a value
        }
        ++pos;
        while (pos < size && isWhiteSpace(text[pos])) {
            ++pos;
        }
        QByteArray value;
        if (pos < size && text[pos] == '"') {
            ++pos;
            while (pos < size && text[pos] != '"') {
                if (text[pos] == '\\' && pos + 1 < size) {
                    ++pos;
                }
                value += text[pos++];
            }
            while (pos < size && text[pos] != ';') {
                ++pos;
            }
        } else {
            // Tolerated: unquoted values with spaces ("name=a b.pdf") keep everything up to ";".
            const qsizetype valueStart = pos;
            while (pos < size && text[pos] != ';') {
                ++pos;
            }
            value = text.sliced(valueStart, pos - valueStart).trimmed().toByteArray();
        }
        if (!name.isEmpty()) {
            parameters.append({name, value});
        }
    }
    return parameters;
}

namespace {

int monthNumber(QByteArrayView name)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() < 3) {
        return 0;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const char prefix[3] = {lower(name[0]), lower(name[1]), lower(name[2])};
    for (int i = 0; i < 12; ++i) {
        if (std::memcmp(prefix, months[i], 3) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// Minutes east of UTC of an RFC 5322 zone; obsolete names of section 4.3 included. Unknown zones
// count as UTC, as that section asks for military zones.
int zoneMinutes(QByteArrayView zone, bool *ok)
{
    *ok = true;
    if ((zone.startsWith('+') || zone.startsWith('-')) && zone.size() == 5) {
        bool digits = false;
        const int value = zone.sliced(1).toInt(&digits);
        if (digits && value % 100 < 60) {
            const int minutes = value / 100 * 60 + value % 100;
            return zone.front() == '-' ? -minutes : minutes;
        }
        *ok = false;
        return 0;
    }
    static const struct
    {
        const char *name;
        int hours;
    } names[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                 {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto &entry : names) {
        if (zone.compare(entry.name, Qt::CaseInsensitive) == 0) {
            return entry.hours * 60;
        }
    }
    return 0;
}

// The canonical form rebuilt from the tokens of `clean`, so that obsolete and sloppy forms reach
// Qt's RFC 2822 reader in a shape it takes; invalid when the tokens are no date.
QDateTime parseDateTokens(const QByteArray &clean)
{
    QByteArray spaced = clean;
    spaced.replace(',', ' ');
    QList<QByteArray> tokens = spaced.simplified().split(' ');
    if (!tokens.isEmpty() && !tokens.first().isEmpty() && !std::isdigit(uchar(tokens.first().front()))) {
        tokens.removeFirst(); // day name
    }
    // IMAP date-time: "05-Mar-2024 09:03:07 +0000".
    if (!tokens.isEmpty() && tokens.first().count('-') == 2) {
        const QList<QByteArray> parts = tokens.takeFirst().split('-');
        tokens = parts + tokens;
    }
    if (tokens.size() < 4) {
        return {};
    }
    bool dayOk = false;
    bool yearOk = false;
    const int day = tokens[0].toInt(&dayOk);
    const int month = monthNumber(tokens[1]);
    int year = tokens[2].toInt(&yearOk);
    if (!dayOk || !yearOk || month == 0) {
        return {};
    }
    // RFC 5322, section 4.3: two-digit years below 50 are 20xx, three-digit years add 1900.
    if (tokens[2].size() == 2) {
        year += year < 50 ? 2000 : 1900;
    } else if (tokens[2].size() == 3) {
        year += 1900;
    }
    const QList<QByteArray> clock = tokens[3].split(':');
    if (clock.size() < 2 || clock.size() > 3) {
        return {};
    }
    int fields[3] = {0, 0, 0};
    for (qsizetype i = 0; i < clock.size(); ++i) {
        bool ok = false;
        fields[i] = clock[i].toInt(&ok);
        if (!ok) {
            return {};
        }
    }
    bool zoneOk = true;
    const int zone = tokens.size() > 4 ? zoneMinutes(tokens[4], &zoneOk) : 0;
    const QDate date(year, month, day);
    const QTime time(fields[0], fields[1], fields[2]);
    if (!zoneOk || !date.isValid() || !time.isValid()) {
        return {};
    }
    static const char *const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int absZone = zone < 0 ? -zone : zone;
    const QString canonical =
        QString::asprintf("%02d %s %04d %02d:%02d:%02d %c%02d%02d", day, monthNames[month - 1], year,
                          fields[0], fields[1], fields[2], zone < 0 ? '-' : '+', absZone / 60, absZone % 60);
    return QDateTime::fromString(canonical, Qt::RFC2822Date);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The separators of the tokens parseDateTokens() reads: the white space of simplified(), and commas.
bool isDateSeparator(char c)
{
    static constexpr auto table = byteTable(" \t\n\v\f\r,");
    return table[uchar(c)];
}

// `text` as a number when it has `minDigits` to `maxDigits` digits and nothing else.
bool readDigits(QByteArrayView text, qsizetype minDigits, qsizetype maxDigits, int *value)
{
    if (text.size() < minDigits || text.size() > maxDigits) {
        return false;
    }
    int number = 0;
    for (const char c : text) {
        if (!isDigit(c)) {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    *value = number;
    return true;
}

// A date with its fields read: the result of both readers below.
bool makeDate(int year, int month, int day, const int clock[3], int zone, QDateTime *result)
{
    const QDate date(year, month, day);
    const QTime time(clock[0], clock[1], clock[2]);
    if (!date.isValid() || !time.isValid()) {
        return false;
    }
    // What Qt's reader gives: UTC for a zero offset (without allocating), else the offset.
    *result =
        zone == 0 ? QDateTime(date, time, Qt::UTC) : QDateTime(date, time, Qt::OffsetFromUTC, zone * 60);
    return true;
}

// The forms nearly every date has, at fixed positions: the IMAP date-time
// "05-Mar-2024 09:03:07 +0000" (or " 5-Mar-...") and "[Tue, ]05 Mar 2024 09:03:07 +0000". Read as
// readCommonDate() reads them; false for anything else.
bool readFixedDate(QByteArrayView text, QDateTime *result)
{
    qsizetype at = 0;
    if (text.size() == 31 && text[3] == ',' && text[4] == ' ' && !isDigit(text[0]) &&
        !isDateSeparator(text[0]) && !isDateSeparator(text[1]) && !isDateSeparator(text[2])) {
        at = 5; // after the day name
    } else if (text.size() != 26) {
        return false;
    }
    const char *p = text.data() + at;
    // "05-Mar-2024" or "05 Mar 2024"
    const char dateSeparator = p[2] == '-' ? '-' : ' ';
    const auto digit = [p](int i) { return isDigit(p[i]) ? p[i] - '0' : -1; };
    const auto number = [&digit](int i) {
        return digit(i) < 0 || digit(i + 1) < 0 ? -1 : digit(i) * 10 + digit(i + 1);
    };
    const int day = p[0] == ' ' ? digit(1) : number(0);
    const int month = monthNumber(QByteArrayView(p + 3, 3));
    const int century = number(7);
    const int yearInCentury = number(9);
    const int clock[3] = {number(12), number(15), number(18)};
    const int zoneValue = number(22) < 0 || number(24) < 0 ? -1 : number(22) * 100 + number(24);
    if (p[2] != dateSeparator || p[6] != dateSeparator || p[11] != ' ' || p[14] != ':' || p[17] != ':' ||
        p[20] != ' ' || (p[21] != '+' && p[21] != '-') || day < 0 || month == 0 || century < 0 ||
        yearInCentury < 0 || clock[0] < 0 || clock[1] < 0 || clock[2] < 0 || zoneValue < 0 ||
        zoneValue % 100 >= 60) {
        return false;
    }
    const int zone = (zoneValue / 100 * 60 + zoneValue % 100) * (p[21] == '-' ? -1 : 1);
    return makeDate(century * 100 + yearInCentury, month, day, clock, zone, result);
}

// The forms mailers and servers write, read in place: "[Tue,] 5 Mar 2024 09:03[:07] [zone]" and
// "05-Mar-2024 09:03:07 +0000", tokens as parseDateTokens() splits them. False for anything else,
// which is left to that reader; where this one gives a date, it is the one that reader gives.
bool readCommonDate(QByteArrayView text, QDateTime *result)
{
    const qsizetype size = text.size();
    qsizetype pos = 0;
    const auto next = [&]() -> QByteArrayView {
        while (pos < size && isDateSeparator(text[pos])) {
            ++pos;
        }
        const qsizetype start = pos;
        while (pos < size && !isDateSeparator(text[pos])) {
            ++pos;
        }
        return text.sliced(start, pos - start);
    };

    QByteArrayView first = next();
    if (!first.isEmpty() && !isDigit(first.front())) {
        first = next(); // day name
    }
    QByteArrayView dayText;
    QByteArrayView monthText;
    QByteArrayView yearText;
    const qsizetype dash = findByte(first, '-');
    const qsizetype secondDash = dash < 0 ? -1 : findByte(first, '-', dash + 1);
    if (secondDash >= 0 && findByte(first, '-', secondDash + 1) < 0) {
        dayText = first.first(dash);
        monthText = first.sliced(dash + 1, secondDash - dash - 1);
        yearText = first.sliced(secondDash + 1);
    } else {
        dayText = first;
        monthText = next();
        yearText = next();
    }
    const QByteArrayView clockText = next();
    const QByteArrayView zoneText = next();

    int day = 0;
    int year = 0;
    const int month = monthNumber(monthText);
    if (!readDigits(dayText, 1, 2, &day) || month == 0 || !readDigits(yearText, 2, 4, &year)) {
        return false;
    }
    if (yearText.size() == 2) {
        year += year < 50 ? 2000 : 1900;
    } else if (yearText.size() == 3) {
        year += 1900;
    }

    int clock[3] = {0, 0, 0};
    qsizetype fieldStart = 0;
    for (int field = 0;; ++field) {
        const qsizetype colon = findByte(clockText, ':', fieldStart);
        const qsizetype fieldEnd = colon < 0 ? clockText.size() : colon;
        if (field > 2 ||
            !readDigits(clockText.sliced(fieldStart, fieldEnd - fieldStart), 1, 2, &clock[field])) {
            return false;
        }
        if (colon < 0) {
            if (field == 0) {
                return false; // hours alone
            }
            break;
        }
        fieldStart = colon + 1;
    }

    int zone = 0;
    if (!zoneText.isEmpty()) {
        if ((zoneText.front() == '+' || zoneText.front() == '-') && zoneText.size() == 5) {
            int value = 0;
            if (!readDigits(zoneText.sliced(1), 4, 4, &value) || value % 100 >= 60) {
                return false;
            }
            zone = value / 100 * 60 + value % 100;
            if (zoneText.front() == '-') {
                zone = -zone;
            }
        } else {
            bool known = true;
            zone = zoneMinutes(zoneText, &known);
        }
    }

    return makeDate(year, month, day, clock, zone, result);
}

} // namespace

QByteArray unfoldedValue(QByteArrayView raw)
{
    if (findByte(raw, '\n') < 0) {
        return raw.trimmed().toByteArray();
    }
    QByteArray unfolded;
    unfolded.reserve(raw.size());
    for (qsizetype from = 0;;) {
        const qsizetype newline = findByte(raw, '\n', from);
        QByteArrayView line = raw.sliced(from, (newline < 0 ? raw.size() : newline) - from);
        if (newline < 0) {
            unfolded += line;
            break;
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        unfolded += line;
        from = newline + 1;
    }
    return std::move(unfolded).trimmed();
}

bool isFieldNameInOtherCase(QByteArrayView own, QByteArrayView name)
{
    // Mostly ASCII, compared here byte by byte.
    const auto lower = [](uchar c) { return c >= 'A' && c <= 'Z' ? uchar(c - 'A' + 'a') : c; };
    for (qsizetype i = 0; i < own.size(); ++i) {
        const uchar a = uchar(own[i]);
        const uchar b = uchar(name[i]);
        if (a >= 0x80 || b >= 0x80) {
            return own.compare(name, Qt::CaseInsensitive) == 0;
        }
        if (lower(a) != lower(b)) {
            return false;
        }
    }
    return true;
}

} // namespace Internal

QDateTime parseDate(QByteArrayView text)
{
    // Comments are rare but for the one after the zone; without them the text is read as it is.
    QDateTime result;
    if (Internal::findByte(text, '(') < 0) {
        if (Internal::readFixedDate(text, &result) || Internal::readCommonDate(text, &result)) {
            return result;
        }
    } else if (Internal::readCommonDate(Internal::stripComments(text), &result)) {
        return result;
    }
    const QByteArray clean = Internal::stripComments(text).simplified();
    const QDateTime canonical = Internal::parseDateTokens(clean);
    if (canonical.isValid()) {
        return canonical;
    }
    return QDateTime::fromString(QString::fromLatin1(clean), Qt::RFC2822Date);
}

namespace Internal {

QByteArray encodeUnstructured(const QString &text)
{
    bool plain = !text.contains(QLatin1String("=?"));
    for (QChar c : text) {
        if (!plain) {
            break;
        }
        plain = (c.unicode() >= 0x20 && c.unicode() < 0x7F) || c == QLatin1Char('\t');
    }
    if (plain) {
        return text.toLatin1();
    }
    // Words of at most 45 UTF-8 bytes (72 characters encoded, RFC 2047's limit is 75), never
    // splitting a character.
    QByteArray result;
    QByteArray chunk;
    const auto emitChunk = [&] {
        if (!chunk.isEmpty()) {
            if (!result.isEmpty()) {
                result += ' ';
            }
            result += "=?UTF-8?B?" + chunk.toBase64() + "?=";
            chunk.clear();
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype length = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            length = 2;
        }
        const QByteArray bytes = text.sliced(i, length).toUtf8();
        if (chunk.size() + bytes.size() > 45) {
            emitChunk();
        }
        chunk += bytes;
        i += length - 1;
    }
    emitChunk();
    return result;
}

} // namespace Internal
} // namespace Folio
