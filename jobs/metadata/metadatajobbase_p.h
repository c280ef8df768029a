// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "job/job_p.h"
#include "metadatajobbase.h"

#include <QByteArray>
#include <QString>

namespace Ostrel {

class MetaDataJobBasePrivate : public JobPrivate
{
public:
    MetaDataJobBasePrivate(Session *session, const QString &name);
    ~MetaDataJobBasePrivate() override;

    // The translation between METADATA names and ANNOTATEMORE entries and attributes. In the
    // METADATA dialect names stay as they are and the attribute is empty.
    //
    // "/shared/comment" -> "/comment": without a leading "/shared" or "/private".
    QByteArray annotationEntry(const QByteArray &name) const;
    // "/shared/..." -> "value.shared", "/private/..." -> "value.priv", anything else -> empty.
    QByteArray annotationAttribute(const QByteArray &name) const;
    // ("/comment", "value.priv") -> "/private/comment"; other attributes leave the entry as it is.
    QByteArray metadataName(const QByteArray &entry, const QByteArray &attribute) const;

    // The mailbox as a command argument. Refuses the job and returns false when the name cannot
    // go on the wire.
    bool mailBoxArgument(QByteArray &argument);

    MetaDataJobBase::ServerCapability serverCapability = MetaDataJobBase::MetadataCapability;
    QString mailBox;
};

} // namespace Ostrel
