// SPDX-License-Identifier: MIT
#pragma once

#include "imapset.h"
#include "job.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QList>
#include <QMap>

namespace Ostrel {

class StoreJobPrivate;

/// STORE and UID STORE (RFC 3501, 6.4.6 and 6.4.8) in the selected mailbox; UNCHANGEDSINCE needs
/// CONDSTORE (RFC 7162, 3.1.3), X-GM-LABELS the X-GM-EXT-1 capability.
///
/// Changes the flags, and the labels, of a set of messages and collects what the server reports:
/// the resulting flags and mod-sequences, and the messages that failed the UNCHANGEDSINCE test.
/// Every flag must be an atom or a backslash and an atom ("\Seen"), every label an atom, a
/// complete quoted string or a backslash and an atom; otherwise the job fails with error 100
/// before sending anything. An empty set fails it too, with an untranslated text.
class OSTREL_EXPORT StoreJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(StoreJob)

public:
    /// How the flags and labels are applied.
    enum StoreMode {
        ReplaceFlags = 0, ///< "FLAGS": the lists replace what the messages have
        AddFlags = 1,     ///< "+FLAGS": added to what the messages have
        RemoveFlags = 2   ///< "-FLAGS": taken away
    };

    /// A job of @p session, which becomes its QObject parent.
    explicit StoreJob(Session *session);
    ~StoreJob() override;

    /// The messages to change; optimized in place when the job starts.
    void setSequenceSet(const ImapSet &set);
    /// The set set with setSequenceSet().
    ImapSet sequenceSet() const;
    /// UID STORE instead of STORE: the set holds UIDs, and the results are keyed by UID.
    void setUidBased(bool uidBased);
    /// See setUidBased().
    bool isUidBased() const;
    /// Flag names as on the wire ("\Seen", "$Forwarded"); "\Recent" is left out, it cannot be set.
    void setFlags(const QList<QByteArray> &flags);
    /// The flags set with setFlags().
    QList<QByteArray> flags() const;
    /// X-GM-LABELS values as on the wire: an atom, a quoted string or a system label
    /// ("\Important").
    void setGMLabels(const QList<QByteArray> &gmLabels);
    /// The labels set with setGMLabels().
    QList<QByteArray> gmLabels() const;
    /// How flags and labels alike are applied; ReplaceFlags by default.
    void setMode(StoreMode mode);
    /// See setMode().
    StoreMode mode() const;
    /// The UNCHANGEDSINCE mod-sequence; 0, the default, for an unconditional store.
    void setLastModSeq(quint64 modSeq);
    /// See setLastModSeq().
    quint64 lastModSeq() const;

    /// The flags of the FETCH replies, keyed by UID when UID-based and by sequence number
    /// otherwise; unsolicited replies included, a later reply replacing an earlier one.
    QMap<qint64, QList<QByteArray>> resultingFlags() const;
    /// The mod-sequences of the FETCH replies (CONDSTORE), keyed as resultingFlags().
    QMap<qint64, quint64> resultingModSeqs() const;
    /// The messages of the tagged OK's MODIFIED code: not changed because they had been modified
    /// since lastModSeq().
    ImapSet unchangedMessages() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
