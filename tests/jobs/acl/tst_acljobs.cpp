// SPDX-License-Identifier: MIT
#include "jobfixture.h"
#include "testjob.h"

#include <Lingo/lingo.h>
#include <Ostrel/acl.h>
#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/deleteacljob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/getacljob.h>
#include <Ostrel/listrightsjob.h>
#include <Ostrel/myrightsjob.h>
#include <Ostrel/setacljob.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Bound of every wait; client and server answer in milliseconds.
constexpr int WaitMs = 20000;

// "id=letters" per identifier, in order, separated by spaces.
QByteArray shown(const QMap<QByteArray, Acl::Rights> &rights)
{
    // QMap iterates in key order, so the text does not depend on the order in which the server
    // named the identifiers. An identifier without rights still shows, as "fred=".
    QByteArrayList items;
    for (auto it = rights.cbegin(); it != rights.cend(); ++it) {
        items << it.key() + '=' + Acl::rightsToString(it.value());
    }
    return items.join(' ');
}

// One text for each set, in the order of the list, so that the grouping of the rights can be
// compared as well as the letters.
QByteArrayList shown(const QList<Acl::Rights> &rights)
{
    QByteArrayList items;
    for (const Acl::Rights r : rights) {
        items << Acl::rightsToString(r);
    }
    return items;
}

// The ACL job of `kind` ("setacl", "deleteacl", "getacl", "myrights", "listrights"); `setRights`
// holds (modifier, rights) pairs for SetAclJob::setRights().
AclJobBase *aclJob(Session *session, const QString &kind, const QString &mailBox,
                   const QByteArray &identifier, const QList<int> &setRights = {})
{
    // The job is only configured here; the caller starts it. Each kind uses the arguments it has a
    // setter for: getacl and myrights ignore `identifier`, and only setacl looks at `setRights`.
    AclJobBase *job = nullptr;
    if (kind == QLatin1String("setacl")) {
        auto *setAcl = new SetAclJob(session);
        setAcl->setIdentifier(identifier);
        // Takes two values at a time and calls setRights() once for each pair, in order. Without
        // pairs it is not called at all and the job keeps its defaults; a last value without a
        // partner is skipped.
        for (qsizetype i = 0; i + 1 < setRights.size(); i += 2) {
            setAcl->setRights(AclJobBase::AclModifier(setRights.at(i)), Acl::Rights(setRights.at(i + 1)));
        }
        job = setAcl;
    } else if (kind == QLatin1String("deleteacl")) {
        auto *deleteAcl = new DeleteAclJob(session);
        deleteAcl->setIdentifier(identifier);
        job = deleteAcl;
    } else if (kind == QLatin1String("getacl")) {
        job = new GetAclJob(session);
    } else if (kind == QLatin1String("myrights")) {
        job = new MyRightsJob(session);
    } else {
        // Any kind not named above ends up here, so a misspelt kind in a data row runs as
        // LISTRIGHTS.
        auto *listRights = new ListRightsJob(session);
        listRights->setIdentifier(identifier);
        job = listRights;
    }
    // Set through the base class, which the five jobs share.
    job->setMailBox(mailBox);
    return job;
}

} // namespace

// The rights helpers, and the ACL jobs against the scripted server: the bytes they send, how they
// read the replies, how they fail, and what they refuse to send.
class AclJobsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void rightsFromString_data();
    void rightsFromString();
    void rightsToString_data();
    void rightsToString();
    void normalizedRights_data();
    void normalizedRights();
    void commands_data();
    void commands();
    void getAcl_data();
    void getAcl();
    void myRights_data();
    void myRights();
    void listRights_data();
    void listRights();
    void endings_data();
    void endings();
    void refused_data();
    void refused();

private:
    // Starts a scripted server with these steps and gives the session connected to it. The session
    // comes from the fixture, which cleanup() resets.
    Session *openSession(const QList<QByteArray> &steps) { return m_fixture.open(steps); }
    // True means that the job came to its result in time, not that it succeeded: endings() expects
    // true for jobs that fail. The error has to be checked separately.
    bool run(Job *job) { return runToResult(job, WaitMs); }

    // Shared by the test functions, so a test must not rely on anything in it from an earlier row.
    JobFixture m_fixture;
};

void AclJobsTest::initTestCase()
{
    // The expected texts are the English sources, whatever the machine's language.
    Lingo::setLanguages({QStringLiteral("en")});
}

void AclJobsTest::cleanup()
{
    // Qt Test calls this after each data row, also after a failed one, so the next row starts with
    // a new session and its tags begin at A000001 again.
    m_fixture.reset();
}

// The rights are kept as int in the columns, and the flags are cast to match, so a failed
// comparison prints plain numbers.
void AclJobsTest::rightsFromString_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("rights");

    using namespace Acl;
    // The leading sign is passed over, and the 13 letters give 13 separate flags. The letters c
    // and d have flags of their own (Create, Delete), apart from k, x, t and e.
    QTest::newRow("all-lettered-but-n-after-plus")
        << QByteArray("+lrswipkxtecda")
        << int(Lookup | Read | KeepSeen | Write | Insert | Post | CreateMailbox | DeleteMailbox |
               DeleteMessage | Expunge | Create | Delete | Admin);
    QTest::newRow("empty") << QByteArray() << 0;
    // A sign without letters gives no rights and is no error.
    QTest::newRow("minus-alone") << QByteArray("-") << 0;
    QTest::newRow("upper-case-skipped") << QByteArray("LR") << 0;
    // The minus does not negate anything: the result is the same as for "lr". Whoever needs the
    // sign has to look at the text.
    QTest::newRow("after-minus") << QByteArray("-lr") << int(Lookup | Read);
    // A sign between letters does not end the parsing either, so the r behind it still counts.
    QTest::newRow("sign-only-skipped-first") << QByteArray("l+r") << int(Lookup | Read);
    // A digit stands for the custom right of that number, and n for WriteShared, the letter left
    // out of the first row.
    QTest::newRow("digits-and-n") << QByteArray("09n") << int(Custom0 | Custom9 | WriteShared);
    // The explicit length of 6 keeps the NUL at the end in the array. Of the six bytes only l and
    // r are rights; the others are passed over without stopping the parsing.
    QTest::newRow("unknown-bytes-skipped") << QByteArray("lz\xff r\0", 6) << int(Lookup | Read);
    QTest::newRow("repeated-letters") << QByteArray("llrr") << int(Lookup | Read);
}

void AclJobsTest::rightsFromString()
{
    QFETCH(QByteArray, text);
    QFETCH(int, rights);
    QCOMPARE(int(Acl::rightsFromString(text)), rights);
}

void AclJobsTest::rightsToString_data()
{
    QTest::addColumn<int>("rights");
    QTest::addColumn<QByteArray>("text");

    using namespace Acl;
    // 0xFFFFFF has 24 bits set, which give 14 letters and ten digits. This order holds for the
    // expected texts in the other tests too: c comes before k, and t, d, a, e follow each other.
    QTest::newRow("all-24-in-flag-order") << 0xFFFFFF << QByteArray("lrswipckxtdaen0123456789");
    QTest::newRow("lookup-read-admin") << int(Lookup | Read | Admin) << QByteArray("lra");
    QTest::newRow("none") << 0 << QByteArray();
    QTest::newRow("custom-5") << int(Custom5) << QByteArray("5");
    // The two obsolete rights are written as they are, not as the newer rights that replace them.
    QTest::newRow("obsolete") << int(Create | Delete) << QByteArray("cd");
}

void AclJobsTest::rightsToString()
{
    QFETCH(int, rights);
    QFETCH(QByteArray, text);
    QCOMPARE(Acl::rightsToString(Acl::Rights(rights)), text);
    // The way back has to give the same flags, so no two flags may share a letter.
    QCOMPARE(int(Acl::rightsFromString(text)), rights);
}

// Normalizing replaces the obsolete c by k and x, and d by t and e. Denormalizing keeps what is
// there and adds the related rights: c or d for a newer right, and the newer ones for c or d.
void AclJobsTest::normalizedRights_data()
{
    QTest::addColumn<QByteArray>("rights");
    QTest::addColumn<QByteArray>("normalized");
    QTest::addColumn<QByteArray>("denormalized");

    // Normalized, c disappears and leaves k and x, so "rc" becomes "rkx". Denormalized, c stays
    // beside them, which gives "rckx".
    QTest::newRow("create-read") << QByteArray("rc") << QByteArray("rkx") << QByteArray("rckx");
    // A single newer right is enough to add d, but that d does not bring in e: the result is "td",
    // not "tde".
    QTest::newRow("delete-message") << QByteArray("t") << QByteArray("t") << QByteArray("td");
    QTest::newRow("delete") << QByteArray("d") << QByteArray("te") << QByteArray("tde");
    // The result reads "de", since the text follows the order of the flags and not the order in
    // which rights were added.
    QTest::newRow("expunge") << QByteArray("e") << QByteArray("e") << QByteArray("de");
    QTest::newRow("create-mailbox") << QByteArray("k") << QByteArray("k") << QByteArray("ck");
    // The rules for c and d apply independently: c gives k and x, d gives t and e.
    QTest::newRow("both-obsolete") << QByteArray("cd") << QByteArray("kxte") << QByteArray("ckxtde");
    QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray();
    // Rights that have no obsolete counterpart pass through both functions unchanged.
    QTest::newRow("untouched") << QByteArray("lrswipan9") << QByteArray("lrswipan9")
                               << QByteArray("lrswipan9");
}

void AclJobsTest::normalizedRights()
{
    QFETCH(QByteArray, rights);
    QFETCH(QByteArray, normalized);
    QFETCH(QByteArray, denormalized);
    const Acl::Rights r = Acl::rightsFromString(rights);
    // Both functions start from the same parsed rights; the denormalized form is not made from the
    // normalized one.
    QCOMPARE(Acl::rightsToString(Acl::normalizedRights(r)), normalized);
    QCOMPARE(Acl::rightsToString(Acl::denormalizedRights(r)), denormalized);
}

// `command` is the complete step for the server, tag included, so a difference in any byte of the
// command fails the row.
void AclJobsTest::commands_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArray>("identifier");
    QTest::addColumn<QList<int>>("setRights"); // (modifier, rights) pairs
    QTest::addColumn<QByteArray>("command");

    const QString setAcl = QStringLiteral("setacl");
    const QString inbox = QStringLiteral("INBOX");
    using namespace Acl;

    // The rights are given as Read | Lookup but sent as "lr": the order of the flags decides, not
    // the order in the call. Add puts the plus in front.
    QTest::newRow("setacl-add") << setAcl << inbox << QByteArray("fred")
                                << QList<int>{AclJobBase::Add, int(Read | Lookup)}
                                << QByteArray("C: A000001 SETACL \"INBOX\" \"fred\" \"+lr\"");
    // The second call adds Write to the Read of the first, while its Remove replaces the earlier
    // Add. One command therefore goes out with "-rw", not "+r" followed by "-w".
    QTest::newRow("setacl-rights-accumulate-last-modifier-wins")
        << setAcl << inbox << QByteArray("fred")
        << QList<int>{AclJobBase::Add, int(Read), AclJobBase::Remove, int(Write)}
        << QByteArray("C: A000001 SETACL \"INBOX\" \"fred\" \"-rw\"");
    // Change has no sign, so the bare letters follow.
    QTest::newRow("setacl-change") << setAcl << inbox << QByteArray("fred")
                                   << QList<int>{AclJobBase::Change, int(Admin | Lookup | Read)}
                                   << QByteArray("C: A000001 SETACL \"INBOX\" \"fred\" \"lra\"");
    QTest::newRow("setacl-nothing-set-replaces-with-none")
        << setAcl << inbox << QByteArray("fred") << QList<int>()
        << QByteArray("C: A000001 SETACL \"INBOX\" \"fred\" \"\"");
    QTest::newRow("setacl-identifier-escaped")
        << setAcl << inbox << QByteArray("fr\"ed\\") << QList<int>{AclJobBase::Add, int(Read)}
        << QByteArray("C: A000001 SETACL \"INBOX\" \"fr\\\"ed\\\\\" \"+r\"");
    // The letter U+00FC becomes "&APw-" in modified UTF-7, the rest of the name stays as it is.
    // The space in the identifier needs no escaping inside the quotes.
    QTest::newRow("setacl-mailbox-modified-utf7")
        << setAcl << QStringLiteral("Entw\u00fcrfe") << QByteArray("bob smith")
        << QList<int>{AclJobBase::Add, int(Custom3 | WriteShared)}
        << QByteArray("C: A000001 SETACL \"Entw&APw-rfe\" \"bob smith\" \"+n3\"");
    // The quote in the mailbox name is escaped in the same way as one in an identifier.
    QTest::newRow("deleteacl") << QStringLiteral("deleteacl") << QStringLiteral("a\"b") << QByteArray("fred")
                               << QList<int>() << QByteArray("C: A000001 DELETEACL \"a\\\"b\" \"fred\"");
    QTest::newRow("getacl") << QStringLiteral("getacl") << inbox << QByteArray() << QList<int>()
                            << QByteArray("C: A000001 GETACL \"INBOX\"");
    // Modified UTF-7 base64-encodes control characters, so such a name is safe to send.
    QTest::newRow("getacl-line-break-encoded")
        << QStringLiteral("getacl") << QStringLiteral("a\nb") << QByteArray() << QList<int>()
        << QByteArray("C: A000001 GETACL \"a&AAo-b\"");
    // The tilde and the slashes are printable ASCII and pass through the mailbox encoding
    // unchanged.
    QTest::newRow("myrights") << QStringLiteral("myrights") << QStringLiteral("~/Mail/saved") << QByteArray()
                              << QList<int>() << QByteArray("C: A000001 MYRIGHTS \"~/Mail/saved\"");
    QTest::newRow("listrights") << QStringLiteral("listrights") << QStringLiteral("~/Mail/saved")
                                << QByteArray("smith") << QList<int>()
                                << QByteArray("C: A000001 LISTRIGHTS \"~/Mail/saved\" \"smith\"");
    QTest::newRow("listrights-empty-identifier")
        << QStringLiteral("listrights") << QString() << QByteArray() << QList<int>()
        << QByteArray("C: A000001 LISTRIGHTS \"\" \"\"");
}

void AclJobsTest::commands()
{
    QFETCH(QString, kind);
    QFETCH(QString, mailBox);
    QFETCH(QByteArray, identifier);
    QFETCH(QList<int>, setRights);
    QFETCH(QByteArray, command);

    // The server compares the bytes of the command. A wrong command therefore shows up as a failed
    // scenario, in verifyScenarioDone() below.
    Session *session = openSession({command, "S: A000001 OK done"});
    AclJobBase *job = aclJob(session, kind, mailBox, identifier, setRights);
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    // The text is compared before the code, so that a failed job shows its message and not just a
    // number.
    QCOMPARE(job->errorText(), QString());
    QCOMPARE(job->error(), 0);
    // The getter gives the name as it was set, not the encoded and escaped form that was sent.
    QCOMPARE(job->mailBox(), mailBox);
}

// `replies` are complete server steps, played between the GETACL command and its tagged OK.
// `rights` is the text that shown() makes of the result.
void AclJobsTest::getAcl_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("rights");

    // The server names fred first, yet "bob smith" comes first in the result, because the map is
    // sorted by the bytes of the identifier.
    QTest::newRow("two-identifiers-in-byte-order")
        << FakeServer::serverLines({"* ACL INBOX fred lrs \"bob smith\" lr"})
        << QByteArray("bob smith=lr fred=lrs");
    // Identifiers and rights are read in pairs, and an identifier without its partner makes no
    // entry.
    QTest::newRow("identifier-without-rights-gives-nothing")
        << FakeServer::serverLines({"* ACL INBOX fred"}) << QByteArray();
    // The parts form the pair fred and lr; bob is left without rights and dropped, while the
    // complete pair before it is kept.
    QTest::newRow("trailing-identifier-dropped")
        << FakeServer::serverLines({"* ACL INBOX fred lr bob"}) << QByteArray("fred=lr");
    QTest::newRow("no-entries") << FakeServer::serverLines({"* ACL INBOX"}) << QByteArray();
    // The second reply sets fred to "a" and does not add to "lr". The entry for anyone, which it
    // does not mention, stays.
    QTest::newRow("later-entry-replaces")
        << FakeServer::serverLines({"* ACL INBOX fred lr anyone l", "* ACL INBOX fred a"})
        << QByteArray("anyone=l fred=a");
    // The rights are stored as the server sent them: c and d are not normalized to the newer
    // rights.
    QTest::newRow("obsolete-rights-kept")
        << FakeServer::serverLines({"* ACL INBOX fred lrcd"}) << QByteArray("fred=lrcd");
    // NIL counts as a partner, so fred gets an entry with no rights, unlike the row where nothing
    // follows the identifier.
    QTest::newRow("nil-rights-are-none")
        << FakeServer::serverLines({"* ACL INBOX fred NIL"}) << QByteArray("fred=");
    // "bob smith" is the 9 bytes of the literal. Each "S:" step ends with CRLF, so the content
    // starts right after the header's line break and " lr" continues the same reply.
    QTest::newRow("identifier-as-literal")
        << QList<QByteArray>{"S: * ACL INBOX {9}", "S: bob smith lr"} << QByteArray("bob smith=lr");
    // The keyword is compared case-sensitively, so "acl" does not match. The lone "*" has no
    // second part to look at and must be passed over as well.
    QTest::newRow("other-replies-ignored")
        << FakeServer::serverLines({"* acl INBOX fred lr", "* MYRIGHTS INBOX lr", "* LISTRIGHTS INBOX f l r",
                                    "* 3 EXISTS", "* OK [ALERT] hi", "*"})
        << QByteArray();
}

void AclJobsTest::getAcl()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, rights);

    // Appending a list to a list adds its elements, so the command, the replies and the tagged OK
    // form one flat scenario.
    Session *session = openSession(QList<QByteArray>{"C: A000001 GETACL \"INBOX\""}
                                   << replies << "S: A000001 OK Getacl completed");
    auto *job = new GetAclJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(shown(job->allRights()), rights);
    QCOMPARE(job->identifiers(), job->allRights().keys());
    // One local copy, so that cbegin() and cend() belong to the same map.
    const QMap<QByteArray, Acl::Rights> all = job->allRights();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        QCOMPARE(job->rights(it.key()), it.value());
        // hasRightEnabled() has to agree with the flags that rights() gives for the same
        // identifier.
        QCOMPARE(job->hasRightEnabled(it.key(), Acl::Lookup), it.value().testFlag(Acl::Lookup));
    }
    // An identifier that the server did not name has no rights; asking for it is not an error.
    QCOMPARE(int(job->rights("nobody")), 0);
    QVERIFY(!job->hasRightEnabled("nobody", Acl::Lookup));
}

void AclJobsTest::myRights_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("rights");

    QTest::newRow("rights-read") << FakeServer::serverLines({"* MYRIGHTS INBOX lrswipkxte"})
                                 << QByteArray("lrswipkxte");
    // The reply must have exactly four parts: "*", MYRIGHTS, the mailbox and the rights. A fifth
    // part makes the job ignore the whole reply, including the rights it holds.
    QTest::newRow("five-parts-ignored")
        << FakeServer::serverLines({"* MYRIGHTS INBOX lr extra"}) << QByteArray();
    QTest::newRow("three-parts-ignored") << FakeServer::serverLines({"* MYRIGHTS INBOX"}) << QByteArray();
    // The second reply replaces the first: "lra" followed by "r" leaves only "r", without l and a.
    QTest::newRow("last-reply-wins") << FakeServer::serverLines(
                                            {"* MYRIGHTS INBOX lra", "* MYRIGHTS INBOX r"})
                                     << QByteArray("r");
    QTest::newRow("other-replies-ignored")
        << FakeServer::serverLines({"* myrights INBOX lr", "* ACL INBOX me lr", "* MYRIGHTS"})
        << QByteArray();
}

void AclJobsTest::myRights()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, rights);

    Session *session = openSession(QList<QByteArray>{"C: A000001 MYRIGHTS \"INBOX\""}
                                   << replies << "S: A000001 OK Myrights completed");
    auto *job = new MyRightsJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(Acl::rightsToString(job->rights()), rights);
    // The expected answer comes from the text itself, which works because each letter stands for
    // one flag.
    QCOMPARE(job->hasRightEnabled(Acl::Read), rights.contains('r'));
    QCOMPARE(job->hasRightEnabled(Acl::Admin), rights.contains('a'));
}

void AclJobsTest::listRights_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("defaultRights");
    QTest::addColumn<QByteArrayList>("possibleRights");

    // The fifth part holds the default rights and each later part is one set of possible rights.
    // The letters of "swicdkxte" stay together as one set, but are shown in the order of the
    // flags.
    QTest::newRow("rfc-example") << FakeServer::serverLines(
                                        {"* LISTRIGHTS ~/Mail/saved smith la r swicdkxte"})
                                 << QByteArray("la") << QByteArrayList{"r", "swickxtde"};
    // Dovecot's answer: no default rights, every right on its own.
    QTest::newRow("empty-default") << FakeServer::serverLines({"* LISTRIGHTS shareme carol \"\" l r w"})
                                   << QByteArray() << QByteArrayList{"l", "r", "w"};
    // Five parts are enough: the list of possible rights is then empty.
    QTest::newRow("default-only") << FakeServer::serverLines({"* LISTRIGHTS INBOX smith la"})
                                  << QByteArray("la") << QByteArrayList();
    // Without the fifth part the reply says nothing about the rights and is ignored.
    QTest::newRow("four-parts-ignored")
        << FakeServer::serverLines({"* LISTRIGHTS INBOX smith"}) << QByteArray() << QByteArrayList();
    // A second reply treats the two results differently: its default "a" replaces "l", while its
    // possible "w" is appended after "r".
    QTest::newRow("second-reply-appends")
        << FakeServer::serverLines({"* LISTRIGHTS INBOX smith l r", "* LISTRIGHTS INBOX smith a w"})
        << QByteArray("a") << QByteArrayList{"r", "w"};
    QTest::newRow("other-replies-ignored")
        << FakeServer::serverLines({"* listrights INBOX smith la r", "* ACL INBOX smith lr"}) << QByteArray()
        << QByteArrayList();
}

void AclJobsTest::listRights()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, defaultRights);
    QFETCH(QByteArrayList, possibleRights);

    Session *session = openSession(QList<QByteArray>{"C: A000001 LISTRIGHTS \"INBOX\" \"smith\""}
                                   << replies << "S: A000001 OK Listrights completed");
    auto *job = new ListRightsJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    job->setIdentifier("smith");
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->identifier(), QByteArray("smith"));
    QCOMPARE(Acl::rightsToString(job->defaultRights()), defaultRights);
    // Compares a list, so both the number of sets and their order have to match.
    QCOMPARE(shown(job->possibleRights()), possibleRights);
}

// The ways a job can end other than by a tagged OK in capitals. `steps` is the whole scenario,
// since some of these rows have no tagged reply.
void AclJobsTest::endings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QString>("errorText");

    // The command carries no rights because endings() passes none to aclJob(). The response code
    // is moved behind the message, and the spaces inside its brackets are part of the expected
    // text.
    QTest::newRow("setacl-no") << QStringLiteral("setacl")
                               << QList<QByteArray>{"C: A000001 SETACL \"INBOX\" \"fred\" \"\"",
                                                    "S: A000001 NO [NOPERM] Permission denied"}
                               << QStringLiteral(
                                      "SetAcl failed, server replied: A000001 NO Permission denied "
                                      "[ NOPERM  ]");
    // Here the text begins with DeleteAclJob, the name this job gives itself. The space after the
    // last word belongs to the text too.
    QTest::newRow("deleteacl-bad") << QStringLiteral("deleteacl")
                                   << QList<QByteArray>{"C: A000001 DELETEACL \"INBOX\" \"fred\"",
                                                        "S: A000001 BAD Unknown command"}
                                   << QStringLiteral(
                                          "DeleteAclJob failed, server replied: A000001 BAD Unknown "
                                          "command ");
    // A reply that consists of the tag alone ends the job as well, but with a text of its own, as
    // there is no status to quote.
    QTest::newRow("getacl-malformed")
        << QStringLiteral("getacl") << QList<QByteArray>{"C: A000001 GETACL \"INBOX\"", "S: A000001"}
        << QStringLiteral("GetAcl failed, malformed reply from the server.");
    // The status is compared case-sensitively, so a lower-case "ok" ends the job as a failure.
    QTest::newRow("myrights-lowercase-ok-fails")
        << QStringLiteral("myrights") << QList<QByteArray>{"C: A000001 MYRIGHTS \"INBOX\"", "S: A000001 ok"}
        << QStringLiteral("MyRights failed, server replied: A000001 ok ");
    // "X" makes the server close the connection once it has read the command. The job must end
    // then, though no tagged reply comes.
    QTest::newRow("listrights-connection-lost")
        << QStringLiteral("listrights") << QList<QByteArray>{"C: A000001 LISTRIGHTS \"INBOX\" \"fred\"", "X"}
        << QStringLiteral("Connection to server lost.");
}

void AclJobsTest::endings()
{
    QFETCH(QString, kind);
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QString, errorText);

    Session *session = openSession(steps);
    AclJobBase *job = aclJob(session, kind, QStringLiteral("INBOX"), "fred");
    QVERIFY(run(job));
    verifyScenarioDone(m_fixture.server());
    // The code is the same for each of these endings; only the text tells them apart.
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), errorText);
}

// With `utf8` set the row runs in a session from openUtf8(), where mailbox names are not encoded
// as modified UTF-7 and can therefore hold bytes that break the command line.
void AclJobsTest::refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("mailBox");
    QTest::addColumn<QByteArray>("identifier");
    QTest::addColumn<QString>("errorText");

    const QString badName =
        QStringLiteral("%1 failed: the mailbox name holds a line break or a NUL byte and cannot be sent.");
    const QString inbox = QStringLiteral("INBOX");

    // The quote and the CRLF in the identifier would end the SETACL command and let the rest reach
    // the server as a command of its own. The error text shows CR and LF as \x0d and \x0a.
    QTest::newRow("setacl-identifier-injects-command")
        << QStringLiteral("setacl") << false << inbox << QByteArray("fred\" \"lr\"\r\nA000002 DELETE \"INBOX")
        << QStringLiteral("SetAcl failed: \"fred\" \"lr\"\\x0d\\x0aA000002 DELETE \"INBOX\" cannot be sent "
                          "to the server.");
    // The explicit length of 5 keeps the NUL and the "ed" behind it; without it the array would
    // end after "fr".
    QTest::newRow("deleteacl-identifier-nul")
        << QStringLiteral("deleteacl") << false << inbox << QByteArray("fr\0ed", 5)
        << QStringLiteral("DeleteAclJob failed: \"fr\\x00ed\" cannot be sent to the server.");
    QTest::newRow("listrights-identifier-lf")
        << QStringLiteral("listrights") << false << inbox << QByteArray("fred\n")
        << QStringLiteral("ListRights failed: \"fred\\x0a\" cannot be sent to the server.");
    // In a session without UTF-8 the same name is sent as "a&AAo-b", as commands_data() expects.
    // Here the line break would go out as it is, so the job refuses the name.
    QTest::newRow("getacl-mailbox-lf-in-utf8") << QStringLiteral("getacl") << true << QStringLiteral("a\nb")
                                               << QByteArray() << badName.arg(QLatin1String("GetAcl"));
    QTest::newRow("myrights-mailbox-cr-in-utf8")
        << QStringLiteral("myrights") << true << QStringLiteral("INBOX\r") << QByteArray()
        << badName.arg(QLatin1String("MyRights"));
    // The length of 3 carries the NUL into the string. The identifier is harmless, so the refusal
    // comes from the mailbox name alone.
    QTest::newRow("setacl-mailbox-nul-in-utf8")
        << QStringLiteral("setacl") << true << QString::fromUtf8("a\0b", 3) << QByteArray("fred")
        << badName.arg(QLatin1String("SetAcl"));
}

// A refused job ends with its error and sends nothing: the next job's command, under the next tag,
// is all the server reads before the session closes ("E" fails on any other byte).
void AclJobsTest::refused()
{
    QFETCH(QString, kind);
    QFETCH(bool, utf8);
    QFETCH(QString, mailBox);
    QFETCH(QByteArray, identifier);
    QFETCH(QString, errorText);

    // Opening the UTF-8 session has already used the first tag, so the next command goes out as
    // A000002 there and as A000001 otherwise.
    const QByteArray tag = FakeServer::tag(utf8 ? 2 : 1);
    const QList<QByteArray> steps{"C: " + tag + " CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                                  "S: " + tag + " OK CAPABILITY completed", "E"};
    Session *session = utf8 ? m_fixture.openUtf8(steps) : m_fixture.open(steps);
    // The rights are passed for each kind, but only setacl uses them.
    AclJobBase *job = aclJob(session, kind, mailBox, identifier, {AclJobBase::Add, int(Acl::Read)});
    m_fixture.checkRefusedSendsNothing(job, errorText, WaitMs);
}

QTEST_GUILESS_MAIN(AclJobsTest)
#include "tst_acljobs.moc"
