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

class FetchJobPrivate;

/// FETCH or UID FETCH (RFC 3501, 6.4.5 and 6.4.8) in the selected mailbox; BINARY.PEEK needs
/// BINARY (RFC 3516), CHANGEDSINCE needs CONDSTORE and VANISHED needs QRESYNC enabled (RFC 7162),
/// X-GM-* items need X-GM-EXT-1.
///
/// Delivers the messages in batches through messagesAvailable(): every 100 ms, sooner when a batch
/// reaches 500 messages or 1 MiB, and once more right before the result; nothing delivered stays
/// in the job. Replies for the same message within one batch are merged: what a later reply
/// carries replaces or adds to the earlier items. Expunges and vanished UIDs are passed on at once.
/// Every body item is fetched with PEEK, so fetching never sets `\Seen`.
class OSTREL_EXPORT FetchJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(FetchJob)

public:
    /// What to fetch: a mode, the MIME parts some modes fetch, and CONDSTORE/QRESYNC settings.
    class OSTREL_EXPORT FetchScope
    {
    public:
        /// What to fetch of each message. The numbers are part of the interface.
        enum Mode {
            /// Without parts: size, internal date, the header fields To, From, Message-ID,
            /// References, In-Reply-To, Subject and Date, flags, UID. With parts: the MIME header
            /// of each part, and UID.
            HeaderFields = 0,
            FlagsOnly = 1,     ///< flags and UID
            StructureOnly = 2, ///< body structure and UID
            /// Without parts: the whole message and UID. With parts: the body of each part, and UID.
            BodyOnly = 3,
            WholeMessage = 4, ///< size, internal date, the whole message, flags, UID
            /// Without parts: the whole message, flags and UID. With parts: the header fields of
            /// HeaderFields, then the MIME header and the body of each part, flags, UID.
            HeaderFieldsAndBody = 5,
            WholeHeader = 6, ///< size, internal date, the whole header, flags, UID
            /// The header fields of HeaderFields, then the MIME header and the content the server
            /// decoded (BINARY) of each part, flags, UID.
            HeaderFieldsAndBinary = 7
        };

        /// BodyOnly without parts (the whole message and UID), no CHANGEDSINCE.
        FetchScope();

        /// Section specifiers as IMAP writes them inside BODY[...]: "1", "1.2", "2.1.3". BodyOnly
        /// also takes the section words: "HEADER", "TEXT", "1.TEXT", "1.HEADER", "1.MIME". Anything
        /// else makes the job fail before it sends its command.
        QList<QByteArray> parts;
        /// What to fetch; BodyOnly by default.
        Mode mode = BodyOnly;
        /// When not 0, a mod-sequence: only messages changed since then are reported (CHANGEDSINCE).
        quint64 changedSince = 0;
        /// With changedSince: also ask for the UIDs vanished since then (VANISHED, UID FETCH only).
        bool qresync = false;
    };

    /// A job of @p session, which becomes its QObject parent.
    explicit FetchJob(Session *session);
    ~FetchJob() override;

    /// The messages to fetch: sequence numbers, or UIDs with setUidBased(true).
    void setSequenceSet(const ImapSet &set);
    /// The set given to setSequenceSet().
    ImapSet sequenceSet() const;
    /// The set holds UIDs: UID FETCH.
    void setUidBased(bool uidBased);
    /// See setUidBased().
    bool isUidBased() const;
    /// What to fetch of each message.
    void setScope(const FetchScope &scope);
    /// The scope set with setScope().
    FetchScope scope() const;
    /// Also fetch X-GM-LABELS, X-GM-MSGID and X-GM-THRID.
    void setGmailExtensionsEnabled(bool enabled);
    /// The getter of that setting, under the setter's name.
    bool setGmailExtensionsEnabled() const;
    /// See setGmailExtensionsEnabled().
    bool gmailExtensionsEnabled() const;

    /// The mailbox that was selected when the job sent its command; empty before that.
    QString mailBox() const;

Q_SIGNALS:
    /// A batch keyed by message sequence number; never empty.
    void messagesAvailable(const QMap<qint64, Ostrel::Message> &messages);
    /// UIDs a VANISHED reply names as expunged.
    void messagesVanished(const Ostrel::ImapSet &uids);
    /// The sequence number of an EXPUNGE reply.
    void messageExpunged(Ostrel::ImapSet::Id sequence);

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
    void connectionLost() override;
};

} // namespace Ostrel
