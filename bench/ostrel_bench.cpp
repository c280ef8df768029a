// SPDX-License-Identifier: MIT
// Ostrel's side of the benchmark: one workload on the public API, one process from start to exit.
//
//   ostrel-bench W0|W1|W2|W3|W4|W5 --host H --port P --user U --password S
//                [--uidvalidity V --modseq M]   (W5: the state before the flag changes)
//
// W0 login and logout; W1 SELECT INBOX, UID FETCH 1:* (FLAGS UID); W2 the same in the HeaderFields
// mode, reading subject and sender of each record; W3 SELECT Big, UID FETCH 1:* BODY.PEEK[], each
// message handed over and dropped; W4 LIST "" *; W5 SELECT INBOX with QRESYNC.
//
// Prints one JSON line of what the caller received, which the driver compares with the peers.
#include <Ostrel/enablejob.h>
#include <Ostrel/fetchjob.h>
#include <Ostrel/listjob.h>
#include <Ostrel/loginjob.h>
#include <Ostrel/logoutjob.h>
#include <Ostrel/selectjob.h>
#include <Ostrel/session.h>

#include <Folio/headers.h>
#include <Folio/message.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

using namespace Ostrel;

namespace {

// Everything the command line can set. The defaults of uidValidity (-1) and modseq (0) mean "not
// given": main refuses W5 while either still holds, and the other workloads don't read them.
struct Options
{
    QString workload;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 143;
    QString user;
    QString password;
    qint64 uidValidity = -1;
    quint64 modseq = 0;
};

// What the caller saw; the same fields as the peers print.
struct Tally
{
    // Messages, except in W4, where it counts mailboxes.
    qint64 records = 0;
    // In W2 the sum of the records' size fields, in W3 the lengths of the parsed heads and bodies;
    // the other workloads leave it at 0.
    qint64 bytes = 0;
    qint64 flags = 0;
    qint64 subjectChars = 0;
    qint64 fromChars = 0;
};

// Exits with 2, so that a wrong call can be told from a failed workload, which gives 1. std::exit
// doesn't unwind the stack, so it is called only before main has made the session.
[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "ostrel-bench: %s\nusage: ostrel-bench W0..W5 --host H --port P --user U --password S "
                 "[--uidvalidity V --modseq M]\n",
                 why);
    std::exit(2);
}

// Expects the program's name at index 0, the workload at 1 and pairs of option and value from 2
// on. The workload's name is left for main to check. An option given twice keeps its last value.
Options parse(const QStringList &args)
{
    Options o;
    if (args.size() < 2) {
        usage("no workload");
    }
    o.workload = args.at(1);
    for (qsizetype i = 2; i < args.size(); i += 2) {
        // With "W1 --port" there are three arguments: i is 2, i + 1 is 3, and the read of the
        // value below would run past the end.
        if (i + 1 >= args.size()) {
            usage("an option without its value");
        }
        const QString &key = args.at(i);
        const QString &value = args.at(i + 1);
        if (key == QLatin1String("--host")) {
            o.host = value;
        } else if (key == QLatin1String("--port")) {
            o.port = value.toUShort();
        } else if (key == QLatin1String("--user")) {
            o.user = value;
        } else if (key == QLatin1String("--password")) {
            o.password = value;
        } else if (key == QLatin1String("--uidvalidity")) {
            o.uidValidity = value.toLongLong();
        } else if (key == QLatin1String("--modseq")) {
            // Text that is no number gives 0, the same as no option at all, so main refuses it for
            // W5.
            o.modseq = value.toULongLong();
        } else {
            usage("unknown option");
        }
    }
    return o;
}

// Returns the job not yet started: the caller still has to connect to its batches, and main starts
// it together with the others.
FetchJob *fetchAll(Session *session, FetchJob::FetchScope::Mode mode)
{
    auto *job = new FetchJob(session);
    job->setSequenceSet(ImapSet(1, 0)); // 1:*
    // Makes the range count UIDs rather than sequence numbers.
    job->setUidBased(true);
    FetchJob::FetchScope scope;
    scope.mode = mode;
    job->setScope(scope);
    return job;
}

// Not started here either, which leaves W5 room to add its QRESYNC state first.
SelectJob *openMailbox(Session *session, const QString &mailbox)
{
    auto *job = new SelectJob(session);
    job->setMailBox(mailbox);
    return job;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
    static const QStringList known{QStringLiteral("W0"), QStringLiteral("W1"), QStringLiteral("W2"),
                                   QStringLiteral("W3"), QStringLiteral("W4"), QStringLiteral("W5")};
    if (!known.contains(o.workload)) {
        usage("unknown workload");
    }
    if (o.workload == QLatin1String("W5") && (o.uidValidity < 0 || o.modseq == 0)) {
        usage("W5 needs --uidvalidity and --modseq");
    }

    // Made after app, so destroyed before it. The handlers below hold references to this
    // function's locals, which stay valid while app.exec() runs.
    Session session(o.host, o.port);
    Tally tally;
    int status = 0;
    bool loggedOut = false;
    // Prints only the first failure, since one broken connection can make several jobs and signals
    // report. The status is kept apart from the loop's exit code, and main checks both at the end.
    const auto fail = [&](const QString &what) {
        if (status == 0) {
            std::fprintf(stderr, "ostrel-bench %s: %s\n", qPrintable(o.workload), qPrintable(what));
            status = 1;
        }
        app.exit(1);
    };
    QObject::connect(&session, &Session::connectionFailed, &app,
                     [&] { fail(QStringLiteral("no connection")); });
    QObject::connect(&session, &Session::connectionLost, &app, [&] {
        // A connection that closes once the logout has succeeded is expected; before that it ends
        // the run with an error.
        if (!loggedOut) {
            fail(QStringLiteral("connection lost"));
        }
    });

    // Jobs queue on the session and run one after the other; any failure ends the program.
    QList<Job *> jobs;
    auto *login = new LoginJob(&session);
    login->setUserName(o.user);
    login->setPassword(o.password);
    // Without encryption, no TLS work enters the measured cost.
    login->setEncryptionMode(LoginJob::Unencrypted);
    login->setAuthenticationMode(LoginJob::ClearText);
    jobs << login;

    // Each branch appends its jobs in the order they must run, so the mailbox is opened before the
    // fetch that reads it. W0 matches no branch and is left with login and logout.
    if (o.workload == QLatin1String("W1")) {
        jobs << openMailbox(&session, QStringLiteral("INBOX"));
        auto *fetch = fetchAll(&session, FetchJob::FetchScope::FlagsOnly);
        QObject::connect(fetch, &FetchJob::messagesAvailable, &app, [&](const QMap<qint64, Message> &batch) {
            for (const Message &m : batch) {
                ++tally.records;
                tally.flags += m.flags.size();
            }
        });
        jobs << fetch;
    } else if (o.workload == QLatin1String("W2")) {
        jobs << openMailbox(&session, QStringLiteral("INBOX"));
        auto *fetch = fetchAll(&session, FetchJob::FetchScope::HeaderFields);
        QObject::connect(fetch, &FetchJob::messagesAvailable, &app, [&](const QMap<qint64, Message> &batch) {
            for (const Message &m : batch) {
                ++tally.records;
                tally.flags += m.flags.size();
                // The size the record states for the whole message, not the length of the header
                // fields received.
                tally.bytes += m.size;
                // Such a record has already been counted with its flags and size; only the header
                // texts are left out.
                if (!m.message) {
                    continue;
                }
                // DontCreate leaves the message as it is; a missing subject comes back as null and
                // adds nothing.
                if (const auto *subject = m.message->subject(Folio::DontCreate)) {
                    tally.subjectChars += subject->asUnicodeString().size();
                }
                if (const auto *from = m.message->from(Folio::DontCreate)) {
                    tally.fromChars += from->asUnicodeString().size();
                }
            }
        });
        jobs << fetch;
    } else if (o.workload == QLatin1String("W3")) {
        jobs << openMailbox(&session, QStringLiteral("Big"));
        auto *fetch = fetchAll(&session, FetchJob::FetchScope::BodyOnly);
        QObject::connect(fetch, &FetchJob::messagesAvailable, &app, [&](const QMap<qint64, Message> &batch) {
            for (const Message &m : batch) {
                ++tally.records;
                if (m.message) {
                    tally.bytes += m.message->head().size() + m.message->body().size();
                }
            }
        });
        jobs << fetch;
    } else if (o.workload == QLatin1String("W4")) {
        // LIST needs no selected mailbox, so this is the one job between login and logout.
        auto *list = new ListJob(&session);
        list->setOption(ListJob::AllMailBoxes);
        QObject::connect(list, &ListJob::mailBoxesReceived, &app,
                         [&](const QList<MailBoxDescriptor> &boxes, const QList<QList<QByteArray>> &flags) {
                             tally.records += boxes.size();
                             // One inner list per mailbox: lists of 2 and 1 flags add 3.
                             for (const auto &f : flags) {
                                 tally.flags += f.size();
                             }
                         });
        jobs << list;
    } else if (o.workload == QLatin1String("W5")) {
        // QRESYNC has to be enabled before a SELECT may use it, so this job goes ahead of the one
        // that opens the mailbox.
        auto *enable = new EnableJob(&session);
        enable->setCapabilities({QStringLiteral("QRESYNC")});
        jobs << enable;
        auto *reselect = openMailbox(&session, QStringLiteral("INBOX"));
        reselect->setQResync(o.uidValidity, o.modseq);
        // The changes arrive with the SELECT itself, so W5 has no fetch job.
        QObject::connect(reselect, &SelectJob::modified, &app, [&](const QMap<qint64, Message> &batch) {
            for (const Message &m : batch) {
                ++tally.records;
                tally.flags += m.flags.size();
            }
        });
        jobs << reselect;
    }

    auto *logout = new LogoutJob(&session);
    jobs << logout;
    for (Job *job : std::as_const(jobs)) {
        // Connected before the start, so that no result is missed. The job is captured by value
        // because the loop variable changes with each pass; logout stays the same and can be a
        // reference.
        QObject::connect(job, &Errand::result, &app, [&, job] {
            if (job->error() != 0) {
                fail(QStringLiteral("%1 failed: %2")
                         .arg(QString::fromLatin1(job->metaObject()->className()), job->errorString()));
            } else if (job == logout) {
                // Set before quitting, so that a close arriving while the loop winds down isn't
                // reported as a lost connection.
                loggedOut = true;
                app.quit();
            }
        });
        job->start();
    }

    const int code = app.exec();
    // The server closes the connection after LOGOUT; nothing that the session reports from here on
    // is a failure of the workload.
    QObject::disconnect(&session, nullptr, &app, nullptr);
    if (status != 0 || code != 0) {
        return 1;
    }
    // Reached only after a clean logout, so a failed run never prints partial counts. The casts
    // match the arguments to %lld.
    std::printf("{\"records\": %lld, \"bytes\": %lld, \"flags\": %lld, \"subject_chars\": %lld, "
                "\"from_chars\": %lld}\n",
                static_cast<long long>(tally.records), static_cast<long long>(tally.bytes),
                static_cast<long long>(tally.flags), static_cast<long long>(tally.subjectChars),
                static_cast<long long>(tally.fromChars));
    return 0;
}
