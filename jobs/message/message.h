// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"

#include <Folio/content.h>
#include <Folio/message.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QVariant>

namespace Ostrel {

/// What a FETCH reply told about one message. The fetch job delivers these keyed by message
/// sequence number (QMap<qint64, Message>, registered as "QMap<qint64,Ostrel::Message>"); the
/// select job uses the same map for the changes it is told of.
///
/// A plain value: every member is implicitly shared or a shared pointer, so copies are cheap and
/// the MIME objects are shared between copies, not duplicated.
struct OSTREL_EXPORT Message
{
    /// A fetched MIME part, shared between copies of the record.
    using ContentPtr = QSharedPointer<Folio::Content>;
    /// A fetched message, shared between copies of the record.
    using MessagePtr = QSharedPointer<Folio::Message>;

    /// The UID item; -1 when the reply carried none.
    qint64 uid = -1;
    /// The RFC822.SIZE item, in bytes.
    qint64 size = 0;
    /// The FLAGS item, without `\Recent` (the select job keeps it).
    QList<QByteArray> flags;
    /// Further items by name: X-GM-LABELS, X-GM-MSGID and X-GM-THRID as their raw bytes (the label
    /// list with its parentheses); from the select job "MODSEQ" as a quint64.
    QMap<QByteArray, QVariant> attributes;
    /// Single MIME parts fetched by section specifier ("1", "1.2"), keyed by that specifier.
    QMap<QByteArray, ContentPtr> parts;
    /// The message built from the header, the whole content or the body structure; null when the
    /// fetch mode brought none of these.
    MessagePtr message;
};

} // namespace Ostrel

Q_DECLARE_METATYPE(Ostrel::Message)
