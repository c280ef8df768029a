// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"

#include <QByteArrayView>

namespace Ostrel {

class ImapStreamParser;
struct Response;

// The general reader of one server message: the parser's tokens, waiting for bytes as it needs
// them. False when the stream is out of step (a token that starts nothing: ")" at the top level);
// the parser's exception passes through.
OSTREL_TESTS_EXPORT bool readResponseTokens(ImapStreamParser &stream, Response &response);

// The same reading of one complete line that holds no literal, straight from the bytes, for the
// common case; @p line ends before its LF. False, with @p response in an unspecified state, when
// the line needs the general reader: a literal, a CR but at its end, an LF, a list that goes on to
// the next line, a bracket inside a list, deep nesting or a stream out of step.
OSTREL_TESTS_EXPORT bool readResponseLine(QByteArrayView line, Response &response);

// The parser's limits, as the reader of whole messages applies them (ImapStreamParser::maxLineLength()
// and maxLiteralSize()).
struct ResponseLimits
{
    qint64 maxLineLength = 0;
    qint64 maxLiteralSize = 0;
};

// The same for a whole message at the start of @p bytes whose first line ends with the LF at
// @p lineEnd: that line, or lines joined by literals that are elements of a list and buffered
// whole ("* 1 FETCH (BODY[HEADER] {342}", the literal's bytes, and the line that goes on after
// them). Brackets in a list are read too. Returns how many bytes the message took, through its last
// LF; 0 when it goes on past @p bytes (a literal or a line after one is still to come); or -1 where
// readResponseLine() returns false for another reason, for a literal in another place or form, and
// past @p limits (the general reader then refuses it).
OSTREL_TESTS_EXPORT qsizetype readResponseMessage(QByteArrayView bytes, qsizetype lineEnd, Response &response,
                                                  const ResponseLimits &limits);

// The size that @p announcement, "{123}" from its brace to the end of a line, announces; -1 for any
// other form, and for more than 15 digits (more than any buffer holds).
qint64 announcedLiteralSize(QByteArrayView announcement);

// The deepest list nesting readResponseLine() reads itself; deeper lines go to the general reader.
inline constexpr int ResponseLineMaxDepth = 8;

} // namespace Ostrel
