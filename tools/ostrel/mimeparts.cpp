// SPDX-License-Identifier: MIT
#include "mimeparts.h"

#include <Folio/headers.h>

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

MessagePart describe(Folio::Content *content, const QString &number, int depth)
{
    MessagePart part;
    part.number = number;
    part.depth = depth;
    part.content = content;
    const Folio::Headers::ContentType *type = content->contentType(Folio::DontCreate);
    // RFC 2045: a part without Content-Type is plain text.
    part.mimeType = type && !type->mimeType().isEmpty() ? type->mimeType().toLower() : "text/plain"_ba;
    const Folio::Headers::ContentDisposition *disposition = content->contentDisposition(Folio::DontCreate);
    if (disposition) {
        part.fileName = disposition->filename();
        part.isAttachment = disposition->disposition() == Folio::Headers::CDattachment;
    }
    if (part.fileName.isEmpty() && type) {
        part.fileName = type->name();
    }
    if (!part.fileName.isEmpty() && !part.mimeType.startsWith("text/")) {
        part.isAttachment = true;
    }
    part.isContainer = part.mimeType.startsWith("multipart/") ||
                       (part.mimeType == "message/rfc822" && content->contents().size() == 1);
    return part;
}

QString childNumber(const QString &parent, qsizetype index)
{
    const QString own = QString::number(index + 1);
    return parent.isEmpty() ? own : parent + u'.' + own;
}

void walk(Folio::Content *content, const QString &number, int depth, QList<MessagePart> &parts)
{
    const MessagePart part = describe(content, number, depth);
    parts.append(part);
    if (part.mimeType.startsWith("multipart/")) {
        const QList<Folio::Content *> children = content->contents();
        for (qsizetype i = 0; i < children.size(); ++i) {
            walk(children.at(i), childNumber(number, i), depth + 1, parts);
        }
    } else if (part.isContainer) {
        // message/rfc822: the attached message's parts are "N.1", "N.2"; when it is not multipart,
        // its body is "N.1".
        Folio::Content *inner = content->contents().constFirst();
        const MessagePart innerPart = describe(inner, QString(), depth + 1);
        if (innerPart.mimeType.startsWith("multipart/")) {
            const QList<Folio::Content *> children = inner->contents();
            for (qsizetype i = 0; i < children.size(); ++i) {
                walk(children.at(i), childNumber(number, i), depth + 1, parts);
            }
        } else {
            walk(inner, childNumber(number, 0), depth + 1, parts);
        }
    }
}

} // namespace

QList<MessagePart> messageParts(Folio::Message *message)
{
    QList<MessagePart> parts;
    if (!message) {
        return parts;
    }
    const MessagePart top = describe(message, QString(), 0);
    if (top.mimeType.startsWith("multipart/")) {
        parts.append(top);
        const QList<Folio::Content *> children = message->contents();
        for (qsizetype i = 0; i < children.size(); ++i) {
            walk(children.at(i), childNumber(QString(), i), 1, parts);
        }
    } else {
        walk(message, u"1"_s, 0, parts);
    }
    return parts;
}

MessagePart readablePart(const QList<MessagePart> &parts)
{
    for (const char *type : {"text/plain", "text/html"}) {
        for (const MessagePart &part : parts) {
            if (!part.isAttachment && !part.isContainer && part.mimeType == type) {
                return part;
            }
        }
    }
    return MessagePart();
}

QString htmlToText(const QString &html)
{
    QString text = html;
    static const QRegularExpression hidden(u"<(style|script|head)\\b.*?</\\1\\s*>"_s,
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression breaks(u"<(br|/p|/div|/tr|/h[1-6]|/li)\\b[^>]*>"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(u"<[^>]*>"_s);
    static const QRegularExpression blankLines(u"\\n\\s*\\n\\s*\\n+"_s);
    text.remove(hidden);
    text.replace(breaks, u"\n"_s);
    text.remove(tags);
    text.replace(u"&nbsp;"_s, u" "_s).replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s);
    text.replace(u"&quot;"_s, u"\""_s).replace(u"&#39;"_s, u"'"_s).replace(u"&amp;"_s, u"&"_s);
    text.replace(blankLines, u"\n\n"_s);
    return text.trimmed();
}

} // namespace Cli
