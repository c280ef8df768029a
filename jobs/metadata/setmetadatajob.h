// SPDX-License-Identifier: MIT
#pragma once

#include "metadatajobbase.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QFlags>

namespace Ostrel {

class SetMetaDataJobPrivate;

/// SETMETADATA (RFC 5464, 4.3; the METADATA or METADATA-SERVER capability) or, in the ANNOTATEMORE
/// dialect, SETANNOTATION (draft-daboo-imap-annotatemore; the ANNOTATEMORE capability).
///
/// Sets or removes entries of the mailbox, or of the server for the empty mailbox. When a value
/// holds CR or LF every value goes as a synchronizing literal, announced in the command line and
/// sent after the server's continuation requests; entries to remove then go as NIL between them.
/// A value with a NUL byte, or an entry name with CR, LF or NUL, fails the job before anything is
/// sent.
class OSTREL_EXPORT SetMetaDataJob : public MetaDataJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(SetMetaDataJob)

public:
    /// What the server's NO said about the request, from its response code.
    enum MetaDataError {
        TooManyEntries = 1,   ///< [METADATA TOOMANY], [ANNOTATEMORE TOOMANY]
        EntryTooBig = 2,      ///< [METADATA MAXSIZE ...], [ANNOTATEMORE TOOBIG]
        NoPrivateMetadata = 4 ///< [METADATA NOPRIVATE]
    };
    /// A set of MetaDataError values.
    Q_DECLARE_FLAGS(MetaDataErrors, MetaDataError)
    Q_FLAG(MetaDataErrors)

    /// A job of @p session, which becomes its QObject parent.
    explicit SetMetaDataJob(Session *session);
    ~SetMetaDataJob() override;

    /// Sets `name` (a METADATA name such as "/private/comment") to `value`; an empty value removes
    /// the entry. Entries are sent in byte order. In the ANNOTATEMORE dialect one command sets one
    /// entry: the last "/shared" or "/private" name given decides which.
    void addMetaData(const QByteArray &name, const QByteArray &value);
    /// What the server's NO reported; none after success.
    MetaDataErrors metaDataErrors() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel

Q_DECLARE_OPERATORS_FOR_FLAGS(Ostrel::SetMetaDataJob::MetaDataErrors)
