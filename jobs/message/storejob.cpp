// SPDX-License-Identifier: MIT
#include "storejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "messagejobs_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

namespace Ostrel {

// Changes flags and labels with one STORE line and turns the replies into maps. doStart() refuses
// an empty set or a malformed word, then writes the set, the optional condition and the items in
// that order. handleResponse() picks up a MODIFIED code, passes the reply to the generic handling,
// and reads what remains as FETCH data. The private object holds both the request and the results;
// uidBased picks the command at the start and the map keys later, so changing it in between would
// file results under the wrong kind of number.
class StoreJobPrivate : public JobPrivate
{
public:
    explicit StoreJobPrivate(Session *session)
        : JobPrivate(session, lingo("Store"))
    {}

    // "+FLAGS (\Seen \Flagged)": the mode's prefix, the item name and the list without \Recent.
    QByteArray storeItem(const QByteArray &name, const QList<QByteArray> &values) const
    {
        // The mode applies to flags and labels alike, as both items are built here. AddFlags with
        // "\Seen" and "\Recent" gives "+FLAGS (\Seen)"; a list of nothing but "\Recent" still
        // gives an item, with "()" as its list.
        const QByteArray prefix = mode == StoreJob::AddFlags ? "+" : mode == StoreJob::RemoveFlags ? "-" : "";
        return prefix + name + " (" + MessageJobs::joinWithoutRecent(values) + ')';
    }

    ImapSet set;
    bool uidBased = false;
    StoreJob::StoreMode mode = StoreJob::ReplaceFlags;
    QList<QByteArray> flags;
    QList<QByteArray> gmLabels;
    quint64 lastModSeq = 0; // 0: unconditional
    QMap<qint64, QList<QByteArray>> resultingFlags;
    QMap<qint64, quint64> resultingModSeqs;
    ImapSet unchangedMessages;
};

StoreJob::StoreJob(Session *session)
    : Job(*new StoreJobPrivate(session))
{}

StoreJob::~StoreJob() = default;

void StoreJob::setSequenceSet(const ImapSet &set)
{
    Q_D(StoreJob);
    d->set = set;
}

ImapSet StoreJob::sequenceSet() const
{
    Q_D(const StoreJob);
    return d->set;
}

void StoreJob::setUidBased(bool uidBased)
{
    Q_D(StoreJob);
    d->uidBased = uidBased;
}

bool StoreJob::isUidBased() const
{
    Q_D(const StoreJob);
    return d->uidBased;
}

void StoreJob::setFlags(const QList<QByteArray> &flags)
{
    Q_D(StoreJob);
    d->flags = flags;
}

QList<QByteArray> StoreJob::flags() const
{
    Q_D(const StoreJob);
    return d->flags;
}

void StoreJob::setGMLabels(const QList<QByteArray> &gmLabels)
{
    Q_D(StoreJob);
    d->gmLabels = gmLabels;
}

QList<QByteArray> StoreJob::gmLabels() const
{
    Q_D(const StoreJob);
    return d->gmLabels;
}

void StoreJob::setMode(StoreMode mode)
{
    Q_D(StoreJob);
    d->mode = mode;
}

StoreJob::StoreMode StoreJob::mode() const
{
    Q_D(const StoreJob);
    return d->mode;
}

void StoreJob::setLastModSeq(quint64 modSeq)
{
    Q_D(StoreJob);
    d->lastModSeq = modSeq;
}

quint64 StoreJob::lastModSeq() const
{
    Q_D(const StoreJob);
    return d->lastModSeq;
}

QMap<qint64, QList<QByteArray>> StoreJob::resultingFlags() const
{
    Q_D(const StoreJob);
    return d->resultingFlags;
}

QMap<qint64, quint64> StoreJob::resultingModSeqs() const
{
    Q_D(const StoreJob);
    return d->resultingModSeqs;
}

ImapSet StoreJob::unchangedMessages() const
{
    Q_D(const StoreJob);
    return d->unchangedMessages;
}

void StoreJob::doStart()
{
    Q_D(StoreJob);
    // STORE has no form without a message set, so this case ends before any text is built.
    if (d->set.isEmpty()) {
        qCWarning(OSTREL_LOG) << "Empty uid set passed to store job";
        // Not translated: the text is a diagnostic for the application's developer.
        d->refuse(QStringLiteral("Empty uid set passed to store job"));
        return;
    }
    // Flags and labels go into the line as they are: nothing may end it or close a list early.
    if (const QByteArray *flag = MessageJobs::firstInvalid(d->flags, MessageJobs::isFlag)) {
        // The pointer leads into d->flags itself, not to a copy, so the list must stay unchanged
        // until the word has been used.
        d->refuseWord(*flag);
        return;
    }
    if (const QByteArray *label = MessageJobs::firstInvalid(d->gmLabels, MessageJobs::isLabel)) {
        d->refuseWord(*label);
        return;
    }

    // Comes after the checks, so a refused job keeps the set as the caller gave it.
    d->set.optimize();
    // Each part up to the items brings its own trailing space. Set 3:5, mod-sequence 917,
    // AddFlags, flag "\Seen" and label "Work" give "3:5 (UNCHANGEDSINCE 917) +FLAGS (\Seen)
    // +X-GM-LABELS (Work)". The condition has to stand between the set and the items.
    QByteArray arguments = d->set.toImapSequenceSet() + ' ';
    if (d->lastModSeq != 0) {
        arguments += "(UNCHANGEDSINCE " + QByteArray::number(d->lastModSeq) + ") ";
    }
    // An empty list writes no item, even with ReplaceFlags: it means that the flags are not
    // touched, not that they are cleared.
    if (!d->flags.isEmpty()) {
        arguments += d->storeItem("FLAGS", d->flags);
    }
    if (!d->gmLabels.isEmpty()) {
        // storeItem() adds no space around its text, so the separator is needed when both items
        // are present.
        if (!d->flags.isEmpty()) {
            arguments += ' ';
        }
        arguments += d->storeItem("X-GM-LABELS", d->gmLabels);
    }
    qCDebug(OSTREL_LOG) << "STORE arguments:" << arguments;
    d->tags.append(d->sessionPrivate()->sendCommand(d->uidBased ? "UID STORE" : "STORE", arguments));
}

void StoreJob::handleResponse(const Response &response)
{
    Q_D(StoreJob);
    // "A000012 OK [MODIFIED 7,9] Conditional STORE failed" (RFC 7162, 3.1.3): a success that
    // names the messages left unchanged. Read before the generic handling ends the job.
    if (response.content.size() >= 3 && !MessageJobs::isWord(response, 0, "*") &&
        MessageJobs::isWord(response, 1, "OK") && response.responseCode.size() == 2 &&
        response.responseCode.at(0).toString() == "MODIFIED") {
        // For "[MODIFIED 7,9]" element 1 is "7,9". These are UIDs after UID STORE and sequence
        // numbers after STORE, like the keys of the result maps.
        d->unchangedMessages = ImapSet::fromImapSequenceSet(response.responseCode.at(1).toString());
    }
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    // The shape expected is "* 12 FETCH (...)": marker, number, word and one list. Other replies
    // end here without a trace.
    if (response.content.size() != 4 || !MessageJobs::isWord(response, 2, "FETCH") ||
        response.content.at(3).kind() != Response::Part::List) {
        return;
    }

    // 0 when it is not a number.
    const qint64 number = response.content.at(1).toString().toInt();
    qint64 uid = 0;
    bool uidFound = false;
    quint64 modSeq = 0;
    bool modSeqFound = false;
    QList<QByteArray> flags;

    const QList<QByteArray> &items = response.content.at(3).toList();
    // The list is flat, with names and values in turn, as in "UID 42 FLAGS (\Seen)", so the loop
    // takes two at a time and the order of the pairs does not matter. The bound i + 1 skips a last
    // name that has no value.
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        const QByteArray &name = items.at(i);
        const QByteArray &value = items.at(i + 1);
        if (name == "UID") {
            // The conversion itself sets uidFound, so a UID that is not a number counts as absent.
            // modSeqFound works the same way.
            uid = value.toLongLong(&uidFound);
        } else if (name == "MODSEQ") {
            // "(320162350)"
            modSeq = value.mid(1, value.size() - 2).toULongLong(&modSeqFound);
        } else if (name == "FLAGS") {
            if (!value.isEmpty() && value.startsWith('(') && value.endsWith(')')) {
                // "()" holds no flag, and an empty piece is none either.
                for (const QByteArray &flag : value.mid(1, value.size() - 2).split(' ')) {
                    if (!flag.isEmpty()) {
                        flags.append(flag);
                    }
                }
            } else {
                // A value without parentheses is kept whole as a single flag.
                flags.append(value);
            }
        }
    }

    if (!d->uidBased) {
        // Stored only when one was read, so resultingModSeqs can lack a key that resultingFlags
        // has.
        if (modSeqFound) {
            d->resultingModSeqs.insert(number, modSeq);
        }
        d->resultingFlags.insert(number, flags);
    } else if (uidFound) {
        if (modSeqFound) {
            d->resultingModSeqs.insert(uid, modSeq);
        }
        d->resultingFlags.insert(uid, flags);
    } else {
        // Falling back to the sequence number would mix two kinds of keys in one map, where
        // message 12 could pass for UID 12. The mod-sequence of such a reply is dropped as well.
        qCWarning(OSTREL_LOG)
            << "We asked for UID but the server didn't give it back, resultingFlags not stored.";
    }
}

} // namespace Ostrel
