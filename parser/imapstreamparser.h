// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <memory>

class QIODevice;

namespace Ostrel {

class ImapStreamParserPrivate;
class ImapStreamParserBuffer;

/**
 * Thrown by ImapStreamParser when it needs bytes that the device cannot deliver: a wait without
 * data (30 seconds unless ImapStreamParser::setWaitTimeout() says otherwise), a closed or failed
 * device, or no device at all. The library catches it internally; it never crosses the job
 * interface.
 */
class OSTREL_EXPORT ImapParserException : public std::exception
{
public:
    /// An exception carrying a copy of @p message (may be null).
    explicit ImapParserException(const char *message);
    /// Copies the message.
    ImapParserException(const ImapParserException &other) noexcept;
    /// Copies the message.
    ImapParserException &operator=(const ImapParserException &other) noexcept;
    ~ImapParserException() override;

    /// The message bytes; an empty string when there is none.
    const char *what() const noexcept override;
    /// Always "ImapParserException", for logs that report the kind of failure.
    virtual const char *name() const noexcept;

private:
    QByteArray m_message;
};

/**
 * Thrown by ImapStreamParser when the data goes past one of its limits (see
 * ImapStreamParser::setMaxLineLength() and the setters after it). The bytes beyond the limit have
 * not been read as tokens; the stream cannot be read in step any more, so the caller drops the
 * buffer and the connection. The message names the limit and its value.
 */
class OSTREL_EXPORT ImapParserLimitException : public ImapParserException
{
public:
    /// The limit that was exceeded.
    enum Limit {
        LineLength,  ///< ImapStreamParser::maxLineLength()
        LiteralSize, ///< ImapStreamParser::maxLiteralSize()
        NestingDepth ///< ImapStreamParser::maxNestingDepth()
    };

    /// An exception for @p limit carrying a copy of @p message.
    ImapParserLimitException(Limit limit, const char *message);

    /// The limit that was exceeded.
    Limit limit() const noexcept;
    /// Always "ImapParserLimitException".
    const char *name() const noexcept override;

private:
    Limit m_limit;
};

/**
 * Blocking tokenizer for IMAP data: atoms, quoted strings, literals (whole or in pieces),
 * parenthesized lists, numbers, response-code brackets and line ends. It knows no grammar; the
 * caller decides which token to ask for next. NIL is not special: it comes back as the bytes "NIL".
 *
 * When bytes are missing the parser waits on the device in the calling thread, up to 30 seconds
 * per wait (setWaitTimeout()), and throws ImapParserException("Unable to read more data") when a
 * wait fails or there is no device. Operations marked "may block" below can do both; the others
 * never wait.
 *
 * Limits bound what a hostile peer can make the parser hold: the bytes of one line outside its
 * literals (setMaxLineLength()), the size a literal may announce (setMaxLiteralSize()) and the
 * depth of nested lists (setMaxNestingDepth()). Past one, the operation throws
 * ImapParserLimitException before it reads further; the buffer then holds at most the limit plus
 * one read from the device. Operations that may block may throw it too.
 *
 * "Spaces" are 0x20 bytes only. A literal is open from a hasLiteral() that returned true until
 * atLiteralEnd(); callers read it out with readLiteralPart() before asking for other tokens.
 *
 * In server mode the parser reads a client's commands and writes the continuation request a
 * server owes the client for every non-empty literal it announces.
 *
 * Not thread-safe; use one instance from one thread.
 */
class OSTREL_EXPORT ImapStreamParser
{
public:
    /// @p device is not owned and may be null (then only setData() supplies bytes).
    ImapStreamParser(QIODevice *device, bool serverModeEnabled);
    ~ImapStreamParser();

    ImapStreamParser(const ImapStreamParser &) = delete;
    ImapStreamParser &operator=(const ImapStreamParser &) = delete;

    /// With @p wait false returns true at once. Otherwise takes what the device already holds,
    /// or blocks for one read when it holds nothing, and appends it to the buffer. Returns false
    /// when that read fails or there is no device. Never throws.
    bool waitForMoreData(bool wait);

    /// Peeks: true unless the next non-space byte is CR, LF, "(", ")", "[" or "]" (also true when
    /// only spaces are buffered). May block once, before looking, and throw.
    bool hasString();
    /// Always consumes one literal (whole), quoted string or atom, with the spaces before it.
    /// May block and throw.
    QByteArray readString();
    /// readString() decoded as UTF-8.
    QString readUtf8String();
    /// Always consumes the spaces and then a quoted string (unescaped, without its quotes) or an
    /// atom, which may be empty; backslash escapes in atoms are undone too. Does not recognise
    /// literals. May block and throw, leaving the position inside the token.
    QByteArray parseQuotedString();

    /// Consumes on success, restores on failure: if a literal announcement ("{n}" or the
    /// literal8 form "~{n}", then its line end) comes next, consumes it, opens a literal of n bytes
    /// and returns true. A size above maxLiteralSize(), less the literals opened since the last
    /// line end, throws ImapParserLimitException at the header, before anything is read or
    /// allocated for the literal. A size that is no decimal
    /// number (a "+" of a non-synchronizing literal, a negative number, garbage) opens a literal
    /// of 0 bytes. In server mode writes a continuation request for a non-empty literal. May block
    /// and throw.
    bool hasLiteral();
    /// Always consumes the next piece of the open literal, at most 4096 bytes and at most what is
    /// buffered after one wait; empty when no literal is open. May block and throw.
    QByteArray readLiteralPart();
    /// True when no literal is open (or the open one has been read out).
    bool atLiteralEnd() const;

    /// Peeks: true if the next non-space byte is "(". May block once, before looking, and throw.
    bool hasList();
    /// Consumes on success, restores on failure: if the next non-space byte is ")", consumes the
    /// spaces and it and returns true. May block once, before looking, and throw.
    bool atListEnd();
    /// Always consumes the spaces and, if "(" follows, the whole list. Elements are atoms, quoted
    /// strings and literals of the outer level, and nested lists as one element keeping their
    /// parentheses; brackets are glued to the element before them ("BODY[HEADER]"). Returns an
    /// empty list (leaving the byte in place) when no "(" follows. Lists nested deeper than
    /// maxNestingDepth() (the outer list counts as 1) throw ImapParserLimitException. May block
    /// and throw, leaving the position inside the list.
    QList<QByteArray> readParenthesizedList();

    /// Like atListEnd() for "[".
    bool hasResponseCode();
    /// Like atListEnd() for "]".
    bool atResponseCodeEnd();

    /// Always consumes the spaces and a run of decimal digits, which must be followed by at least
    /// one more byte. Returns 0 with @p ok false when there are no digits or the number does not
    /// fit in 64 bits (the digits are consumed anyway). @p ok may be null. May block and throw.
    qint64 readNumber(bool *ok = nullptr);

    /// Consumes the spaces at the position; never waits.
    void stripLeadingSpaces();
    /// Bytes the device holds plus buffered bytes not yet consumed. Never waits.
    qint64 availableDataSize() const;
    /// Replaces the buffer, keeping the position (clamped to the new size). Never waits.
    void setData(const QByteArray &data);
    /// Peeks: the buffered bytes from the position on. Never waits.
    QByteArray readRemainingData() const;

    /// Consumes on success, restores on failure: if only spaces stand before a line end (CRLF, a
    /// lone CR or a lone LF), consumes them and it and returns true. Blocks as often as needed to
    /// see a byte that is not a space, and throws when a wait fails.
    bool atCommandEnd();
    /// Always consumes the rest of the command line and its line end, and returns the line without
    /// the line end. Literals announced after a space or "~" are taken whole, with their headers,
    /// so line ends inside them do not end the line. May block and throw.
    QByteArray readUntilCommandEnd();

    /// Writes "+ Ready for literal data (expecting <size> bytes)" and CRLF to the device and waits
    /// up to waitTimeout() for it to be written. Does nothing without a device.
    void sendContinuationResponse(qint64 size);
    /// Drops consumed bytes from the buffer when enough have piled up. Never waits.
    void trimBuffer();

    /// The default of maxLineLength(): 16 MiB, room for a SEARCH reply that lists a million
    /// message numbers (about 7 MB).
    static constexpr qint64 DefaultMaxLineLength = 16 * 1024 * 1024;
    /// The default of maxLiteralSize(): 1 GiB.
    static constexpr qint64 DefaultMaxLiteralSize = 1024 * 1024 * 1024;
    /// The default of maxNestingDepth(): 100 levels.
    static constexpr int DefaultMaxNestingDepth = 100;
    /// The default of waitTimeout(): 30 seconds.
    static constexpr int DefaultWaitTimeout = 30000;

    /// Sets the most bytes one line may hold outside its literals, line end excluded; values
    /// below 1 are taken as 1. An operation that would read or wait past it, and atCommandEnd()
    /// on a longer line, throw ImapParserLimitException. Default DefaultMaxLineLength. Bytes of
    /// literals that readParenthesizedList() takes as part of a nested list count as line bytes.
    void setMaxLineLength(qint64 bytes);
    /// The most bytes of one line outside its literals.
    qint64 maxLineLength() const;
    /// Sets the largest literal hasLiteral() accepts, in bytes, which is also the most that the
    /// literals of one line (one server message) may hold together; negative values are taken as
    /// 0. Default DefaultMaxLiteralSize.
    void setMaxLiteralSize(qint64 bytes);
    /// The largest literal accepted, in bytes.
    qint64 maxLiteralSize() const;
    /// Sets how deeply readParenthesizedList() lets lists nest, the outer list counting as 1;
    /// values below 1 are taken as 1. Default DefaultMaxNestingDepth.
    void setMaxNestingDepth(int depth);
    /// How deeply lists may nest.
    int maxNestingDepth() const;
    /// Sets how long one wait on the device may last, in milliseconds; negative values restore
    /// the default, DefaultWaitTimeout.
    void setWaitTimeout(int ms);
    /// How long one wait on the device may last, in milliseconds.
    int waitTimeout() const;

private:
    friend class ImapStreamParserBuffer; // the library's own reader of complete lines
    const std::unique_ptr<ImapStreamParserPrivate> d;
};

} // namespace Ostrel
