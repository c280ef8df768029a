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

// SELECT or EXAMINE (RFC 3501, 6.3.1 and 6.3.2); the CONDSTORE parameter needs CONDSTORE, the
// QRESYNC parameter needs QRESYNC enabled with ENABLE first (RFC 7162, 3.2.5).
//
// Collects the mailbox state the server reports while opening it. With QRESYNC, the UIDs expunged
// since the given mod-sequence come through vanished() at once and the changed messages through
// modified(), in batches at most every 100 ms and once more right before the result. The session
// itself records the selected mailbox on the tagged OK.
class OSTREL_EXPORT SelectJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(SelectJob)

public:
    explicit SelectJob(Session *session);
    ~SelectJob() override;

    void setMailBox(const QString &mailBox);
    QString mailBox() const;

    // EXAMINE instead of SELECT. After the job, also true when the server answered READ-ONLY.
    void setOpenReadOnly(bool readOnly);
    bool isOpenReadOnly() const;

    // Adds the CONDSTORE parameter (or, after setQResync(), the QRESYNC one).
    void setCondstoreEnabled(bool enable);
    bool condstoreEnabled() const;

    // What the caller knew of the mailbox: its UIDVALIDITY, the HIGHESTMODSEQ then, and optionally
    // the UIDs it holds. Also enables the parameter; with -1 and 0 it is plain CONDSTORE.
    void setQResync(qint64 lastUidvalidity, quint64 lastModseq, const ImapSet &knownUids = ImapSet());

    // What the server reported; -1 (0 for the mod-sequence, empty for the lists) when it did not.
    QList<QByteArray> flags() const;
    QList<QByteArray> permanentFlags() const;
    int messageCount() const;
    int recentCount() const;
    qint64 firstUnseenIndex() const; // a message sequence number
    qint64 uidValidity() const;
    qint64 nextUid() const;
    quint64 highestModSequence() const;

Q_SIGNALS:
    // UIDs expunged since the known mod-sequence, from a VANISHED (EARLIER) reply.
    void vanished(const Ostrel::ImapSet &set);
    // Messages the server sent FETCH data for (with QRESYNC: the changed ones), keyed by sequence
    // number: UID, flags and the "MODSEQ" attribute (a quint64). Each batch holds only what came
    // since the one before.
    void modified(const QMap<qint64, Ostrel::Message> &messages);

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
    void connectionLost() override;
};

} // namespace Ostrel
