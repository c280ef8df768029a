// SPDX-License-Identifier: MIT
#pragma once

#include "metadatajobbase.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

namespace Ostrel {

class GetMetaDataJobPrivate;

/// GETMETADATA (RFC 5464, 4.2; the METADATA or METADATA-SERVER capability) or, in the ANNOTATEMORE
/// dialect, GETANNOTATION (draft-daboo-imap-annotatemore; the ANNOTATEMORE capability).
///
/// Reads entries of the mailbox, or of the server for the empty mailbox. Entry names are sent as
/// atoms in the METADATA dialect: a name that is not an atom fails the job before anything is sent.
/// The results stay readable after the job has finished.
class OSTREL_EXPORT GetMetaDataJob : public MetaDataJobBase
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(GetMetaDataJob)

public:
    /// How deep below each requested entry the server looks (METADATA only).
    enum Depth : int {
        DepthZero = 0,    ///< the entry itself
        DepthOne = 1,     ///< and its children
        DepthInfinity = 2 ///< and everything below it
    };
    Q_ENUM(Depth)

    /// A job of @p session, which becomes its QObject parent.
    explicit GetMetaDataJob(Session *session);
    ~GetMetaDataJob() override;

    /// Asks for `entry`, a METADATA name such as "/shared/comment". Entries are sent in byte order.
    void addRequestedEntry(const QByteArray &entry);
    /// Values larger than `size` bytes are left out of the reply (METADATA only); the server says
    /// so in its [METADATA LONGENTRIES] code. A negative size sends no limit, the default.
    void setMaximumSize(qint64 size);
    /// How deep to look below the requested entries; DepthZero, the default, sends no DEPTH option.
    void setDepth(Depth depth);

    /// The value of `entry` (a METADATA name) for the job's mailbox; empty when absent.
    QByteArray metaData(const QByteArray &entry) const;
    /// Entry -> attribute -> value, as received for `mailbox` (the attribute is empty in the
    /// METADATA dialect).
    QMap<QByteArray, QMap<QByteArray, QByteArray>> allMetaData(const QString &mailbox) const;
    /// METADATA name -> value, for the job's mailbox.
    QMap<QByteArray, QByteArray> allMetaData() const;
    /// METADATA name -> value, for `mailbox`.
    QMap<QByteArray, QByteArray> allMetaDataForMailbox(const QString &mailbox) const;
    /// Mailbox -> METADATA name -> value, for every mailbox the server reported.
    QHash<QString, QMap<QByteArray, QByteArray>> allMetaDataForMailboxes() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
