// SPDX-License-Identifier: MIT
// The stream parser in client and in server mode, driven by a fuzzed sequence of operations and
// then by the loop the session's reader runs (client mode) or a server's command loop (server mode).
//
// Input: one flags byte, one byte N, N operation bytes, then the stream.
//   flags bit 0      server mode
//   flags bits 1..4  0: the stream is set with setData() on a parser without a device; otherwise
//                    it arrives from a device in chunks of that many bytes, one per wait
// Seeds are real server replies (client mode) and client commands (server mode) behind such a
// header; scripts/fuzz.sh adds no header of its own.
#include "slicedevice.h"

#include <Ostrel/imapstreamparser.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using Ostrel::ImapParserException;
using Ostrel::ImapStreamParser;

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

// One operation of the public interface; the peeking ones have their results checked against the
// contract where it promises something.
void runOperation(ImapStreamParser &parser, uint8_t op)
{
    switch (op % 17) {
    case 0:
        parser.hasString();
        break;
    case 1:
        parser.readString();
        break;
    case 2:
        parser.readUtf8String();
        break;
    case 3:
        parser.parseQuotedString();
        break;
    case 4:
        if (parser.hasLiteral()) {
            while (!parser.atLiteralEnd()) {
                if (parser.readLiteralPart().size() > 4096) {
                    fail("a literal piece longer than 4096 bytes");
                }
            }
        }
        break;
    case 5:
        if (parser.readLiteralPart().size() > 4096) {
            fail("a literal piece longer than 4096 bytes");
        }
        break;
    case 6:
        parser.hasList();
        break;
    case 7:
        parser.atListEnd();
        break;
    case 8:
        parser.readParenthesizedList();
        break;
    case 9:
        parser.hasResponseCode();
        break;
    case 10:
        parser.atResponseCodeEnd();
        break;
    case 11: {
        bool ok = false;
        const qint64 number = parser.readNumber(&ok);
        if (number < 0 || (!ok && number != 0)) {
            fail("readNumber() gave a negative number or a number without ok");
        }
        break;
    }
    case 12:
        parser.atCommandEnd();
        break;
    case 13:
        parser.readUntilCommandEnd();
        break;
    case 14:
        parser.stripLeadingSpaces();
        break;
    case 15:
        parser.trimBuffer();
        break;
    case 16:
        parser.waitForMoreData(op & 0x80);
        break;
    }
    if (parser.availableDataSize() < 0 || parser.readRemainingData().size() > parser.availableDataSize()) {
        fail("availableDataSize() disagrees with the buffered bytes");
    }
}

// SessionThread::readOneMessage(): one message into parts; false when nothing was left or the
// stream was out of step.
bool readOneMessage(ImapStreamParser &parser)
{
    if (parser.availableDataSize() == 0) {
        return false;
    }
    try {
        while (!parser.atCommandEnd()) {
            if (parser.hasString()) {
                parser.readString();
            } else if (parser.hasList()) {
                parser.readParenthesizedList();
            } else if (parser.hasResponseCode()) {
            } else if (parser.atResponseCodeEnd()) {
            } else if (parser.hasLiteral()) {
                while (!parser.atLiteralEnd()) {
                    parser.readLiteralPart();
                }
            } else {
                parser.setData(QByteArray());
                return false;
            }
        }
    } catch (const ImapParserException &) {
    }
    return true;
}

// The stream as the parser receives it, and how much of it the parser has consumed.
struct Stream
{
    ImapStreamParser &parser;
    const SliceDevice *device; // null when the data was set with setData()
    qint64 size;
    qint64 chunkSize;

    qint64 consumed() const
    {
        // Every wait of the device releases one chunk while any is left.
        const qint64 released = device ? qMin(qint64(device->waitCount()) * chunkSize, size) : size;
        return released - parser.availableDataSize();
    }
};

// SessionThread::readMessage(): messages are read while more than one byte is left and the last
// round consumed some; the session waits for new bytes otherwise.
void readMessages(const Stream &stream)
{
    for (;;) {
        const qint64 before = stream.consumed();
        if (!readOneMessage(stream.parser) || stream.parser.availableDataSize() <= 1 ||
            stream.consumed() <= before) {
            return;
        }
    }
}

// A server's loop: the tag as a string, then the rest of the command line. Each round consumes at
// least the line end.
void readCommands(const Stream &stream)
{
    while (stream.parser.availableDataSize() > 0 || (stream.device && !stream.device->allReleased())) {
        const qint64 before = stream.consumed();
        try {
            stream.parser.readString();
            stream.parser.readUntilCommandEnd();
        } catch (const ImapParserException &) {
            return;
        }
        if (stream.consumed() <= before) {
            fail("a command was read without consuming a byte");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint8_t flags = data[0];
    const size_t opCount = qMin<size_t>(data[1], size - 2);
    const uint8_t *ops = data + 2;
    const QByteArray stream(reinterpret_cast<const char *>(ops + opCount), qsizetype(size - 2 - opCount));

    const bool serverMode = flags & 0x01;
    const int chunkSize = (flags >> 1) & 0x0f;

    SliceDevice device(SliceDevice::pieces(stream, qMax(chunkSize, 1)));
    ImapStreamParser parser(chunkSize == 0 ? nullptr : &device, serverMode);
    if (chunkSize == 0) {
        parser.setData(stream);
    }

    for (size_t i = 0; i < opCount; ++i) {
        try {
            runOperation(parser, ops[i]);
        } catch (const ImapParserException &) {
            // Expected whenever the stream runs out; the parser must stay usable.
        }
    }

    const Stream state{parser, chunkSize == 0 ? nullptr : &device, stream.size(), qMax(chunkSize, 1)};
    if (serverMode) {
        readCommands(state);
        // Only whole continuation requests go out, one per non-empty literal announced.
        const QByteArray written = device.written();
        for (const QByteArray &line : written.split('\n')) {
            if (!line.isEmpty() &&
                !(line.startsWith("+ Ready for literal data (expecting ") && line.endsWith(" bytes)\r"))) {
                fail("the server mode wrote something else than a continuation request");
            }
        }
    } else {
        readMessages(state);
        if (!device.written().isEmpty()) {
            fail("the client mode wrote to the server");
        }
    }
    return 0;
}
