// SPDX-License-Identifier: MIT
#include "jobfixture.h"
#include "testjob.h"

#include <Lingo/lingo.h>
#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/idjob.h>
#include <Ostrel/logoutjob.h>

#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; client and server answer in milliseconds.
constexpr int WaitMs = 20000;

// Flattened (name, value) pairs, in the order the fields are set.
IdJob *idJob(Session *session, const QByteArrayList &fields)
{
    // The job is returned unstarted, so the caller decides how it is run. An empty list sets no
    // field at all, which the job sends as "ID ()".
    auto *job = new IdJob(session);
    // Steps through the list two at a time. The test on i + 1 keeps at() in range: a last name
    // without a value would be dropped, not read past the end.
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        job->setField(fields.at(i), fields.at(i + 1));
    }
    return job;
}

} // namespace

// The connection jobs against the scripted server: the bytes they send, how they read the replies,
// how they fail, and what they refuse to send.
class ConnectionJobsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls initTestCase() once, then runs each test function once per row of its _data()
    // function, with cleanup() after each row.
    void initTestCase();
    void cleanup();
    void capabilities_data();
    void capabilities();
    void idCommand_data();
    void idCommand();
    void idRefused_data();
    void idRefused();
    void enable_data();
    void enable();
    void enableRefused_data();
    void enableRefused();
    void endings_data();
    void endings();

private:
    // A session on a fresh server that greets and then plays `steps`.
    Session *openSession(const QList<QByteArray> &steps) { return m_fixture.open(steps); }
    // True means that the job delivered its result in time, not that it succeeded: endings()
    // expects true for jobs that end with error 100. The callers compare error() themselves.
    bool run(Job *job) { return runToResult(job, WaitMs); }
    void checkRefusedSendsNothing(Job *job, const QString &errorText)
    {
        m_fixture.checkRefusedSendsNothing(job, errorText, WaitMs);
    }

    // Shared by all test functions: openSession() fills it, server() gives access to the scripted
    // side, and cleanup() empties it. Each row needs a new session because the scripts expect the
    // first command to carry the tag A000001.
    JobFixture m_fixture;
};

void ConnectionJobsTest::initTestCase()
{
    // The expected texts are the English sources, whatever the machine's language.
    Lingo::setLanguages({QStringLiteral("en")});
}

// Also runs after a row that failed, where QVERIFY or QCOMPARE has left the test function early,
// so nothing of that row reaches the next one.
void ConnectionJobsTest::cleanup()
{
    m_fixture.reset();
}

// The lists in `received` are cumulative: each one holds what all replies up to then have given,
// not just the words of the latest reply.
void ConnectionJobsTest::capabilities_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    // The list carried by each capabilitiesReceived(), in order.
    QTest::addColumn<QList<QStringList>>("received");

    // The order matters, as lists are compared element by element. LITERAL- is not among these
    // eleven because it is expected only when the server lists neither LITERAL- nor LITERAL+.
    const QStringList impliedByRev2{
        QStringLiteral("NAMESPACE"),   QStringLiteral("UNSELECT"),  QStringLiteral("UIDPLUS"),
        QStringLiteral("ESEARCH"),     QStringLiteral("SEARCHRES"), QStringLiteral("ENABLE"),
        QStringLiteral("IDLE"),        QStringLiteral("SASL-IR"),   QStringLiteral("LIST-EXTENDED"),
        QStringLiteral("LIST-STATUS"), QStringLiteral("MOVE")};
    // removeAll() keeps the order of the other ten names, which the comparison relies on.
    QStringList impliedWithoutIdle = impliedByRev2;
    impliedWithoutIdle.removeAll(QStringLiteral("IDLE"));
    QStringList impliedWithoutMove = impliedByRev2;
    impliedWithoutMove.removeAll(QStringLiteral("MOVE"));
    // Splits at every single space, so two spaces in a row in `words` would put an empty name into
    // the expected list.
    const auto list = [](const char *words) { return QString::fromLatin1(words).split(QLatin1Char(' ')); };

    QTest::newRow("rev1-upper-cased") << QByteArrayList{"* CAPABILITY IMAP4rev1 starttls AUTH=PLAIN"}
                                      << QList<QStringList>{list("IMAP4REV1 STARTTLS AUTH=PLAIN")};
    // The server's own words come first, then the implied names, and LITERAL- last.
    QTest::newRow("rev2-implies-its-extensions")
        << QByteArrayList{"* CAPABILITY IMAP4rev2 AUTH=PLAIN"}
        << QList<QStringList>{list("IMAP4REV2 AUTH=PLAIN") + impliedByRev2 + list("LITERAL-")};
    // IDLE is already there, so ten implied names follow instead of eleven, and LITERAL+ keeps
    // LITERAL- from being added.
    QTest::newRow("rev2-listed-extensions-not-repeated")
        << QByteArrayList{"* CAPABILITY IMAP4rev2 IDLE LITERAL+"}
        << QList<QStringList>{list("IMAP4REV2 IDLE LITERAL+") + impliedWithoutIdle};
    QTest::newRow("rev2-with-literal-minus")
        << QByteArrayList{"* CAPABILITY IMAP4rev2 LITERAL-"}
        << QList<QStringList>{list("IMAP4REV2 LITERAL-") + impliedByRev2};
    // CONDSTORE goes after the words of the reply. The next row lists it explicitly and must not
    // get it twice.
    QTest::newRow("qresync-implies-condstore") << QByteArrayList{"* CAPABILITY IMAP4rev1 QRESYNC"}
                                               << QList<QStringList>{list("IMAP4REV1 QRESYNC CONDSTORE")};
    QTest::newRow("qresync-with-condstore") << QByteArrayList{"* CAPABILITY IMAP4rev1 QRESYNC CONDSTORE"}
                                            << QList<QStringList>{list("IMAP4REV1 QRESYNC CONDSTORE")};
    // Two replies give two signals. The second carries three names, as IDLE from the first reply
    // is still in the list.
    QTest::newRow("two-replies-accumulate")
        << QByteArrayList{"* CAPABILITY IMAP4rev1 IDLE", "* CAPABILITY MOVE"}
        << QList<QStringList>{list("IMAP4REV1 IDLE"), list("IMAP4REV1 IDLE MOVE")};
    // For IMAP4rev2 the names collected earlier do count: MOVE came with the first reply, so only
    // the other ten are added behind LITERAL+.
    QTest::newRow("rev2-skips-what-an-earlier-reply-listed")
        << QByteArrayList{"* CAPABILITY MOVE", "* CAPABILITY IMAP4rev2 LITERAL+"}
        << QList<QStringList>{list("MOVE"), list("MOVE IMAP4REV2 LITERAL+") + impliedWithoutMove};
    // The implications look at one reply at a time.
    QTest::newRow("condstore-of-an-earlier-reply-not-counted")
        << QByteArrayList{"* CAPABILITY CONDSTORE", "* CAPABILITY QRESYNC"}
        << QList<QStringList>{list("CONDSTORE"), list("CONDSTORE QRESYNC CONDSTORE")};
    // Expects one signal with an empty list, which is different from no signal: `received` has one
    // element here, not zero.
    QTest::newRow("empty-reply-still-signals")
        << QByteArrayList{"* CAPABILITY"} << QList<QStringList>{QStringList()};
    // The byte E9 is read as Latin-1 and must stay a small letter. Upper-casing the whole string
    // as Unicode would give U+00C9 and fail the row.
    QTest::newRow("only-ascii-upper-cased")
        << QByteArrayList{"* CAPABILITY x-caf\xe9"} << QList<QStringList>{{QStringLiteral("X-CAF\u00e9")}};
    // Only the last reply may signal. The keyword has to match in upper case and as a whole word,
    // so "capability" and "CAPABILITYX" are both passed over.
    QTest::newRow("other-replies-ignored")
        << QByteArrayList{"* OK [ALERT] Maintenance tonight", "* 3 EXISTS", "* capability IDLE",
                          "* CAPABILITYX IDLE", "* CAPABILITY IMAP4rev1"}
        << QList<QStringList>{list("IMAP4REV1")};
}

void ConnectionJobsTest::capabilities()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(QList<QStringList>, received);

    // The untagged replies stand between the command and its tagged OK, so they arrive while the
    // job is still waiting for its end.
    Session *session =
        openSession(QList<QByteArray>{"C: A000001 CAPABILITY"} << FakeServer::serverLines(replies)
                                                               << "S: A000001 OK CAPABILITY completed");
    auto *job = new CapabilitiesJob(session);
    // The spy has to be connected before the job runs, because the signals come during run() and
    // would be missed afterwards.
    QSignalSpy spy(job, &CapabilitiesJob::capabilitiesReceived);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());

    QList<QStringList> seen;
    // as_const() makes the loop use const iterators, so the spy's list is not detached and copied.
    for (const QList<QVariant> &arguments : std::as_const(spy)) {
        seen << arguments.at(0).toStringList();
    }
    // Checks the number of signals, their order and their contents at once.
    QCOMPARE(seen, received);
    // last() needs a non-empty list, so every row must expect at least one signal.
    QCOMPARE(job->capabilities(), received.last());
    QCOMPARE(job->error(), 0);
}

// `command` is a complete script line: "C: " marks what the server expects from the client, and
// the rest is compared with the tag included.
void ConnectionJobsTest::idCommand_data()
{
    QTest::addColumn<QByteArrayList>("fields");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("no-fields-sends-empty-list") << QByteArrayList() << QByteArray("C: A000001 ID ()");
    QTest::newRow("one-field") << QByteArrayList{"name", "Ostrel"}
                               << QByteArray("C: A000001 ID (\"name\" \"Ostrel\")");
    // The fields are set as version, name but sent as name, version: the order of the setField()
    // calls does not reach the wire.
    QTest::newRow("sorted-by-name") << QByteArrayList{"version", "1.0", "name", "client"}
                                    << QByteArray("C: A000001 ID (\"name\" \"client\" \"version\" \"1.0\")");
    // "V" is byte 56 hex and "n" is 6E hex, so Vendor goes first. A comparison that ignores case
    // would put name first.
    QTest::newRow("byte-order-upper-case-first")
        << QByteArrayList{"name", "a", "Vendor", "b"}
        << QByteArray("C: A000001 ID (\"Vendor\" \"b\" \"name\" \"a\")");
    QTest::newRow("later-value-replaces")
        << QByteArrayList{"name", "old", "name", "new"} << QByteArray("C: A000001 ID (\"name\" \"new\")");
    // Names are escaped in the same way as values: x"y is sent as "x\"y". An empty value is sent
    // as an empty quoted string, not left out.
    QTest::newRow("quote-and-backslash-escaped")
        << QByteArrayList{"name", "my \"client\" \\ 2", "x\"y", ""}
        << QByteArray("C: A000001 ID (\"name\" \"my \\\"client\\\" \\\\ 2\" \"x\\\"y\" \"\")");
}

// The bytes sent are checked by the script, whose first step is `command`. The job itself only has
// to end without an error, whatever ID replies come before the OK.
void ConnectionJobsTest::idCommand()
{
    QFETCH(QByteArrayList, fields);
    QFETCH(QByteArray, command);

    // The server's own ID reply is not the job's business.
    Session *session = openSession({command, "S: * ID (\"name\" \"Fake\" \"version\" \"0\")", "S: * ID NIL",
                                    "S: A000001 OK ID completed"});
    auto *job = idJob(session, fields);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->errorText(), QString());
}

void ConnectionJobsTest::idRefused_data()
{
    QTest::addColumn<QByteArrayList>("fields");
    QTest::addColumn<QString>("errorText");

    // The message names the field but does not repeat its value. When the name itself is bad, the
    // text below does not repeat that either.
    const QString badValue = QStringLiteral(
        "Id failed: the value of the identification field \"name\" holds a line break or a NUL byte and "
        "cannot be sent.");
    const QString badName = QStringLiteral(
        "Id failed: an identification field name holds a line break or a NUL byte and cannot be sent.");

    // Escaping deals with the quote but not with CR LF, which ends a command line. Sent as it is,
    // the value would put a DELETE command on a line of its own.
    QTest::newRow("value-with-injected-command")
        << QByteArrayList{"name", "x\")\r\nA000002 DELETE \"INBOX\""} << badValue;
    QTest::newRow("value-with-lf") << QByteArrayList{"name", "a\nb"} << badValue;
    // The length of 3 is needed: without it the constructor stops at the NUL and the value would
    // be a harmless "a".
    QTest::newRow("value-with-nul") << QByteArrayList{"name", QByteArray("a\0b", 3)} << badValue;
    QTest::newRow("name-with-cr") << QByteArrayList{"na\rme", "x"} << badName;
    // One bad field refuses the whole command. The good fields around it are not sent alone, and
    // the message names "os", not the first field.
    QTest::newRow("one-bad-field-among-good")
        << QByteArrayList{"name", "Ostrel", "os", "Linux\r\n", "version", "1"}
        << QStringLiteral("Id failed: the value of the identification field \"os\" holds a line break or a "
                          "NUL byte and cannot be sent.");
}

void ConnectionJobsTest::idRefused()
{
    QFETCH(QByteArrayList, fields);
    QFETCH(QString, errorText);

    // The first command the server expects is CAPABILITY with the tag A000001. An ID command sent
    // by the refused job would arrive in its place and break the script.
    Session *session = openSession(
        {"C: A000001 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A000001 OK CAPABILITY completed", "E"});
    checkRefusedSendsNothing(idJob(session, fields), errorText);
}

// `enabled` is what the job reports from the replies, and `utf8` is the state of the session
// afterwards.
void ConnectionJobsTest::enable_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<bool>("utf8");

    const QString condstore = QStringLiteral("CONDSTORE");
    const QString qresync = QStringLiteral("QRESYNC");
    const QString utf8 = QStringLiteral("UTF8=ACCEPT");

    QTest::newRow("condstore-qresync")
        << QStringList{condstore, qresync} << QByteArray("C: A000001 ENABLE CONDSTORE QRESYNC")
        << QByteArrayList{"* ENABLED CONDSTORE QRESYNC"} << QStringList{condstore, qresync} << false;
    // CONDSTORE is requested too, but the reply confirms only UTF8=ACCEPT. The result follows the
    // reply, not the request, and this is the one row in which the session's UTF-8 flag turns on.
    QTest::newRow("utf8-accept-switches-the-session")
        << QStringList{condstore, utf8} << QByteArray("C: A000001 ENABLE CONDSTORE UTF8=ACCEPT")
        << QByteArrayList{"* ENABLED UTF8=ACCEPT"} << QStringList{utf8} << true;
    // CapabilitiesJob upper-cases the names it reads, but EnableJob reports them as the server
    // wrote them.
    QTest::newRow("server-spelling-kept")
        << QStringList{condstore} << QByteArray("C: A000001 ENABLE CONDSTORE")
        << QByteArrayList{"* ENABLED condstore"} << QStringList{QStringLiteral("condstore")} << false;
    // The result has the order of the replies, CONDSTORE then QRESYNC, although they were
    // requested the other way round.
    QTest::newRow("several-replies-in-order")
        << QStringList{qresync, condstore} << QByteArray("C: A000001 ENABLE QRESYNC CONDSTORE")
        << QByteArrayList{"* ENABLED CONDSTORE", "* ENABLED QRESYNC"} << QStringList{condstore, qresync}
        << false;
    // An OK without any ENABLED reply is still a success: error() is 0 and the list is empty.
    QTest::newRow("nothing-enabled") << QStringList{QStringLiteral("X-UNKNOWN")}
                                     << QByteArray("C: A000001 ENABLE X-UNKNOWN") << QByteArrayList()
                                     << QStringList() << false;
    // None of these may add a name: an ENABLED without words, the keyword in lower case or with a
    // letter more, and a line that is just "*".
    QTest::newRow("other-replies-ignored")
        << QStringList{condstore} << QByteArray("C: A000001 ENABLE CONDSTORE")
        << QByteArrayList{"* 3 EXISTS",
                          "* ENABLED",
                          "* enabled CONDSTORE",
                          "* ENABLEDX CONDSTORE",
                          "* OK [HIGHESTMODSEQ 715194045007] Highest",
                          "* CAPABILITY CONDSTORE",
                          "*"}
        << QStringList() << false;
}

void ConnectionJobsTest::enable()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QByteArray, command);
    QFETCH(QByteArrayList, replies);
    QFETCH(QStringList, enabled);
    QFETCH(bool, utf8);

    Session *session = openSession(QList<QByteArray>{command} << FakeServer::serverLines(replies)
                                                              << "S: A000001 OK ENABLE completed");
    auto *job = new EnableJob(session);
    job->setCapabilities(capabilities);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->enabledCapabilities(), enabled);
    // Compared in every row, so a flag that turns on without UTF8=ACCEPT in the reply fails too.
    QCOMPARE(TestJob::sessionPrivate(session)->isUtf8Enabled(), utf8);
}

// Each capability has to be a single IMAP atom. `refused` is the entry that the error message must
// quote.
void ConnectionJobsTest::enableRefused_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("refused");

    const QString injected = QStringLiteral("CONDSTORE\r\nA000002 DELETE INBOX");
    QTest::newRow("line-break-injection") << QStringList{injected} << injected;
    // A single entry with a space would reach the server as two capabilities.
    QTest::newRow("space") << QStringList{QStringLiteral("CONDSTORE QRESYNC")}
                           << QStringLiteral("CONDSTORE QRESYNC");
    // The empty entry is refused, not skipped, and the message then shows an empty pair of quotes.
    QTest::newRow("empty") << QStringList{QString()} << QString();
    QTest::newRow("parenthesis") << QStringList{QStringLiteral("X(")} << QStringLiteral("X(");
    QTest::newRow("quote") << QStringList{QStringLiteral("X\"")} << QStringLiteral("X\"");
    // The letter fits into one Latin-1 byte, but atoms are limited to ASCII.
    QTest::newRow("latin1-letter") << QStringList{QStringLiteral("CAF\u00c9")} << QStringLiteral("CAF\u00c9");
    // toLatin1() would turn it into "?", which is an atom.
    QTest::newRow("outside-latin1") << QStringList{QStringLiteral("\u4e2d")} << QStringLiteral("\u4e2d");
    // An asterisk is a list wildcard and not allowed in an atom. The valid CONDSTORE before it is
    // not sent either, and the message names only X*.
    QTest::newRow("bad-after-good") << QStringList{QStringLiteral("CONDSTORE"), QStringLiteral("X*")}
                                    << QStringLiteral("X*");
}

void ConnectionJobsTest::enableRefused()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, refused);

    // As in idRefused(), the tag A000001 must still be free for CAPABILITY after the refusal.
    Session *session = openSession(
        {"C: A000001 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A000001 OK CAPABILITY completed", "E"});
    auto *job = new EnableJob(session);
    job->setCapabilities(capabilities);
    checkRefusedSendsNothing(
        job, QStringLiteral("Enable failed: \"%1\" is not a capability name that can be sent.").arg(refused));
}

// `kind` selects the job in endings() and has to match the strings compared there, since any other
// value ends up as a logout.
void ConnectionJobsTest::endings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");
    // capabilities() or enabledCapabilities() at the end: what was collected stays readable.
    QTest::addColumn<QStringList>("collected");

    const QString lost = QStringLiteral("Connection to server lost.");
    const QString capabilities = QStringLiteral("capabilities");
    const QString id = QStringLiteral("id");
    const QString enable = QStringLiteral("enable");
    const QString logout = QStringLiteral("logout");

    // The space at the end belongs to the expected text. IMAP4REV1 came before the NO and stays
    // readable although the job failed.
    QTest::newRow("capabilities-no")
        << capabilities
        << QList<QByteArray>{"C: A000001 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A000001 NO not now"}
        << 100 << QStringLiteral("Capabilities failed, server replied: A000001 NO not now ")
        << QStringList{QStringLiteral("IMAP4REV1")};
    QTest::newRow("capabilities-connection-lost")
        << capabilities << QList<QByteArray>{"C: A000001 CAPABILITY", "X"} << 100 << lost << QStringList();
    QTest::newRow("id-bad") << id << QList<QByteArray>{"C: A000001 ID ()", "S: A000001 BAD Parse error"}
                            << 100 << QStringLiteral("Id failed, server replied: A000001 BAD Parse error ")
                            << QStringList();
    QTest::newRow("id-connection-lost")
        << id << QList<QByteArray>{"C: A000001 ID ()", "X"} << 100 << lost << QStringList();
    // The error text moves the response code behind the message and sets it in spaced brackets,
    // with two spaces before the closing one.
    QTest::newRow("enable-no-with-code")
        << enable
        << QList<QByteArray>{"C: A000001 ENABLE CONDSTORE", "S: * ENABLED CONDSTORE",
                             "S: A000001 NO [CANNOT] Not now"}
        << 100 << QStringLiteral("Enable failed, server replied: A000001 NO Not now [ CANNOT  ]")
        << QStringList{QStringLiteral("CONDSTORE")};
    QTest::newRow("enable-connection-lost")
        << enable << QList<QByteArray>{"C: A000001 ENABLE CONDSTORE", "X"} << 100 << lost << QStringList();
    QTest::newRow("logout-ok") << logout
                               << QList<QByteArray>{"C: A000001 LOGOUT", "S: * BYE Logging out",
                                                    "S: A000001 OK Logout completed", "X"}
                               << 0 << QString() << QStringList();
    // The tagged OK never comes, yet the logout counts as done, because the end of the connection
    // is what it asked for.
    QTest::newRow("logout-closed-after-bye-before-ok")
        << logout << QList<QByteArray>{"C: A000001 LOGOUT", "S: * BYE Logging out", "X"} << 0 << QString()
        << QStringList();
    // Even without a BYE this is error 0, while the same loss gives error 100 for the other three
    // jobs.
    QTest::newRow("logout-closed-without-bye")
        << logout << QList<QByteArray>{"C: A000001 LOGOUT", "X"} << 0 << QString() << QStringList();
    // A tagged refusal remains an error for logout as well.
    QTest::newRow("logout-bad") << logout << QList<QByteArray>{"C: A000001 LOGOUT", "S: A000001 BAD Not now"}
                                << 100
                                << QStringLiteral("Logout failed, server replied: A000001 BAD Not now ")
                                << QStringList();
}

void ConnectionJobsTest::endings()
{
    QFETCH(QString, kind);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(int, error);
    QFETCH(QString, errorText);
    QFETCH(QStringList, collected);

    Session *session = openSession(steps);
    // `job` is what gets run. The two typed pointers refer to the same object and stay null for
    // other kinds, which later decides whether a collected list is compared.
    Job *job = nullptr;
    CapabilitiesJob *capabilitiesJob = nullptr;
    EnableJob *enableJob = nullptr;
    if (kind == QLatin1String("capabilities")) {
        job = capabilitiesJob = new CapabilitiesJob(session);
    } else if (kind == QLatin1String("id")) {
        // No field is set, which is why the scripts of the id rows expect "ID ()".
        job = new IdJob(session);
    } else if (kind == QLatin1String("enable")) {
        job = enableJob = new EnableJob(session);
        // The scripts of the enable rows expect exactly this one capability.
        enableJob->setCapabilities({QStringLiteral("CONDSTORE")});
    } else {
        job = new LogoutJob(session);
    }
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), error);
    QCOMPARE(job->errorText(), errorText);
    // The id and logout jobs have no list to read, so `collected` is empty in their rows and not
    // compared.
    if (capabilitiesJob) {
        QCOMPARE(capabilitiesJob->capabilities(), collected);
    }
    if (enableJob) {
        QCOMPARE(enableJob->enabledCapabilities(), collected);
    }
}

// Provides a main() with a QCoreApplication, whose event loop the sockets and the waits need,
// without requiring a display.
QTEST_GUILESS_MAIN(ConnectionJobsTest)
#include "tst_connectionjobs.moc"
