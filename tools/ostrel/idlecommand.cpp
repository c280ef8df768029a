// SPDX-License-Identifier: MIT
// idle: what happens in a mailbox, as it happens, until Ctrl-C.
#include "client.h"
#include "commands.h"
#include "output.h"

#include <Ostrel/fetchjob.h>
#include <Ostrel/idlejob.h>
#include <Ostrel/selectjob.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Ostrel;

namespace Cli {

namespace {

using FlagMap = QMap<qint64, QList<QByteArray>>; // UID -> flags

// IDLE tells that something changed, not what: new counts and the positions of changed flags, and
// nothing at all for expunges. So each time it speaks, and every --poll seconds for the silent
// expunges, the watch leaves IDLE, compares the mailbox's UIDs and flags with what it knew, prints
// the difference and idles again.
class IdleWatch : public QObject
{
public:
    IdleWatch(Client &client, const QString &mailbox, int pollSeconds)
        : QObject(&client)
        , m_client(client)
        , m_mailbox(mailbox)
    {
        m_poll.setInterval(pollSeconds * 1000);
        // Runs once per IDLE: idle() starts it anew each round and the result handler stops it, so
        // it does not fire during a comparison.
        m_poll.setSingleShot(true);
        connect(&m_poll, &QTimer::timeout, this, &IdleWatch::wake);
        client.setInterruptHandler([this] { stop(); });
    }

    void start()
    {
        m_client.select(m_mailbox, true, [this](SelectJob *) {
            // The first reading is the baseline, so messages that are already there are not
            // reported as new.
            readFlags([this](const FlagMap &flags) {
                m_known = flags;
                Output &output = m_client.output();
                if (output.json()) {
                    output.printJson(QJsonObject{{u"event"_s, u"watching"_s},
                                                 {u"mailbox"_s, m_mailbox},
                                                 {u"messages"_s, qint64(flags.size())}},
                                     true);
                } else {
                    output.out() << "Watching " << m_mailbox << " (" << flags.size()
                                 << (flags.size() == 1 ? " message" : " messages")
                                 << "). Press Ctrl-C to stop.\n";
                    output.out().flush();
                }
                idle();
            });
        });
    }

private:
    // Collects the flags of the whole mailbox, in as many batches as arrive, and hands `done` the
    // full map once the job has succeeded. The keys are UIDs because sequence numbers shift when a
    // message is expunged. A caller that needs the map later must copy it.
    void readFlags(std::function<void(const FlagMap &)> done)
    {
        auto flags = std::make_shared<FlagMap>();
        auto *job = new FetchJob(m_client.session());
        job->setUidBased(true);
        job->setSequenceSet(ImapSet(1, 0));
        FetchJob::FetchScope scope;
        scope.mode = FetchJob::FetchScope::FlagsOnly;
        job->setScope(scope);
        connect(job, &FetchJob::messagesAvailable, this, [flags](const QMap<qint64, Message> &batch) {
            for (const Message &message : batch) {
                flags->insert(message.uid, message.flags);
            }
        });
        m_client.run(job, [flags, done](FetchJob *) { done(*flags); });
    }

    // One round of the watch: IDLE runs until wake() or stop() ends it, its result leads to
    // refresh(), and that comes back here.
    void idle()
    {
        if (m_stopping) {
            end();
            return;
        }
        auto *job = new IdleJob(m_client.session());
        m_idle = job;
        // Reset for the new job; otherwise wake() and stop() would take it for already stopped and
        // leave it running.
        m_wakeRequested = false;
        connect(job, &IdleJob::mailBoxStats, this, &IdleWatch::wake);
        connect(job, &IdleJob::mailBoxMessageFlagsChanged, this, &IdleWatch::wake);
        m_poll.start();
        m_client.run(job, [this](IdleJob *) {
            m_idle = nullptr;
            m_poll.stop();
            if (m_stopping) {
                end();
                return;
            }
            refresh();
        });
    }

    // Both signals and the timer end up here, and several can come in one IDLE; the first stops it
    // and the rest do nothing. What changed is not passed on, as refresh() finds it by comparing.
    void wake()
    {
        if (m_idle && !m_wakeRequested) {
            m_wakeRequested = true;
            m_idle->stop();
        }
    }

    void stop()
    {
        // Set before the job is stopped, since its result handler reads it to choose end() over
        // refresh(). If wake() has already asked for the stop, that same handler ends the watch.
        m_stopping = true;
        // One DONE per IDLE: a second one would reach the server as a command of its own.
        if (m_idle && !m_wakeRequested) {
            m_wakeRequested = true;
            m_idle->stop();
        }
        // Otherwise a comparison is under way; idle() ends the watch after it.
    }

    void end()
    {
        if (!m_client.output().json()) {
            m_client.output().note(u"Stopped watching %1."_s.arg(m_mailbox));
        }
        // Ctrl-C is the normal way out of this command, hence success and not ExitInterrupted.
        m_client.finish(ExitSuccess);
    }

    // Two passes find the difference: one over the new state for additions and changed flags, one
    // over the old state for what is gone. With 5 and 7 known, and 7 (now Seen) and 9 present, it
    // prints flags for 7, expunged for 5 and, after a second fetch, new for 9. Each way through
    // must end in idle(), or the watch would stand still.
    void refresh()
    {
        readFlags([this](const FlagMap &now) {
            QList<qint64> added;
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                const auto known = m_known.constFind(it.key());
                if (known == m_known.cend()) {
                    // The flag fetch brings no sender or subject, so new UIDs are gathered here
                    // and their headers fetched in one job.
                    added.append(it.key());
                } else if (*known != it.value()) {
                    event(u"flags"_s, it.key(), QJsonObject{{u"flags"_s, flagsJson(it.value())}},
                          flagsText(it.value()));
                }
            }
            for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
                if (!now.contains(it.key())) {
                    event(u"expunged"_s, it.key(), QJsonObject(), QString());
                }
            }
            // Updated before the next job, so that no difference is reported twice. A message that
            // is expunged before its headers are fetched is in m_known all the same, and is later
            // reported as expunged without having been shown as new.
            m_known = now;
            if (added.isEmpty()) {
                idle();
                return;
            }
            ImapSet set;
            set.add(added);
            auto *job = new FetchJob(m_client.session());
            job->setUidBased(true);
            job->setSequenceSet(set);
            FetchJob::FetchScope scope;
            scope.mode = FetchJob::FetchScope::HeaderFields;
            job->setScope(scope);
            auto messages = std::make_shared<QMap<qint64, Message>>();
            connect(job, &FetchJob::messagesAvailable, this,
                    [messages](const QMap<qint64, Message> &batch) { messages->insert(batch); });
            m_client.run(job, [this, messages](FetchJob *) {
                Output &output = m_client.output();
                for (const Message &message : std::as_const(*messages)) {
                    if (output.json()) {
                        QJsonObject json = messageJson(message);
                        json.insert(u"event"_s, u"new"_s);
                        output.printJson(json, true);
                    } else {
                        output.out() << pad(u"new"_s, 9) << messageSummary(message) << '\n';
                        output.out().flush();
                    }
                }
                idle();
            });
        });
    }

    void event(const QString &kind, qint64 uid, QJsonObject json, const QString &detail)
    {
        Output &output = m_client.output();
        if (output.json()) {
            json.insert(u"event"_s, kind);
            json.insert(u"uid"_s, uid);
            output.printJson(json, true);
            return;
        }
        // The width is one more than the longest kind, "expunged" with 8 letters, so that the UIDs
        // line up.
        output.out() << pad(kind, 9) << uid;
        if (!detail.isEmpty()) {
            output.out() << "  " << detail;
        }
        output.out() << '\n';
        output.out().flush();
    }

    Client &m_client;
    QString m_mailbox;
    FlagMap m_known;
    // Null outside IDLE, which wake() and stop() test; a QPointer also turns null by itself if the
    // job is deleted.
    QPointer<IdleJob> m_idle;
    QTimer m_poll;
    bool m_wakeRequested = false;
    bool m_stopping = false;
};

QString checkIdle(const Invocation &invocation)
{
    if (invocation.isSet(u"poll"_s)) {
        bool ok = false;
        const int seconds = invocation.value(u"poll"_s).toInt(&ok);
        // The upper limit keeps each IDLE below the half hour after which servers may log off an
        // inactive client.
        if (!ok || seconds <= 0 || seconds > 1740) {
            return u"--poll takes seconds, from 1 to 1740 (29 minutes)"_s;
        }
    }
    return QString();
}

} // namespace

CommandSpec idleCommand()
{
    CommandSpec command;
    command.name = u"idle"_s;
    command.arguments = u"MAILBOX"_s;
    command.summary = u"print new mail, flag changes and expunges until Ctrl-C"_s;
    command.help = u"New mail and flag changes are printed at once. Servers report expunges without saying\n"
                   "which message went, so those show up at the next check, every --poll seconds.\n"
                   "With --json every event is one JSON object on a line of its own."_s;
    command.options = {{u"poll"_s, u"SECONDS"_s, u"how often to check for expunges (default 60)"_s}};
    command.minArguments = command.maxArguments = 1;
    command.check = checkIdle;
    command.run = [](Client &client, const Invocation &invocation) {
        // When this is false, require() has already explained what is missing and ended the
        // program.
        if (!client.require(u"IDLE"_s, u"idling"_s)) {
            return;
        }
        auto *watch =
            new IdleWatch(client, invocation.arguments.at(0), invocation.value(u"poll"_s, u"60"_s).toInt());
        watch->start();
    };
    return command;
}

} // namespace Cli
