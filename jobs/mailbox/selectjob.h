// SPDX-License-Identifier: MIT
#pragma once

#include "imapset.h"
#include "job.h"
#include "message.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace Ostrel {

class SelectJobPrivate;

/// SELECT or EXAMINE (RFC 3501, 6.3.1 and 6.3.2); the CONDSTORE parameter needs CONDSTORE, the
/// QRESYNC parameter needs QRESYNC enabled with ENABLE first (RFC 7162, 3.2.5).
///
/// Collects the mailbox state the server reports while opening it. With QRESYNC, the UIDs expunged
/// since the given mod-sequence come through vanished() at once and the changed messages through
/// modified(), in batches at most every 100 ms and once more right before the result. The session
/// itself records the selected mailbox on the tagged OK.
class OSTREL_EXPORT SelectJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(SelectJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit SelectJob(Session *session);
    ~SelectJob() override;

    /// The mailbox to open, as the application names it; the job encodes it for the wire.
    void setMailBox(const QString &mailBox);
    /// The mailbox set with setMailBox().
    QString mailBox() const;

    /// EXAMINE instead of SELECT. After the job, also true when the server answered READ-ONLY.
    void setOpenReadOnly(bool readOnly);
    /// See setOpenReadOnly().
    bool isOpenReadOnly() const;

    /// Adds the CONDSTORE parameter (or, after setQResync(), the QRESYNC one).
    void setCondstoreEnabled(bool enable);
    /// See setCondstoreEnabled().
    bool condstoreEnabled() const;

    /// What the caller knew of the mailbox: its UIDVALIDITY, the HIGHESTMODSEQ then, and optionally
    /// the UIDs it holds. Also enables the parameter; with -1 and 0 it is plain CONDSTORE.
    void setQResync(qint64 lastUidvalidity, quint64 lastModseq, const ImapSet &knownUids = ImapSet());

    /// The flags of the FLAGS reply, those defined in the mailbox; empty when the server sent none.
    QList<QByteArray> flags() const;
    /// The flags of the PERMANENTFLAGS code, those stored for good (`\*`: new keywords too); empty
    /// when the server sent none.
    QList<QByteArray> permanentFlags() const;
    /// The EXISTS count, the number of messages in the mailbox; -1 when the server sent none.
    int messageCount() const;
    /// The RECENT count; -1 when the server sent none.
    int recentCount() const;
    /// The message sequence number of the first unseen message (UNSEEN code); -1 when the server
    /// sent none.
    qint64 firstUnseenIndex() const;
    /// The UIDVALIDITY code; -1 when the server sent none.
    qint64 uidValidity() const;
    /// The UIDNEXT code, the lowest UID a new message can get; -1 when the server sent none.
    qint64 nextUid() const;
    /// The HIGHESTMODSEQ code (CONDSTORE); 0 when the server sent none.
    quint64 highestModSequence() const;

Q_SIGNALS:
    /// UIDs expunged since the known mod-sequence, from a VANISHED (EARLIER) reply.
    void vanished(const Ostrel::ImapSet &set);
    /// Messages the server sent FETCH data for (with QRESYNC: the changed ones), keyed by sequence
    /// number: UID, flags and the "MODSEQ" attribute (a quint64). Each batch holds only what came
    /// since the one before.
    void modified(const QMap<qint64, Ostrel::Message> &messages);

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
    void connectionLost() override;
};

} // namespace Ostrel
