// SPDX-License-Identifier: MIT
// Lists every mailbox of the account with its number of messages and of unseen ones.
//
//   OSTREL_PASSWORD=secret ostrel-list-mailboxes imap.example.org 143 alice
//
// Shows the model in small: jobs are created with the session as parent, queued with start() and
// run one at a time; results arrive through signals in the event loop. With LIST-STATUS (RFC 5819)
// one LIST brings the counts along; otherwise one STATUS per mailbox fetches them.
#include "../common/exampleclient.h"

#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/listjob.h>
#include <Ostrel/statusjob.h>

#include <QMap>

#include <memory>
#include <optional>

using namespace Ostrel;

namespace {

struct Entry
{
    bool selectable = true;
    std::optional<MailboxStatus> status;
};

// What the jobs found so far, shared by the handlers below.
struct Listing
{
    QMap<QString, Entry> mailboxes; // sorted by name
    int pendingStatusJobs = 0;
};

qint64 item(const MailboxStatus &status, const QByteArray &name)
{
    for (const auto &[itemName, value] : status) {
        if (itemName == name) {
            return value;
        }
    }
    return -1;
}

void printAndLogOut(Session *session, const Listing &listing)
{
    for (auto it = listing.mailboxes.cbegin(); it != listing.mailboxes.cend(); ++it) {
        Example::out() << it.key() << ": ";
        if (!it->selectable) {
            Example::out() << "(holds no messages)\n";
        } else if (!it->status) {
            Example::out() << "(no status)\n";
        } else {
            Example::out() << item(*it->status, "MESSAGES") << " messages, " << item(*it->status, "UNSEEN")
                           << " unseen\n";
        }
    }
    Example::out().flush();
    Example::logOut(session);
}

// STATUS for every selectable mailbox that LIST did not bring the counts of. The jobs are all
// started at once; the session runs them one after the other.
void fetchMissingStatus(Session *session, const std::shared_ptr<Listing> &listing)
{
    for (auto it = listing->mailboxes.begin(); it != listing->mailboxes.end(); ++it) {
        if (!it->selectable || it->status) {
            continue;
        }
        auto *status = new StatusJob(session);
        status->setMailBox(it.key());
        status->setDataItems({"MESSAGES", "UNSEEN"});
        const QString name = it.key();
        QObject::connect(status, &Errand::result, session, [session, listing, name](Errand *job) {
            if (!Example::succeeded(job)) {
                return;
            }
            listing->mailboxes[name].status = static_cast<StatusJob *>(job)->status();
            if (--listing->pendingStatusJobs == 0) {
                printAndLogOut(session, *listing);
            }
        });
        ++listing->pendingStatusJobs;
        status->start();
    }
    if (listing->pendingStatusJobs == 0) {
        printAndLogOut(session, *listing);
    }
}

void listMailboxes(Session *session, bool listStatus)
{
    auto listing = std::make_shared<Listing>();
    auto *list = new ListJob(session);
    list->setOption(ListJob::AllMailBoxes);
    if (listStatus) {
        ListReturnOptions::Status items;
        items.messages = true;
        items.unseen = true;
        list->setListExtendedEnabled(true);
        list->setReturnOption(items);
    }
    // Mailboxes arrive in batches while the job runs, each with its flags (in lower case) and, when
    // asked for, its STATUS data.
    QObject::connect(list, &ListJob::mailBoxesStatusReceived, session,
                     [listing](const QList<MailBoxDescriptor> &descriptors,
                               const QList<QList<QByteArray>> &flags,
                               const QList<std::optional<MailboxStatus>> &status) {
                         for (qsizetype i = 0; i < descriptors.size(); ++i) {
                             Entry &entry = listing->mailboxes[descriptors.at(i).name];
                             entry.selectable = !flags.at(i).contains("\\noselect") &&
                                                !flags.at(i).contains("\\nonexistent");
                             entry.status = status.at(i);
                         }
                     });
    QObject::connect(list, &Errand::result, session, [session, listing](Errand *job) {
        if (Example::succeeded(job)) {
            fetchMissingStatus(session, listing);
        }
    });
    list->start();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto options =
        Example::parseArguments(QStringLiteral("Lists the mailboxes with their message counts."), {});
    if (!options) {
        return 2;
    }
    const std::unique_ptr<Session> connection = Example::logIn(*options, [](Session *session) {
        // What the server can do decides how to ask.
        auto *capabilities = new CapabilitiesJob(session);
        QObject::connect(capabilities, &Errand::result, session, [session](Errand *job) {
            if (Example::succeeded(job)) {
                const QStringList names = static_cast<CapabilitiesJob *>(job)->capabilities();
                listMailboxes(session, names.contains(QLatin1String("LIST-STATUS")));
            }
        });
        capabilities->start();
    });
    return app.exec();
}
