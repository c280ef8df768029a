// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"

#include <QByteArray>

namespace Folio {
class Content;
}

// The body structure reader: turns the value of a FETCH BODYSTRUCTURE item (RFC 3501, section
// 7.4.2), as the stream parser delivers it (one list element with its parentheses), into a tree of
// Folio contents. It reads the types, parameters, descriptions, transfer encodings and
// dispositions and skips every other field.
//
// All four functions read at the shared byte position `pos` and advance it; only the space byte
// counts as white space. They never fail, never read outside `text` and always terminate: missing
// fields read as empty, a missing "(" ends a step without change, a byte at which no token starts
// (CR, LF, a stray bracket) is stepped over, and what follows the last field used is skipped.
// Literals ("{n}" CR LF and n bytes) are read as strings, although servers rarely send them here.
//
// Nesting deeper than maxStructureDepth is skipped as a whole, so a hostile server cannot
// exhaust the stack.
namespace Ostrel {

constexpr int maxStructureDepth = 100;

// Reads one parenthesized body, a multipart or a single part with its trailing fields, into
// `content`; consumes it with its closing ")". `depth` is the nesting level of `content`.
OSTREL_TESTS_EXPORT void readStructureNode(const QByteArray &text, int &pos, Folio::Content *content,
                                           int depth = 0);

// Reads the fields of one single (non-multipart) body from its "(" up to, not including, its ")".
// The fields follow the layout RFC 3501 gives its media type: TEXT parts carry a line count, and
// MESSAGE/RFC822 parts an envelope, the nested body (read as the one child of `content`) and a
// line count, before the extension fields.
OSTREL_TESTS_EXPORT void readSinglePart(const QByteArray &text, int &pos, Folio::Content *content,
                                        int depth = 0);

// Consumes one quoted string (backslash escapes undone), literal or atom, with the spaces before
// it. The atom NIL gives an empty result; the quoted string "NIL" does not.
OSTREL_TESTS_EXPORT QByteArray readStructureString(const QByteArray &text, int &pos);

// Consumes one parenthesized group and returns it as raw text with its brackets, or else one
// string as readStructureString() does.
OSTREL_TESTS_EXPORT QByteArray readStructureGroup(const QByteArray &text, int &pos);

} // namespace Ostrel
