// SPDX-License-Identifier: MIT
#include "metadatajobbase.h"
#include "metadatajobbase_p.h"

#include "job/lingo_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

namespace {
// Holds the mailbox and the dialect for the metadata jobs and translates entry names between the
// two dialects. annotationEntry() and annotationAttribute() split a name and metadataName() joins
// the halves again. Each reads serverCapability when it is called, so splitting and joining fit
// together only while the dialect stays the same. Concrete jobs call mailBoxArgument() before they
// send their command.
constexpr QByteArrayView sharedPrefix = "/shared";
constexpr QByteArrayView privatePrefix = "/private";
} // namespace

MetaDataJobBasePrivate::MetaDataJobBasePrivate(Session *session, const QString &name)
    : JobPrivate(session, name)
{}

MetaDataJobBasePrivate::~MetaDataJobBasePrivate() = default;

QByteArray MetaDataJobBasePrivate::annotationEntry(const QByteArray &name) const
{
    if (serverCapability != MetaDataJobBase::AnnotateMoreCapability) {
        return name;
    }
    // Only the prefix goes and the slash after it stays: "/shared" is 7 bytes, so
    // "/shared/comment" becomes "/comment".
    if (name.startsWith(sharedPrefix)) {
        return name.mid(sharedPrefix.size());
    }
    if (name.startsWith(privatePrefix)) {
        return name.mid(privatePrefix.size());
    }
    return name;
}

QByteArray MetaDataJobBasePrivate::annotationAttribute(const QByteArray &name) const
{
    if (serverCapability != MetaDataJobBase::AnnotateMoreCapability) {
        return QByteArray();
    }
    if (name.startsWith(sharedPrefix)) {
        return QByteArrayLiteral("value.shared");
    }
    if (name.startsWith(privatePrefix)) {
        return QByteArrayLiteral("value.priv");
    }
    return QByteArray();
}

QByteArray MetaDataJobBasePrivate::metadataName(const QByteArray &entry, const QByteArray &attribute) const
{
    if (serverCapability != MetaDataJobBase::AnnotateMoreCapability) {
        return entry;
    }
    if (attribute == "value.priv") {
        return privatePrefix.toByteArray() + entry;
    }
    if (attribute == "value.shared") {
        return sharedPrefix.toByteArray() + entry;
    }
    return entry;
}

// The argument is overwritten even on failure, so callers have to test the result before using it.
// On false the job is already refused and the caller just returns.
bool MetaDataJobBasePrivate::mailBoxArgument(QByteArray &argument)
{
    bool sendable = false;
    argument = Wire::mailbox(mailBox, sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        refuseMailboxName();
    }
    return sendable;
}

MetaDataJobBase::MetaDataJobBase(Session *session)
    : Job(*new MetaDataJobBasePrivate(session, lingo("MetaDataJobBase")))
{}

MetaDataJobBase::MetaDataJobBase(MetaDataJobBasePrivate &dd)
    : Job(dd)
{}

MetaDataJobBase::~MetaDataJobBase() = default;

void MetaDataJobBase::setMailBox(const QString &mailBox)
{
    Q_D(MetaDataJobBase);
    d->mailBox = mailBox;
}

QString MetaDataJobBase::mailBox() const
{
    Q_D(const MetaDataJobBase);
    return d->mailBox;
}

// Changes the field alone; names that a job has already translated and stored keep their old form.
void MetaDataJobBase::setServerCapability(ServerCapability capability)
{
    Q_D(MetaDataJobBase);
    d->serverCapability = capability;
}

MetaDataJobBase::ServerCapability MetaDataJobBase::serverCapability() const
{
    Q_D(const MetaDataJobBase);
    return d->serverCapability;
}

} // namespace Ostrel
