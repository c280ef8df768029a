// SPDX-License-Identifier: MIT
#include "jobfixture.h"
#include "testjob.h"

#include <Lingo/lingo.h>
#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/getquotajob.h>
#include <Ostrel/getquotarootjob.h>
#include <Ostrel/setquotajob.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; client and server answer in milliseconds.
constexpr int WaitMs = 20000;

// The quota job of `kind` ("getquota", "setquota", "getquotaroot") on `name` (root or mailbox);
// `limits` holds (resource, limit) pairs for SetQuotaJob::setQuota().
QuotaJobBase *quotaJob(Session *session, const QString &kind, const QString &name,
                       const QByteArrayList &limits = {})
{
    // Only the setquota branch reads `limits`; for the other kinds the pairs are silently dropped.
    // The result is owned by the caller's session setup, not by this function, and is returned as
    // the base class so that one test body can drive all three kinds.
    if (kind == QLatin1String("getquota")) {
        auto *job = new GetQuotaJob(session);
        job->setRoot(name);
        return job;
    }
    if (kind == QLatin1String("setquota")) {
        auto *job = new SetQuotaJob(session);
        job->setRoot(name);
        // Steps over whole pairs, so a trailing resource without a limit is skipped and an empty
        // list makes no call at all. toLongLong() keeps the sign, which lets the text "-1" reach
        // setQuota() as a negative limit.
        for (qsizetype i = 0; i + 1 < limits.size(); i += 2) {
            job->setQuota(limits.at(i), limits.at(i + 1).toLongLong());
        }
        return job;
    }
    // Any other kind ends up here, so a misspelt `kind` in a data row would quietly test
    // GetQuotaRootJob instead of failing.
    auto *job = new GetQuotaRootJob(session);
    job->setMailBox(name);
    return job;
}

} // namespace

// The quota jobs against the scripted server: the bytes they send, how they read the replies, how
// they fail, and what they refuse to send.
class QuotaJobsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once per
    // row; the column names and types there must match the QFETCH lines here.
    void quotaReplies_data();
    void quotaReplies();
    void setQuota_data();
    void setQuota();
    void getQuotaRoot_data();
    void getQuotaRoot();
    void endings_data();
    void endings();
    void refused_data();
    void refused();

private:
    // The steps form a script played in order: "C: " is a line expected from the client, "S: " a
    // line the server sends.
    Session *openSession(const QList<QByteArray> &steps) { return m_fixture.open(steps); }
    bool run(Job *job) { return runToResult(job, WaitMs); }

    // Shared by all the tests: a test opens its session through it and cleanup() resets it, so
    // that no session carries over to the next row.
    JobFixture m_fixture;
};

void QuotaJobsTest::initTestCase()
{
    // The expected texts are the English sources, whatever the machine's language.
    Lingo::setLanguages({QStringLiteral("en")});
}

// Qt Test calls this after each data row, also after a failed one.
void QuotaJobsTest::cleanup()
{
    // The rows expect their first command under tag A000001, which holds only if each starts with
    // a session of its own.
    m_fixture.reset();
}

// GETQUOTA's command and the QUOTA replies as GetQuotaJob reads them.
void QuotaJobsTest::quotaReplies_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("replies");
    // Flattened (resource as asked for, usage, limit) triples; every other resource is absent.
    QTest::addColumn<QByteArrayList>("quota");

    // A null QString as root goes out as the quoted empty string, not as a missing argument.
    const QByteArray emptyRoot = "C: A000001 GETQUOTA \"\"";
    // Shorthand for the rows on the empty root, which differ only in replies and figures. Rows
    // with another root, and so another command, are written out below.
    const auto row = [&](const char *name, const QByteArrayList &replies, const QByteArrayList &quota) {
        QTest::newRow(name) << QString() << emptyRoot << FakeServer::serverLines(replies) << quota;
    };

    // The reply says STORAGE while the row asks for "storage", so the lookup must ignore case.
    row("empty-root", {"* QUOTA \"\" (STORAGE 10 512)"}, {"storage", "10", "512"});
    row("two-resources", {"* QUOTA \"\" (STORAGE 10 512 MESSAGE 3 100)"},
        {"STORAGE", "10", "512", "message", "3", "100"});
    // 5000000000 does not fit in 32 bits, and 9223372036854775807 is 2^63 - 1, the largest qint64.
    row("64-bit-figures", {"* QUOTA \"\" (STORAGE 5000000000 9223372036854775807)"},
        {"STORAGE", "5000000000", "9223372036854775807"});
    // The first figure is one more than the largest qint64. Overflow reads as 0, neither clamped
    // nor wrapped, and the resource still counts as present, since an absent one reads -1.
    row("beyond-63-bits-reads-0", {"* QUOTA \"\" (STORAGE 9223372036854775808 99999999999999999999)"},
        {"STORAGE", "0", "0"});
    // Digits alone make a number: "1x", "-5", "+5" and the empty string each read as 0. A sign is
    // thus no way to get a negative figure that could be mistaken for the -1 of an absent
    // resource.
    row("not-a-number-reads-0", {"* QUOTA \"\" (STORAGE 1x -5 MESSAGE +5 \"\")"},
        {"STORAGE", "0", "0", "MESSAGE", "0", "0"});
    row("resource-name-upper-cased", {"* QUOTA \"\" (x-Custom 1 2)"},
        {"X-CUSTOM", "1", "2", "x-custom", "1", "2"});
    // A resource needs name, usage and limit; with the limit missing, STORAGE stays absent and
    // reads -1 for both figures.
    row("two-elements-give-nothing", {"* QUOTA \"\" (STORAGE 10)"}, {});
    // Five elements make one full triple; the remaining "MESSAGE 3" is dropped without spoiling
    // STORAGE.
    row("leftover-elements-ignored", {"* QUOTA \"\" (STORAGE 10 512 MESSAGE 3)"}, {"STORAGE", "10", "512"});
    // GetQuotaJob skips a reply whose list stands in the place of the root. GetQuotaRootJob files
    // the same reply under the empty root, see getQuotaRoot_data().
    row("without-root-ignored", {"* QUOTA (STORAGE 10 512)"}, {});
    // The job holds a single table and does not compare the reply's root with its own: the reply
    // for "other" takes over, and STORAGE goes back to -1.
    row("later-reply-replaces-table", {"* QUOTA \"\" (STORAGE 1 2)", "* QUOTA \"other\" (MESSAGE 3 4)"},
        {"MESSAGE", "3", "4"});
    // NIL counts as an empty list here and wipes the earlier STORAGE figures, unlike in
    // GetQuotaRootJob, where replies merge.
    row("nil-list-empties-table", {"* QUOTA \"\" (STORAGE 1 2)", "* QUOTA \"\" NIL"}, {});
    // Reply names are matched in upper case only, and a QUOTA reply lacking its list is passed
    // over instead of clearing or failing anything.
    row("other-replies-ignored",
        {"* quota \"\" (STORAGE 1 2)", "* QUOTAROOT INBOX \"\"", "* QUOTA", "* QUOTA \"\"", "* 3 EXISTS"},
        {});
    // The u-umlaut is U+00FC; its UTF-16 bytes 00 FC are "APw" in base64, which modified UTF-7
    // wraps as "&APw-".
    QTest::newRow("named-root-modified-utf7")
        << QStringLiteral("Entw\u00fcrfe") << QByteArray("C: A000001 GETQUOTA \"Entw&APw-rfe\"")
        << FakeServer::serverLines({"* QUOTA \"Entw&APw-rfe\" (STORAGE 1 2)"})
        << QByteArrayList{"STORAGE", "1", "2"};
    // The quote and the backslash each get a backslash in front. The server sends no QUOTA reply,
    // so the job succeeds with all resources absent.
    QTest::newRow("root-escaped") << QStringLiteral("a\"b\\")
                                  << QByteArray("C: A000001 GETQUOTA \"a\\\"b\\\\\"") << QList<QByteArray>()
                                  << QByteArrayList();
}

void QuotaJobsTest::quotaReplies()
{
    QFETCH(QString, root);
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArrayList, quota);

    // The replies go between the command and the tagged OK, because the job ends at the tagged
    // line and would not see data sent after it.
    Session *session =
        openSession(QList<QByteArray>{command} << replies << "S: A000001 OK Getquota completed");
    auto *job = new GetQuotaJob(session);
    job->setRoot(root);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->root(), root);
    QByteArrayList present;
    // Walks whole triples: for {"storage", "10", "512"} it asks usage("storage") for 10 and
    // limit("storage") for 512.
    for (qsizetype i = 0; i + 2 < quota.size(); i += 3) {
        QCOMPARE(job->usage(quota.at(i)), quota.at(i + 1).toLongLong());
        QCOMPARE(job->limit(quota.at(i)), quota.at(i + 2).toLongLong());
        // Upper-cased to match the spelling in the list below; otherwise a row that asks for
        // "storage" would have STORAGE checked as absent too.
        present << quota.at(i).toUpper();
    }
    // These are the resource names used in the rows. A new row with another name needs it added
    // here to have its absence checked elsewhere.
    for (const QByteArray resource : {"STORAGE", "MESSAGE", "X-CUSTOM"}) {
        if (!present.contains(resource)) {
            QCOMPARE(job->usage(resource), qint64(-1));
            QCOMPARE(job->limit(resource), qint64(-1));
        }
    }
}

void QuotaJobsTest::setQuota_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QByteArrayList>("limits"); // (resource, limit) pairs, in the order set
    QTest::addColumn<QByteArray>("command");

    // The limits are set as storage, then MESSAGE, but sent as MESSAGE, then STORAGE: the wire
    // order follows the upper-cased names and not the calls.
    QTest::newRow("sorted-by-upper-case-name")
        << QString() << QByteArrayList{"storage", "512", "MESSAGE", "1000"}
        << QByteArray("C: A000001 SETQUOTA \"\" (MESSAGE 1000 STORAGE 512)");
    // Without limits the command still goes out, with an empty list, and is not refused.
    QTest::newRow("no-limits-empty-list")
        << QString() << QByteArrayList() << QByteArray("C: A000001 SETQUOTA \"\" ()");
    // "STORAGE" and "Storage" are one key, so the second call overwrites 1 with 2 and the resource
    // is not sent twice.
    QTest::newRow("same-resource-replaced") << QString() << QByteArrayList{"STORAGE", "1", "Storage", "2"}
                                            << QByteArray("C: A000001 SETQUOTA \"\" (STORAGE 2)");
    // 8589934592 is 2^33, too large for a 32-bit limit.
    QTest::newRow("64-bit-limit") << QStringLiteral("User quota") << QByteArrayList{"STORAGE", "8589934592"}
                                  << QByteArray("C: A000001 SETQUOTA \"User quota\" (STORAGE 8589934592)");
    // Zero is a real limit and must be sent, not taken for an unset one.
    QTest::newRow("zero-limit") << QStringLiteral("user.x") << QByteArrayList{"MESSAGE", "0"}
                                << QByteArray("C: A000001 SETQUOTA \"user.x\" (MESSAGE 0)");
    // Punctuation that IMAP allows in an atom passes unquoted; refused_data() has the names that
    // do not.
    QTest::newRow("any-atom-resource") << QString() << QByteArrayList{"x-ostrel.1+", "5"}
                                       << QByteArray("C: A000001 SETQUOTA \"\" (X-OSTREL.1+ 5)");
}

void QuotaJobsTest::setQuota()
{
    QFETCH(QString, root);
    QFETCH(QByteArrayList, limits);
    QFETCH(QByteArray, command);

    // The server may report the new state in a QUOTA reply, read as for GETQUOTA.
    Session *session =
        openSession({command, "S: * QUOTA \"\" (STORAGE 0 512)", "S: A000001 OK Setquota completed"});
    QuotaJobBase *job = quotaJob(session, QStringLiteral("setquota"), root, limits);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    // The cast is valid because quotaJob() creates a SetQuotaJob for "setquota".
    QCOMPARE(static_cast<SetQuotaJob *>(job)->root(), root);
    // These figures come from the reply and not from the limits set: the zero-limit row sets
    // MESSAGE only and still reads STORAGE 0 of 512. The reply names the empty root, yet it is
    // read for rows with another root as well.
    QCOMPARE(job->usage("STORAGE"), qint64(0));
    QCOMPARE(job->limit("storage"), qint64(512));
}

void QuotaJobsTest::getQuotaRoot_data()
{
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QStringList>("roots");
    // Flattened (root, resource, usage, limit) quadruples; every other pair is absent.
    QTest::addColumn<QByteArrayList>("quotas");

    const QString inbox = QStringLiteral("INBOX");
    const QByteArray command = "C: A000001 GETQUOTAROOT \"INBOX\"";

    QTest::newRow("rfc-example") << inbox << command
                                 << FakeServer::serverLines(
                                        {"* QUOTAROOT INBOX \"\"", "* QUOTA \"\" (STORAGE 10 512)"})
                                 << QStringList{QString()} << QByteArrayList{"", "STORAGE", "10", "512"};
    // A QUOTAROOT reply with no root after the mailbox gives a list holding one empty name, not an
    // empty list.
    QTest::newRow("no-root-means-the-empty-one")
        << inbox << command << FakeServer::serverLines({"* QUOTAROOT INBOX"}) << QStringList{QString()}
        << QByteArrayList();
    // Dovecot's answer.
    QTest::newRow("named-root-two-resources")
        << inbox << command
        << FakeServer::serverLines({"* QUOTAROOT INBOX \"User quota\"",
                                    "* QUOTA \"User quota\" (STORAGE 0 4194304 MESSAGE 0 1000000)"})
        << QStringList{QStringLiteral("User quota")}
        << QByteArrayList{"User quota", "STORAGE", "0", "4194304", "User quota", "MESSAGE", "0", "1000000"};
    // Root names are decoded from modified UTF-7, whether quoted or a bare atom. The expected root
    // is spelled in UTF-8 bytes because getQuotaRoot() converts it with fromUtf8().
    QTest::newRow("names-decoded") << QStringLiteral("Entw\u00fcrfe")
                                   << QByteArray("C: A000001 GETQUOTAROOT \"Entw&APw-rfe\"")
                                   << FakeServer::serverLines(
                                          {"* QUOTAROOT \"Entw&APw-rfe\" \"Entw&APw-rfe\" user",
                                           "* QUOTA \"Entw&APw-rfe\" (STORAGE 1 2)"})
                                   << QStringList{QStringLiteral("Entw\u00fcrfe"), QStringLiteral("user")}
                                   << QByteArrayList{"Entw\xc3\xbc"
                                                     "rfe",
                                                     "STORAGE", "1", "2"};
    // The figures are kept under the empty root, but roots() stays empty, since only a QUOTAROOT
    // reply fills it.
    QTest::newRow("quota-without-root-filed-under-empty")
        << inbox << command << FakeServer::serverLines({"* QUOTA (STORAGE 10 512)"}) << QStringList()
        << QByteArrayList{"", "STORAGE", "10", "512"};
    // Figures are merged per root and resource: STORAGE 1 2 is replaced by 5 6, MESSAGE 3 4
    // survives the later STORAGE reply, and the closing NIL removes nothing.
    QTest::newRow("replies-for-one-root-merge")
        << inbox << command
        << FakeServer::serverLines({"* QUOTA \"user.x\" (STORAGE 1 2)", "* QUOTA \"user.x\" (MESSAGE 3 4)",
                                    "* QUOTA \"user.x\" (STORAGE 5 6)", "* QUOTA \"user.x\" NIL"})
        << QStringList() << QByteArrayList{"user.x", "STORAGE", "5", "6", "user.x", "MESSAGE", "3", "4"};
    // The second reply starts the list afresh, so "a" is gone and is not joined with "b" and "c".
    QTest::newRow("quotaroot-resets-the-list")
        << inbox << command << FakeServer::serverLines({"* QUOTAROOT INBOX a", "* QUOTAROOT INBOX b c"})
        << QStringList{QStringLiteral("b"), QStringLiteral("c")} << QByteArrayList();
    QTest::newRow("64-bit-figures") << inbox << command
                                    << FakeServer::serverLines(
                                           {"* QUOTA \"\" (STORAGE 3000000000 4294967296)"})
                                    << QStringList()
                                    << QByteArrayList{"", "STORAGE", "3000000000", "4294967296"};
    // A QUOTAROOT without even a mailbox is ignored and leaves the list empty, in contrast to
    // "QUOTAROOT INBOX", which yields the empty root.
    QTest::newRow("other-replies-ignored")
        << inbox << command
        << FakeServer::serverLines(
               {"* QUOTAROOT", "* quotaroot INBOX x", "* QUOTA", "* quota \"\" (STORAGE 1 2)", "* 3 EXISTS"})
        << QStringList() << QByteArrayList();
}

void QuotaJobsTest::getQuotaRoot()
{
    QFETCH(QString, mailBox);
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QStringList, roots);
    QFETCH(QByteArrayList, quotas);

    Session *session =
        openSession(QList<QByteArray>{command} << replies << "S: A000001 OK Getquotaroot completed");
    auto *job = new GetQuotaRootJob(session);
    job->setMailBox(mailBox);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->mailBox(), mailBox);
    QCOMPARE(job->roots(), roots);

    // The expected tables are rebuilt per root so that allUsages() and allLimits() can be compared
    // as a whole, which also catches a resource that should not be there.
    QMap<QString, QMap<QByteArray, qint64>> usages;
    QMap<QString, QMap<QByteArray, qint64>> limits;
    for (qsizetype i = 0; i + 3 < quotas.size(); i += 4) {
        const QString root = QString::fromUtf8(quotas.at(i));
        usages[root].insert(quotas.at(i + 1), quotas.at(i + 2).toLongLong());
        limits[root].insert(quotas.at(i + 1), quotas.at(i + 3).toLongLong());
        // Asks in lower case here and in the row's spelling on the next line, so both forms of the
        // name are looked up.
        QCOMPARE(job->usage(root, quotas.at(i + 1).toLower()), quotas.at(i + 2).toLongLong());
        QCOMPARE(job->limit(root, quotas.at(i + 1)), quotas.at(i + 3).toLongLong());
    }
    // For a root the row does not mention, value() returns an empty map, so the job must report
    // nothing for it either.
    for (const QString &root : {QString(), QStringLiteral("user.x"), QStringLiteral("User quota")}) {
        QCOMPARE(job->allUsages(root), usages.value(root));
        QCOMPARE(job->allLimits(root), limits.value(root));
        if (!usages.value(root).contains("MESSAGE")) {
            QCOMPARE(job->usage(root, "MESSAGE"), qint64(-1));
            QCOMPARE(job->limit(root, "MESSAGE"), qint64(-1));
        }
    }
    // The base's table stays empty.
    const QuotaJobBase *base = job;
    // Called through the base pointer to reach the overload without a root. The per-root figures
    // must not leak into it, so it answers -1 even in rows that report STORAGE.
    QCOMPARE(base->usage("STORAGE"), qint64(-1));
    QCOMPARE(base->limit("STORAGE"), qint64(-1));
}

void QuotaJobsTest::endings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QString>("errorText");

    // The error text repeats the reply word by word with a blank after each, hence the trailing
    // blank after "exist".
    QTest::newRow("getquota-no") << QStringLiteral("getquota")
                                 << QList<QByteArray>{"C: A000001 GETQUOTA \"\"",
                                                      "S: A000001 NO Quota root doesn't exist"}
                                 << QStringLiteral(
                                        "GetQuota failed, server replied: A000001 NO Quota root doesn't "
                                        "exist ");
    // The response code is taken out of its place after NO and put at the end of the text, in
    // brackets with its own spacing.
    QTest::newRow("setquota-no")
        << QStringLiteral("setquota")
        << QList<QByteArray>{"C: A000001 SETQUOTA \"\" ()",
                             "S: A000001 NO [NOPERM] Quota can be changed only by admin"}
        << QStringLiteral("SetQuota failed, server replied: A000001 NO Quota can be changed "
                          "only by admin [ NOPERM  ]");
    QTest::newRow("getquotaroot-bad")
        << QStringLiteral("getquotaroot")
        << QList<QByteArray>{"C: A000001 GETQUOTAROOT \"\"", "S: A000001 BAD No QUOTA"}
        << QStringLiteral("GetQuotaRoot failed, server replied: A000001 BAD No QUOTA ");
    // A tagged line with neither OK, NO nor BAD must end the job with an error instead of leaving
    // it waiting.
    QTest::newRow("getquota-malformed")
        << QStringLiteral("getquota") << QList<QByteArray>{"C: A000001 GETQUOTA \"\"", "S: A000001"}
        << QStringLiteral("GetQuota failed, malformed reply from the server.");
    // The "X" step drops the connection while the command is unanswered; the job must still
    // deliver its result.
    QTest::newRow("getquotaroot-connection-lost")
        << QStringLiteral("getquotaroot") << QList<QByteArray>{"C: A000001 GETQUOTAROOT \"\"", "X"}
        << QStringLiteral("Connection to server lost.");
}

void QuotaJobsTest::endings()
{
    QFETCH(QString, kind);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QString, errorText);

    Session *session = openSession(steps);
    // The null name and the missing limits explain the \"\" and the () in the scripted commands.
    QuotaJobBase *job = quotaJob(session, kind, QString());
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    // The error code is 100 for all these endings, so the text alone tells a refusal, a malformed
    // reply and a lost connection apart.
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), errorText);
}

void QuotaJobsTest::refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArrayList>("limits");
    QTest::addColumn<QString>("errorText");

    const QString setQuota = QStringLiteral("setquota");
    const QString badRoot =
        QStringLiteral("%1 failed: the quota root holds a line break or a NUL byte and cannot be sent.");
    const QString badWord = QStringLiteral("SetQuota failed: \"%1\" cannot be sent to the server.");

    // The CR LF would end the SETQUOTA line and make the rest a command of its own. The message
    // shows the two bytes as \x0d\x0a, so it stays on one line.
    QTest::newRow("resource-injects-command")
        << setQuota << false << QString() << QByteArrayList{"STORAGE 1)\r\nA000002 DELETE INBOX", "1"}
        << badWord.arg(QLatin1String("STORAGE 1)\\x0d\\x0aA000002 DELETE INBOX"));
    // A closing parenthesis would end the resource list early.
    QTest::newRow("resource-closes-list")
        << setQuota << false << QString() << QByteArrayList{"X)", "1"} << badWord.arg(QLatin1String("X)"));
    // The message says "STOR AGE" for "stor age": the name is upper-cased before it is checked.
    QTest::newRow("resource-with-space") << setQuota << false << QString() << QByteArrayList{"stor age", "1"}
                                         << badWord.arg(QLatin1String("STOR AGE"));
    QTest::newRow("resource-quoted") << setQuota << false << QString() << QByteArrayList{"\"STORAGE\"", "1"}
                                     << badWord.arg(QLatin1String("\"STORAGE\""));
    // An empty name would leave a limit with no resource in front of it; the message quotes the
    // empty word.
    QTest::newRow("resource-empty") << setQuota << false << QString() << QByteArrayList{"", "1"}
                                    << badWord.arg(QString());
    // One bad name refuses the whole command, even though MESSAGE is valid and was set first.
    QTest::newRow("bad-resource-after-good")
        << setQuota << false << QString() << QByteArrayList{"MESSAGE", "1", "STORAGE{5}", "1"}
        << badWord.arg(QLatin1String("STORAGE{5}"));
    // Here the message names the limit, not the resource it belongs to.
    QTest::newRow("negative-limit") << setQuota << false << QString() << QByteArrayList{"STORAGE", "-1"}
                                    << badWord.arg(QLatin1String("-1"));
    // Modified UTF-7 would encode a control character in base64, so a raw CR can reach the command
    // line only when names are sent as UTF-8.
    QTest::newRow("setquota-root-cr-in-utf8") << setQuota << true << QStringLiteral("root\r")
                                              << QByteArrayList() << badRoot.arg(QLatin1String("SetQuota"));
    QTest::newRow("getquota-root-lf-in-utf8") << QStringLiteral("getquota") << true << QStringLiteral("a\nb")
                                              << QByteArrayList() << badRoot.arg(QLatin1String("GetQuota"));
    // The explicit length 3 keeps the NUL and the "b"; without it fromUtf8() would stop at the NUL
    // and the name would be a harmless "a".
    QTest::newRow("getquotaroot-mailbox-nul-in-utf8")
        << QStringLiteral("getquotaroot") << true << QString::fromUtf8("a\0b", 3) << QByteArrayList()
        << QStringLiteral(
               "GetQuotaRoot failed: the mailbox name holds a line break or a NUL byte and cannot be "
               "sent.");
}

// A refused job ends with its error and sends nothing: the next job's command, under the next tag,
// is all the server reads before the session closes ("E" fails on any other byte).
void QuotaJobsTest::refused()
{
    QFETCH(QString, kind);
    QFETCH(bool, utf8);
    QFETCH(QString, name);
    QFETCH(QByteArrayList, limits);
    QFETCH(QString, errorText);

    // A UTF-8 session has already used the first tag when it is handed over, so the next command
    // carries number 2. If the refused job used up a tag, this expectation would fail.
    const QByteArray tag = FakeServer::tag(utf8 ? 2 : 1);
    const QList<QByteArray> steps{"C: " + tag + " CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                                  "S: " + tag + " OK CAPABILITY completed", "E"};
    Session *session = utf8 ? m_fixture.openUtf8(steps) : m_fixture.open(steps);
    QuotaJobBase *job = quotaJob(session, kind, name, limits);
    // The job is handed over unstarted; the CAPABILITY exchange scripted above then shows that the
    // session still works after the refusal.
    m_fixture.checkRefusedSendsNothing(job, errorText, WaitMs);
}

// Runs the tests under a QCoreApplication, which provides the event loop that the waits need
// without a display.
QTEST_GUILESS_MAIN(QuotaJobsTest)
#include "tst_quotajobs.moc"
