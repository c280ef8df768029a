// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/getmetadatajob.h>
#include <Ostrel/setmetadatajob.h>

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

const QByteArray lines = "line one\r\nline two\nline three\r";

} // namespace

// The metadata jobs in the METADATA dialect against the private Dovecot of the test fixture
// (dovecot.ini in $OSTREL_DOVECOT_DIR), as bob: entries of a mailbox of his own and of the server.
// Dovecot keeps no size or count limit for SETMETADATA, so MAXSIZE and TOOMANY answers are only
// tested through the scripted server; MAXSIZE of GETMETADATA is tested here.
class MetaDataJobsDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void mailboxEntries();
    void serverEntries();

private:
    Session *openSession();
    bool run(Job *job);
    bool command(const QByteArray &line);
    // SETMETADATA of (name, value) pairs on `mailBox`; the job, finished.
    SetMetaDataJob *set(const QString &mailBox, const QByteArrayList &entries);
    // GETMETADATA of `entries` on `mailBox`; the job, finished without error, or null.
    GetMetaDataJob *get(const QString &mailBox, const QByteArrayList &entries,
                        GetMetaDataJob::Depth depth = GetMetaDataJob::DepthZero, qint64 maxSize = -1);

    QString m_host;
    quint16 m_port = 0;
    QByteArray m_password;
    std::unique_ptr<Session> m_session;
};

void MetaDataJobsDovecotTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
    if (dir.isEmpty()) {
        QSKIP("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
    }
    const QSettings settings(dir + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
    m_host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
    m_port = settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt();
    const QString users = settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toString();
    for (const QString &entry : users.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (entry.section(QLatin1Char(':'), 0, 0) == QLatin1String("bob")) {
            m_password = entry.section(QLatin1Char(':'), 1).toUtf8();
        }
    }
    QVERIFY2(!m_host.isEmpty() && m_port != 0 && !m_password.isEmpty(), qPrintable(dir));
}

void MetaDataJobsDovecotTest::cleanup()
{
    m_session.reset();
}

// Logged in as bob with a plain LOGIN, which the fixture allows on loopback.
Session *MetaDataJobsDovecotTest::openSession()
{
    m_session = std::make_unique<Session>(m_host, m_port);
    auto *login = new TestJob(m_session.get(), {"LOGIN \"bob\" " + FakeServer::quoted(m_password)},
                              QStringLiteral("Login"));
    if (!run(login) || login->error() != 0 || m_session->state() != Session::Authenticated) {
        return nullptr;
    }
    return m_session.get();
}

bool MetaDataJobsDovecotTest::run(Job *job)
{
    job->setAutoDelete(false);
    QSignalSpy results(job, &Errand::result);
    job->start();
    return results.wait(WaitMs) && results.size() == 1;
}

bool MetaDataJobsDovecotTest::command(const QByteArray &line)
{
    auto *job = new TestJob(m_session.get(), {line});
    return run(job) && job->error() == 0;
}

SetMetaDataJob *MetaDataJobsDovecotTest::set(const QString &mailBox, const QByteArrayList &entries)
{
    auto *job = new SetMetaDataJob(m_session.get());
    job->setMailBox(mailBox);
    for (qsizetype i = 0; i + 1 < entries.size(); i += 2) {
        job->addMetaData(entries.at(i), entries.at(i + 1));
    }
    return run(job) ? job : nullptr;
}

GetMetaDataJob *MetaDataJobsDovecotTest::get(const QString &mailBox, const QByteArrayList &entries,
                                             GetMetaDataJob::Depth depth, qint64 maxSize)
{
    auto *job = new GetMetaDataJob(m_session.get());
    job->setMailBox(mailBox);
    job->setDepth(depth);
    job->setMaximumSize(maxSize);
    for (const QByteArray &entry : entries) {
        job->addRequestedEntry(entry);
    }
    if (!run(job) || job->error() != 0) {
        qWarning() << "GETMETADATA failed:" << job->errorText();
        return nullptr;
    }
    return job;
}

void MetaDataJobsDovecotTest::mailboxEntries()
{
    QVERIFY(openSession());
    const QString mailBox =
        QStringLiteral("ostrel-meta-") + QString::number(QCoreApplication::applicationPid());
    QVERIFY(command("CREATE " + FakeServer::quoted(mailBox.toUtf8())));

    // A value with line breaks sends every value as a literal.
    SetMetaDataJob *written = set(mailBox, {"/private/comment", "short", "/shared/comment", "shared note",
                                            "/shared/vendor/ostrel/lines", lines});
    QVERIFY(written);
    QCOMPARE(written->errorText(), QString());
    QCOMPARE(written->error(), 0);

    GetMetaDataJob *read =
        get(mailBox, {"/private/comment", "/shared/comment", "/shared/vendor/ostrel/lines"});
    QVERIFY(read);
    QCOMPARE(read->metaData("/private/comment"), QByteArray("short"));
    QCOMPARE(read->metaData("/shared/comment"), QByteArray("shared note"));
    QCOMPARE(read->metaData("/shared/vendor/ostrel/lines"), lines);
    QCOMPARE(read->allMetaDataForMailboxes().keys(), QList<QString>{mailBox});

    // Depth: the entry itself, its children, everything below.
    GetMetaDataJob *below = get(mailBox, {"/shared"}, GetMetaDataJob::DepthInfinity);
    QVERIFY(below);
    QCOMPARE(below->allMetaData().value("/shared/comment"), QByteArray("shared note"));
    QCOMPARE(below->allMetaData().value("/shared/vendor/ostrel/lines"), lines);
    QVERIFY(!below->allMetaData().contains("/private/comment"));
    GetMetaDataJob *children = get(mailBox, {"/shared/vendor/ostrel"}, GetMetaDataJob::DepthOne);
    QVERIFY(children);
    QCOMPARE(children->metaData("/shared/vendor/ostrel/lines"), lines);
    GetMetaDataJob *itself = get(mailBox, {"/shared/vendor/ostrel"}, GetMetaDataJob::DepthZero);
    QVERIFY(itself);
    QVERIFY(!itself->allMetaData().contains("/shared/vendor/ostrel/lines"));

    // MAXSIZE: larger values are left out (Dovecot says so with [METADATA LONGENTRIES]).
    GetMetaDataJob *small =
        get(mailBox, {"/private/comment", "/shared/comment"}, GetMetaDataJob::DepthZero, 5);
    QVERIFY(small);
    QCOMPARE(small->allMetaData().value("/private/comment"), QByteArray("short"));
    QVERIFY(!small->allMetaData().contains("/shared/comment"));

    // Removal in the literal form: NIL in place removes, where a literal "NIL" would be stored.
    SetMetaDataJob *removed = set(mailBox, {"/shared/comment", "", "/shared/vendor/ostrel/lines", "",
                                            "/private/vendor/ostrel/new", "a\r\nb"});
    QVERIFY(removed);
    QCOMPARE(removed->errorText(), QString());
    read = get(mailBox, {"/shared/comment", "/shared/vendor/ostrel/lines", "/private/vendor/ostrel/new"});
    QVERIFY(read);
    QCOMPARE(read->metaData("/shared/comment"), QByteArray());
    QCOMPARE(read->metaData("/shared/vendor/ostrel/lines"), QByteArray());
    QCOMPARE(read->metaData("/private/vendor/ostrel/new"), QByteArray("a\r\nb"));
    below = get(mailBox, {"/shared"}, GetMetaDataJob::DepthInfinity);
    QVERIFY(below);
    QVERIFY2(below->allMetaData().isEmpty(), below->allMetaData().keys().join(' ').constData());

    // Removal in the simple form.
    removed = set(mailBox, {"/private/comment", "", "/private/vendor/ostrel/new", ""});
    QVERIFY(removed);
    QCOMPARE(removed->error(), 0);
    below = get(mailBox, {"/private"}, GetMetaDataJob::DepthInfinity);
    QVERIFY(below);
    QVERIFY2(below->allMetaData().isEmpty(), below->allMetaData().keys().join(' ').constData());

    QVERIFY(command("DELETE " + FakeServer::quoted(mailBox.toUtf8())));
}

void MetaDataJobsDovecotTest::serverEntries()
{
    QVERIFY(openSession());
    const QString server;

    // The fixture's mail_server_comment and mail_server_admin.
    GetMetaDataJob *read = get(server, {"/shared/comment", "/shared/admin"});
    QVERIFY(read);
    QCOMPARE(read->metaData("/shared/comment"), QByteArray("Ostrel test server"));
    QCOMPARE(read->metaData("/shared/admin"), QByteArray("mailto:postmaster@localhost"));
    QCOMPARE(read->allMetaDataForMailboxes().keys(), QList<QString>{server});

    // Read-only: NO [CANNOT], which sets none of the error flags.
    SetMetaDataJob *refused = set(server, {"/shared/comment", "changed"});
    QVERIFY(refused);
    QCOMPARE(refused->error(), 100);
    QVERIFY2(refused->errorText().startsWith(QLatin1String("SetMetaData failed, server replied: ")),
             qPrintable(refused->errorText()));
    QVERIFY2(refused->errorText().endsWith(QLatin1String("[ CANNOT  ]")), qPrintable(refused->errorText()));
    QCOMPARE(int(refused->metaDataErrors()), 0);

    // A private server entry with line breaks, through a literal, read back and removed.
    SetMetaDataJob *written = set(server, {"/private/vendor/ostrel/note", lines});
    QVERIFY(written);
    QCOMPARE(written->errorText(), QString());
    read = get(server, {"/private/vendor/ostrel/note"});
    QVERIFY(read);
    QCOMPARE(read->metaData("/private/vendor/ostrel/note"), lines);
    SetMetaDataJob *removed = set(server, {"/private/vendor/ostrel/note", ""});
    QVERIFY(removed);
    QCOMPARE(removed->error(), 0);
    read = get(server, {"/private/vendor/ostrel/note"});
    QVERIFY(read);
    QCOMPARE(read->metaData("/private/vendor/ostrel/note"), QByteArray());
}

QTEST_GUILESS_MAIN(MetaDataJobsDovecotTest)
#include "tst_metadatajobs_dovecot.moc"
