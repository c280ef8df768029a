// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>
#include <utility>

class QDebug;

namespace Ostrel {

/// One mailbox or namespace: its name, decoded from the wire form, and its hierarchy separator.
/// The list job writes INBOX and its children as "INBOX", whatever case the server used.
/// A separator of U+0000 means that the server named none (NIL).
struct OSTREL_EXPORT MailBoxDescriptor
{
    /// The name, decoded (modified UTF-7 or UTF-8) into text.
    QString name;
    /// The hierarchy separator; U+0000 for none.
    QChar separator;

    /// Equal names and separators.
    friend bool operator==(const MailBoxDescriptor &a, const MailBoxDescriptor &b)
    {
        return a.name == b.name && a.separator == b.separator;
    }
    /// Different names or separators.
    friend bool operator!=(const MailBoxDescriptor &a, const MailBoxDescriptor &b) { return !(a == b); }
    /// By name (UTF-16 code units, case-sensitive), then by separator.
    friend bool operator<(const MailBoxDescriptor &a, const MailBoxDescriptor &b)
    {
        const int byName = a.name.compare(b.name, Qt::CaseSensitive);
        return byName != 0 ? byName < 0 : a.separator < b.separator;
    }
};

/// Writes MailBoxDescriptor("name", '/').
OSTREL_EXPORT QDebug operator<<(QDebug debug, const MailBoxDescriptor &descriptor);

/// The STATUS data of one mailbox: the item names exactly as the server sent them ("MESSAGES",
/// "UIDNEXT", ...) with their values, in the server's order.
using MailboxStatus = QList<std::pair<QByteArray, qint64>>;

/// The LIST-EXTENDED return options (RFC 5258; STATUS from RFC 5819) for ListJob::setReturnOption().
namespace ListReturnOptions {

/// RETURN (SUBSCRIBED): adds `\Subscribed` to the mailboxes the user has subscribed to.
struct Subscribed
{};

/// RETURN (CHILDREN): adds `\HasChildren` or `\HasNoChildren`.
struct Children
{};

/// RETURN (STATUS (...)), LIST-STATUS: the STATUS data of every selectable mailbox, in the order
/// of the fields.
struct Status
{
    bool messages = false;    ///< MESSAGES
    bool uidNext = false;     ///< UIDNEXT
    bool uidValidity = false; ///< UIDVALIDITY
    bool unseen = false;      ///< UNSEEN
    bool deleted = false;     ///< DELETED (RFC 9051)
    bool size = false;        ///< SIZE (RFC 8438, STATUS=SIZE)
};

} // namespace ListReturnOptions

} // namespace Ostrel

Q_DECLARE_METATYPE(Ostrel::MailBoxDescriptor)
