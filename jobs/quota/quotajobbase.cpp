// SPDX-License-Identifier: MIT
#include "quotajobbase.h"
#include "quotajobbase_p.h"

#include "job/lingo_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

namespace {

// RFC 9208 widens the figures to 63 bits. Only digits count: a sign is not an IMAP number, and a
// negative figure would read like the -1 of an absent resource.
qint64 readNumber(const QByteArray &text)
{
    if (text.isEmpty()) {
        return 0;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
    }
    // Digits alone can still exceed 63 bits: 9223372036854775808 clears ok and so reads as 0.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

QuotaJobBasePrivate::QuotaJobBasePrivate(Session *session, const QString &name)
    : JobPrivate(session, name)
{}

QuotaJobBasePrivate::~QuotaJobBasePrivate() = default;

QuotaTable QuotaJobBasePrivate::readQuotaList(const QList<QByteArray> &list)
{
    QuotaTable table;
    // Seven elements give triples at 0 and 3; at 6 the test 8 < 7 fails, so the stray element is
    // not read. A resource listed twice keeps its last pair, because insert() replaces.
    for (qsizetype i = 0; i + 2 < list.size(); i += 3) {
        table.insert(list.at(i).toUpper(), qMakePair(readNumber(list.at(i + 1)), readNumber(list.at(i + 2))));
    }
    return table;
}

bool QuotaJobBasePrivate::rootArgument(const QString &root, QByteArray &argument)
{
    bool sendable = false;
    // The argument is written before the verdict is known, so callers may use it only when this
    // returns true.
    argument = Wire::mailbox(root, sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        refuse(lingo("%1 failed: the quota root holds a line break or a NUL byte and cannot be sent.", name));
    }
    return sendable;
}

void QuotaJobBasePrivate::readQuotaReply(const Response &response)
{
    const QList<Response::Part> &parts = response.content;
    // The list is at index 3, hence at least four parts. Other replies leave the table as it was,
    // while a QUOTA reply whose list holds no full triple empties it.
    if (parts.size() > 3 && parts.at(1).toString() == "QUOTA") {
        quota = readQuotaList(parts.at(3).toList());
    }
}

QuotaJobBase::QuotaJobBase(Session *session)
    : Job(*new QuotaJobBasePrivate(session, lingo("QuotaJobBase")))
{}

QuotaJobBase::QuotaJobBase(QuotaJobBasePrivate &dd)
    : Job(dd)
{}

QuotaJobBase::~QuotaJobBase() = default;

qint64 QuotaJobBase::usage(const QByteArray &resource) const
{
    Q_D(const QuotaJobBase);
    // Keys are stored in upper case, so the lookup folds as well: "storage" finds STORAGE.
    const auto it = d->quota.constFind(resource.toUpper());
    return it == d->quota.cend() ? -1 : it->first;
}

qint64 QuotaJobBase::limit(const QByteArray &resource) const
{
    Q_D(const QuotaJobBase);
    const auto it = d->quota.constFind(resource.toUpper());
    return it == d->quota.cend() ? -1 : it->second;
}

} // namespace Ostrel
