// SPDX-License-Identifier: MIT
#include "mailboxnamecodec_p.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <cstring>

namespace Ostrel {

namespace {

// Modified base64: "," instead of "/", no "=" padding.
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
constexpr uchar notBase64 = 64;

constexpr std::array<uchar, 256> base64Values = [] {
    std::array<uchar, 256> values{};
    values.fill(notBase64);
    for (uchar i = 0; i < 64; ++i) {
        values[uchar(base64Alphabet[i])] = i;
    }
    return values;
}();

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr QByteArrayView replacementCharacterUtf8("\xEF\xBF\xBD");
// Returned by readUtf8() for ill-formed input; never a code point.
constexpr char32_t illFormed = 0xFFFFFFFF;

// Reads the UTF-8 sequence at `position` and moves past it. Ill-formed input gives illFormed and
// moves past its maximal subpart, the longest start of a well-formed sequence but at least one
// byte, as Unicode recommends: "\xE6\x97" before "x" is one replacement, the overlong "\xC0\xAF"
// two. Never reads at or beyond `size`.
char32_t readUtf8(const uchar *data, qsizetype size, qsizetype &position)
{
    const uchar lead = data[position++];
    if (lead < 0x80) {
        return lead;
    }
    int continuations = 0;
    char32_t codePoint = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0; // overlong below U+0800
        } else if (lead == 0xED) {
            high = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90; // overlong below U+10000
        } else if (lead == 0xF4) {
            high = 0x8F; // above U+10FFFF
        }
    } else {
        return illFormed; // continuation byte, overlong lead C0 or C1, or F5 to FF
    }
    for (; continuations > 0; --continuations) {
        if (position == size || data[position] < low || data[position] > high) {
            return illFormed;
        }
        codePoint = (codePoint << 6) | (data[position++] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return codePoint;
}

void appendUtf8(QByteArray &out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

template<typename Char>
constexpr bool needsEscape(Char c)
{
    return c == u'\\' || c == u'"';
}

void appendEscaped(QByteArray &out, char c)
{
    if (needsEscape(c)) {
        out += '\\';
    }
    out += c;
}

// One base64 run of the modified UTF-7 encoder: "&", UTF-16 units in modified base64, "-".
class Base64Run
{
public:
    explicit Base64Run(QByteArray &out)
        : m_out(out)
    {}

    void add(char32_t codePoint)
    {
        if (!m_open) {
            m_out += '&';
            m_open = true;
        }
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            addUnit(0xD800 + (codePoint >> 10));
            addUnit(0xDC00 + (codePoint & 0x3FF));
        } else {
            addUnit(codePoint);
        }
    }

    void close()
    {
        if (!m_open) {
            return;
        }
        if (m_pending > 0) {
            m_out += base64Alphabet[(m_bits << (6 - m_pending)) & 0x3F];
            m_pending = 0;
        }
        m_out += '-';
        m_open = false;
    }

private:
    void addUnit(char32_t unit)
    {
        m_bits = (m_bits << 16) | unit;
        m_pending += 16;
        while (m_pending >= 6) {
            m_pending -= 6;
            m_out += base64Alphabet[(m_bits >> m_pending) & 0x3F];
        }
    }

    QByteArray &m_out;
    quint32 m_bits = 0;
    int m_pending = 0; // fewer than 6 between units
    bool m_open = false;
};

// Escaping is folded in: the only characters that need it are printable ASCII, which the conversion
// copies, never base64 output.
QByteArray encodeModifiedUtf7(const QByteArray &utf8Name)
{
    const auto *data = reinterpret_cast<const uchar *>(utf8Name.constData());
    const qsizetype size = utf8Name.size();
    QByteArray out;
    out.reserve(size + size / 2 + 2);
    Base64Run run(out);
    for (qsizetype position = 0; position < size;) {
        const uchar byte = data[position];
        if (byte >= 0x20 && byte <= 0x7E) {
            run.close();
            appendEscaped(out, char(byte));
            if (byte == '&') {
                out += '-';
            }
            ++position;
            continue;
        }
        const char32_t codePoint = readUtf8(data, size, position);
        run.add(codePoint == illFormed ? replacementCharacter : codePoint);
    }
    run.close();
    return out;
}

// The bytes go out as they are, except that ill-formed UTF-8, which a UTF8=ACCEPT server may
// reject, goes out as U+FFFD.
QByteArray encodeUtf8(const QByteArray &utf8Name)
{
    const auto *data = reinterpret_cast<const uchar *>(utf8Name.constData());
    const qsizetype size = utf8Name.size();
    QByteArray out;
    out.reserve(size + 2);
    for (qsizetype position = 0; position < size;) {
        const qsizetype start = position;
        if (data[position] < 0x80) {
            appendEscaped(out, char(data[position++]));
        } else if (readUtf8(data, size, position) == illFormed) {
            out.append(replacementCharacterUtf8);
        } else {
            out.append(utf8Name.constData() + start, position - start);
        }
    }
    return out;
}

QByteArray decodeModifiedUtf7(const QByteArray &wireName)
{
    const char *data = wireName.constData();
    const qsizetype size = wireName.size();
    // Most names have no shifted run: they decode to themselves, without a copy.
    const auto *firstShift = static_cast<const char *>(std::memchr(data, '&', size_t(size)));
    if (!firstShift) {
        return wireName;
    }
    QByteArray out;
    out.reserve(size); // a decoded name is never longer than its wire form
    qsizetype position = 0;
    while (position < size) {
        // The bytes up to the next "&" are themselves.
        const auto *shift =
            static_cast<const char *>(std::memchr(data + position, '&', size_t(size - position)));
        const qsizetype runEnd = shift ? shift - data : size;
        out.append(data + position, runEnd - position);
        position = runEnd;
        if (position == size) {
            break;
        }
        ++position; // the "&"
        if (position < size && data[position] == '-') {
            out += '&';
            ++position;
            continue;
        }
        quint64 bits = 0;
        int pending = 0;
        char16_t highSurrogate = 0;
        while (position < size) {
            const uchar value = base64Values[uchar(data[position])];
            if (value == notBase64) {
                if (data[position] == '-') {
                    ++position;
                }
                break; // any other byte is copied by the outer loop
            }
            ++position;
            bits = (bits << 6) | value;
            pending += 6;
            if (pending < 16) {
                continue;
            }
            pending -= 16;
            const auto unit = char16_t(bits >> pending);
            if (QChar::isHighSurrogate(unit)) {
                highSurrogate = unit; // an earlier one without its low surrogate is dropped
                continue;
            }
            if (QChar::isLowSurrogate(unit)) {
                appendUtf8(out, highSurrogate ? QChar::surrogateToUcs4(highSurrogate, unit)
                                              : replacementCharacter);
            } else {
                appendUtf8(out, unit);
            }
            highSurrogate = 0;
        }
        // Leftover bits and a high surrogate still held at the end of the run are dropped.
    }
    return out;
}

} // namespace

QByteArray encodeMailboxName(const QByteArray &utf8Name, bool utf8Enabled)
{
    return utf8Enabled ? encodeUtf8(utf8Name) : encodeModifiedUtf7(utf8Name);
}

QString encodeMailboxName(const QString &name, bool utf8Enabled)
{
    return QString::fromUtf8(encodeMailboxName(name.toUtf8(), utf8Enabled));
}

QByteArray decodeMailboxName(const QByteArray &wireName, bool utf8Enabled)
{
    return utf8Enabled ? wireName : decodeModifiedUtf7(wireName);
}

QString decodeMailboxName(const QString &wireName, bool utf8Enabled)
{
    return utf8Enabled ? wireName : QString::fromUtf8(decodeModifiedUtf7(wireName.toUtf8()));
}

QByteArray escapeQuotedString(const QByteArray &text)
{
    const auto specials = std::count_if(text.cbegin(), text.cend(), needsEscape<char>);
    if (specials == 0) {
        return text;
    }
    QByteArray out;
    out.reserve(text.size() + specials);
    for (const char c : text) {
        appendEscaped(out, c);
    }
    return out;
}

QString escapeQuotedString(const QString &text)
{
    const auto specials = std::count_if(text.cbegin(), text.cend(), needsEscape<QChar>);
    if (specials == 0) {
        return text;
    }
    QString out;
    out.reserve(text.size() + specials);
    for (const QChar c : text) {
        if (needsEscape(c)) {
            out += u'\\';
        }
        out += c;
    }
    return out;
}

} // namespace Ostrel
