// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// How caller strings go on the wire. Jobs never quote by hand: every atom, quoted string and
// mailbox name in a command goes through one of these.
//
// A command line can never carry CR, LF or NUL: they would end the line and let the rest pass
// for a second command. The quoting helpers therefore report whether the text can be sent at all
// (`sendable`); a job refuses to start with such a text (JobPrivate::refuse(),
// refuseMailboxName(), refuseWord()), and SessionPrivate::sendCommand() refuses a line that still
// holds one. Text that must keep such bytes (message bodies, metadata values) travels as a
// literal, which the job announces with literalHeader() and sends after the server's continuation
// request.
namespace Ostrel::Wire {

// True when `text` holds none of CR, LF and NUL.
OSTREL_TESTS_EXPORT bool isSendable(QByteArrayView text);

// True for a non-empty IMAP atom: no space, control character, 8-bit byte or one of ( ) { % * " \ ].
OSTREL_TESTS_EXPORT bool isAtom(QByteArrayView text);
// The same with "]" allowed, as in the atom form of an astring.
OSTREL_TESTS_EXPORT bool isAstringAtom(QByteArrayView text);

// `text` between double quotes, backslash and double quote escaped. When `sendable` is given it
// tells whether the text can go into a command line at all.
OSTREL_TESTS_EXPORT QByteArray quoted(const QByteArray &text, bool *sendable = nullptr);
OSTREL_TESTS_EXPORT QByteArray quoted(const QString &text, bool *sendable = nullptr);

// A mailbox name argument: the wire form of the UTF-8 name between double quotes. In modified
// UTF-7 every control character is base64-encoded, so only names sent in UTF-8 mode can be
// unsendable.
OSTREL_TESTS_EXPORT QByteArray mailbox(const QByteArray &utf8Name, bool utf8Enabled,
                                       bool *sendable = nullptr);
OSTREL_TESTS_EXPORT QByteArray mailbox(const QString &name, bool utf8Enabled, bool *sendable = nullptr);

// "{<size>}": the header of a synchronizing literal of `size` bytes.
OSTREL_TESTS_EXPORT QByteArray literalHeader(qsizetype size);

} // namespace Ostrel::Wire
