// SPDX-License-Identifier: MIT
// Prints the date, sender and subject of the ten newest messages of a mailbox, newest first.
//
//   OSTREL_PASSWORD=secret ostrel-newest-subjects imap.example.org 143 alice [MAILBOX]
//
// EXAMINE opens the mailbox read-only and tells how many messages it holds; the newest are the
// highest sequence numbers. FETCH delivers the header fields in batches while it runs, parsed into
// MIME objects; header fields are fetched with PEEK, so nothing is marked as seen.
#include "../common/exampleclient.h"

#include <Folio/headers.h>
#include <Folio/message.h>
#include <Ostrel/fetchjob.h>
#include <Ostrel/selectjob.h>

#include <QMap>

#include <algorithm>
#include <memory>

using namespace Ostrel;

namespace {

constexpr int Count = 10;

void printNewest(Session *session, int messageCount)
{
    if (messageCount <= 0) {
        Example::out() << "The mailbox is empty." << Qt::endl;
        Example::logOut(session);
        return;
    }
    auto *fetch = new FetchJob(session);
    // Sequence numbers run from 1 to the message count.
    fetch->setSequenceSet(ImapSet(std::max(1, messageCount - Count + 1), messageCount));
    FetchJob::FetchScope scope;
    scope.mode = FetchJob::FetchScope::HeaderFields; // size, date, From, Subject, ..., flags, UID
    fetch->setScope(scope);

    auto collected = std::make_shared<QMap<qint64, Message>>();
    QObject::connect(fetch, &FetchJob::messagesAvailable, session,
                     [collected](const QMap<qint64, Message> &batch) { collected->insert(batch); });
    QObject::connect(fetch, &Errand::result, session, [session, collected](Errand *job) {
        if (!Example::succeeded(job)) {
            return;
        }
        // The map is sorted by sequence number: walk it backwards for the newest first.
        for (auto it = collected->cend(); it != collected->cbegin();) {
            --it;
            const Message::MessagePtr &message = it->message;
            if (!message) {
                continue;
            }
            const QDateTime date = message->date()->dateTime();
            Example::out() << it.key() << "  "
                           << (date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd hh:mm"))
                                              : QStringLiteral("?"))
                           << "  " << message->from()->asUnicodeString() << "  "
                           << message->subject()->asUnicodeString() << "\n";
        }
        Example::out().flush();
        Example::logOut(session);
    });
    fetch->start();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto options =
        Example::parseArguments(QStringLiteral("Prints the subjects of the newest ten messages."),
                                {{QStringLiteral("[mailbox]"), QStringLiteral("default INBOX")}});
    if (!options) {
        return 2;
    }
    const QString mailbox = options->arguments.value(0, QStringLiteral("INBOX"));
    const std::unique_ptr<Session> connection = Example::logIn(*options, [mailbox](Session *session) {
        auto *examine = new SelectJob(session);
        examine->setMailBox(mailbox);
        examine->setOpenReadOnly(true);
        QObject::connect(examine, &Errand::result, session, [session](Errand *job) {
            if (Example::succeeded(job)) {
                printNewest(session, static_cast<SelectJob *>(job)->messageCount());
            }
        });
        examine->start();
    });
    return app.exec();
}
