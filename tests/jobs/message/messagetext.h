// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrel/message.h>

#include <Folio/content.h>
#include <Folio/headers.h>
#include <Folio/message.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QMap>
#include <QTest>
#include <QTimeZone>

namespace OstrelTest {

// One line for a MIME content: media type (lower case), transfer encoding when set, file name,
// then the decoded text of a leaf (line ends as "|") or the children in brackets.
inline QByteArray contentText(Folio::Content *content)
{
    QByteArrayList fields;
    if (Folio::Headers::ContentType *type = content->contentType(Folio::DontCreate);
        type && !type->isEmpty()) {
        fields << type->mimeType().toLower();
    }
    if (auto *encoding = content->contentTransferEncoding(Folio::DontCreate);
        encoding && !encoding->isEmpty()) {
        fields << "cte=" + QByteArray::number(int(encoding->encoding()));
    }
    if (auto *disposition = content->contentDisposition(Folio::DontCreate);
        disposition && !disposition->filename().isEmpty()) {
        fields << "file=" + disposition->filename().toUtf8();
    }
    const QList<Folio::Content *> children = content->contents();
    if (!children.isEmpty()) {
        QByteArrayList texts;
        for (Folio::Content *child : children) {
            texts << contentText(child);
        }
        fields << '[' + texts.join(", ") + ']';
    } else if (!content->body().isEmpty()) {
        QByteArray text = content->decodedText().toUtf8();
        text.replace("\r\n", "|").replace('\n', '|');
        fields << "text=" + text;
    }
    return '{' + fields.join(' ') + '}';
}

// One line for a record, leaving out what is at its default: "uid=42 size=7 flags=\Seen,\Draft
// X-GM-MSGID=12 part[2]={...} msg=(subject=...;from=...;date=2024-03-05T08:03:07Z;{...})".
inline QByteArray messageText(const Ostrel::Message &message)
{
    QByteArrayList fields;
    if (message.uid != -1) {
        fields << "uid=" + QByteArray::number(message.uid);
    }
    if (message.size != 0) {
        fields << "size=" + QByteArray::number(message.size);
    }
    if (!message.flags.isEmpty()) {
        fields << "flags=" + message.flags.join(',');
    }
    for (auto it = message.attributes.cbegin(); it != message.attributes.cend(); ++it) {
        const QByteArray value = it.value().typeId() == QMetaType::ULongLong
                                     ? "u" + QByteArray::number(it.value().toULongLong())
                                     : it.value().toByteArray();
        fields << it.key() + '=' + value;
    }
    for (auto it = message.parts.cbegin(); it != message.parts.cend(); ++it) {
        fields << "part[" + it.key() + "]=" + contentText(it.value().get());
    }
    if (Folio::Message *m = message.message.get()) {
        QByteArrayList headers;
        if (auto *subject = m->subject(Folio::DontCreate); subject && !subject->isEmpty()) {
            headers << "subject=" + subject->asUnicodeString().toUtf8();
        }
        if (auto *from = m->from(Folio::DontCreate); from && !from->isEmpty()) {
            headers << "from=" + from->asUnicodeString().toUtf8();
        }
        if (auto *date = m->date(Folio::DontCreate); date && date->dateTime().isValid()) {
            headers << "date=" + date->dateTime().toUTC().toString(Qt::ISODate).toUtf8();
        }
        headers << contentText(m);
        fields << "msg=(" + headers.join(';') + ')';
    }
    return fields.join(' ');
}

// Every record of a map as "<key>: <messageText>".
inline QByteArrayList messagesText(const QMap<qint64, Ostrel::Message> &messages)
{
    QByteArrayList lines;
    for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
        lines << QByteArray::number(it.key()) + ": " + messageText(it.value());
    }
    return lines;
}

} // namespace OstrelTest

namespace Ostrel {
// Shows a record in failed comparisons as messageText() does.
inline char *toString(const Message &message)
{
    return QTest::toString(OstrelTest::messageText(message));
}
} // namespace Ostrel
