// SPDX-License-Identifier: MIT
// Many sessions at once in one process against the private Dovecot of the "dovecot" fixture, each
// in a mailbox of its own, running a long mix of jobs with a few in flight. Every result is checked
// against what the session's earlier jobs did, every job must end exactly once and in the order it
// was started, the process's memory must stay flat after a warm-up round, and every worker thread
// must be gone once the sessions are deleted.
//
// The scale comes from the environment, so that slower stages can run it smaller or not at all:
//   OSTREL_LOAD_SESSIONS   sessions at once (default 200; 0 skips the test)
//   OSTREL_LOAD_JOBS       mixed jobs per session after its setup (default 500)
//   OSTREL_LOAD_DEPTH      jobs each session has queued or running at a time (default 3)
#include <Ostrel/appendjob.h>
#include <Ostrel/closejob.h>
#include <Ostrel/createjob.h>
#include <Ostrel/deletejob.h>
#include <Ostrel/fetchjob.h>
#include <Ostrel/listjob.h>
#include <Ostrel/loginjob.h>
#include <Ostrel/logoutjob.h>
#include <Ostrel/searchjob.h>
#include <Ostrel/selectjob.h>
#include <Ostrel/session.h>
#include <Ostrel/storejob.h>
#include <Ostrel/term.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QQueue>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

using namespace Ostrel;

namespace {

// Messages in every session's mailbox.
constexpr int MessageCount = 5;
// The flags the stores set and the searches look for.
const QList<QByteArray> FlagPool = {"$LoadA", "$LoadB", "$LoadC", "\\Flagged", "\\Seen"};

// Gives the fallback when the variable is unset, not a number or negative. Zero is kept, because a
// zero scale skips the test: with a fallback of 200, "abc" and "-5" give 200 and "0" gives 0.
int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

// What the process holds, not what its allocator keeps for later: with a few hundred threads glibc
// spreads freed memory over many arenas, and how much of it stays resident depends on timing.
qint64 residentBytes()
{
#if defined(__GLIBC__)
    // Hands free heap pages back to the kernel first, so that the two readings the test compares
    // differ by what is held and not by what was freed lately.
    malloc_trim(0);
#endif
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The second field of statm counts resident pages, so it is multiplied by the page size: 1000
    // pages of 4096 bytes are 4096000 bytes. A file that cannot be opened or split gives -1.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Linux keeps one directory per thread of the process under /proc/self/task, so the number of
// entries is the number of threads.
qsizetype threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// User and system time of the whole process, worker threads included. It counts from the start of
// the process, so the caller takes the difference of two readings.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One decimal is enough for the report: 33554432 bytes give "32.0 MiB".
QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
}

using FlagSet = QSet<QByteArray>;

// A QSet has no fixed order. Expected flags go through here and reported ones through
// withoutRecent(), which sorts the same way, so the lists can be compared with ==.
QList<QByteArray> sorted(const FlagSet &flags)
{
    QList<QByteArray> list(flags.cbegin(), flags.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// The server sets \Recent by itself and no store here touches it, so it is dropped before a reply
// is compared with the model. The list is taken by value and the caller's copy stays as it was.
QList<QByteArray> withoutRecent(QList<QByteArray> flags)
{
    flags.removeAll("\\Recent");
    std::sort(flags.begin(), flags.end());
    return flags;
}

// Session and number go into the subject and the Message-ID, so no two messages of a run are
// alike. The empty line after the headers starts the body.
QByteArray message(int session, int number)
{
    return "From: load@localhost\r\nTo: load@localhost\r\nSubject: load " + QByteArray::number(session) +
           '.' + QByteArray::number(number) + "\r\nMessage-ID: <load-" + QByteArray::number(session) + '-' +
           QByteArray::number(number) + "@ostrel.test>\r\n\r\nBody of message " + QByteArray::number(number) +
           ".\r\n";
}

// One session, its mailbox and what the server must hold after the jobs queued so far.
struct Client
{
    // Picks the mailbox name, the user, the encryption, the authentication mode and the random
    // seed of this session.
    int index = 0;
    std::unique_ptr<Session> session;
    QString mailbox;
    // UIDs in the order in which the appends ended. Nothing is added after the setup, so the mixed
    // jobs can draw from it freely.
    QList<qint64> uids;
    // The expected flags of each message. store() changes them when the job is queued and not when
    // it ends, so they run ahead of the server by the stores still pending.
    QHash<qint64, FlagSet> flags;
    // This and uidNext come from the first SELECT. Every later SELECT, and the STATUS of an
    // extended LIST, must repeat them.
    qint64 uidValidity = -1;
    qint64 uidNext = -1;
    // Seeded from the index, and drawn from only while this session's jobs are created, so a
    // session gets the same mix on every run whatever the timing.
    QRandomGenerator random;
    // Ids of the jobs started and not yet ended, in start order.
    QQueue<quint64> pending;
    // Mixed jobs started so far, over both rounds. It only grows, and pump() stops once it reaches
    // mixedTarget.
    int mixedIssued = 0;
    // A running total, not the size of a round. It is 0 during the setup, so no mixed job starts
    // before the test raises it.
    int mixedTarget = 0;
    // Mixed jobs started and not yet ended, which pump() holds at or below m_depth.
    int mixedInFlight = 0;
    // Set by the setup's SELECT, whose values the mixed jobs are compared with.
    bool ready = false;
    // Set by tearDown(). From then on a lost connection is expected and pump() starts nothing
    // more.
    bool closing = false;
    // Set when the connection is lost or was never made. No more mixed jobs start, and allIdle()
    // stops waiting for the session.
    bool lost = false;
};

} // namespace

// Runs all sessions from one event loop. setUp() queues the first jobs of each session, and from
// then on pump() tops up the queue whenever a mixed job ends. Every job goes through track(),
// which numbers it, checks its turn and its result and then calls the check made for that job.
// Each check compares the reply with values copied from the Client when the job was queued; that
// holds only because a session runs its jobs in the order they were started.
class DovecotLoadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void manySessionsManyJobs();

private:
    using Check = std::function<void(Job *)>;

    void fail(const Client &client, const QString &what);
    void track(Client &client, Job *job, const QByteArray &kind, const Check &check, bool mixed = false);
    void setUp(Client &client);
    void pump(Client &client);
    void issueMixed(Client &client);
    void select(Client &client);
    void fetch(Client &client);
    void store(Client &client);
    void search(Client &client);
    void list(Client &client);
    void tearDown(Client &client);
    bool allIdle() const;

    struct User
    {
        QString name;
        QString password;
    };
    QString m_host;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    QList<User> m_users;
    // The process-wide default from before the fixture's CA was added, put back by
    // cleanupTestCase().
    QSslConfiguration m_defaultTls;
    int m_depth = 3;

    // The signal handlers keep raw Client pointers. Holding each Client by unique_ptr keeps its
    // address the same when the vector grows.
    std::vector<std::unique_ptr<Client>> m_clients;
    // One sequence for all sessions. The id is also the job's index in m_resultCounts, and at the
    // end it equals the number of jobs started.
    quint64 m_nextJobId = 0;
    // Results per job id, sized before the first job so that the bookkeeping does not grow.
    std::vector<int> m_resultCounts;
    QHash<QByteArray, int> m_kindCounts;
    // The texts of the first 20 failures only; m_failureCount counts all of them.
    QStringList m_failures;
    int m_failureCount = 0;
};

// Reads the address, ports, users and CA of the fixture's server from its ini file. Anything
// missing fails here, before a session is made.
void DovecotLoadTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    QVERIFY2(!dir.isEmpty(), "OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
    const QSettings settings(dir + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    m_port = quint16(settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt());
    m_tlsPort = quint16(settings.value(QStringLiteral("OSTREL_DOVECOT_TLS_PORT")).toUInt());
    // "alice:alice-password,bob:...", which QSettings may read as a list.
    const QStringList users = settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toStringList();
    // If QSettings split the value at its commas, join() restores it; if not, the list has one
    // entry and join() returns it. Either way the split then gives one "name:password" per entry.
    for (const QString &entry : users.join(QLatin1Char(',')).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The password is everything after the first colon, so it may hold colons itself: "a:b:c"
        // gives the name "a" and the password "b:c".
        m_users.append({entry.section(QLatin1Char(':'), 0, 0), entry.section(QLatin1Char(':'), 1)});
    }
    QVERIFY2(!m_host.isEmpty() && m_port != 0 && m_tlsPort != 0 && !m_users.isEmpty(),
             qPrintable(QStringLiteral("dovecot.ini in %1 is incomplete").arg(dir)));

    // The TLS sessions trust the fixture's certificate.
    const QList<QSslCertificate> ca =
        QSslCertificate::fromPath(settings.value(QStringLiteral("OSTREL_DOVECOT_CA")).toString());
    QVERIFY2(!ca.isEmpty(), "no CA certificate in dovecot.ini");
    m_defaultTls = QSslConfiguration::defaultConfiguration();
    // The CA goes into a copy, so m_defaultTls still holds the old state when cleanupTestCase()
    // needs it. The new default has to be in place before the first session connects.
    QSslConfiguration configuration = m_defaultTls;
    configuration.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void DovecotLoadTest::cleanupTestCase()
{
    QSslConfiguration::setDefaultConfiguration(m_defaultTls);
}

// Only takes a note and returns, so the event loop and the other sessions go on. The test function
// looks at the notes between its phases and at the end.
void DovecotLoadTest::fail(const Client &client, const QString &what)
{
    ++m_failureCount;
    if (m_failures.size() < 20) {
        m_failures << QStringLiteral("session %1 (%2): %3").arg(client.index).arg(client.mailbox, what);
    }
}

// Starts `job` and checks its one result: it must be the next one the session owes, it must
// succeed, and then `check` judges what it brought.
void DovecotLoadTest::track(Client &client, Job *job, const QByteArray &kind, const Check &check, bool mixed)
{
    // Taking the number and queueing it here, before start(), makes the order of calls to track()
    // the order in which the results must come.
    const quint64 id = m_nextJobId++;
    client.pending.enqueue(id);
    ++m_kindCounts[kind];
    if (mixed) {
        ++client.mixedIssued;
        ++client.mixedInFlight;
    }
    Client *const owner = &client;
    // With `this` as the context the handler runs in the test object's thread, so the counters and
    // the Client need no lock. The handler stays connected after the first result, so a second one
    // would be noticed.
    connect(job, &Errand::result, this, [this, owner, id, kind, check, mixed](Errand *errand) {
        Client &client = *owner;
        // Ids past the planned number have no slot in m_resultCounts, so this test has to come
        // before the index is used.
        if (id >= m_resultCounts.size()) {
            fail(client, QStringLiteral("more jobs than planned"));
            return;
        }
        const int count = ++m_resultCounts[id];
        // A repeated result is reported and goes no further. Otherwise mixedInFlight would drop
        // twice for one job and the session would run deeper than m_depth.
        if (count > 1) {
            fail(
                client,
                QStringLiteral("%1 job %2 ended %3 times").arg(QString::fromLatin1(kind)).arg(id).arg(count));
            return;
        }
        // With 12, 15 and 18 pending, a result for 15 is out of turn. It is reported and 15 is
        // taken out of the middle, leaving 12 and 18, so that one slip does not make every later
        // job look wrong.
        if (client.pending.isEmpty() || client.pending.head() != id) {
            fail(client, QStringLiteral("%1 job %2 ended out of turn (expected %3)")
                             .arg(QString::fromLatin1(kind))
                             .arg(id)
                             .arg(client.pending.isEmpty() ? QStringLiteral("none")
                                                           : QString::number(client.pending.head())));
            client.pending.removeAll(id);
        } else {
            client.pending.dequeue();
        }
        // The check reads the job's results, so it runs only after success. A failed append
        // therefore adds no UID, and the setup's SELECT then reports the wrong count as well.
        if (errand->error() != 0) {
            fail(client,
                 QStringLiteral("%1 job failed: %2").arg(QString::fromLatin1(kind), errand->errorText()));
        } else if (check) {
            check(static_cast<Job *>(errand));
        }
        // The count has to drop before pump() looks at it: with a depth of 3 and three jobs in
        // flight, pump() would start nothing and the session would stall. This also runs after a
        // failed job, so the mix goes on.
        if (mixed) {
            --client.mixedInFlight;
            pump(client);
        }
    });
    // Last, so that the id is queued and the handler connected before a result can arrive.
    job->start();
}

// Login, the session's own mailbox with its messages, and SELECT, queued all at once. A quarter
// of the sessions use STARTTLS and a quarter implicit TLS.
void DovecotLoadTest::setUp(Client &client)
{
    // Sessions share the users in turn. They do not meet on the server because each has a mailbox
    // name of its own.
    const User &user = m_users.at(client.index % m_users.size());
    // Remainder 1 takes STARTTLS, 3 takes implicit TLS, and 0 and 2 stay unencrypted: session 5
    // uses STARTTLS, session 7 implicit TLS.
    const int tlsKind = client.index % 4;
    const auto encryption = tlsKind == 1   ? LoginJob::STARTTLS
                            : tlsKind == 3 ? LoginJob::SSLorTLS
                                           : LoginJob::Unencrypted;
    // Only implicit TLS needs the TLS port. STARTTLS begins as plain text on the normal port and
    // is upgraded there.
    client.session = std::make_unique<Session>(m_host, encryption == LoginJob::SSLorTLS ? m_tlsPort : m_port);
    Session *session = client.session.get();
    Client *const owner = &client;
    // The flag is set in any case, but a failure is noted only before the teardown, since LOGOUT
    // ends the connection by design.
    connect(session, &Session::connectionLost, this, [this, owner] {
        owner->lost = true;
        if (!owner->closing) {
            fail(*owner, QStringLiteral("connection lost"));
        }
    });
    connect(session, &Session::connectionFailed, this, [this, owner] {
        owner->lost = true;
        fail(*owner, QStringLiteral("connection failed"));
    });

    auto *login = new LoginJob(session);
    login->setUserName(user.name);
    login->setPassword(user.password);
    login->setEncryptionMode(encryption);
    // Even indexes are the unencrypted sessions and odd ones the TLS sessions, so ClearText always
    // runs without TLS and Plain always runs over it.
    login->setAuthenticationMode(client.index % 2 == 0 ? LoginJob::ClearText : LoginJob::Plain);
    track(client, login, "login", [this, owner](Job *) {
        if (owner->session->state() != Session::Authenticated) {
            fail(*owner, QStringLiteral("not authenticated after the login"));
        }
    });

    auto *create = new CreateJob(session);
    create->setMailBox(client.mailbox);
    track(client, create, "create", {});

    // Queued without waiting for the CREATE. That works because the session runs its jobs in the
    // order they were started.
    for (int n = 0; n < MessageCount; ++n) {
        auto *append = new AppendJob(session);
        append->setMailBox(client.mailbox);
        append->setContent(message(client.index, n));
        track(client, append, "append", [this, owner](Job *job) {
            // A UID has to be positive and new to this mailbox; the message is then entered in the
            // model without flags, as it was appended without any.
            const qint64 uid = static_cast<AppendJob *>(job)->uid();
            if (uid <= 0 || owner->uids.contains(uid)) {
                fail(*owner, QStringLiteral("append gave UID %1").arg(uid));
            }
            owner->uids.append(uid);
            owner->flags.insert(uid, FlagSet());
        });
    }

    auto *select = new SelectJob(session);
    select->setMailBox(client.mailbox);
    track(client, select, "select", [this, owner](Job *job) {
        auto *select = static_cast<SelectJob *>(job);
        owner->uidValidity = select->uidValidity();
        owner->uidNext = select->nextUid();
        // UIDNEXT must be above every UID given out: with the UIDs 1 to 5 it has to be at least 6.
        // The size is compared first, so max_element() is never dereferenced on an empty list.
        if (select->messageCount() != MessageCount || owner->uidValidity <= 0 ||
            owner->uids.size() != MessageCount ||
            owner->uidNext <= *std::max_element(owner->uids.cbegin(), owner->uids.cend())) {
            fail(*owner, QStringLiteral("the first select saw %1 messages, UIDVALIDITY %2, UIDNEXT %3")
                             .arg(select->messageCount())
                             .arg(owner->uidValidity)
                             .arg(owner->uidNext));
        }
        // Set even if the comparison failed, since that failure is noted already and ends the test
        // after the setup. pump() finds a target of 0 at this point and starts nothing.
        owner->ready = true;
        pump(*owner);
    });
}

void DovecotLoadTest::pump(Client &client)
{
    // Fills the session up to m_depth and returns without waiting; each mixed job that ends calls
    // it again. With a depth of 3, two in flight and 49 of 50 issued, it starts one job and stops
    // at the target.
    while (client.ready && !client.lost && !client.closing && client.mixedInFlight < m_depth &&
           client.mixedIssued < client.mixedTarget) {
        issueMixed(client);
    }
}

void DovecotLoadTest::issueMixed(Client &client)
{
    // A roll of 0 to 99 gives 10 % SELECT, 30 % FETCH, 30 % STORE, 20 % SEARCH and 10 % LIST.
    const quint32 roll = client.random.bounded(100u);
    if (roll < 10) {
        select(client);
    } else if (roll < 40) {
        fetch(client);
    } else if (roll < 70) {
        store(client);
    } else if (roll < 90) {
        search(client);
    } else {
        list(client);
    }
}

// SELECT of the session's mailbox again: same messages, same UIDVALIDITY and UIDNEXT.
void DovecotLoadTest::select(Client &client)
{
    auto *job = new SelectJob(client.session.get());
    job->setMailBox(client.mailbox);
    Client *const owner = &client;
    track(
        client, job, "select",
        [this, owner](Job *job) {
            auto *select = static_cast<SelectJob *>(job);
            // No job of the mix adds or removes messages, so the values of the first SELECT must
            // still hold after any number of stores.
            if (select->messageCount() != MessageCount || select->uidValidity() != owner->uidValidity ||
                select->nextUid() != owner->uidNext || owner->session->selectedMailBox() != owner->mailbox) {
                fail(*owner, QStringLiteral("select saw %1 messages, UIDVALIDITY %2, UIDNEXT %3, selected %4")
                                 .arg(select->messageCount())
                                 .arg(select->uidValidity())
                                 .arg(select->nextUid())
                                 .arg(owner->session->selectedMailBox()));
            }
        },
        true);
}

// UID FETCH of the flags of all messages or one: exactly those UIDs, with the flags the earlier
// stores left.
void DovecotLoadTest::fetch(Client &client)
{
    auto *job = new FetchJob(client.session.get());
    FetchJob::FetchScope scope;
    scope.mode = FetchJob::FetchScope::FlagsOnly;
    job->setScope(scope);
    job->setUidBased(true);
    // Copied from the model now, with all stores queued so far and none of those queued later.
    // Reading the model when the result arrives would include stores the server had not run before
    // this FETCH.
    QMap<qint64, QList<QByteArray>> expected;
    if (client.random.bounded(2u) == 0) {
        // This set has to reach the whole mailbox, since every UID is expected back.
        job->setSequenceSet(ImapSet(1, 0));
        for (const qint64 uid : std::as_const(client.uids)) {
            expected.insert(uid, sorted(client.flags.value(uid)));
        }
    } else {
        // The mixed jobs start only if the setup noted no failure, so uids holds all five messages
        // here and the bound is not 0.
        const qint64 uid = client.uids.at(int(client.random.bounded(quint32(client.uids.size()))));
        job->setSequenceSet(ImapSet(uid));
        expected.insert(uid, sorted(client.flags.value(uid)));
    }
    // Shared by the two handlers: one fills it from however many signals the job sends, the other
    // reads it when the job has ended. Each holds a reference, so it outlives this function.
    auto received = std::make_shared<QMap<qint64, QList<QByteArray>>>();
    connect(job, &FetchJob::messagesAvailable, this,
            [received](const QMap<qint64, Ostrel::Message> &messages) {
                for (const Ostrel::Message &message : messages) {
                    received->insert(message.uid, withoutRecent(message.flags));
                }
            });
    Client *const owner = &client;
    track(
        client, job, "fetch",
        [this, owner, expected, received](Job *) {
            // Comparing the whole maps catches a missing message, one that was not asked for and
            // wrong flags alike.
            if (*received != expected) {
                QStringList got;
                for (auto it = received->cbegin(); it != received->cend(); ++it) {
                    got << QStringLiteral("%1:%2").arg(it.key()).arg(
                        QString::fromLatin1(it.value().join(' ')));
                }
                QStringList want;
                for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                    want << QStringLiteral("%1:%2").arg(it.key()).arg(
                        QString::fromLatin1(it.value().join(' ')));
                }
                fail(*owner, QStringLiteral("fetch gave {%1}, expected {%2}")
                                 .arg(got.join(QStringLiteral(", ")), want.join(QStringLiteral(", "))));
            }
        },
        true);
}

// UID STORE of one or two flags on one or two messages, in any mode. The FETCH replies name only
// messages of the set, with the flags the store leaves; every message whose flags changed is named.
void DovecotLoadTest::store(Client &client)
{
    QList<qint64> targets;
    const int targetCount = 1 + int(client.random.bounded(2u));
    // Draws again when a UID comes up twice. It ends because at most two are wanted and the
    // mailbox holds five; the loop over the flags rests on the same rule.
    while (targets.size() < targetCount) {
        const qint64 uid = client.uids.at(int(client.random.bounded(quint32(client.uids.size()))));
        if (!targets.contains(uid)) {
            targets.append(uid);
        }
    }
    QList<QByteArray> flags;
    const int flagCount = 1 + int(client.random.bounded(2u));
    while (flags.size() < flagCount) {
        const QByteArray &flag = FlagPool.at(int(client.random.bounded(quint32(FlagPool.size()))));
        if (!flags.contains(flag)) {
            flags.append(flag);
        }
    }
    // Relies on the three modes handled in the switch below having the values 0 to 2.
    const auto mode = StoreJob::StoreMode(client.random.bounded(3u));

    QMap<qint64, QList<QByteArray>> after;
    QSet<qint64> changed;
    ImapSet set;
    for (const qint64 uid : std::as_const(targets)) {
        set.add(uid);
        // A reference into the model, so the switch below changes it at once. Jobs queued after
        // this one then expect its outcome, though the server has yet to run it.
        FlagSet &current = client.flags[uid];
        const FlagSet before = current;
        const FlagSet given(flags.cbegin(), flags.cend());
        // With {$LoadA} set and {$LoadA, \Seen} given, replacing and adding both leave the two
        // flags, and removing leaves none.
        switch (mode) {
        case StoreJob::ReplaceFlags:
            current = given;
            break;
        case StoreJob::AddFlags:
            current.unite(given);
            break;
        case StoreJob::RemoveFlags:
            current.subtract(given);
            break;
        }
        after.insert(uid, sorted(current));
        // Adding a flag that is already there changes nothing, and the server need not report such
        // a message. Only real changes are demanded of the reply.
        if (current != before) {
            changed.insert(uid);
        }
    }

    auto *job = new StoreJob(client.session.get());
    job->setUidBased(true);
    job->setSequenceSet(set);
    job->setFlags(flags);
    job->setMode(mode);
    Client *const owner = &client;
    track(
        client, job, "store",
        [this, owner, after, changed](Job *job) {
            const QMap<qint64, QList<QByteArray>> reported = static_cast<StoreJob *>(job)->resultingFlags();
            // Checks one direction: whatever is reported must belong to the set and carry the
            // flags worked out above. The loop after it checks the other, that no change went
            // unreported.
            for (auto it = reported.cbegin(); it != reported.cend(); ++it) {
                if (!after.contains(it.key()) || withoutRecent(it.value()) != after.value(it.key())) {
                    fail(*owner, QStringLiteral("store reported UID %1 with (%2), expected (%3)")
                                     .arg(it.key())
                                     .arg(QString::fromLatin1(withoutRecent(it.value()).join(' ')),
                                          QString::fromLatin1(after.value(it.key()).join(' '))));
                }
            }
            for (const qint64 uid : changed) {
                if (!reported.contains(uid)) {
                    fail(*owner, QStringLiteral("store did not report the change of UID %1").arg(uid));
                }
            }
        },
        true);
}

// UID SEARCH for a flag, a negated flag or an OR of two: the UIDs that the stores left matching.
void DovecotLoadTest::search(Client &client)
{
    // Reads the live model through a reference to the client. That is fine because `matches` is
    // used up before this function returns and is not handed to the job.
    const auto has = [&client](qint64 uid, const QByteArray &flag) {
        return client.flags.value(uid).contains(flag);
    };
    Term term;
    std::function<bool(qint64)> matches;
    switch (client.random.bounded(4u)) {
    case 0: {
        // Only the first three entries of FlagPool are keywords. \Flagged and \Seen are system
        // flags with search keys of their own, so the order of the pool matters here.
        const QByteArray keyword = FlagPool.at(int(client.random.bounded(3u)));
        term = Term(Term::Keyword, QString::fromLatin1(keyword));
        matches = [has, keyword](qint64 uid) { return has(uid, keyword); };
        break;
    }
    case 1:
        term = Term(Term::Flagged);
        matches = [has](qint64 uid) { return has(uid, "\\Flagged"); };
        break;
    case 2:
        term = Term(Term::Or, {Term(Term::Keyword, QStringLiteral("$LoadA")), Term(Term::Seen)});
        matches = [has](qint64 uid) { return has(uid, "$LoadA") || has(uid, "\\Seen"); };
        break;
    default:
        term = Term(Term::Keyword, QStringLiteral("$LoadB"));
        term.setNegated();
        // The negated term also matches messages that carry no flags at all.
        matches = [has](qint64 uid) { return !has(uid, "$LoadB"); };
        break;
    }
    // Worked out while queueing, for the same reason as in fetch(): stores queued later must not
    // count. It may be empty, and the search must then find nothing.
    QList<qint64> expected;
    for (const qint64 uid : std::as_const(client.uids)) {
        if (matches(uid)) {
            expected.append(uid);
        }
    }
    std::sort(expected.begin(), expected.end());

    auto *job = new SearchJob(client.session.get());
    job->setUidBased(true);
    job->setTerm(term);
    Client *const owner = &client;
    const QByteArray text = term.serialize();
    track(
        client, job, "search",
        [this, owner, expected, text](Job *job) {
            QList<qint64> results = static_cast<SearchJob *>(job)->results();
            // Both sides are sorted, so the order in which the server lists the UIDs does not
            // matter.
            std::sort(results.begin(), results.end());
            if (results != expected) {
                const auto join = [](const QList<qint64> &uids) {
                    QStringList texts;
                    for (const qint64 uid : uids) {
                        texts << QString::number(uid);
                    }
                    return texts.join(u' ');
                };
                fail(*owner, QStringLiteral("search %1 gave (%2), expected (%3)")
                                 .arg(QString::fromLatin1(text), join(results), join(expected)));
            }
        },
        true);
}

// LIST of the session's mailbox and what lies below it: the mailbox alone; with LIST-EXTENDED
// also its STATUS.
void DovecotLoadTest::list(Client &client)
{
    auto *job = new ListJob(client.session.get());
    job->setOption(ListJob::AllMailBoxes);
    job->setQueriedNamespaces({MailBoxDescriptor{client.mailbox + QLatin1Char('/'), QLatin1Char('/')}});
    // Half of the lists ask for the STATUS data as well, so both forms of the command are run.
    const bool extended = client.random.bounded(2u) == 0;
    if (extended) {
        job->setListExtendedEnabled(true);
        ListReturnOptions::Status status;
        status.messages = true;
        status.uidNext = true;
        job->setReturnOption(status);
    }
    struct Listed
    {
        QList<MailBoxDescriptor> mailboxes;
        QList<std::optional<MailboxStatus>> status;
    };
    // Gathers what arrives over any number of signals, so that the check can judge the whole
    // answer at once.
    auto listed = std::make_shared<Listed>();
    connect(job, &ListJob::mailBoxesStatusReceived, this,
            [listed](const QList<MailBoxDescriptor> &descriptors, const QList<QList<QByteArray>> &,
                     const QList<std::optional<MailboxStatus>> &status) {
                listed->mailboxes << descriptors;
                listed->status << status;
            });
    Client *const owner = &client;
    track(
        client, job, "list",
        [this, owner, listed, extended](Job *) {
            const MailBoxDescriptor own{owner->mailbox, QLatin1Char('/')};
            // Exactly one descriptor is right; an empty answer, a second mailbox or the same one
            // twice all fail. The return skips the STATUS check, which makes sense only for the
            // right mailbox.
            if (listed->mailboxes != QList<MailBoxDescriptor>{own}) {
                QStringList names;
                for (const MailBoxDescriptor &descriptor : std::as_const(listed->mailboxes)) {
                    names << descriptor.name;
                }
                fail(*owner, QStringLiteral("list gave (%1)").arg(names.join(QStringLiteral(", "))));
                return;
            }
            if (extended) {
                const MailboxStatus expected{{"MESSAGES", MessageCount}, {"UIDNEXT", owner->uidNext}};
                // The size and the optional are tested before the value is read, so an answer
                // without STATUS data is a failure and not a crash.
                if (listed->status.size() != 1 || !listed->status.first() ||
                    *listed->status.first() != expected) {
                    fail(*owner, QStringLiteral("list gave other STATUS data"));
                }
            }
        },
        true);
}

// CLOSE, DELETE of the mailbox and LOGOUT, which ends the connection.
void DovecotLoadTest::tearDown(Client &client)
{
    // Jobs cannot run on a lost connection. Its failure is noted already, and allIdle() treats the
    // session as done.
    if (client.lost) {
        return;
    }
    // Has to be set before the LOGOUT can run, or the end of the connection would be noted as a
    // failure.
    client.closing = true;
    Session *session = client.session.get();
    // CLOSE leaves the mailbox before it is deleted, and LOGOUT comes last because nothing can
    // follow it. All three are counted in the planned number of jobs.
    track(client, new CloseJob(session), "close", {});
    auto *remove = new DeleteJob(session);
    remove->setMailBox(client.mailbox);
    track(client, remove, "delete", {});
    track(client, new LogoutJob(session), "logout", {});
}

// The condition for the end of every phase. During the setup the target is 0, so an empty queue is
// enough; in the mixed rounds the full number must have been issued too. A lost session counts as
// idle, so that one broken connection does not hold up the wait until it times out.
bool DovecotLoadTest::allIdle() const
{
    return std::all_of(m_clients.cbegin(), m_clients.cend(), [](const std::unique_ptr<Client> &client) {
        return client->lost || (client->pending.isEmpty() && client->mixedIssued == client->mixedTarget);
    });
}

void DovecotLoadTest::manySessionsManyJobs()
{
    const int sessions = environmentNumber("OSTREL_LOAD_SESSIONS", 200);
    const int jobs = environmentNumber("OSTREL_LOAD_JOBS", 500);
    // At least 1, since with a depth of 0 pump() would never start a job and the wait would run
    // out.
    m_depth = qMax(1, environmentNumber("OSTREL_LOAD_DEPTH", 3));
    if (sessions == 0 || jobs == 0) {
        QSKIP("OSTREL_LOAD_SESSIONS or OSTREL_LOAD_JOBS is 0");
    }
    // Each session holds a socket and its thread's wakeup descriptors.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Allows four descriptors per session and 256 for the rest of the process: 200 sessions need
    // 1056.
    const rlim_t needed = rlim_t(sessions) * 4 + 256;
    if (files.rlim_cur < needed) {
        // A process may raise its soft limit up to the hard one without privileges. The limit is
        // read back afterwards, and if it is still too low the test is skipped, because sessions
        // would fail for want of sockets.
        files.rlim_cur = qMin(needed, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < needed) {
            QSKIP(qPrintable(QStringLiteral("%1 sessions need %2 file descriptors; the limit is %3")
                                 .arg(sessions)
                                 .arg(needed)
                                 .arg(files.rlim_max)));
        }
    }
    // A bound for every wait: generous, since a slow machine runs this under sanitizers.
    const int waitMs = 60000 + sessions * jobs * 10;

    // Every job ends once: the setup's, the mixed ones and the teardown's.
    const quint64 expectedJobs = quint64(sessions) * quint64(MessageCount + 3 + jobs + 3);
    // One slot per planned job: the setup has MessageCount appends plus login, create and select,
    // and the teardown has three jobs. The defaults give 200 x (5 + 3 + 500 + 3) = 102200. All the
    // memory is taken here, before the first measurement.
    m_resultCounts.assign(expectedJobs, 0);

    // Taken before any session exists, as the number the process must come back to at the end.
    const qsizetype threadsBefore = threadCount();
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuSeconds();

    const QString prefix = QStringLiteral("LoadTest-%1-").arg(QCoreApplication::applicationPid());
    for (int i = 0; i < sessions; ++i) {
        auto client = std::make_unique<Client>();
        client->index = i;
        client->mailbox = prefix + QString::number(i);
        client->random.seed(quint32(1000 + i));
        m_clients.push_back(std::move(client));
    }
    // All clients exist before the first session starts, and no setup waits for another, so the
    // logins reach the server together.
    for (const std::unique_ptr<Client> &client : m_clients) {
        setUp(*client);
    }
    // The waiting macro runs the event loop, and the results arrive through it. Without it no job
    // would ever be seen to end.
    QTRY_VERIFY_WITH_TIMEOUT(allIdle(), waitMs);
    // Stops here after a failed setup, because the mixed jobs draw from the UIDs and compare with
    // the values it left behind.
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(u'\n')));
    const qint64 setupMs = wall.elapsed();

    // A warm-up round, then the rest.
    const int warmUp = qMax(1, jobs / 10);
    for (const std::unique_ptr<Client> &client : m_clients) {
        client->mixedTarget = warmUp;
        // No mixed job is in flight between the rounds, so nothing would call pump() by itself.
        // This call starts the chain.
        pump(*client);
    }
    QTRY_VERIFY_WITH_TIMEOUT(allIdle(), waitMs);
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(u'\n')));
    // Measured after every session has run part of its mix, so that caches and buffers filled on
    // first use are not taken for growth.
    const qint64 rssWarm = residentBytes();

    for (const std::unique_ptr<Client> &client : m_clients) {
        // The total and not an addition: with 500 jobs and a warm-up of 50, this round issues the
        // other 450.
        client->mixedTarget = jobs;
        pump(*client);
    }
    QTRY_VERIFY_WITH_TIMEOUT(allIdle(), waitMs);
    // Before the teardown, so that both readings are taken with all sessions connected and idle.
    const qint64 rssEnd = residentBytes();
    const qint64 jobsMs = wall.elapsed() - setupMs;

    for (const std::unique_ptr<Client> &client : m_clients) {
        tearDown(*client);
    }
    QTRY_VERIFY_WITH_TIMEOUT(allIdle(), waitMs);

    // Counts the jobs with exactly one result. Those that never ended hold 0 and those that ended
    // twice hold 2, so neither is included.
    const auto endedOnce = std::count(m_resultCounts.cbegin(), m_resultCounts.cend(), 1);
    // The sessions are deleted as an application would, each with its worker thread; what they
    // report on the way out is no longer of interest.
    QElapsedTimer deletion;
    deletion.start();
    for (const std::unique_ptr<Client> &client : m_clients) {
        // Cuts the handlers off first, so that a connection closing during the deletion does not
        // call them.
        client->session->disconnect(this);
        client->session.reset();
    }
    // Only now, with every session gone, may the Client objects go too, since the handlers held
    // pointers to them.
    m_clients.clear();
    const qint64 deletionMs = deletion.elapsed();
    const double cpu = cpuSeconds() - cpuBefore;

    QStringList kinds;
    for (auto it = m_kindCounts.cbegin(); it != m_kindCounts.cend(); ++it) {
        kinds << QStringLiteral("%1 %2").arg(QString::fromLatin1(it.key())).arg(it.value());
    }
    // A QHash has no fixed order; sorting makes the reports of two runs comparable.
    kinds.sort();
    qInfo().noquote() << QStringLiteral("load: %1 sessions x %2 mixed jobs (depth %3): %4 jobs (%5)")
                             .arg(sessions)
                             .arg(jobs)
                             .arg(m_depth)
                             .arg(m_nextJobId)
                             .arg(kinds.join(QStringLiteral(", ")));
    qInfo().noquote() << QStringLiteral(
                             "load: wall %1 s (setup %2 s, mixed jobs %3 s, deleting the sessions %4 ms), "
                             "CPU %5 s")
                             .arg(double(wall.elapsed()) / 1000.0, 0, 'f', 1)
                             .arg(double(setupMs) / 1000.0, 0, 'f', 1)
                             .arg(double(jobsMs) / 1000.0, 0, 'f', 1)
                             .arg(deletionMs)
                             .arg(cpu, 0, 'f', 1);
    qInfo().noquote() << QStringLiteral("load: RSS after the warm-up %1, at the end %2, growth %3")
                             .arg(mib(rssWarm), mib(rssEnd), mib(rssEnd - rssWarm));

    // Comes before the counts, because the texts say what went wrong, while a wrong number of jobs
    // is often just what follows from it.
    QVERIFY2(
        m_failures.isEmpty(),
        qPrintable(QStringLiteral("%1 failures; the first:\n").arg(m_failureCount) + m_failures.join(u'\n')));
    // The two comparisons belong together: the planned number was started, and each of them ended
    // exactly once.
    QCOMPARE(m_nextJobId, expectedJobs);
    QCOMPARE(quint64(endedOnce), expectedJobs);
    // Flat: whatever a job allocates is gone after it, so the last 90 % of the jobs add nothing
    // beyond allocator noise. Not under the sanitizers or valgrind, whose quarantine of freed
    // memory alone grows by hundreds of MiB; they find leaks themselves.
    if (!qEnvironmentVariableIsSet("OSTREL_SANITIZED")) {
        // 32 MiB plus a tenth of the warm size, so that bigger runs get more room: from 200 MiB
        // after the warm-up, growth of up to 52 MiB passes.
        const qint64 allowedGrowth = 32 * 1024 * 1024 + rssWarm / 10;
        QVERIFY2(rssEnd - rssWarm <= allowedGrowth,
                 qPrintable(QStringLiteral("RSS grew from %1 to %2").arg(mib(rssWarm), mib(rssEnd))));
    }
    // The destructors have joined their worker threads.
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 10000);
}

QTEST_GUILESS_MAIN(DovecotLoadTest)
#include "tst_dovecot_load.moc"
