// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"

#include <QByteArray>
#include <QString>

namespace Ostrel {

// Mailbox names on the wire: modified UTF-7 (RFC 3501, 5.1.3), or plain UTF-8 once the server has
// accepted ENABLE UTF8=ACCEPT (RFC 6855). Callers pass the session's UTF-8 mode. Names inside the
// library are UTF-8.

// The wire form of a UTF-8 name, escaped for a quoted string; the caller adds the double quotes.
// Ill-formed UTF-8 is sent as U+FFFD, one per maximal ill-formed subpart.
OSTREL_TESTS_EXPORT QByteArray encodeMailboxName(const QByteArray &utf8Name, bool utf8Enabled);
OSTREL_TESTS_EXPORT QString encodeMailboxName(const QString &name, bool utf8Enabled);

// The UTF-8 name for a wire form that the stream parser has already unquoted. Lenient: a run
// without its closing "-" ends at the end of the input or at the first byte outside the base64
// alphabet, and bytes outside runs are copied, 8-bit ones included.
OSTREL_TESTS_EXPORT QByteArray decodeMailboxName(const QByteArray &wireName, bool utf8Enabled);
OSTREL_TESTS_EXPORT QString decodeMailboxName(const QString &wireName, bool utf8Enabled);

// Puts a backslash before every backslash and double quote. Everything else is copied, control
// characters included: refusing CR, LF and NUL is the caller's business.
OSTREL_TESTS_EXPORT QByteArray escapeQuotedString(const QByteArray &text);
OSTREL_TESTS_EXPORT QString escapeQuotedString(const QString &text);

} // namespace Ostrel
