// SPDX-License-Identifier: MIT
#include "getmetadatajob.h"

#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "metadatajobbase_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"
#include "values/mailboxnamecodec_p.h"

#include <set>

namespace Ostrel {

using EntryMap = QMap<QByteArray, QMap<QByteArray, QByteArray>>; // entry -> attribute -> value

// Builds one GETMETADATA or GETANNOTATION command from the requested names and gathers the replies
// into a map of mailbox, entry and attribute. The dialect in serverCapability steers each stage:
// how a name is split when it is added, which command goes out, which reply keyword is accepted
// and how names are joined again for the caller. It therefore has to stay the same from the first
// addRequestedEntry() until the results are read. Replies merge into the map, and the getters only
// read it.
class GetMetaDataJobPrivate : public MetaDataJobBasePrivate
{
public:
    explicit GetMetaDataJobPrivate(Session *session)
        : MetaDataJobBasePrivate(session, lingo("GetMetaData"))
    {}

    void startMetadata(const QByteArray &mailBox);
    void startAnnotateMore(const QByteArray &mailBox);

    qint64 maxSize = -1; // -1: no MAXSIZE option
    QByteArray depth = QByteArrayLiteral("0");
    // In the dialect's form; ordered by bytes, the order they are sent in.
    std::set<QByteArray> entries;
    std::set<QByteArray> attributes;  // ANNOTATEMORE
    QMap<QString, EntryMap> metadata; // mailbox -> entries, as received
};

// The options go before the mailbox and the entries after it. With depth "1", maxSize 1024, the
// mailbox argument INBOX and the entry /shared/comment, the arguments are (DEPTH 1 MAXSIZE 1024)
// INBOX (/shared/comment).
void GetMetaDataJobPrivate::startMetadata(const QByteArray &mailBox)
{
    QByteArrayList options;
    if (depth != "0") {
        options << "DEPTH " + depth;
    }
    // Zero is a limit like any other and is sent as MAXSIZE 0; only the negative default leaves
    // the option out.
    if (maxSize >= 0) {
        options << "MAXSIZE " + QByteArray::number(maxSize);
    }
    QByteArray arguments;
    if (!options.isEmpty()) {
        arguments += '(' + options.join(' ') + ") ";
    }
    arguments += mailBox;
    // Without entries the list is left out altogether rather than sent as an empty pair of
    // parentheses.
    if (!entries.empty()) {
        QByteArrayList names;
        for (const QByteArray &entry : entries) {
            // Sent bare: anything but an atom could end the list or the line early.
            if (!Wire::isAtom(entry)) {
                refuseWord(entry);
                return;
            }
            names << entry;
        }
        arguments += " (" + names.join(' ') + ')';
    }
    tags << sessionPrivate()->sendCommand("GETMETADATA", arguments);
}

// Entries and attributes travel as two separate lists, so which attribute was asked for with which
// entry is not kept. "/shared/comment" and "/private/comment" share the entry "/comment", which
// the set holds once, and give "/comment" ("value.priv" "value.shared").
void GetMetaDataJobPrivate::startAnnotateMore(const QByteArray &mailBox)
{
    // One item bare, several in parentheses; each followed by a space.
    QByteArray arguments = mailBox + ' ';
    for (const std::set<QByteArray> *group : {&entries, &attributes}) {
        QByteArrayList items;
        for (const QByteArray &item : *group) {
            bool sendable = false;
            items << Wire::quoted(item, &sendable);
            // The return leaves both loops before sendCommand(), so a refused job has sent nothing
            // and recorded no tag.
            if (!sendable) {
                refuseWord(item);
                return;
            }
        }
        if (items.size() == 1) {
            arguments += items.first() + ' ';
        } else if (items.size() > 1) {
            arguments += '(' + items.join(' ') + ") ";
        }
    }
    // Drops the last separator. There is one even when both sets are empty, namely the space after
    // the mailbox, so this cannot cut into an argument.
    arguments.chop(1);
    tags << sessionPrivate()->sendCommand("GETANNOTATION", arguments);
}

GetMetaDataJob::GetMetaDataJob(Session *session)
    : MetaDataJobBase(*new GetMetaDataJobPrivate(session))
{}

GetMetaDataJob::~GetMetaDataJob() = default;

// Splits the name by the dialect in force now; a later change of dialect does not touch what is
// stored. In the METADATA dialect the attribute is empty, and startMetadata() does not read that
// set.
void GetMetaDataJob::addRequestedEntry(const QByteArray &entry)
{
    Q_D(GetMetaDataJob);
    d->entries.insert(d->annotationEntry(entry));
    d->attributes.insert(d->annotationAttribute(entry));
}

void GetMetaDataJob::setMaximumSize(qint64 size)
{
    Q_D(GetMetaDataJob);
    d->maxSize = size < 0 ? -1 : size;
}

void GetMetaDataJob::setDepth(Depth depth)
{
    Q_D(GetMetaDataJob);
    switch (depth) {
    case DepthOne:
        d->depth = QByteArrayLiteral("1");
        break;
    case DepthInfinity:
        d->depth = QByteArrayLiteral("infinity");
        break;
    // A number outside the enum also lands here, so depth holds one of the three words that
    // startMetadata() can put on the line.
    case DepthZero:
    default:
        d->depth = QByteArrayLiteral("0");
        break;
    }
}

QByteArray GetMetaDataJob::metaData(const QByteArray &entry) const
{
    Q_D(const GetMetaDataJob);
    qCDebug(OSTREL_LOG) << "Metadata entry asked for:" << entry;
    // value() gives an empty default at each level, so an unknown mailbox, entry or attribute
    // yields an empty result and adds nothing to the map. The mailbox has to match the decoded
    // name from the reply exactly.
    return d->metadata.value(d->mailBox)
        .value(d->annotationEntry(entry))
        .value(d->annotationAttribute(entry));
}

QMap<QByteArray, QMap<QByteArray, QByteArray>> GetMetaDataJob::allMetaData(const QString &mailbox) const
{
    Q_D(const GetMetaDataJob);
    return d->metadata.value(mailbox);
}

QMap<QByteArray, QByteArray> GetMetaDataJob::allMetaData() const
{
    Q_D(const GetMetaDataJob);
    return allMetaDataForMailbox(d->mailBox);
}

QMap<QByteArray, QByteArray> GetMetaDataJob::allMetaDataForMailbox(const QString &mailbox) const
{
    Q_D(const GetMetaDataJob);
    QMap<QByteArray, QByteArray> result;
    const EntryMap entries = d->metadata.value(mailbox);
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        for (auto attribute = entry->cbegin(); attribute != entry->cend(); ++attribute) {
            // Entry "/comment" with "value.priv" and "value.shared" becomes two results,
            // "/private/comment" and "/shared/comment". Other attributes leave the entry name as
            // it is, so several of them on one entry share a key and the last in byte order stays.
            result.insert(d->metadataName(entry.key(), attribute.key()), attribute.value());
        }
    }
    return result;
}

QHash<QString, QMap<QByteArray, QByteArray>> GetMetaDataJob::allMetaDataForMailboxes() const
{
    Q_D(const GetMetaDataJob);
    QHash<QString, QMap<QByteArray, QByteArray>> result;
    for (auto it = d->metadata.cbegin(); it != d->metadata.cend(); ++it) {
        result.insert(it.key(), allMetaDataForMailbox(it.key()));
    }
    return result;
}

void GetMetaDataJob::doStart()
{
    Q_D(GetMetaDataJob);
    QByteArray mailBox;
    if (d->serverCapability == AnnotateMoreCapability) {
        // The new name holds for every message of the job, refusals included.
        d->name = lingo("GetAnnotation");
    }
    if (!d->mailBoxArgument(mailBox)) {
        return;
    }
    if (d->serverCapability == AnnotateMoreCapability) {
        d->startAnnotateMore(mailBox);
    } else {
        d->startMetadata(mailBox);
    }
}

void GetMetaDataJob::handleResponse(const Response &response)
{
    Q_D(GetMetaDataJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    const QList<Response::Part> &parts = response.content;
    // Both reply forms need at least four parts: the star, the keyword, the mailbox and one more.
    // This check is what makes parts.at(2) and parts.at(3) valid below.
    if (parts.size() < 4) {
        return;
    }
    const QByteArray &keyword = parts.at(1).toString();
    const QString mailBox =
        QString::fromUtf8(decodeMailboxName(parts.at(2).toString(), d->sessionPrivate()->isUtf8Enabled()));
    if (d->serverCapability == MetadataCapability && keyword == "METADATA") {
        // "* METADATA <mailbox> (<entry> <value> ...)". The unsolicited form, bare entry names
        // without values, has no list and so adds nothing.
        const QList<QByteArray> &items = parts.at(3).toList();
        // Returning before metadata[mailBox] matters, since operator[] would create an empty
        // mailbox that allMetaDataForMailboxes() then reports.
        if (items.size() < 2) {
            return;
        }
        EntryMap &entries = d->metadata[mailBox];
        // Steps over name and value pairs; a last name without a value is skipped.
        for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
            const QByteArray &value = items.at(i + 1);
            // The empty attribute is the key that annotationAttribute() returns in this dialect,
            // so metaData() finds the value again. NIL is kept as an entry with an empty value:
            // allMetaData() lists it, while metaData() gives the same result as for an absent
            // entry.
            entries[items.at(i)][QByteArray()] = value == "NIL" ? QByteArray() : value;
        }
    } else if (d->serverCapability == AnnotateMoreCapability && keyword == "ANNOTATION" &&
               parts.size() >= 5) {
        // "* ANNOTATION <mailbox> <entry> (<attribute> <value> ...) [<entry> (...) ...]"
        for (qsizetype i = 3; i + 1 < parts.size(); i += 2) {
            // Entry names sit at 3, 5 and so on, each with its list right after it. An entry with
            // fewer than two list items is passed over before operator[] could create it.
            const QList<QByteArray> &items = parts.at(i + 1).toList();
            if (items.size() < 2) {
                continue;
            }
            QMap<QByteArray, QByteArray> &attributes = d->metadata[mailBox][parts.at(i).toString()];
            for (qsizetype j = 0; j + 1 < items.size(); j += 2) {
                attributes[items.at(j)] = items.at(j + 1);
            }
        }
    }
}

} // namespace Ostrel
