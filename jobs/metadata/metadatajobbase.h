// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class MetaDataJobBasePrivate;

/// Base of the metadata jobs, which speak either METADATA (RFC 5464; the METADATA or
/// METADATA-SERVER capability) or its predecessor ANNOTATEMORE (draft-daboo-imap-annotatemore; the
/// ANNOTATEMORE capability). Holds the mailbox and the dialect; the empty mailbox stands for the
/// server itself.
///
/// Entries are always named in the METADATA style ("/shared/comment", "/private/comment"); in the
/// ANNOTATEMORE dialect the jobs turn such a name into an entry ("/comment") and an attribute
/// ("value.shared" or "value.priv").
class OSTREL_EXPORT MetaDataJobBase : public Job
{
    Q_OBJECT

public:
    /// The dialect the server speaks, from its capabilities.
    enum ServerCapability {
        MetadataCapability = 0,    ///< METADATA, the default
        AnnotateMoreCapability = 1 ///< ANNOTATEMORE
    };
    Q_ENUM(ServerCapability)

    ~MetaDataJobBase() override;

    /// The mailbox whose entries are read or set, as the application names it; empty for the
    /// server's own entries.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;

    /// Set it before naming any entry: the jobs translate names when they are given.
    void setServerCapability(ServerCapability capability);
    /// The dialect set with setServerCapability().
    ServerCapability serverCapability() const;

protected:
    Q_DECLARE_PRIVATE(MetaDataJobBase)

    /// A base job named "MetaDataJobBase".
    explicit MetaDataJobBase(Session *session);
    /// Takes ownership of @p dd, the private half of the concrete job.
    explicit MetaDataJobBase(MetaDataJobBasePrivate &dd);
};

} // namespace Ostrel
