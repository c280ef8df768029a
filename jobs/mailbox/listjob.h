// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "mailboxdescriptor.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace Ostrel {

class ListJobPrivate;

/// LIST (RFC 3501, 6.3.8), LSUB (6.3.9) or XLIST (Gmail's LIST with role flags, capability XLIST);
/// with setListExtendedEnabled() the LIST-EXTENDED syntax (RFC 5258, capability LIST-EXTENDED) and,
/// through a Status return option, LIST-STATUS (RFC 5819, capability LIST-STATUS).
///
/// Delivers the mailboxes in batches, at most every 100 ms and once more before the result; a
/// mailbox whose STATUS data may still come waits for it. Nothing delivered stays in the job.
class OSTREL_EXPORT ListJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(ListJob)

public:
    /// Which mailboxes to list, and with which command.
    enum Option {
        SubscribedOnly = 0, ///< LSUB, or LIST (SUBSCRIBED) with LIST-EXTENDED
        AllMailBoxes = 1,   ///< LIST
        WithRoleFlags = 2   ///< XLIST
    };
    Q_ENUM(Option)

    /// A job of @p session, which becomes its QObject parent.
    explicit ListJob(Session *session);
    ~ListJob() override;

    /// Which mailboxes to list; SubscribedOnly by default.
    void setOption(Option option);
    /// The option set with setOption().
    Option option() const;

    /// One command in the LIST-EXTENDED syntax: the SUBSCRIBED selection option, return options,
    /// all namespaces in one pattern list.
    void setListExtendedEnabled(bool enable);
    /// See setListExtendedEnabled().
    bool listExtendedEnabled() const;

    /// Lists only these namespaces (see NamespaceJob); empty, the default, lists the whole hierarchy.
    void setQueriedNamespaces(const QList<MailBoxDescriptor> &namespaces);
    /// The namespaces set with setQueriedNamespaces().
    QList<MailBoxDescriptor> queriedNamespaces() const;

    /// Append a return option, in the order of the calls and without checking for duplicates. Return
    /// options are sent only with LIST-EXTENDED and the LIST command; otherwise they are dropped with
    /// a warning.
    void setReturnOption(const ListReturnOptions::Subscribed &subscribed);
    /// Appends RETURN (CHILDREN), as the overload for ListReturnOptions::Subscribed describes.
    void setReturnOption(const ListReturnOptions::Children &children);
    /// Appends RETURN (STATUS (...)) with the items chosen in @p status, as the overload for
    /// ListReturnOptions::Subscribed describes.
    void setReturnOption(const ListReturnOptions::Status &status);
    /// Forgets every return option appended so far.
    void clearReturnOptions();

    /// Writes "INBOX" for a first hierarchy level that is INBOX in any case: "inbox/Sent" with
    /// separator "/" becomes "INBOX/Sent". Uses nothing of the job.
    void convertInboxName(MailBoxDescriptor &descriptor) const;

Q_SIGNALS:
    /// A batch: the i-th flag list, in lower case ("\\noselect", "\\haschildren"), belongs to the i-th
    /// mailbox. Always followed by mailBoxesStatusReceived() with the same lists.
    void mailBoxesReceived(const QList<Ostrel::MailBoxDescriptor> &descriptors,
                           const QList<QList<QByteArray>> &flags);
    /// The same batch with each mailbox's STATUS data, or no value where the server sent none.
    void mailBoxesStatusReceived(const QList<Ostrel::MailBoxDescriptor> &descriptors,
                                 const QList<QList<QByteArray>> &flags,
                                 const QList<std::optional<Ostrel::MailboxStatus>> &status);

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
