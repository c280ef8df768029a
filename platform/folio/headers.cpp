// SPDX-License-Identifier: MIT
#include "headers.h"
#include "codecs.h"
#include "folio_p.h"

#include <QMap>

#include <algorithm>
#include <initializer_list>

namespace Folio::Headers {

namespace {

// Bytes from 0x80 up fail whether char is signed or not: as negative values they are not above the
// space, as unsigned ones they are not below 0x7F.
bool isTokenChar(char c)
{
    // RFC 2045 token: printable ASCII without tspecials and space.
    return c > ' ' && c < 0x7F && !QByteArrayView("()<>@,;:\\\"/[]?=").contains(c);
}

// Empty text is no token, so encodedParameters() writes an empty value as a pair of quotes rather
// than as nothing after the "=".
bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

QByteArray quoted(QByteArrayView text)
{
    QByteArray result = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
        }
        result += c;
    }
    return result + '"';
}

// The bytes of an RFC 2231 percent-encoded value.
QByteArray percentDecoded(QByteArrayView text)
{
    return QByteArray::fromPercentEncoding(text.toByteArray());
}

// A parameter name split into its base name, its RFC 2231 section number (-1 for none) and
// whether it is charset-tagged ("name*", "name*0*").
struct ParameterKey
{
    QByteArray base;
    int section = -1;
    bool extended = false;
};

// The trailing star has to come off before the section number is looked for. "filename*0*" gives
// base "filename", section 0, extended; "filename*1" gives section 1, not extended; "filename*"
// gives no section, extended. A name such as "name*x" has no number after its star and stays whole
// as the base.
ParameterKey splitKey(const QByteArray &key)
{
    ParameterKey result;
    QByteArray rest = key;
    if (rest.endsWith('*')) {
        result.extended = true;
        rest.chop(1);
    }
    const qsizetype star = rest.lastIndexOf('*');
    if (star > 0) {
        bool ok = false;
        const QByteArrayView digits = QByteArrayView(rest).sliced(star + 1);
        const int section = digits.toInt(&ok);
        // toInt() also accepts a sign or surrounding white space, so the digits are checked on
        // their own: "name*-1" would otherwise yield -1, the mark for "no section". A number too
        // large for int clears `ok`, and the name then stays whole.
        if (ok && !digits.isEmpty() &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            result.section = section;
            rest.truncate(star);
        }
    }
    result.base = rest;
    return result;
}

// Collects the forms of the parameter in one pass, then picks one: numbered sections if number 0
// is there, else the single charset-tagged value, else the plain one. Of several plain values the
// first counts, of several single tagged values the last. A null string comes back when no usable
// form was found.
QString decodeParameter(const QList<Parameter> &parameters, const char *name)
{
    const QByteArrayView wanted(name);
    QByteArray plain;
    bool hasPlain = false;
    QByteArray extendedValue;
    bool hasExtended = false;
    // Section number to the value and whether it is percent-encoded. The map sorts by number, so
    // sections that arrive as "*1", "*0" are still joined in order; a repeated number replaces the
    // earlier value.
    QMap<int, std::pair<QByteArray, bool>> sections;
    for (const Parameter &parameter : parameters) {
        const ParameterKey key = splitKey(parameter.first);
        if (key.base.compare(wanted, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (key.section >= 0) {
            sections.insert(key.section, {parameter.second, key.extended});
        } else if (key.extended) {
            extendedValue = parameter.second;
            hasExtended = true;
        } else if (!hasPlain) {
            plain = parameter.second;
            hasPlain = true;
        }
    }

    // RFC 2231: the charset-tagged forms carry more than a plain value, so they win.
    QByteArray bytes;
    QByteArray charset;
    // Takes charset'language'bytes apart: "UTF-8'en'%E2%82%AC" sets the charset to "UTF-8", drops
    // "en" and appends the three bytes E2 82 AC. With fewer than two apostrophes the whole value
    // is data and the charset stays empty, which leaves decodeCharset() to choose between UTF-8
    // and Latin-1.
    const auto takeInitial = [&](const QByteArray &value) {
        const qsizetype first = value.indexOf('\'');
        const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
        if (second < 0) {
            bytes += percentDecoded(value);
            return;
        }
        charset = value.first(first);
        bytes += percentDecoded(QByteArrayView(value).sliced(second + 1));
    };
    if (!sections.isEmpty() && sections.firstKey() == 0) {
        int expected = 0;
        // Stops at the first gap: of sections 0, 1 and 3, only 0 and 1 are joined, since text
        // after a lost piece would be attached in the wrong place.
        for (auto it = sections.cbegin(); it != sections.cend() && it.key() == expected; ++it, ++expected) {
            const auto &[value, extended] = it.value();
            // The charset stands in section 0 alone; later extended sections are just
            // percent-decoded. Bytes are gathered first and decoded once after the loop, so a
            // multi-byte character split over two sections comes out whole.
            if (extended && expected == 0) {
                takeInitial(value);
            } else {
                bytes += extended ? percentDecoded(value) : value;
            }
        }
        return decodeCharset(bytes, charset);
    }
    if (hasExtended) {
        takeInitial(extendedValue);
        return decodeCharset(bytes, charset);
    }
    return hasPlain ? decodeEncodedWords(plain) : QString();
}

bool hasParameterNamed(const QList<Parameter> &parameters, const char *name)
{
    return std::any_of(parameters.cbegin(), parameters.cend(), [name](const Parameter &parameter) {
        return splitKey(parameter.first).base.compare(QByteArrayView(name), Qt::CaseInsensitive) == 0;
    });
}

} // namespace

// The caller owns the new object. A known name must stand under the case of its own length:
// "Content-Type" has 12 bytes, and under any other case isFieldName() would reject it for its
// size, so the field would end up as a Generic.
Base *createHeader(QByteArrayView name)
{
    // By length first: every header of every message passes through here.
    const auto is = [name](QByteArrayView known) { return Internal::isFieldName(name, known); };
    switch (name.size()) {
    case 2:
        if (is("To")) {
            return new To;
        }
        break;
    case 4:
        if (is("Date")) {
            return new Date;
        }
        if (is("From")) {
            return new From;
        }
        break;
    case 7:
        if (is("Subject")) {
            return new Subject;
        }
        break;
    case 10:
        if (is("Message-ID")) {
            return new MessageID;
        }
        if (is("References")) {
            return new References;
        }
        break;
    case 11:
        if (is("In-Reply-To")) {
            return new InReplyTo;
        }
        break;
    case 12:
        if (is("Content-Type")) {
            return new ContentType;
        }
        break;
    case 19:
        if (is("Content-Disposition")) {
            return new ContentDisposition;
        }
        if (is("Content-Description")) {
            return new ContentDescription;
        }
        break;
    case 25:
        if (is("Content-Transfer-Encoding")) {
            return new ContentTransferEncoding;
        }
        break;
    default:
        break;
    }
    // The name is copied because the view may point into the header bytes that
    // ContentPrivate::makeHeaders() releases once the objects exist. The copy also ends in a null
    // byte, which Generic::type() relies on.
    return new Generic(name.toByteArray());
}

// Base

Base::Base()
    : d(std::make_unique<HeaderPrivate>())
{}

// Defaulted here and not in the class, because destroying the HeaderPrivate needs its full
// definition, which folio_p.h supplies.
Base::~Base() = default;

bool Base::is(const char *name) const
{
    return Internal::isFieldName(QByteArrayView(type()), QByteArrayView(name));
}

// Puts the subclass's encodedBody() on one line. Each unwanted byte becomes one space, so CR LF
// turns into two. No line end is added and nothing is folded: Content::assemble() appends the line
// feed itself.
QByteArray Base::as7BitString(bool withHeaderType) const
{
    QByteArray body = encodedBody();
    // A value may come from a server; a line break in it would start a field of its own.
    for (char &c : body) {
        if (c == '\r' || c == '\n' || c == '\0') {
            c = ' ';
        }
    }
    if (!withHeaderType) {
        return body;
    }
    return QByteArray(type()) + ": " + body;
}

// Unstructured and its names

void Unstructured::from7BitString(const QByteArray &text)
{
    // Kept in wire form, encoded words included. encodedBody() can thus return the same bytes, and
    // decoding happens at each call of asUnicodeString().
    d->raw = text;
}

QString Unstructured::asUnicodeString() const
{
    // Without '=' there is no encoded word, and the text reads as it is.
    if (Internal::findByte(d->raw, '=') < 0) {
        return Internal::readableText(d->raw);
    }
    return decodeEncodedWords(d->raw);
}

bool Unstructured::isEmpty() const
{
    return d->raw.isEmpty();
}

void Unstructured::fromUnicodeString(const QString &text)
{
    // Encoded on the way in, so that `raw` holds the wire form whichever setter filled it and the
    // readers need not tell the two apart.
    d->raw = Internal::encodeUnstructured(text);
}

QByteArray Unstructured::encodedBody() const
{
    return d->raw;
}

Generic::Generic(const QByteArray &name)
{
    d->name = name;
}

const char *Generic::type() const
{
    // Points into this header's own name, so the pointer must not be used after the header is
    // deleted, as by Content::removeHeader().
    return d->name.constData();
}

Subject::Subject() = default;

const char *Subject::type() const
{
    return "Subject";
}

ContentDescription::ContentDescription() = default;

const char *ContentDescription::type() const
{
    return "Content-Description";
}

// AddressList

namespace {

// True when `text` reads as itself through unquoting, encoded-word decoding and simplifying:
// printable ASCII without quotes, backslashes and '=', single spaces between words only.
bool isPlainPhrase(QByteArrayView text)
{
    // Empty text counts as not plain, so an item like `"" <a@x>` goes through readMailbox(), ends
    // up without a name and is shown as a bare address.
    if (text.isEmpty() || text.front() == ' ' || text.back() == ' ') {
        return false;
    }
    // Printable ASCII without quotes, backslashes and '=': a lookup for each byte of most names.
    static constexpr auto plain = Internal::byteRangeTable(' ', '~', "\"\\=");
    char previous = 0;
    for (const char c : text) {
        if (!plain[uchar(c)] || (c == ' ' && previous == ' ')) {
            return false;
        }
        previous = c;
    }
    return true;
}

// True when QByteArray::simplified() keeps the trimmed `text` as it is: its only white space is
// single spaces.
bool isSimplified(QByteArrayView text)
{
    char previous = 0;
    for (const char c : text) {
        if ((c >= '\t' && c <= '\r') || (c == ' ' && previous == ' ')) {
            return false;
        }
        previous = c;
    }
    return true;
}

QString decodePhrase(QByteArrayView phrase)
{
    // Most display names are plain words, bare or in one pair of quotes: read without copies.
    QByteArrayView inner = phrase.trimmed();
    // Only the two ends are looked at. `"a" "b"` becomes `a" "b`, and the quotes left inside it
    // keep it out of both short routes below, so unquote() gets the untouched phrase.
    if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
        inner = inner.sliced(1, inner.size() - 2);
    }
    if (isPlainPhrase(inner)) {
        return QString::fromLatin1(inner);
    }
    // Without quotes (`inner` is then the phrase trimmed) and without runs of white space, as
    // most encoded names come, unquoting and simplifying keep the bytes: decoded where they are.
    if (!inner.isEmpty() && Internal::findByte(inner, '"') < 0 && isSimplified(inner)) {
        // Simplified after decoding, since an encoded word can bring white space of its own: the
        // Q-encoded text "a__b" decodes to two spaces between the letters.
        return decodeEncodedWords(inner).simplified();
    }
    // Mailers put encoded words inside quoted display names too; decode them there as well.
    return decodeEncodedWords(Internal::unquote(phrase).simplified()).simplified();
}

// Looks for the first "<" outside quotes. With one, the address is what follows it and the name
// what precedes it; without one, the item itself is the address and a comment may give the name.
// For `"Lee <x>" <lee@host>` the quoted bracket is passed over, so the address is "lee@host".
Mailbox readMailbox(QByteArrayView item)
{
    Mailbox mailbox;
    qsizetype open = -1;
    bool quotedText = false;
    for (qsizetype i = 0; i < item.size(); ++i) {
        // An escaped character inside quotes is skipped, or the quote in `"a\"<b" <c@x>` would end
        // the string early and the wrong bracket would be taken.
        if (item[i] == '\\' && quotedText) {
            ++i;
        } else if (item[i] == '"') {
            quotedText = !quotedText;
        } else if (item[i] == '<' && !quotedText) {
            open = i;
            break;
        }
    }
    // Comments are rare in addresses; without one the text is read where it is.
    QByteArray stripped;
    // The view returned may point into `stripped`, which the next call overwrites. The address is
    // therefore turned into a QString before the name is asked for; swapping or holding on to the
    // views would break that.
    const auto withoutComments = [&stripped](QByteArrayView text) {
        if (Internal::findByte(text, '(') < 0) {
            return text;
        }
        stripped = Internal::stripComments(text);
        return QByteArrayView(stripped);
    };
    if (open >= 0) {
        // With no ">" the address runs to the end of the item, so "Ann <ann@host" still gives
        // "ann@host".
        const qsizetype close = Internal::findByte(item, '>', open);
        QByteArrayView address =
            withoutComments(item.sliced(open + 1, (close < 0 ? item.size() : close) - open - 1)).trimmed();
        // Obsolete source route ("<@relay:user@host>").
        const qsizetype routeEnd = Internal::findByte(address, ':');
        // The leading "@" is required as well as the colon: in "user@[IPv6:::1]" the colon belongs
        // to the domain and must not cut the address.
        if (address.startsWith('@') && routeEnd >= 0) {
            address = address.sliced(routeEnd + 1);
        }
        mailbox.address = Internal::readableText(address);
        mailbox.name = decodePhrase(withoutComments(item.first(open)));
        return mailbox;
    }
    // "user@host (Name)": the old form carries the name in a comment.
    mailbox.address = Internal::readableText(withoutComments(item).trimmed());
    // Read from `item`, as the address above had its comments stripped. First "(" to last ")"
    // takes the outermost span: "a@x (Ann (work))" gives the name "Ann (work)".
    const qsizetype commentStart = item.indexOf('(');
    const qsizetype commentEnd = item.lastIndexOf(')');
    if (commentStart >= 0 && commentEnd > commentStart) {
        mailbox.name = decodePhrase(item.sliced(commentStart + 1, commentEnd - commentStart - 1));
    }
    return mailbox;
}

// The bytes that forEachAddressItem() acts on outside quoted strings and comments.
bool isAddressListSpecial(char c)
{
    // These are the bytes the branches of forEachAddressItem() test for in plain text. A branch
    // for a further byte needs that byte here too, or the fast loop runs past it. The backslash is
    // left out because it counts only within quotes and comments.
    static constexpr auto table = Internal::byteTable("\"(<>,;:");
    return table[uchar(c)];
}

// Calls `item(text)` for each mailbox item of an address list, trimmed and not empty; group
// names are dropped.
template<typename Item>
void forEachAddressItem(QByteArrayView text, Item &&item)
{
    // One pass with three states: quoted text, angle brackets and comment depth. `team: Ann <a@x>,
    // "Lee, B" <b@x>;` gives two items: the colon moves the start past "team", the first free
    // comma ends `Ann <a@x>`, the quoted comma is ignored, and the semicolon ends `"Lee, B"
    // <b@x>`.
    qsizetype itemStart = 0;
    bool quotedText = false;
    bool angle = false;
    int comment = 0;
    // Moves the start past the separator even when nothing was handed out, so the empty places in
    // "a@x,,b@x" vanish and the next item begins in the right place.
    const auto take = [&](qsizetype end) {
        const QByteArrayView part = text.sliced(itemStart, end - itemStart).trimmed();
        if (!part.isEmpty()) {
            item(part);
        }
        itemStart = end + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Most bytes are letters of names and addresses, which change nothing here: passed over
        // in a loop of their own, in quoted text as outside.
        if (quotedText) {
            while (i < text.size() && text[i] != '"' && text[i] != '\\') {
                ++i;
            }
        } else if (comment == 0) {
            while (i < text.size() && !isAddressListSpecial(text[i])) {
                ++i;
            }
        }
        // The fast loops above may have reached the end, where there is no byte left to read.
        if (i >= text.size()) {
            break;
        }
        const char c = text[i];
        if (c == '\\' && (quotedText || comment > 0)) {
            ++i;
        } else if (quotedText) {
            quotedText = c != '"';
        } else if (comment > 0) {
            // Counts nesting: "(a (b) c)" goes 1, 2, 1, 0, so a comma inside the outer comment
            // does not end the item.
            comment += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (c == '"') {
            quotedText = true;
        } else if (c == '(') {
            comment = 1;
        } else if (c == '<') {
            angle = true;
        } else if (c == '>') {
            angle = false;
        } else if (angle) {
            // Commas, semicolons and colons within angle brackets belong to the address, which
            // keeps a route such as "<@a,@b:user@host>" in one item. The quote and comment
            // branches come first, as both can occur inside the brackets.
            continue;
        } else if (c == ',' || c == ';') {
            take(i);
        } else if (c == ':') {
            itemStart = i + 1; // a group name ("team: a@x, b@y;") is dropped
        }
    }
    if (itemStart < text.size()) {
        take(text.size());
    }
}

QList<Mailbox> readAddressList(QByteArrayView text)
{
    QList<Mailbox> result;
    forEachAddressItem(text, [&result](QByteArrayView item) {
        Mailbox mailbox = readMailbox(item);
        // An item such as "<>" yields neither name nor address and is dropped.
        if (!mailbox.address.isEmpty() || !mailbox.name.isEmpty()) {
            result.append(std::move(mailbox));
        }
    });
    return result;
}

// For the common item "Name <user@host>" or "\"Name\" <user@host>" with a plain name (see
// isPlainPhrase()) and an address of printable ASCII: the name and the address as readMailbox()
// would give them, as views into `item`. False for every other form.
bool readPlainMailbox(QByteArrayView item, QByteArrayView *name, QByteArrayView *address)
{
    // This may find a bracket inside quotes, as in `"a<b" <c@x>`. The phrase is then `"a`, whose
    // quote isPlainPhrase() refuses, so the item falls back to readMailbox().
    const qsizetype open = Internal::findByte(item, '<');
    if (open <= 0 || item.back() != '>') {
        return false;
    }
    QByteArrayView phrase = item.first(open).trimmed();
    if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') {
        phrase = phrase.sliced(1, phrase.size() - 2);
    }
    const QByteArrayView inside = item.sliced(open + 1, item.size() - open - 2);
    // A "(" in the phrase may start a comment and a leading "@" a source route. Both need the work
    // readMailbox() does, so such items are left to it.
    if (!isPlainPhrase(phrase) || Internal::findByte(phrase, '(') >= 0 || inside.isEmpty() ||
        inside.front() == '@') {
        return false;
    }
    // Printable ASCII without white space, '(', angle brackets and quotes.
    static constexpr auto plainAddress = Internal::byteRangeTable('!', '~', "(<>\"");
    for (const char c : inside) {
        if (!plainAddress[uchar(c)]) {
            return false;
        }
    }
    *name = phrase;
    *address = inside;
    return true;
}

// Appends the Latin-1 `parts` to `text` at once: the string grows once, and no part costs a
// conversion call of its own.
void appendLatin1(QString &text, std::initializer_list<QByteArrayView> parts)
{
    const qsizetype start = text.size();
    qsizetype size = start;
    for (const QByteArrayView part : parts) {
        size += part.size();
    }
    text.resize(size);
    // Taken after resize(), which may move the string's storage. `start` is kept as an offset for
    // the same reason.
    QChar *out = text.data() + start;
    for (const QByteArrayView part : parts) {
        for (const char c : part) {
            *out++ = QLatin1Char(c);
        }
    }
}

} // namespace

void AddressList::from7BitString(const QByteArray &text)
{
    d->raw = text;
}

QList<Mailbox> AddressList::mailboxes() const
{
    // Parsed from the raw text at each call; keep the list rather than calling this in a loop.
    return readAddressList(d->raw);
}

// Writes each mailbox into one string separated by ", ". `J. Doe <j@x>` takes the plain route and
// comes out as `"J. Doe" <j@x>`, because the dot is a special. Other items go through
// readMailbox() and are quoted by the same test on the decoded name.
QString AddressList::asUnicodeString() const
{
    // A name with specials is shown quoted, so the list still reads as addresses.
    const auto isSpecial = [](char16_t c) {
        switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '[':
        case ']':
        case ':':
        case ';':
        case '@':
        case '\\':
        case ',':
        case '.':
        case '"':
            return true;
        default:
            return false;
        }
    };
    QString text;
    // Decoded text is seldom longer than its wire form; the quotes and brackets added fit too.
    text.reserve(d->raw.size() + 8);
    // Counts mailboxes written, not items seen: an item without name and address leaves it alone,
    // so no stray comma appears.
    qsizetype count = 0;
    forEachAddressItem(d->raw, [&](QByteArrayView item) {
        QByteArrayView plainName;
        QByteArrayView plainAddress;
        if (readPlainMailbox(item, &plainName, &plainAddress)) {
            // Written from the bytes: a plain name needs no decoding, and it has no quote or
            // backslash to escape.
            const bool quoted = std::any_of(plainName.begin(), plainName.end(),
                                            [&isSpecial](char c) { return isSpecial(char16_t(c)); });
            const QByteArrayView quote = quoted ? "\"" : "";
            appendLatin1(text, {count++ > 0 ? ", " : "", quote, plainName, quote, " <", plainAddress, ">"});
            return;
        }
        const Mailbox mailbox = readMailbox(item);
        if (mailbox.address.isEmpty() && mailbox.name.isEmpty()) {
            return;
        }
        if (count++ > 0) {
            text += QLatin1String(", ");
        }
        if (mailbox.name.isEmpty()) {
            text += mailbox.address;
            return;
        }
        if (std::any_of(mailbox.name.cbegin(), mailbox.name.cend(),
                        [&isSpecial](QChar c) { return isSpecial(c.unicode()); })) {
            QString name = mailbox.name;
            // Backslashes must be doubled before quotes are escaped. The other way round, the
            // backslash added for a quote would itself be doubled, which would leave the quote
            // unescaped.
            name.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                .replace(QLatin1Char('"'), QLatin1String("\\\""));
            text += QLatin1Char('"') + name + QLatin1Char('"');
        } else {
            text += mailbox.name;
        }
        if (!mailbox.address.isEmpty()) {
            text += QLatin1String(" <") + mailbox.address + QLatin1Char('>');
        }
    });
    // No mailbox could be read from the text, for example from "<>", so the text itself is shown
    // instead of nothing.
    if (count == 0) {
        return decodeEncodedWords(d->raw);
    }
    return text;
}

bool AddressList::isEmpty() const
{
    return d->raw.isEmpty();
}

QByteArray AddressList::encodedBody() const
{
    return d->raw;
}

From::From() = default;

const char *From::type() const
{
    return "From";
}

To::To() = default;

const char *To::type() const
{
    return "To";
}

// Ident

void Ident::from7BitString(const QByteArray &text)
{
    d->raw = text;
}

QList<QByteArray> Ident::identifiers() const
{
    QList<QByteArray> result;
    // Comments go first, so that an angle bracket within one is not taken for the start of an
    // identifier.
    const QByteArray text = Internal::stripComments(d->raw);
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf('<', pos);
        if (open < 0) {
            break;
        }
        const qsizetype close = text.indexOf('>', open + 1);
        if (close < 0) {
            break;
        }
        const QByteArray identifier = text.sliced(open + 1, close - open - 1).trimmed();
        if (!identifier.isEmpty()) {
            result.append(identifier);
        }
        pos = close + 1;
    }
    // Reached only when no bracketed identifier was found: "a@x <b@x>" gives just "b@x", whereas
    // "a@x b@x" gives both.
    if (result.isEmpty()) {
        // Tolerated: identifiers without angle brackets, separated by white space.
        for (const QByteArray &word : text.simplified().split(' ')) {
            // split() on empty text returns one empty word, which must not become an identifier.
            if (!word.isEmpty()) {
                result.append(word);
            }
        }
    }
    return result;
}

QString Ident::asUnicodeString() const
{
    const QList<QByteArray> list = identifiers();
    if (list.isEmpty()) {
        return decodeEncodedWords(d->raw);
    }
    QByteArray text;
    for (const QByteArray &identifier : list) {
        if (!text.isEmpty()) {
            text += ' ';
        }
        text += '<' + identifier + '>';
    }
    return decodeCharset(text, {});
}

bool Ident::isEmpty() const
{
    return d->raw.isEmpty();
}

QByteArray Ident::encodedBody() const
{
    return d->raw;
}

MessageID::MessageID() = default;

const char *MessageID::type() const
{
    return "Message-ID";
}

QByteArray MessageID::identifier() const
{
    const QList<QByteArray> list = identifiers();
    return list.isEmpty() ? QByteArray() : list.first();
}

References::References() = default;

const char *References::type() const
{
    return "References";
}

InReplyTo::InReplyTo() = default;

const char *InReplyTo::type() const
{
    return "In-Reply-To";
}

// Date

Date::Date() = default;

const char *Date::type() const
{
    return "Date";
}

// Both forms are kept. A valid date is written anew by encodedBody() in RFC 2822 form, so comments
// in the field do not survive Content::assemble(); a date that cannot be read goes out as the
// bytes that came in.
void Date::from7BitString(const QByteArray &text)
{
    d->raw = text;
    d->dateTime = parseDate(text);
}

QString Date::asUnicodeString() const
{
    return d->dateTime.isValid() ? d->dateTime.toString(Qt::RFC2822Date) : decodeCharset(d->raw, {});
}

bool Date::isEmpty() const
{
    return !d->dateTime.isValid() && d->raw.isEmpty();
}

QDateTime Date::dateTime() const
{
    return d->dateTime;
}

void Date::setDateTime(const QDateTime &dateTime)
{
    d->dateTime = dateTime;
    // The old text must go, because it stands in whenever the date is invalid. With it cleared,
    // setting an invalid date empties the header, and Content::assemble() leaves it out.
    d->raw.clear();
}

QByteArray Date::encodedBody() const
{
    return d->dateTime.isValid() ? d->dateTime.toString(Qt::RFC2822Date).toLatin1() : d->raw;
}

// Parametrized

bool Parametrized::isEmpty() const
{
    return d->token.isEmpty() && d->parameters.isEmpty();
}

QString Parametrized::parameter(const char *name) const
{
    return decodeParameter(d->parameters, name);
}

bool Parametrized::hasParameter(const char *name) const
{
    return hasParameterNamed(d->parameters, name);
}

// A plain name replaces every form of the parameter: setting "filename" also removes "filename*"
// and "filename*0*". A name with a star or section replaces only that same key. The new entry goes
// to the end of the list. The value is stored unquoted, as encodedParameters() adds quotes where
// needed.
void Parametrized::setParameter(const QByteArray &name, const QByteArray &value)
{
    const ParameterKey key = splitKey(name);
    const bool plain = key.section < 0 && !key.extended;
    d->parameters.removeIf([&](const Parameter &parameter) {
        return plain ? splitKey(parameter.first).base.compare(key.base, Qt::CaseInsensitive) == 0
                     : parameter.first.compare(name, Qt::CaseInsensitive) == 0;
    });
    d->parameters.append({name, value});
}

// Replaces the parameter list as a side effect and returns only what precedes the first semicolon.
// Comments are stripped beforehand, since a semicolon inside one would otherwise end the token.
QByteArray Parametrized::parseToken(const QByteArray &text)
{
    const QByteArray clean = Internal::stripComments(text);
    const qsizetype semicolon = clean.indexOf(';');
    d->parameters = semicolon < 0 ? QList<Parameter>() : Internal::parseParameters(clean, semicolon + 1);
    return (semicolon < 0 ? clean : clean.first(semicolon)).trimmed();
}

QByteArray Parametrized::encodedParameters() const
{
    QByteArray result;
    for (const Parameter &parameter : d->parameters) {
        result += "; " + parameter.first + '=';
        // Charset-tagged values are percent-encoded already and must not be quoted.
        result += parameter.first.endsWith('*') || isToken(parameter.second) ? parameter.second
                                                                             : quoted(parameter.second);
    }
    return result;
}

// ContentType

ContentType::ContentType() = default;

const char *ContentType::type() const
{
    return "Content-Type";
}

void ContentType::from7BitString(const QByteArray &text)
{
    d->token = parseToken(text);
    // Tolerated: white space around the slash ("text / plain").
    d->token.replace(' ', QByteArray()).replace('\t', QByteArray());
}

QString ContentType::asUnicodeString() const
{
    return decodeCharset(encodedBody(), {});
}

bool ContentType::isEmpty() const
{
    return Parametrized::isEmpty();
}

QByteArray ContentType::mimeType() const
{
    // In the letter case it was given in; isMimeType() compares without regard to case.
    return d->token;
}

void ContentType::setMimeType(const QByteArray &mimeType)
{
    d->token = mimeType;
}

bool ContentType::isMimeType(const char *mimeType) const
{
    return d->token.compare(QByteArrayView(mimeType), Qt::CaseInsensitive) == 0;
}

bool ContentType::isMultipart() const
{
    // "multipart/" is 10 bytes long, and first(10) needs that many to be there. Asking for more
    // than 10 also refuses a type with no subtype. isText() does the same with the 5 bytes of
    // "text/".
    return d->token.size() > 10 && d->token.first(10).compare("multipart/", Qt::CaseInsensitive) == 0;
}

bool ContentType::isText() const
{
    return d->token.size() > 5 && d->token.first(5).compare("text/", Qt::CaseInsensitive) == 0;
}

QByteArray ContentType::boundary() const
{
    // Empty when the parameter is absent; ContentPrivate::parse() then leaves the body unsplit.
    return parameter("boundary").toLatin1();
}

void ContentType::setBoundary(const QByteArray &boundary)
{
    // A split still waiting keeps the boundary that parse() stored. A body rebuilt from children
    // uses the new one at once, while head() changes only with Content::assemble(), so assemble
    // before encoding or the two disagree.
    setParameter("boundary", boundary);
}

QByteArray ContentType::charset() const
{
    return parameter("charset").toLatin1();
}

void ContentType::setCharset(const QByteArray &charset)
{
    setParameter("charset", charset);
}

QString ContentType::name() const
{
    return parameter("name");
}

QByteArray ContentType::encodedBody() const
{
    return d->token + encodedParameters();
}

// ContentDisposition

ContentDisposition::ContentDisposition() = default;

const char *ContentDisposition::type() const
{
    return "Content-Disposition";
}

void ContentDisposition::from7BitString(const QByteArray &text)
{
    d->token = parseToken(text);
}

QString ContentDisposition::asUnicodeString() const
{
    return decodeCharset(encodedBody(), {});
}

bool ContentDisposition::isEmpty() const
{
    return Parametrized::isEmpty();
}

contentDisposition ContentDisposition::disposition() const
{
    if (d->token.compare("inline", Qt::CaseInsensitive) == 0) {
        return CDinline;
    }
    if (d->token.compare("attachment", Qt::CaseInsensitive) == 0) {
        return CDattachment;
    }
    // Covers a missing token and one not known here alike. The token itself is untouched, so an
    // unknown disposition is still written back as it came.
    return CDinvalid;
}

void ContentDisposition::setDisposition(contentDisposition disposition)
{
    switch (disposition) {
    case CDinline:
        d->token = "inline";
        break;
    case CDattachment:
        d->token = "attachment";
        break;
    case CDinvalid:
        d->token.clear();
        break;
    }
}

QString ContentDisposition::filename() const
{
    return parameter("filename");
}

// Uses the plain form for printable ASCII and the charset-tagged form for anything else: "é.txt"
// is stored under "filename*" as "UTF-8''%C3%A9.txt", which decodeParameter() turns back into the
// name.
void ContentDisposition::setFilename(const QString &filename)
{
    bool printable = true;
    for (QChar c : filename) {
        printable = printable && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    }
    setParameter("filename", QByteArray()); // drops every earlier form
    // filename() decodes encoded words in a plain value, so a name that really contains "=?" could
    // read back changed. The tagged form is not decoded that way.
    if (printable && !filename.contains(QLatin1String("=?"))) {
        setParameter("filename", filename.toLatin1());
    } else {
        // The empty entry added above has to be removed by hand, since setting "filename*"
        // replaces only that exact key.
        d->parameters.removeIf([](const Parameter &parameter) { return parameter.first == "filename"; });
        setParameter("filename*", "UTF-8''" + filename.toUtf8().toPercentEncoding());
    }
}

QByteArray ContentDisposition::encodedBody() const
{
    return d->token + encodedParameters();
}

// ContentTransferEncoding

ContentTransferEncoding::ContentTransferEncoding() = default;

const char *ContentTransferEncoding::type() const
{
    return "Content-Transfer-Encoding";
}

void ContentTransferEncoding::from7BitString(const QByteArray &text)
{
    d->token = Internal::stripComments(text).trimmed();
}

QString ContentTransferEncoding::asUnicodeString() const
{
    return decodeCharset(d->token, {});
}

bool ContentTransferEncoding::isEmpty() const
{
    return d->token.isEmpty();
}

contentEncoding ContentTransferEncoding::encoding() const
{
    const auto is = [this](const char *name) { return d->token.compare(name, Qt::CaseInsensitive) == 0; };
    if (is("8bit")) {
        return CE8Bit;
    }
    if (is("quoted-printable")) {
        return CEQuotedPrintable;
    }
    if (is("base64")) {
        return CEBase64;
    }
    if (is("binary")) {
        return CEBinary;
    }
    // A missing or unknown encoding counts as 7bit, for which Content::decodedContent() returns
    // the body as it is.
    return CE7Bit;
}

void ContentTransferEncoding::setEncoding(contentEncoding encoding)
{
    // Indexed by the enum value, so the order must follow contentEncoding. A value outside the
    // range takes the entry of CE7Bit. Only the header's token changes; the body of the content is
    // not recoded.
    static const char *const names[] = {"7bit", "8bit", "quoted-printable", "base64", "binary"};
    d->token = names[encoding >= CE7Bit && encoding <= CEBinary ? encoding : CE7Bit];
}

QByteArray ContentTransferEncoding::encodedBody() const
{
    return d->token;
}

} // namespace Folio::Headers
