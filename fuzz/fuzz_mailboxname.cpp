// SPDX-License-Identifier: MIT
// The mailbox name codec and quoted-string escaping. The first byte chooses the mode (bit 0: UTF-8
// enabled); the rest is a name, used both as a caller's UTF-8 name and as a server's wire form.
//
// Properties:
// - decode(encode(x)) == x for valid UTF-8 x, with the wire form unquoted by the stream parser in
//   between, as it travels to a server and back;
// - what is sent is printable ASCII (modified UTF-7) or valid UTF-8, whatever the caller passed;
// - a wire form decodes into at most 9/8 of its size;
// - the QString overloads agree with the byte ones on valid UTF-8;
// - escapeQuotedString() output, quoted, reads back as the original through the stream parser.
#include "values/mailboxnamecodec_p.h"

#include <Ostrel/imapstreamparser.h>

#include <QByteArray>
#include <QString>
#include <QUtf8StringView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Ostrel;

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

// A quoted string as a server would send it back, unquoted by the parser the session uses.
QByteArray unquoteThroughParser(const QByteArray &escaped)
{
    ImapStreamParser parser(nullptr, false);
    parser.setData('"' + escaped + "\"\r\n");
    try {
        return parser.readString();
    } catch (const ImapParserException &) {
        fail("the parser could not read an escaped quoted string");
    }
}

bool isValidUtf8(const QByteArray &bytes)
{
    return QUtf8StringView(bytes).isValidUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const bool utf8Enabled = data[0] & 0x01;
    const QByteArray name(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // Any wire form decodes, into at most 9/8 of its size: 8 base64 bytes carry three UTF-16 units,
    // each at most 3 bytes of UTF-8.
    const QByteArray decoded = decodeMailboxName(name, utf8Enabled);
    if (decoded.size() > name.size() * 9 / 8 + 3) {
        fail("a decoded name grew out of proportion");
    }
    (void)decodeMailboxName(QString::fromUtf8(name), utf8Enabled);

    const QByteArray encoded = encodeMailboxName(name, utf8Enabled);
    if (utf8Enabled) {
        if (!isValidUtf8(encoded)) {
            fail("a name sent in UTF-8 mode is not valid UTF-8");
        }
    } else {
        for (const char c : encoded) {
            if (uchar(c) < 0x20 || uchar(c) > 0x7e) {
                fail("modified UTF-7 carries a byte outside printable ASCII");
            }
        }
    }
    // The encoded form is valid UTF-8 either way, so the QString overloads must agree on it.
    if (decodeMailboxName(QString::fromUtf8(encoded), utf8Enabled) !=
        QString::fromUtf8(decodeMailboxName(encoded, utf8Enabled))) {
        fail("the QString decoder disagrees with the byte one");
    }
    if (isValidUtf8(name)) {
        if (decodeMailboxName(unquoteThroughParser(encoded), utf8Enabled) != name) {
            fail("decode(encode(x)) != x for valid UTF-8");
        }
        if (encodeMailboxName(QString::fromUtf8(name), utf8Enabled) != QString::fromUtf8(encoded)) {
            fail("the QString encoder disagrees with the byte one");
        }
    }

    const QByteArray escaped = escapeQuotedString(name);
    if (unquoteThroughParser(escaped) != name) {
        fail("an escaped quoted string does not read back as the original");
    }
    if (escapeQuotedString(QString::fromUtf8(name)) != QString::fromUtf8(escaped)) {
        fail("the QString escaping disagrees with the byte one");
    }
    return 0;
}
