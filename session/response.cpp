// SPDX-License-Identifier: MIT
#include "response_p.h"

namespace Ostrel {

namespace {
// Flattens a response into text for people to read: strings lose their quoting, a list of a and b
// becomes "( a b ) ", and an empty list or NIL "( ) ".
void appendParts(QByteArray &text, const QList<Response::Part> &parts)
{
    for (const Response::Part &part : parts) {
        if (part.kind() == Response::Part::List) {
            text += '(';
            for (const QByteArray &element : part.toList()) {
                text += ' ';
                text += element;
            }
            text += " ) ";
        } else {
            text += part.toString();
            text += ' ';
        }
    }
}
} // namespace

QByteArray Response::toString() const
{
    QByteArray text;
    appendParts(text, content);
    if (!responseCode.isEmpty()) {
        // The code comes last, wherever it stood in the line.
        text += "[ ";
        appendParts(text, responseCode);
        text += " ]";
    }
    return text;
}

} // namespace Ostrel
