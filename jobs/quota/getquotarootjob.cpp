// SPDX-License-Identifier: MIT
#include "getquotarootjob.h"

#include "job/lingo_p.h"
#include "quotajobbase_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"
#include "values/mailboxnamecodec_p.h"

namespace Ostrel {

// Asks for the quota roots of one mailbox and collects two kinds of reply: QUOTAROOT, which lists
// the roots, and QUOTA, which carries the resources of one root. The two are stored apart, so they
// may arrive in either order. Callers take a name from roots() and use it as the key for the usage
// and limit getters.
class GetQuotaRootJobPrivate : public QuotaJobBasePrivate
{
public:
    explicit GetQuotaRootJobPrivate(Session *session)
        : QuotaJobBasePrivate(session, lingo("GetQuotaRoot"))
    {}

    // Root names from both kinds of reply pass through here, so a name listed by QUOTAROOT equals
    // the key under which its QUOTA reply is stored.
    QString decodedName(const QByteArray &wireName) const
    {
        return QString::fromUtf8(decodeMailboxName(wireName, sessionPrivate()->isUtf8Enabled()));
    }

    QString mailBox;
    QList<QString> rootList;          // from the last QUOTAROOT reply
    QMap<QString, QuotaTable> quotas; // root -> its resources; QUOTA replies merge into it
};

GetQuotaRootJob::GetQuotaRootJob(Session *session)
    : QuotaJobBase(*new GetQuotaRootJobPrivate(session))
{}

GetQuotaRootJob::~GetQuotaRootJob() = default;

void GetQuotaRootJob::setMailBox(const QString &mailBox)
{
    Q_D(GetQuotaRootJob);
    d->mailBox = mailBox;
}

QString GetQuotaRootJob::mailBox() const
{
    Q_D(const GetQuotaRootJob);
    return d->mailBox;
}

QList<QString> GetQuotaRootJob::roots() const
{
    Q_D(const GetQuotaRootJob);
    return d->rootList;
}

// Gives -1 when the root or the resource is unknown. The resource may be written in any case,
// "storage" or "STORAGE", but the root has to match exactly.
qint64 GetQuotaRootJob::usage(const QString &root, const QByteArray &resource) const
{
    Q_D(const GetQuotaRootJob);
    // The copy has to be a named variable: an iterator into the temporary that value() returns
    // would dangle on the next line.
    const QuotaTable table = d->quotas.value(root);
    const auto it = table.constFind(resource.toUpper());
    return it == table.cend() ? -1 : it->first;
}

qint64 GetQuotaRootJob::limit(const QString &root, const QByteArray &resource) const
{
    Q_D(const GetQuotaRootJob);
    const QuotaTable table = d->quotas.value(root);
    const auto it = table.constFind(resource.toUpper());
    // The table holds pairs of usage first and limit second.
    return it == table.cend() ? -1 : it->second;
}

// An unknown root gives an empty map and is not added to quotas.
QMap<QByteArray, qint64> GetQuotaRootJob::allUsages(const QString &root) const
{
    Q_D(const GetQuotaRootJob);
    QMap<QByteArray, qint64> usages;
    const QuotaTable table = d->quotas.value(root);
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        usages.insert(it.key(), it->first);
    }
    return usages;
}

QMap<QByteArray, qint64> GetQuotaRootJob::allLimits(const QString &root) const
{
    Q_D(const GetQuotaRootJob);
    QMap<QByteArray, qint64> limits;
    const QuotaTable table = d->quotas.value(root);
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        limits.insert(it.key(), it->second);
    }
    return limits;
}

void GetQuotaRootJob::doStart()
{
    Q_D(GetQuotaRootJob);
    bool sendable = false;
    const QByteArray mailBox = Wire::mailbox(d->mailBox, d->sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        d->refuseMailboxName();
        return;
    }
    d->tags << d->sessionPrivate()->sendCommand("GETQUOTAROOT", mailBox);
}

void GetQuotaRootJob::handleResponse(const Response &response)
{
    Q_D(GetQuotaRootJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    const QList<Response::Part> &parts = response.content;
    // Three parts are the shortest form of either reply: a QUOTAROOT without roots, or a QUOTA
    // that leaves out the root name.
    if (parts.size() < 3) {
        return;
    }
    const QByteArray &keyword = parts.at(1).toString();
    if (keyword == "QUOTAROOT") {
        // "* QUOTAROOT <mailbox> [<root> ...]"; no root at all stands for the empty one.
        d->rootList.clear();
        if (parts.size() == 3) {
            // A null QString compares equal to an empty one, so this root also finds the table
            // that a QUOTA reply without a root name stores below.
            d->rootList << QString();
        }
        for (qsizetype i = 3; i < parts.size(); ++i) {
            d->rootList << d->decodedName(parts.at(i).toString());
        }
    } else if (keyword == "QUOTA") {
        // "* QUOTA <root> (<resources>)", or "* QUOTA (<resources>)" from servers that leave out
        // the empty root.
        const bool withoutRoot = parts.size() == 3;
        const QString root = withoutRoot ? QString() : d->decodedName(parts.at(2).toString());
        // Without a root name the resource list moves up from index 3 to index 2.
        const QuotaTable table = QuotaJobBasePrivate::readQuotaList(parts.at(withoutRoot ? 2 : 3).toList());
        QuotaTable &known = d->quotas[root];
        // Merges by resource: after one reply with STORAGE and another with MESSAGE for the same
        // root both are known, while a second STORAGE replaces the first.
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            known.insert(it.key(), it.value());
        }
    }
}

} // namespace Ostrel
