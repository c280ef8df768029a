// SPDX-License-Identifier: MIT
#include "fetchjob.h"

#include "fetchreply_p.h"
#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "session.h"
#include "session/response_p.h"
#include "session/session_p.h"

#include <QTimer>

#include <map>
#include <utility>

namespace Ostrel {

namespace {

// The header fields of the HeaderFields modes, with the opening parenthesis of the item list.
constexpr char headerFieldsItem[] =
    "(BODY.PEEK[HEADER.FIELDS (TO FROM MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)]";

// Batches are delivered at least this often while the command runs, and sooner when they reach
// FetchReply::batchRecords or FetchReply::batchBytes.
constexpr int flushIntervalMs = 100;

// `word` with control characters shown escaped, so that an error text stays on one line.
QString shown(const QByteArray &word)
{
    QByteArray text;
    for (const char c : word) {
        if (uchar(c) < 0x20 || c == 0x7F) {
            text += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        } else {
            text += c;
        }
    }
    return QString::fromUtf8(text);
}

} // namespace

class FetchJobPrivate : public JobPrivate
{
    Q_DECLARE_PUBLIC(FetchJob)

public:
    explicit FetchJobPrivate(Session *session)
        : JobPrivate(session, lingo("Fetch"))
    {}

    void flushPendingMessages()
    {
        if (pendingMessages.empty()) {
            return;
        }
        // Handed over, not copied: the job keeps nothing it has delivered.
        const QMap<qint64, Message> batch(std::exchange(pendingMessages, {}));
        pendingBytes = 0;
        Q_EMIT q_func()->messagesAvailable(batch);
    }

    // The item list of the command, or an empty array when a part specifier cannot be sent.
    QByteArray itemList(QByteArray *refusedPart) const;

    ImapSet set;
    bool uidBased = false;
    FetchJob::FetchScope scope;
    QString selectedMailBox;
    bool gmailExtensionsEnabled = false;
    QTimer flushTimer;
    // A map of the standard library, which takes a record in place (QMap's insert() copies it) and
    // becomes the signal's QMap without a copy.
    std::map<qint64, Message> pendingMessages;
    qint64 pendingBytes = 0; // the item data of pendingMessages
    FetchReply::FlagLists flagLists;
};

QByteArray FetchJobPrivate::itemList(QByteArray *refusedPart) const
{
    using Scope = FetchJob::FetchScope;
    const QList<QByteArray> &parts = scope.parts;
    const bool withParts =
        !parts.isEmpty() &&
        (scope.mode == Scope::HeaderFields || scope.mode == Scope::BodyOnly ||
         scope.mode == Scope::HeaderFieldsAndBody || scope.mode == Scope::HeaderFieldsAndBinary);
    if (withParts) {
        // Only BodyOnly puts the specifier alone between the brackets; the other modes add ".MIME"
        // or use BINARY, which take part numbers only.
        const bool sectionWords = scope.mode == Scope::BodyOnly;
        for (const QByteArray &part : parts) {
            if (!FetchReply::isSectionSpecifier(part, sectionWords)) {
                *refusedPart = part;
                return QByteArray();
            }
        }
    }

    QByteArray items;
    switch (scope.mode) {
    case Scope::HeaderFields:
        if (!withParts) {
            items = "(RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (TO FROM MESSAGE-ID REFERENCES "
                    "IN-REPLY-TO SUBJECT DATE)] FLAGS UID";
        } else {
            items = "(";
            for (const QByteArray &part : parts) {
                items += "BODY.PEEK[" + part + ".MIME] ";
            }
            items += "UID";
        }
        break;
    case Scope::FlagsOnly:
        items = "(FLAGS UID";
        break;
    case Scope::StructureOnly:
        items = "(BODYSTRUCTURE UID";
        break;
    case Scope::BodyOnly:
        if (!withParts) {
            items = "(BODY.PEEK[] UID";
        } else {
            items = "(";
            for (const QByteArray &part : parts) {
                items += "BODY.PEEK[" + part + "] ";
            }
            items += "UID";
        }
        break;
    case Scope::WholeMessage:
        items = "(RFC822.SIZE INTERNALDATE BODY.PEEK[] FLAGS UID";
        break;
    case Scope::HeaderFieldsAndBody:
        if (!withParts) {
            items = "(BODY.PEEK[] FLAGS UID";
        } else {
            items = headerFieldsItem;
            for (const QByteArray &part : parts) {
                items += " BODY.PEEK[" + part + ".MIME] BODY.PEEK[" + part + ']';
            }
            items += " FLAGS UID";
        }
        break;
    case Scope::WholeHeader:
        items = "(RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER] FLAGS UID";
        break;
    case Scope::HeaderFieldsAndBinary:
        items = headerFieldsItem;
        for (const QByteArray &part : parts) {
            items += " BODY.PEEK[" + part + ".MIME] BINARY.PEEK[" + part + ']';
        }
        items += " FLAGS UID";
        break;
    }
    if (gmailExtensionsEnabled) {
        items += " X-GM-LABELS X-GM-MSGID X-GM-THRID";
    }
    items += ')';
    return items;
}

FetchJob::FetchScope::FetchScope() = default;

FetchJob::FetchJob(Session *session)
    : Job(*new FetchJobPrivate(session))
{
    Q_D(FetchJob);
    d->flushTimer.setInterval(flushIntervalMs);
    connect(&d->flushTimer, &QTimer::timeout, this, [d] { d->flushPendingMessages(); });
}

FetchJob::~FetchJob() = default;

void FetchJob::setSequenceSet(const ImapSet &set)
{
    Q_D(FetchJob);
    d->set = set;
}

ImapSet FetchJob::sequenceSet() const
{
    Q_D(const FetchJob);
    return d->set;
}

void FetchJob::setUidBased(bool uidBased)
{
    Q_D(FetchJob);
    d->uidBased = uidBased;
}

bool FetchJob::isUidBased() const
{
    Q_D(const FetchJob);
    return d->uidBased;
}

void FetchJob::setScope(const FetchScope &scope)
{
    Q_D(FetchJob);
    d->scope = scope;
}

FetchJob::FetchScope FetchJob::scope() const
{
    Q_D(const FetchJob);
    return d->scope;
}

void FetchJob::setGmailExtensionsEnabled(bool enabled)
{
    Q_D(FetchJob);
    d->gmailExtensionsEnabled = enabled;
}

bool FetchJob::setGmailExtensionsEnabled() const
{
    return gmailExtensionsEnabled();
}

bool FetchJob::gmailExtensionsEnabled() const
{
    Q_D(const FetchJob);
    return d->gmailExtensionsEnabled;
}

QString FetchJob::mailBox() const
{
    Q_D(const FetchJob);
    return d->selectedMailBox;
}

void FetchJob::doStart()
{
    Q_D(FetchJob);
    QByteArray refusedPart;
    const QByteArray items = d->itemList(&refusedPart);
    if (items.isEmpty()) {
        d->refuse(lingo("%1 failed: \"%2\" is not a message part specifier.", d->name, shown(refusedPart)));
        return;
    }

    d->set.optimize();
    QByteArray arguments = d->set.toImapSequenceSet() + ' ' + items;
    if (d->scope.changedSince != 0) {
        arguments += " (CHANGEDSINCE " + QByteArray::number(d->scope.changedSince);
        if (d->scope.qresync) {
            arguments += " VANISHED";
        }
        arguments += ')';
    }

    d->flushTimer.start();
    d->selectedMailBox = session()->selectedMailBox();
    d->tags << d->sessionPrivate()->sendCommand(d->uidBased ? "UID FETCH" : "FETCH", arguments);
}

void FetchJob::handleResponse(const Response &response)
{
    Q_D(FetchJob);
    const QList<Response::Part> &content = response.content;
    // The last batch goes out before the result.
    if (!content.isEmpty() && d->tags.size() == 1 && content.first().toString() == d->tags.first()) {
        d->flushTimer.stop();
        d->flushPendingMessages();
    }
    if (handleErrorReplies(response) == Handled) {
        return;
    }

    if (content.size() == 4 && isWord(content.at(1).toString(), "VANISHED")) {
        // "* VANISHED (EARLIER) 41,43:116", the answer to the VANISHED modifier.
        const ImapSet uids = ImapSet::fromImapSequenceSet(content.at(3).toString());
        if (!uids.isEmpty()) {
            Q_EMIT messagesVanished(uids);
        }
        return;
    }
    if (content.size() == 3 && isWord(content.at(1).toString(), "VANISHED") &&
        content.at(2).kind() == Response::Part::String) {
        // "* VANISHED 41": with QRESYNC enabled the server reports expunges this way instead of
        // EXPUNGE; dropping it would leave the caller with messages that are gone.
        const ImapSet uids = ImapSet::fromImapSequenceSet(content.at(2).toString());
        if (!uids.isEmpty()) {
            Q_EMIT messagesVanished(uids);
        }
        return;
    }
    if (content.size() == 3 && isWord(content.at(2).toString(), "EXPUNGE")) {
        qint64 sequence = 0;
        if (FetchReply::readNumber(content.at(1).toString(), &sequence) && sequence > 0) {
            Q_EMIT messageExpunged(sequence);
        } else {
            qCWarning(OSTREL_LOG) << "EXPUNGE without a message number:" << response.toString();
        }
        return;
    }
    if (content.size() == 4 && isWord(content.at(2).toString(), "FETCH") &&
        content.at(3).kind() == Response::Part::List) {
        qint64 sequence = 0;
        if (!FetchReply::readNumber(content.at(1).toString(), &sequence) || sequence <= 0) {
            qCWarning(OSTREL_LOG) << "FETCH without a message number:" << response.toString();
            return;
        }
        const QList<QByteArray> &items = content.at(3).toList();
        FetchReply::ItemsRead read;
        Message record = FetchReply::readItems(items, d->scope.mode, &read, &d->flagLists);
        std::map<qint64, Message> &pending = d->pendingMessages;
        // Replies mostly come in ascending order: a record beyond the last one goes to the end
        // without a search.
        const bool beyondLast = pending.empty() || pending.rbegin()->first < sequence;
        const auto earlier = beyondLast ? pending.end() : pending.find(sequence);
        if (earlier == pending.end()) {
            pending.emplace_hint(beyondLast ? pending.end() : pending.lower_bound(sequence), sequence,
                                 std::move(record));
        } else {
            // A second reply for the same message before the next batch adds to the first.
            FetchReply::mergeItems(earlier->second, std::move(record), read);
        }
        for (const QByteArray &item : items) {
            d->pendingBytes += item.size();
        }
        // While replies keep coming the timer may not get its turn: a batch that is full goes now,
        // so that what the job holds does not grow with the mailbox.
        if (qsizetype(d->pendingMessages.size()) >= FetchReply::batchRecords ||
            d->pendingBytes >= FetchReply::batchBytes) {
            d->flushPendingMessages();
            d->flushTimer.start();
        }
    }
}

void FetchJob::connectionLost()
{
    Q_D(FetchJob);
    // What arrived before the loss is delivered, and nothing comes after the result.
    d->flushTimer.stop();
    d->flushPendingMessages();
    Job::connectionLost();
}

namespace {
// Known by name before any job exists, for queued connections and QSignalSpy.
void registerMessageTypes()
{
    qRegisterMetaType<Message>("Ostrel::Message");
    qRegisterMetaType<QMap<qint64, Message>>("QMap<qint64,Ostrel::Message>");
}
} // namespace
Q_CONSTRUCTOR_FUNCTION(registerMessageTypes)

} // namespace Ostrel
