// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/getquotajob.h>
#include <Ostrel/getquotarootjob.h>
#include <Ostrel/setquotajob.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; the server answers in milliseconds.
constexpr int WaitMs = 20000;

// The fixture's quota: "User quota" with 4 GiB of storage and a million messages, counted by the
// "count" backend with virtual sizes (CRLF line ends) in KiB.
const QString userQuota = QStringLiteral("User quota");
// 4 * 1024 * 1024 = 4194304, compared as it stands with the STORAGE limit the jobs report, so the
// unit here has to stay KiB.
constexpr qint64 storageLimit = 4 * 1024 * 1024;
constexpr qint64 messageLimit = 1000000;

// APPEND of one message through a synchronizing literal, until the append job exists.
class AppendTestJob : public Job
{
public:
    AppendTestJob(Session *session, const QByteArray &mailBox, const QByteArray &message)
        : Job(*new JobPrivate(session, QStringLiteral("Append")))
        , m_mailBox(mailBox)
        , m_message(message)
    {}

protected:
    // Announces the literal only: a 4096 byte message goes out as APPEND, the quoted mailbox and
    // {4096}. The size counts bytes, and the content has to wait for the server's go-ahead in
    // handleResponse().
    void doStart() override
    {
        d_ptr->tags << d_ptr->sessionPrivate()->sendCommand(
            "APPEND", FakeServer::quoted(m_mailBox) + " {" + QByteArray::number(m_message.size()) + '}');
    }
    void handleResponse(const Response &response) override
    {
        // Replies that handleErrorReplies() deals with end here. Of the rest, only a "+"
        // continuation releases the message; the isEmpty() test has to come before first(), which
        // needs an element.
        if (handleErrorReplies(response) == NotHandled && !response.content.isEmpty() &&
            response.content.first().toString() == "+") {
            d_ptr->sessionPrivate()->sendData(m_message);
        }
    }

private:
    QByteArray m_mailBox;
    QByteArray m_message;
};

// A message of exactly `size` bytes (at least 100) with CRLF line ends.
QByteArray message(int number, qsizetype size)
{
    QByteArray text = "From: carol@localhost\r\nSubject: quota " + QByteArray::number(number) + "\r\n\r\n";
    // For number 0 the header takes 43 bytes. With size 4096 the loop adds 56 lines of 72 bytes
    // (4032), which leaves 21 for the last line: 19 times 'y' and CRLF.
    while (size - text.size() > 72) {
        text += QByteArray(70, 'x') + "\r\n";
    }
    text += QByteArray(size - text.size() - 2, 'y') + "\r\n";
    return text;
}

} // namespace

// The quota jobs against the private Dovecot of the test fixture (dovecot.ini in
// $OSTREL_DOVECOT_DIR), as carol, whose quota no other test fills.
class QuotaJobsDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void usageGrowsWithAppends();
    void getQuotaOfUnknownRoot();
    void setQuotaAnswer();

private:
    // Returns null when the login fails. The pointer is borrowed: m_session owns the session, and
    // cleanup() destroys it after each test function.
    Session *openSession();
    // True when the job reported exactly one result in time. That result may be a failure, so
    // callers check error() themselves.
    bool run(Job *job);
    // Sends one raw line on m_session, so openSession() has to come first. Unlike run(), it also
    // demands that the command succeeded.
    bool command(const QByteArray &line);

    QString m_host;
    quint16 m_port = 0;
    QByteArray m_password;
    std::unique_ptr<Session> m_session;
};

void QuotaJobsDovecotTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    if (dir.isEmpty()) {
        // A skip in initTestCase() makes Qt Test skip the test functions too, so none of them runs
        // without host, port and password.
        QSKIP("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
    }
    const QSettings settings(dir + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    m_port = settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt();
    const QString users = settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toString();
    // Entries are name:password, separated by commas. Everything after the first colon is the
    // password, so carol:a:b yields a:b; a comma would cut it short.
    for (const QString &entry : users.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (entry.section(QLatin1Char(':'), 0, 0) == QLatin1String("carol")) {
            m_password = entry.section(QLatin1Char(':'), 1).toUtf8();
        }
    }
    QVERIFY2(!m_host.isEmpty() && m_port != 0 && !m_password.isEmpty(), qPrintable(dir));
}

void QuotaJobsDovecotTest::cleanup()
{
    m_session.reset();
}

// Logged in as carol with a plain LOGIN, which the fixture allows on loopback.
Session *QuotaJobsDovecotTest::openSession()
{
    m_session = std::make_unique<Session>(m_host, m_port);
    auto *login = new TestJob(m_session.get(), {"LOGIN \"carol\" " + FakeServer::quoted(m_password)},
                              QStringLiteral("Login"));
    // The order matters: error() and the state mean something only once run() has seen the result.
    if (!run(login) || login->error() != 0 || m_session->state() != Session::Authenticated) {
        return nullptr;
    }
    return m_session.get();
}

bool QuotaJobsDovecotTest::run(Job *job)
{
    // The job must outlive its result, because callers read errors, usages and limits from it
    // after run() returns.
    job->setAutoDelete(false);
    QSignalSpy results(job, &Errand::result);
    job->start();
    // wait() reports only a signal that arrives while it waits, so this suits jobs whose result
    // comes through the event loop, after start() has returned.
    return results.wait(WaitMs) && results.size() == 1;
}

bool QuotaJobsDovecotTest::command(const QByteArray &line)
{
    auto *job = new TestJob(m_session.get(), {line});
    return run(job) && job->error() == 0;
}

void QuotaJobsDovecotTest::usageGrowsWithAppends()
{
    Session *session = openSession();
    QVERIFY(session);
    // The process id keeps the mailboxes of different runs apart, so CREATE does not meet an
    // existing name.
    const QByteArray mailBox = "ostrel-quota-" + QByteArray::number(QCoreApplication::applicationPid());
    QVERIFY(command("CREATE " + FakeServer::quoted(mailBox)));

    auto *before = new GetQuotaRootJob(session);
    before->setMailBox(QString::fromUtf8(mailBox));
    QVERIFY(run(before));
    QCOMPARE(before->errorText(), QString());
    QCOMPARE(before->roots(), QList<QString>{userQuota});
    QCOMPARE(before->allLimits(userQuota),
             (QMap<QByteArray, qint64>{{"STORAGE", storageLimit}, {"MESSAGE", messageLimit}}));
    // The account need not be empty: later checks compare with these starting figures. A missing
    // resource would read as -1, which the two checks below rule out.
    const qint64 storage = before->usage(userQuota, "STORAGE");
    const qint64 messages = before->usage(userQuota, "MESSAGE");
    QVERIFY(storage >= 0);
    QVERIFY(messages >= 0);

    // Three messages of 4 KiB each: whole KiB, so the rounding of the total does not matter.
    constexpr int count = 3;
    for (int i = 0; i < count; ++i) {
        const QByteArray text = message(i, 4096);
        // The expected growth of 4 KiB per message rests on this exact size, so the helper is
        // checked before its result is used.
        QCOMPARE(text.size(), 4096);
        auto *append = new AppendTestJob(session, mailBox, text);
        QVERIFY(run(append));
        QCOMPARE(append->errorText(), QString());
    }

    auto *after = new GetQuotaRootJob(session);
    after->setMailBox(QString::fromUtf8(mailBox));
    QVERIFY(run(after));
    QCOMPARE(after->error(), 0);
    QCOMPARE(after->roots(), QList<QString>{userQuota});
    QCOMPARE(after->usage(userQuota, "MESSAGE"), messages + count);
    // Three messages of 4096 bytes are 12288 bytes or 12 KiB, so a start of 10 must become 22. The
    // lower case name has to find the same resource as "STORAGE".
    QCOMPARE(after->usage(userQuota, "storage"), storage + count * 4);
    QCOMPARE(after->limit(userQuota, "STORAGE"), storageLimit);
    QCOMPARE(after->allUsages(userQuota),
             (QMap<QByteArray, qint64>{{"STORAGE", storage + count * 4}, {"MESSAGE", messages + count}}));

    // GETQUOTA on the root reports the same.
    auto *quota = new GetQuotaJob(session);
    quota->setRoot(userQuota);
    QVERIFY(run(quota));
    QCOMPARE(quota->errorText(), QString());
    QCOMPARE(quota->usage("MESSAGE"), messages + count);
    QCOMPARE(quota->usage("STORAGE"), storage + count * 4);
    QCOMPARE(quota->limit("MESSAGE"), messageLimit);
    QCOMPARE(quota->limit("STORAGE"), storageLimit);

    // Removing the mailbox must take its three messages out of the count again, which also returns
    // carol's message usage to the figure the test started from.
    QVERIFY(command("DELETE " + FakeServer::quoted(mailBox)));
    auto *afterDelete = new GetQuotaJob(session);
    afterDelete->setRoot(userQuota);
    QVERIFY(run(afterDelete));
    QCOMPARE(afterDelete->usage("MESSAGE"), messages);
}

void QuotaJobsDovecotTest::getQuotaOfUnknownRoot()
{
    Session *session = openSession();
    QVERIFY(session);
    auto *job = new GetQuotaJob(session);
    job->setRoot(QString());
    QVERIFY(run(job));
    // Error 100 together with the text below shows that the server answered and refused, as
    // opposed to a job that failed without a reply.
    QCOMPARE(job->error(), 100);
    QVERIFY2(job->errorText().startsWith(QLatin1String("GetQuota failed, server replied: ")),
             qPrintable(job->errorText()));
    // After a failure nothing was reported, and -1 tells that apart from a real usage of 0.
    QCOMPARE(job->usage("STORAGE"), qint64(-1));
}

// Only an administrator may change a quota in Dovecot: the answer is a NO that fails the job.
void QuotaJobsDovecotTest::setQuotaAnswer()
{
    Session *session = openSession();
    QVERIFY(session);
    auto *job = new SetQuotaJob(session);
    job->setRoot(userQuota);
    // One name is given in lower and one in upper case, and both changes travel in the same job.
    job->setQuota("storage", 1000);
    job->setQuota("MESSAGE", 10);
    QVERIFY(run(job));
    QCOMPARE(job->error(), 100);
    QVERIFY2(job->errorText().startsWith(QLatin1String("SetQuota failed, server replied: ")),
             qPrintable(job->errorText()));
    // The spaces around NO make the check match the status word by itself and not two letters
    // inside a longer word.
    QVERIFY2(job->errorText().contains(QLatin1String(" NO ")), qPrintable(job->errorText()));

    // The limits are unchanged.
    auto *quota = new GetQuotaJob(session);
    quota->setRoot(userQuota);
    QVERIFY(run(quota));
    QCOMPARE(quota->limit("STORAGE"), storageLimit);
    QCOMPARE(quota->limit("MESSAGE"), messageLimit);
}

// The jobs need an event loop but no GUI, which is what this main provides. The class is declared
// in this source file, hence the moc include after it.
QTEST_GUILESS_MAIN(QuotaJobsDovecotTest)
#include "tst_quotajobs_dovecot.moc"
