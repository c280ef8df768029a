// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "imapstreamparser.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QByteArrayView>

namespace Ostrel {

// Direct access to a parser's buffer, for the session's reader of complete lines: it looks at
// what is buffered and consumes whole lines, never waiting. Same thread as the parser.
class OSTREL_TESTS_EXPORT ImapStreamParserBuffer
{
public:
    explicit ImapStreamParserBuffer(ImapStreamParser &parser)
        : m_parser(parser)
    {}

    // Appends what the device holds already, a bounded piece of it; never waits. Whether it took any.
    bool takeDeviceData();
    // The buffered bytes not yet consumed; valid until the parser is used again.
    QByteArrayView pending() const;
    // Consumes @p count bytes of pending() that end with a line end, as atCommandEnd() does.
    void consumeLine(qsizetype count);
    // Whether more than @p count bytes are there to read, buffered or in the device: the buffer is
    // asked first, as asking the device costs more.
    bool hasMoreThan(qint64 count) const;
    // The bytes of the open literal that are not buffered yet: what a wait for it waits for.
    qint64 literalBytesMissing() const;
    // How far the parser has consumed the stream since its last setData(): grows with every byte
    // read.
    qint64 consumed() const;
    // Offers the block of a spent literal, which nobody else holds, for a later literal that has
    // not fully come yet to be read into: a download of large messages then allocates few new
    // blocks. Blocks below MinSpareLiteralBytes, and those beyond MaxSpareLiteralBytes kept, are
    // freed.
    void recycleLiteralBlock(QByteArray block);
    static constexpr qint64 MinSpareLiteralBytes = 16 * 1024;
    static constexpr qint64 MaxSpareLiteralBytes = 1024 * 1024;

private:
    ImapStreamParser &m_parser;
};

// The shared static array of one of the most frequent tokens, or null.
OSTREL_TESTS_EXPORT const QByteArray *imapInternedToken(QByteArrayView text);
// The bytes of a token: a shared static array for the most frequent ones, else a copy.
OSTREL_TESTS_EXPORT QByteArray imapTokenBytes(QByteArrayView text);
// Undoes \" and \\ as the parser does for quoted strings and atoms with a backslash.
OSTREL_TESTS_EXPORT QByteArray imapUnescape(QByteArrayView text);

} // namespace Ostrel
