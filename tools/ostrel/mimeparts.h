// SPDX-License-Identifier: MIT
// The parts of a message, numbered as IMAP numbers body sections.
#pragma once

#include <Folio/content.h>
#include <Folio/message.h>

#include <QByteArray>
#include <QList>
#include <QString>

namespace Cli {

struct MessagePart
{
    // "1", "2.1"; empty for the multipart that is the message itself.
    QString number;
    int depth = 0;
    Folio::Content *content = nullptr;
    QByteArray mimeType; // lower case, "text/plain" when the part names none
    QString fileName;
    bool isAttachment = false;
    bool isContainer = false; // multipart or message/rfc822: its parts follow it
};

// Every part in the order of the message, containers before their parts. A message that is not
// multipart is its own part 1; the parts of an attached message are numbered below it ("2.1").
QList<MessagePart> messageParts(Folio::Message *message);

// The part a person reads: the first text/plain one that is not an attachment, else the first
// text/html one, else none (null content).
MessagePart readablePart(const QList<MessagePart> &parts);

// `html` as plain text, roughly: tags dropped, a few entities and line breaks kept.
QString htmlToText(const QString &html);

} // namespace Cli
