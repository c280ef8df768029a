// SPDX-License-Identifier: MIT
#include "setmetadatajob.h"

#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "metadatajobbase_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

class SetMetaDataJobPrivate : public MetaDataJobBasePrivate
{
public:
    using Entries = QMap<QByteArray, QByteArray>;

    explicit SetMetaDataJobPrivate(Session *session)
        : MetaDataJobBasePrivate(session, lingo("SetMetaData"))
    {}

    bool checkEntries();
    QByteArray simpleList() const;
    QByteArray continueLiteralList(bool first);
    void readErrors(const Response &response);

    // Entry (METADATA) or attribute (ANNOTATEMORE) -> value; empty removes. Sent in this order.
    Entries entries;
    // Literal form: the entry whose literal is to be sent next, valid while literalPending.
    Entries::const_iterator cursor;
    bool literalPending = false;
    QByteArray entryName; // ANNOTATEMORE: the one entry being set
    SetMetaDataJob::MetaDataErrors errors;
};

// Refuses the job and returns false for a name that cannot be quoted or a value that cannot be
// sent even as a literal.
bool SetMetaDataJobPrivate::checkEntries()
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!Wire::isSendable(it.key())) {
            refuseWord(it.key());
            return false;
        }
        // Not even a literal carries NUL; only BINARY's literal8 would.
        if (it.value().contains('\0')) {
            const QByteArray shownName = serverCapability == MetaDataJobBase::AnnotateMoreCapability
                                             ? metadataName(entryName, it.key())
                                             : it.key();
            refuse(lingo("%1 failed: the value of the entry \"%2\" holds a NUL byte and cannot be sent.",
                         name, QString::fromUtf8(shownName)));
            return false;
        }
    }
    return true;
}

// ("<key>" "<value>" "<key>" NIL ...), or () without entries.
QByteArray SetMetaDataJobPrivate::simpleList() const
{
    QByteArrayList items;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        items << Wire::quoted(it.key()) + ' ' +
                     (it.value().isEmpty() ? QByteArray("NIL") : Wire::quoted(it.value()));
    }
    return '(' + items.join(' ') + ')';
}

// The list from the cursor on, up to the next literal header, which ends the line, or to the
// closing ")". An entry to remove goes as NIL in place: as a literal, "NIL" would be stored as
// text instead of removing the entry.
QByteArray SetMetaDataJobPrivate::continueLiteralList(bool first)
{
    QByteArray text;
    for (; cursor != entries.cend(); ++cursor) {
        if (!first) {
            text += ' ';
        }
        first = false;
        text += Wire::quoted(cursor.key()) + ' ';
        if (cursor.value().isEmpty()) {
            text += "NIL";
            continue;
        }
        text += Wire::literalHeader(cursor.value().size());
        literalPending = true;
        return text;
    }
    literalPending = false;
    text += ')';
    return text;
}

void SetMetaDataJobPrivate::readErrors(const Response &response)
{
    QByteArrayList words;
    for (const Response::Part &part : response.responseCode) {
        words << part.toString();
    }
    const QByteArray code = '[' + words.join(' ') + ']';
    if (code == "[METADATA TOOMANY]" || code == "[ANNOTATEMORE TOOMANY]") {
        errors |= SetMetaDataJob::TooManyEntries;
    } else if (code == "[ANNOTATEMORE TOOBIG]" || code.startsWith("[METADATA MAXSIZE")) {
        errors |= SetMetaDataJob::EntryTooBig;
    } else if (code == "[METADATA NOPRIVATE]") {
        errors |= SetMetaDataJob::NoPrivateMetadata;
    }
}

SetMetaDataJob::SetMetaDataJob(Session *session)
    : MetaDataJobBase(*new SetMetaDataJobPrivate(session))
{}

SetMetaDataJob::~SetMetaDataJob() = default;

void SetMetaDataJob::addMetaData(const QByteArray &name, const QByteArray &value)
{
    Q_D(SetMetaDataJob);
    if (d->serverCapability == AnnotateMoreCapability &&
        (name.startsWith("/shared") || name.startsWith("/private"))) {
        d->entries.insert(d->annotationAttribute(name), value);
        d->entryName = d->annotationEntry(name);
    } else {
        d->entries.insert(name, value);
    }
}

SetMetaDataJob::MetaDataErrors SetMetaDataJob::metaDataErrors() const
{
    Q_D(const SetMetaDataJob);
    return d->errors;
}

void SetMetaDataJob::doStart()
{
    Q_D(SetMetaDataJob);
    QByteArray arguments;
    if (!d->mailBoxArgument(arguments)) {
        return;
    }
    arguments += ' ';
    QByteArray command = "SETMETADATA";
    if (d->serverCapability == AnnotateMoreCapability) {
        command = "SETANNOTATION";
        bool sendable = false;
        arguments += Wire::quoted(d->entryName, &sendable) + ' ';
        if (!sendable) {
            d->refuseWord(d->entryName);
            return;
        }
    }
    if (!d->checkEntries()) {
        return;
    }
    bool lineBreaks = false;
    for (const QByteArray &value : std::as_const(d->entries)) {
        lineBreaks = lineBreaks || !Wire::isSendable(value);
    }
    if (lineBreaks) {
        d->cursor = d->entries.cbegin();
        arguments += '(' + d->continueLiteralList(true);
    } else {
        arguments += d->simpleList();
    }
    d->tags << d->sessionPrivate()->sendCommand(command, arguments);
}

void SetMetaDataJob::handleResponse(const Response &response)
{
    Q_D(SetMetaDataJob);
    if (response.content.isEmpty()) {
        return;
    }
    const QByteArray &first = response.content.first().toString();
    if (d->tags.contains(first)) {
        // Read here rather than by handleErrorReplies(): a NO also carries the error flags.
        if (response.content.size() < 2) {
            setError(UserDefinedError);
            setErrorText(lingo("%1 failed, malformed reply from the server.", d->name));
        } else if (response.content.at(1).toString() != "OK") {
            setError(UserDefinedError);
            setErrorText(
                lingo("%1 failed, server replied: %2", d->name, QString::fromLatin1(response.toString())));
            if (response.content.at(1).toString() == "NO") {
                d->readErrors(response);
            }
        }
        d->literalPending = false;
        emitResult();
        return;
    }
    if (first != "+") {
        return;
    }
    if (!d->literalPending) {
        // Nothing announced: any byte now would be read as a command line of its own.
        qCWarning(OSTREL_LOG) << "Continuation request without a pending literal ignored:"
                              << response.toString();
        return;
    }
    QByteArray data = d->cursor.value();
    ++d->cursor;
    data += d->continueLiteralList(false);
    d->sessionPrivate()->sendData(data);
}

} // namespace Ostrel
