// SPDX-License-Identifier: MIT
#include "listjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"
#include "values/mailboxnamecodec_p.h"

#include <QTimer>

#include <array>
#include <utility>

namespace Ostrel {

class ListJobPrivate : public JobPrivate
{
    Q_DECLARE_PUBLIC(ListJob)

public:
    explicit ListJobPrivate(Session *session)
        : JobPrivate(session, lingo("List"))
    {
        emitTimer.setInterval(100);
    }

    // The flags of a LIST reply in lower case, and whether they hold \Noselect.
    struct LoweredFlags
    {
        QList<QByteArray> raw;
        QList<QByteArray> lowered;
        bool noSelect = false;
    };

    void emitPending(bool final);
    void addMailBox(const Response &response);
    void addStatus(const Response &response);
    const LoweredFlags &lowerFlags(const QList<QByteArray> &raw);

    ListJob::Option option = ListJob::SubscribedOnly;
    QList<MailBoxDescriptor> namespaces;
    QByteArray command; // "LIST", "LSUB" or "XLIST", as sent; replies must carry the same word
    QList<QByteArray> returnOptions;
    QTimer emitTimer;
    // Not yet handed out. pendingFlags[i] belongs to pendingDescriptors[i], and so does
    // pendingStatus[i] where it exists; pendingStatus is at most one entry short, for the last
    // mailbox, whose STATUS reply may still come.
    QList<MailBoxDescriptor> pendingDescriptors;
    QList<std::optional<MailboxStatus>> pendingStatus;
    QList<QList<QByteArray>> pendingFlags;
    bool listExtendedEnabled = false;
    // The mailboxes of a tree share a handful of flag combinations: the last few are kept lowered,
    // so that a reply costs no list and no flag of its own.
    std::array<LoweredFlags, 4> loweredFlags;
    qsizetype nextLowered = 0;
};

const ListJobPrivate::LoweredFlags &ListJobPrivate::lowerFlags(const QList<QByteArray> &raw)
{
    for (const LoweredFlags &known : loweredFlags) {
        if (known.raw == raw) {
            return known;
        }
    }
    LoweredFlags &entry = loweredFlags[nextLowered];
    nextLowered = (nextLowered + 1) % qsizetype(loweredFlags.size());
    // Copies of their own: the reply's bytes are refilled with the next messages.
    entry.raw.clear();
    entry.lowered.clear();
    entry.noSelect = false;
    for (const QByteArray &flag : raw) {
        entry.raw.append(QByteArray(flag.constData(), flag.size()));
        entry.lowered.append(flag.toLower());
        entry.noSelect = entry.noSelect || entry.lowered.last() == "\\noselect";
    }
    return entry;
}

void ListJobPrivate::emitPending(bool final)
{
    Q_Q(ListJob);
    const qsizetype count = pendingDescriptors.size();
    if (count == 0) {
        return;
    }
    if (final) {
        pendingStatus.resize(count);
    }
    // Taken out of the job before emitting, so that no delivered entry stays behind.
    QList<std::optional<MailboxStatus>> status = std::exchange(pendingStatus, {});
    QList<MailBoxDescriptor> descriptors = std::exchange(pendingDescriptors, {});
    QList<QList<QByteArray>> flags = std::exchange(pendingFlags, {});
    const qsizetype complete = status.size();
    if (complete < count) {
        pendingDescriptors = descriptors.mid(complete);
        pendingFlags = flags.mid(complete);
        descriptors.resize(complete);
        flags.resize(complete);
    }
    Q_EMIT q->mailBoxesReceived(descriptors, flags);
    Q_EMIT q->mailBoxesStatusReceived(descriptors, flags, status);
}

// "* LIST (flags) separator name": the name may come split into several parts (an unquoted name
// with spaces), and NIL as the separator arrives as an empty part.
void ListJobPrivate::addMailBox(const Response &response)
{
    Q_Q(ListJob);
    const LoweredFlags &lowered = lowerFlags(response.content.at(2).toList());
    const QList<QByteArray> flags = lowered.lowered;
    const bool noSelect = lowered.noSelect;
    QByteArray separator = response.content.at(3).toString();
    if (separator.isEmpty()) {
        separator = "/";
    }
    QByteArray name = response.content.at(4).toString();
    for (qsizetype i = 5; i < response.content.size(); ++i) {
        name += ' ' + response.content.at(i).toString();
    }

    MailBoxDescriptor descriptor;
    descriptor.name = QString::fromUtf8(decodeMailboxName(name, sessionPrivate()->isUtf8Enabled()));
    descriptor.separator = QChar::fromLatin1(separator.at(0));
    q->convertInboxName(descriptor);

    // The mailbox before this one got no STATUS reply: it is complete without.
    pendingStatus.resize(pendingDescriptors.size());
    pendingDescriptors.append(descriptor);
    pendingFlags.append(flags);
    if (noSelect) {
        pendingStatus.append(std::nullopt);
    }
}

// "* STATUS mailbox (name value ...)" right after the LIST reply of that mailbox (LIST-STATUS).
void ListJobPrivate::addStatus(const Response &response)
{
    if (pendingDescriptors.isEmpty() || pendingStatus.size() != pendingDescriptors.size() - 1) {
        qCWarning(OSTREL_LOG) << "Received an unexpected STATUS response, ignoring...";
        return;
    }
    const QString mailBox = QString::fromUtf8(
        decodeMailboxName(response.content.at(2).toString(), sessionPrivate()->isUtf8Enabled()));
    const QString &expected = pendingDescriptors.last().name;
    const QLatin1StringView inbox("INBOX");
    const bool matches =
        mailBox.startsWith(inbox, Qt::CaseInsensitive) && expected.startsWith(inbox)
            ? QStringView(mailBox).mid(inbox.size()) == QStringView(expected).mid(inbox.size())
            : mailBox == expected;
    if (!matches) {
        qCWarning(OSTREL_LOG).noquote().nospace()
            << "Received an unrelated STATUS mailbox `" << mailBox << "`, ignoring...";
        return;
    }
    const QList<QByteArray> items = response.content.at(3).toList();
    MailboxStatus status;
    status.reserve(items.size() / 2);
    // A last name without a value is dropped.
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        status.append({items.at(i), items.at(i + 1).toLongLong()});
    }
    pendingStatus.append(std::move(status));
}

ListJob::ListJob(Session *session)
    : Job(*new ListJobPrivate(session))
{
    Q_D(ListJob);
    connect(&d->emitTimer, &QTimer::timeout, this, [d] { d->emitPending(false); });
    // Whatever ends the job (a lost connection, a refusal), nothing is handed out after it.
    connect(this, &Errand::finished, this, [d] { d->emitTimer.stop(); });
}

ListJob::~ListJob() = default;

void ListJob::setOption(Option option)
{
    Q_D(ListJob);
    d->option = option;
}

ListJob::Option ListJob::option() const
{
    Q_D(const ListJob);
    return d->option;
}

void ListJob::setListExtendedEnabled(bool enable)
{
    Q_D(ListJob);
    d->listExtendedEnabled = enable;
}

bool ListJob::listExtendedEnabled() const
{
    Q_D(const ListJob);
    return d->listExtendedEnabled;
}

void ListJob::setQueriedNamespaces(const QList<MailBoxDescriptor> &namespaces)
{
    Q_D(ListJob);
    d->namespaces = namespaces;
}

QList<MailBoxDescriptor> ListJob::queriedNamespaces() const
{
    Q_D(const ListJob);
    return d->namespaces;
}

void ListJob::setReturnOption(const ListReturnOptions::Subscribed &)
{
    Q_D(ListJob);
    d->returnOptions.append("SUBSCRIBED");
}

void ListJob::setReturnOption(const ListReturnOptions::Children &)
{
    Q_D(ListJob);
    d->returnOptions.append("CHILDREN");
}

void ListJob::setReturnOption(const ListReturnOptions::Status &status)
{
    Q_D(ListJob);
    QByteArrayList items;
    const std::pair<bool, const char *> fields[] = {
        {status.messages, "MESSAGES"}, {status.uidNext, "UIDNEXT"}, {status.uidValidity, "UIDVALIDITY"},
        {status.unseen, "UNSEEN"},     {status.deleted, "DELETED"}, {status.size, "SIZE"}};
    for (const auto &[selected, item] : fields) {
        if (selected) {
            items.append(item);
        }
    }
    d->returnOptions.append("STATUS (" + items.join(' ') + ')');
}

void ListJob::clearReturnOptions()
{
    Q_D(ListJob);
    d->returnOptions.clear();
}

void ListJob::convertInboxName(MailBoxDescriptor &descriptor) const
{
    // Splitting at the separator and joining again comes down to replacing the first level.
    const qsizetype end = descriptor.name.indexOf(descriptor.separator);
    const QStringView first = QStringView(descriptor.name).left(end < 0 ? descriptor.name.size() : end);
    if (first.compare(QLatin1StringView("INBOX"), Qt::CaseInsensitive) == 0) {
        descriptor.name = QLatin1StringView("INBOX") + QStringView(descriptor.name).mid(first.size());
    }
}

void ListJob::doStart()
{
    Q_D(ListJob);
    QByteArray prefix;
    switch (d->option) {
    case AllMailBoxes:
        d->command = "LIST";
        break;
    case WithRoleFlags:
        d->command = "XLIST";
        break;
    case SubscribedOnly:
    default:
        if (d->listExtendedEnabled) {
            d->command = "LIST";
            prefix = "(SUBSCRIBED) ";
        } else {
            d->command = "LSUB";
        }
        break;
    }

    QByteArray suffix;
    if (!d->returnOptions.isEmpty()) {
        if (d->listExtendedEnabled && d->command == "LIST") {
            suffix = " RETURN (" + d->returnOptions.join(' ') + ')';
        } else {
            qCWarning(OSTREL_LOG) << "Return options are only supported with LIST-EXTENDED: ignoring";
        }
    }

    // A namespace lists as its own root (the prefix without its trailing separator) and everything
    // below it; the personal namespace "" thus gives only "*".
    const bool utf8 = d->sessionPrivate()->isUtf8Enabled();
    QByteArrayList patterns;
    for (const MailBoxDescriptor &ns : std::as_const(d->namespaces)) {
        bool rootSendable = true;
        bool sendable = true;
        if (ns.name.endsWith(ns.separator)) {
            patterns.append(Wire::mailbox(ns.name.chopped(1), utf8, &rootSendable));
        }
        patterns.append(Wire::mailbox(ns.name + QLatin1Char('*'), utf8, &sendable));
        if (!rootSendable || !sendable) {
            d->refuseMailboxName();
            return;
        }
    }

    d->emitTimer.start();
    if (patterns.isEmpty()) {
        d->tags.append(d->sessionPrivate()->sendCommand(d->command, prefix + "\"\" *" + suffix));
    } else if (d->listExtendedEnabled) {
        d->tags.append(d->sessionPrivate()->sendCommand(d->command, prefix + "\"\" (" + patterns.join(' ') +
                                                                        ')' + suffix));
    } else {
        // All at once, each with its own tag; the job ends with the last tagged reply.
        for (const QByteArray &pattern : std::as_const(patterns)) {
            d->tags.append(d->sessionPrivate()->sendCommand(d->command, "\"\" " + pattern));
        }
    }
}

void ListJob::handleResponse(const Response &response)
{
    Q_D(ListJob);
    // Everything reaches the caller before the result.
    if (!response.content.isEmpty() && d->tags.size() == 1 &&
        response.content.first().toString() == d->tags.first()) {
        d->emitTimer.stop();
        d->emitPending(true);
    }
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    if (response.content.size() >= 5 && response.content.at(1).toString() == d->command) {
        d->addMailBox(response);
    } else if (response.content.size() >= 4 && response.content.at(1).toString() == "STATUS") {
        d->addStatus(response);
    }
}

} // namespace Ostrel
