// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "mailboxdescriptor.h"
#include "ostrel_export.h"

#include <QList>

namespace Ostrel {

class NamespaceJobPrivate;

/// NAMESPACE (RFC 2342, 5); needs the NAMESPACE capability and an authenticated session.
///
/// Reads the server's personal, other users' and shared namespaces: each a prefix (decoded like a
/// mailbox name) and its hierarchy separator, U+0000 where the server gives none. The lists can be
/// handed to ListJob::setQueriedNamespaces().
class OSTREL_EXPORT NamespaceJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(NamespaceJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit NamespaceJob(Session *session);
    ~NamespaceJob() override;

    /// The user's own namespaces, in the server's order.
    QList<MailBoxDescriptor> personalNamespaces() const;
    /// The namespaces of other users' mailboxes.
    QList<MailBoxDescriptor> userNamespaces() const;
    /// The namespaces of shared mailboxes.
    QList<MailBoxDescriptor> sharedNamespaces() const;

    /// True when one of the namespaces has the empty prefix, that is when it is the root of the
    /// hierarchy.
    bool containsEmptyNamespace() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
