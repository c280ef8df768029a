// SPDX-License-Identifier: MIT
#include "namespacejob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "parser/imapstreamparser.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/mailboxnamecodec_p.h"

namespace Ostrel {

class NamespaceJobPrivate : public JobPrivate
{
public:
    explicit NamespaceJobPrivate(Session *session)
        : JobPrivate(session, lingo("Namespace"))
    {}

    QList<MailBoxDescriptor> parseList(const QList<QByteArray> &entries, bool utf8Enabled) const;

    // Each replaced as a whole by every NAMESPACE reply.
    QList<MailBoxDescriptor> personalNamespaces;
    QList<MailBoxDescriptor> userNamespaces;
    QList<MailBoxDescriptor> sharedNamespaces;
};

// The message reader keeps each entry of a namespace list as the bytes of a nested list,
// parentheses included: `("INBOX." "." "X-PARAM" ("VALUE"))`. A second parser over those bytes,
// without a device, splits it; it throws instead of waiting when an entry is cut short.
QList<MailBoxDescriptor> NamespaceJobPrivate::parseList(const QList<QByteArray> &entries,
                                                        bool utf8Enabled) const
{
    QList<MailBoxDescriptor> namespaces;
    for (const QByteArray &entry : entries) {
        QList<QByteArray> parts;
        try {
            ImapStreamParser parser(nullptr, false);
            parser.setData(entry);
            parts = parser.readParenthesizedList();
        } catch (const ImapParserException &e) {
            qCWarning(OSTREL_LOG) << "The stream parser raised an exception during namespace list parsing:"
                                  << e.what();
            qCWarning(OSTREL_LOG) << "namespacelist:" << entries;
            continue;
        }
        if (parts.size() < 2) {
            continue;
        }
        MailBoxDescriptor descriptor;
        descriptor.name = QString::fromUtf8(decodeMailboxName(parts.at(0), utf8Enabled));
        // NIL: the namespace has no hierarchy. Extensions after the separator are ignored.
        const QByteArray &separator = parts.at(1);
        descriptor.separator =
            separator.isEmpty() || separator == "NIL" ? QChar(u'\0') : QChar::fromLatin1(separator.at(0));
        namespaces.append(descriptor);
    }
    return namespaces;
}

NamespaceJob::NamespaceJob(Session *session)
    : Job(*new NamespaceJobPrivate(session))
{}

NamespaceJob::~NamespaceJob() = default;

QList<MailBoxDescriptor> NamespaceJob::personalNamespaces() const
{
    Q_D(const NamespaceJob);
    return d->personalNamespaces;
}

QList<MailBoxDescriptor> NamespaceJob::userNamespaces() const
{
    Q_D(const NamespaceJob);
    return d->userNamespaces;
}

QList<MailBoxDescriptor> NamespaceJob::sharedNamespaces() const
{
    Q_D(const NamespaceJob);
    return d->sharedNamespaces;
}

bool NamespaceJob::containsEmptyNamespace() const
{
    Q_D(const NamespaceJob);
    for (const QList<MailBoxDescriptor> *namespaces :
         {&d->personalNamespaces, &d->userNamespaces, &d->sharedNamespaces}) {
        for (const MailBoxDescriptor &descriptor : *namespaces) {
            if (descriptor.name.isEmpty()) {
                return true;
            }
        }
    }
    return false;
}

void NamespaceJob::doStart()
{
    Q_D(NamespaceJob);
    d->tags.append(d->sessionPrivate()->sendCommand("NAMESPACE"));
}

void NamespaceJob::handleResponse(const Response &response)
{
    Q_D(NamespaceJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    // "* NAMESPACE personal users shared", each a list of entries or NIL (an empty list part).
    if (response.content.size() < 5 || response.content.at(1).toString() != "NAMESPACE") {
        return;
    }
    const bool utf8 = d->sessionPrivate()->isUtf8Enabled();
    d->personalNamespaces = d->parseList(response.content.at(2).toList(), utf8);
    d->userNamespaces = d->parseList(response.content.at(3).toList(), utf8);
    d->sharedNamespaces = d->parseList(response.content.at(4).toList(), utf8);
}

} // namespace Ostrel
