// SPDX-License-Identifier: MIT
// Keeps a local copy of a mailbox's flags up to date with QRESYNC (RFC 7162), and prints what
// changed since the last run.
//
//   OSTREL_PASSWORD=secret ostrel-resync imap.example.org 143 alice INBOX inbox.state
//
// The first run fetches the flags of every message and writes them, with the mailbox's
// UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ, to the state file. Every later run hands that state to
// SELECT: the server then reports only the known UIDs expunged since (VANISHED) and the known
// messages whose flags changed (FETCH), however large the mailbox is; the messages that arrived
// since, from the old UIDNEXT on, are fetched after it.
#include "../common/exampleclient.h"

#include <Ostrel/enablejob.h>
#include <Ostrel/fetchjob.h>
#include <Ostrel/selectjob.h>

#include <QFile>
#include <QMap>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Ostrel;

namespace {

using Flags = QMap<qint64, QList<QByteArray>>; // by UID

// What a run knows of the mailbox.
struct State
{
    qint64 uidValidity = -1;
    qint64 uidNext = -1;
    quint64 highestModSeq = 0;
    Flags flags;
};

// \Recent belongs to one session only: it is no part of what is kept.
QList<QByteArray> withoutRecent(QList<QByteArray> flags)
{
    flags.removeAll(QByteArrayLiteral("\\Recent"));
    return flags;
}

QByteArray flagText(QList<QByteArray> flags)
{
    std::sort(flags.begin(), flags.end());
    return flags.isEmpty() ? QByteArray("(none)") : flags.join(' ');
}

// "UIDVALIDITY n", "UIDNEXT n", "HIGHESTMODSEQ n", then one line per message: its UID and flags.
std::optional<State> readState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    State state;
    while (!file.atEnd()) {
        const QList<QByteArray> words = file.readLine().trimmed().split(' ');
        if (words.size() == 2 && words.first() == "UIDVALIDITY") {
            state.uidValidity = words.at(1).toLongLong();
        } else if (words.size() == 2 && words.first() == "UIDNEXT") {
            state.uidNext = words.at(1).toLongLong();
        } else if (words.size() == 2 && words.first() == "HIGHESTMODSEQ") {
            state.highestModSeq = words.at(1).toULongLong();
        } else if (!words.first().isEmpty()) {
            state.flags.insert(words.first().toLongLong(), words.mid(1));
        }
    }
    return state;
}

bool writeState(const QString &path, const State &state)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write("UIDVALIDITY " + QByteArray::number(state.uidValidity) + '\n');
    file.write("UIDNEXT " + QByteArray::number(state.uidNext) + '\n');
    file.write("HIGHESTMODSEQ " + QByteArray::number(state.highestModSeq) + '\n');
    for (auto it = state.flags.cbegin(); it != state.flags.cend(); ++it) {
        file.write(QByteArray::number(it.key()) + (it->isEmpty() ? QByteArray() : ' ' + it->join(' ')) +
                   '\n');
    }
    return file.flush();
}

// Applies what the server reported and prints every difference; returns how many there were.
int merge(State &state, const Flags &reported)
{
    int differences = 0;
    for (auto it = reported.cbegin(); it != reported.cend(); ++it) {
        const bool isNew = !state.flags.contains(it.key());
        if (isNew || flagText(state.flags.value(it.key())) != flagText(*it)) {
            Example::out() << (isNew ? "new: UID " : "changed: UID ") << it.key() << " flags "
                           << flagText(*it) << "\n";
            ++differences;
        }
        state.flags.insert(it.key(), *it);
    }
    return differences;
}

void finish(Session *session, const QString &path, const State &state, int differences)
{
    if (differences == 0) {
        Example::out() << "no changes\n";
    }
    if (!writeState(path, state)) {
        Example::fail(QStringLiteral("Cannot write %1.").arg(path));
        return;
    }
    Example::out() << "UIDVALIDITY " << state.uidValidity << ", HIGHESTMODSEQ " << state.highestModSeq << ", "
                   << state.flags.size() << " messages" << Qt::endl;
    Example::logOut(session);
}

// The flags of every message from UID `from` on: all of them on the first run (from 1), the new
// ones on later runs (from the old UIDNEXT).
void fetchFrom(Session *session, const QString &path, const std::shared_ptr<State> &state, qint64 from,
               int differences)
{
    auto *fetch = new FetchJob(session);
    fetch->setUidBased(true);
    // "from:*". Beware: "*" is the highest UID in use, so when every UID is below `from` the server
    // still answers with the last message; the filter below drops it.
    fetch->setSequenceSet(ImapSet(from, 0));
    FetchJob::FetchScope scope;
    scope.mode = FetchJob::FetchScope::FlagsOnly;
    fetch->setScope(scope);
    auto fetched = std::make_shared<Flags>();
    QObject::connect(fetch, &FetchJob::messagesAvailable, session,
                     [fetched, from](const QMap<qint64, Message> &batch) {
                         for (const Message &message : batch) {
                             if (message.uid >= from) {
                                 fetched->insert(message.uid, withoutRecent(message.flags));
                             }
                         }
                     });
    QObject::connect(fetch, &Errand::result, session, [=](Errand *job) {
        if (!Example::succeeded(job)) {
            return;
        }
        if (from == 1) {
            state->flags = *fetched;
            Example::out() << "fetched the flags of " << fetched->size() << " messages" << Qt::endl;
            finish(session, path, *state, -1); // nothing to compare with
        } else {
            finish(session, path, *state, differences + merge(*state, *fetched));
        }
    });
    fetch->start();
}

void resynchronise(Session *session, const QString &mailbox, const QString &path)
{
    const std::optional<State> known = readState(path);
    auto *select = new SelectJob(session);
    select->setMailBox(mailbox);
    if (known) {
        // What this client knew: the server answers with the difference.
        ImapSet knownUids;
        knownUids.add(known->flags.keys());
        select->setQResync(known->uidValidity, known->highestModSeq, knownUids);
    } else {
        select->setCondstoreEnabled(true); // for HIGHESTMODSEQ
    }

    // The difference arrives while SELECT runs: expunged UIDs at once, changed messages in batches
    // keyed by sequence number.
    auto vanished = std::make_shared<QList<qint64>>();
    auto changed = std::make_shared<Flags>();
    QObject::connect(select, &SelectJob::vanished, session, [vanished](const ImapSet &uids) {
        for (const ImapInterval &interval : uids.intervals()) {
            // VANISHED names UIDs, never "*": every interval has an end.
            for (qint64 uid = interval.begin(); interval.hasDefinedEnd() && uid <= interval.end(); ++uid) {
                vanished->append(uid);
            }
        }
    });
    QObject::connect(select, &SelectJob::modified, session, [changed](const QMap<qint64, Message> &messages) {
        for (const Message &message : messages) {
            changed->insert(message.uid, withoutRecent(message.flags));
        }
    });

    QObject::connect(select, &Errand::result, session, [=](Errand *job) {
        if (!Example::succeeded(job)) {
            return;
        }
        auto *opened = static_cast<SelectJob *>(job);
        auto state = std::make_shared<State>();
        state->uidValidity = opened->uidValidity();
        state->uidNext = opened->nextUid();
        state->highestModSeq = opened->highestModSequence();
        if (!known || known->uidValidity != state->uidValidity) {
            // UIDs of another UIDVALIDITY mean nothing any more: start afresh.
            if (known) {
                Example::out() << "UIDVALIDITY changed: the mailbox was recreated" << Qt::endl;
            }
            fetchFrom(session, path, state, 1, 0);
            return;
        }
        state->flags = known->flags;
        std::sort(vanished->begin(), vanished->end());
        int differences = 0;
        for (const qint64 uid : std::as_const(*vanished)) {
            if (state->flags.remove(uid) > 0) {
                Example::out() << "vanished: UID " << uid << "\n";
                ++differences;
            }
        }
        differences += merge(*state, *changed);
        if (state->uidNext > known->uidNext) {
            fetchFrom(session, path, state, known->uidNext, differences);
        } else {
            finish(session, path, *state, differences);
        }
    });
    select->start();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto options = Example::parseArguments(
        QStringLiteral("Resynchronises the flags of a mailbox with QRESYNC and prints what changed."),
        {{QStringLiteral("mailbox"), QStringLiteral("the mailbox to follow")},
         {QStringLiteral("statefile"), QStringLiteral("where the known state is kept between runs")}});
    if (!options) {
        return 2;
    }
    const QString mailbox = options->arguments.at(0);
    const QString path = options->arguments.at(1);
    const std::unique_ptr<Session> connection = Example::logIn(*options, [mailbox, path](Session *session) {
        // QRESYNC changes what the server sends (VANISHED instead of EXPUNGE, for one): it must be
        // asked for with ENABLE before the mailbox is selected.
        auto *enable = new EnableJob(session);
        enable->setCapabilities({QStringLiteral("QRESYNC")});
        QObject::connect(enable, &Errand::result, session, [session, mailbox, path](Errand *job) {
            if (!Example::succeeded(job)) {
                return;
            }
            const QStringList enabled = static_cast<EnableJob *>(job)->enabledCapabilities();
            if (!enabled.contains(QLatin1String("QRESYNC"), Qt::CaseInsensitive)) {
                Example::fail(QStringLiteral("The server does not offer QRESYNC."));
                return;
            }
            resynchronise(session, mailbox, path);
        });
        enable->start();
    });
    return app.exec();
}
