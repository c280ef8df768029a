// SPDX-License-Identifier: MIT
#include "scriptedsession.h"

#include <Lingo/lingo.h>
#include <Ostrel/storejob.h>

#include <QTest>

using namespace Ostrel;
using namespace OstrelTest;

using FlagMap = QMap<qint64, QList<QByteArray>>;
using ModSeqMap = QMap<qint64, quint64>;

namespace {

// Parses a set as written, so a row can hand the job an unsorted or overlapping one. Inside
// command() the fetched variable of the same name hides this function.
ImapSet set(const QByteArray &text)
{
    return ImapSet::fromImapSequenceSet(text);
}

} // namespace

// The store job against the scripted server: the command in every mode, the reading of the FETCH
// replies and of MODIFIED, and what is refused before sending.
class StoreJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test fills the rows from the _data slot and then calls the slot of the same name for each
    // row, so renaming one means renaming both.
    void command_data();
    void command();
    void replies_data();
    void replies();
    void missingUidWarns();
    void modified();
    void failure();
    void emptySet();
    void refused_data();
    void refused();
};

void StoreJobTest::initTestCase()
{
    // Error texts are compared in English in failure(), emptySet() and refused().
    Lingo::setLanguages({QStringLiteral("en")});
}

void StoreJobTest::command_data()
{
    QTest::addColumn<ImapSet>("set");
    QTest::addColumn<bool>("uidBased");
    // The mode travels as an int and is cast back to StoreMode in command().
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArrayList>("flags");
    QTest::addColumn<QByteArrayList>("labels");
    // A value of 0 means no condition: those rows expect no UNCHANGEDSINCE. Rows write quint64(0)
    // because a plain 0 is an int and would not match the column type.
    QTest::addColumn<quint64>("modSeq");
    QTest::addColumn<QByteArray>("command"); // without the tag

    // The mode becomes the prefix of the item name: + to add, - to remove and nothing to replace.
    QTest::newRow("uid-add-flags") << set("1:3") << true << int(StoreJob::AddFlags)
                                   << QByteArrayList{"\\Seen", "\\Flagged"} << QByteArrayList{} << quint64(0)
                                   << QByteArray("UID STORE 1:3 +FLAGS (\\Seen \\Flagged)");
    // The condition stands between the set and the item, in parentheses of its own.
    QTest::newRow("remove-unchangedsince")
        << set("5") << false << int(StoreJob::RemoveFlags) << QByteArrayList{"\\Deleted"} << QByteArrayList{}
        << quint64(200) << QByteArray("STORE 5 (UNCHANGEDSINCE 200) -FLAGS (\\Deleted)");
    // The largest quint64, 2^64-1, has to be printed unsigned; as a signed number it would come
    // out as -1.
    QTest::newRow("unchangedsince-64-bit")
        << set("5") << false << int(StoreJob::ReplaceFlags) << QByteArrayList{"$Junk"} << QByteArrayList{}
        << quint64(18446744073709551615ULL)
        << QByteArray("STORE 5 (UNCHANGEDSINCE 18446744073709551615) FLAGS ($Junk)");
    // Flags and labels share one command, flags first, and both carry the prefix of the mode.
    QTest::newRow("flags-and-labels-same-prefix")
        << set("5") << false << int(StoreJob::AddFlags) << QByteArrayList{"\\Seen"}
        << QByteArrayList{"foo", "bar"} << quint64(0)
        << QByteArray("STORE 5 +FLAGS (\\Seen) +X-GM-LABELS (foo bar)");
    // A client cannot set \Recent in IMAP, so it is dropped. The item is still sent with an empty
    // list, which on replacing clears the flags.
    QTest::newRow("replace-recent-only-left-out")
        << set("5") << false << int(StoreJob::ReplaceFlags) << QByteArrayList{"\\Recent"} << QByteArrayList{}
        << quint64(0) << QByteArray("STORE 5 FLAGS ()");
    // Every occurrence of \Recent goes, not just the first.
    QTest::newRow("recent-left-out-among-others")
        << set("5") << false << int(StoreJob::ReplaceFlags)
        << QByteArrayList{"\\Recent", "\\Seen", "\\Recent"} << QByteArrayList{} << quint64(0)
        << QByteArray("STORE 5 FLAGS (\\Seen)");
    // An empty flag list leaves out the whole FLAGS item, unlike a list that becomes empty because
    // it held only \Recent.
    QTest::newRow("labels-only-no-extra-space")
        << set("7") << true << int(StoreJob::RemoveFlags) << QByteArrayList{} << QByteArrayList{"Work"}
        << quint64(0) << QByteArray("UID STORE 7 -X-GM-LABELS (Work)");
    // Labels are passed ready for the wire: a quoted one keeps its quotes and escapes, and a bare
    // one may start with a backslash or hold brackets. The job adds no quoting.
    QTest::newRow("labels-quoted-system-and-bracket")
        << set("7") << false << int(StoreJob::AddFlags) << QByteArrayList{}
        << QByteArrayList{"\"My Label\"", "\\Important", "[Gmail]/Sent", "\"say \\\"hi\\\"\""} << quint64(0)
        << QByteArray(R"(STORE 7 +X-GM-LABELS ("My Label" \Important [Gmail]/Sent "say \"hi\""))");
    QTest::newRow("labels-with-unchangedsince")
        << set("7") << false << int(StoreJob::ReplaceFlags) << QByteArrayList{} << QByteArrayList{"a"}
        << quint64(9) << QByteArray("STORE 7 (UNCHANGEDSINCE 9) X-GM-LABELS (a)");
    // 1:3, 4 and 2 merge into 1:4, and 30 disappears because 20:* already covers it.
    QTest::newRow("set-optimized") << set("9,1:3,4,2,20:*,30") << false << int(StoreJob::AddFlags)
                                   << QByteArrayList{"\\Answered"} << QByteArrayList{} << quint64(0)
                                   << QByteArray("STORE 1:4,9,20:* +FLAGS (\\Answered)");
    QTest::newRow("keyword-flags") << set("2") << false << int(StoreJob::AddFlags)
                                   << QByteArrayList{"$Forwarded", "NonJunk", "$label1"} << QByteArrayList{}
                                   << quint64(0) << QByteArray("STORE 2 +FLAGS ($Forwarded NonJunk $label1)");
}

// Sets everything a row describes, checks the getters, then runs the job against a script that
// accepts only the expected command line.
void StoreJobTest::command()
{
    QFETCH(ImapSet, set);
    QFETCH(bool, uidBased);
    QFETCH(int, mode);
    QFETCH(QByteArrayList, flags);
    QFETCH(QByteArrayList, labels);
    QFETCH(quint64, modSeq);
    QFETCH(QByteArray, command);

    ScriptedSession scripted;
    scripted.open({"C: A000001 " + command, "S: A000001 OK STORE completed"});
    auto *job = new StoreJob(scripted.session.get());
    job->setSequenceSet(set);
    job->setUidBased(uidBased);
    job->setMode(StoreJob::StoreMode(mode));
    job->setFlags(flags);
    job->setGMLabels(labels);
    job->setLastModSeq(modSeq);
    QCOMPARE(job->isUidBased(), uidBased);
    QCOMPARE(int(job->mode()), mode);
    // Read before the job runs, this is the list as it was passed in, with \Recent still in it.
    QCOMPARE(job->flags(), flags);
    QCOMPARE(job->gmLabels(), labels);
    QCOMPARE(job->lastModSeq(), modSeq);
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    // Optimized in place.
    ImapSet optimized = set;
    optimized.optimize();
    // Running the job also changes what sequenceSet() returns: 9,1:3,4,2,20:*,30 reads 1:4,9,20:*
    // afterwards. Compared as text, so order and grouping count.
    QCOMPARE(job->sequenceSet().toImapSequenceSet(), optimized.toImapSequenceSet());
}

void StoreJobTest::replies_data()
{
    QTest::addColumn<bool>("uidBased");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<FlagMap>("flags");
    QTest::addColumn<ModSeqMap>("modSeqs");

    // Without UIDs the key in both maps is the number in front of FETCH.
    QTest::newRow("by-sequence-number")
        << false << QByteArrayList{"* 4 FETCH (FLAGS (\\Seen) MODSEQ (320162350))"}
        << FlagMap{{4, {"\\Seen"}}} << ModSeqMap{{4, 320162350}};
    // In UID mode the key is the UID item, 1004, not the sequence number 4. \Recent is kept when
    // read, although it is left out when sending.
    QTest::newRow("by-uid") << true
                            << QByteArrayList{"* 4 FETCH (UID 1004 FLAGS (\\Seen \\Recent) MODSEQ (12))"}
                            << FlagMap{{1004, {"\\Seen", "\\Recent"}}} << ModSeqMap{{1004, 12}};
    // The UID may follow the flags, so the key is known only once all items have been read.
    // 4294967295 also needs more than 32 bits.
    QTest::newRow("uid-above-2^31") << true << QByteArrayList{"* 1 FETCH (FLAGS (\\Draft) UID 4294967295)"}
                                    << FlagMap{{4294967295, {"\\Draft"}}} << ModSeqMap{};
    // Mod-sequences are unsigned 64-bit values, here the largest one. Message keys are qint64.
    QTest::newRow("modseq-64-bit") << false << QByteArrayList{"* 2 FETCH (MODSEQ (18446744073709551615))"}
                                   << FlagMap{{2, {}}} << ModSeqMap{{2, 18446744073709551615ULL}};
    QTest::newRow("no-flags-item-stores-empty-list")
        << false << QByteArrayList{"* 3 FETCH (MODSEQ (5))"} << FlagMap{{3, {}}} << ModSeqMap{{3, 5}};
    // An empty list gives the same entry as a missing FLAGS item: the message is present, with no
    // flags.
    QTest::newRow("empty-flag-list") << false << QByteArrayList{"* 3 FETCH (FLAGS ())"} << FlagMap{{3, {}}}
                                     << ModSeqMap{};
    // A single flag without parentheses is taken as a list of one.
    QTest::newRow("bare-flag") << false << QByteArrayList{"* 3 FETCH (FLAGS \\Seen)"}
                               << FlagMap{{3, {"\\Seen"}}} << ModSeqMap{};
    // Items are read as pairs of name and value, with a parenthesized list as one value, so
    // unknown pairs are stepped over and FLAGS is still found.
    QTest::newRow("labels-and-others-skipped")
        << false << QByteArrayList{"* 3 FETCH (X-GM-LABELS (\\Inbox foo) RFC822.SIZE 44 FLAGS ($Junk))"}
        << FlagMap{{3, {"$Junk"}}} << ModSeqMap{};
    // A bad number leaves no mod-sequence entry, not one of 0, and the items after it are still
    // read.
    QTest::newRow("modseq-not-a-number")
        << false << QByteArrayList{"* 3 FETCH (MODSEQ (x) FLAGS (a))"} << FlagMap{{3, {"a"}}} << ModSeqMap{};
    // MODSEQ has no value to pair with, so reading stops there; the flags found before it are
    // kept.
    QTest::newRow("name-without-value-ends-walk")
        << false << QByteArrayList{"* 3 FETCH (FLAGS (a) MODSEQ)"} << FlagMap{{3, {"a"}}} << ModSeqMap{};
    // Message 8 lies outside the stored set 1:5 and is recorded all the same. The second reply for
    // 3 replaces the first, so a is gone, not merged with c.
    QTest::newRow("unsolicited-and-later-replaces")
        << false << QByteArrayList{"* 3 FETCH (FLAGS (a))", "* 8 FETCH (FLAGS (b))", "* 3 FETCH (FLAGS (c))"}
        << FlagMap{{3, {"c"}}, {8, {"b"}}} << ModSeqMap{};
    // A FETCH reply counts only with one parenthesized list and nothing after it. MODIFIED in an
    // untagged OK is ignored too, which replies() checks through unchangedMessages().
    QTest::newRow("other-shapes-ignored")
        << false
        << QByteArrayList{"* 3 FETCH", "* 3 FETCH FLAGS", "* 3 FETCH (FLAGS (a)) extra", "* 3 EXISTS",
                          "* OK [MODIFIED 3] not tagged"}
        << FlagMap{} << ModSeqMap{};
}

void StoreJobTest::replies()
{
    QFETCH(bool, uidBased);
    QFETCH(QByteArrayList, replies);
    QFETCH(FlagMap, flags);
    QFETCH(ModSeqMap, modSeqs);

    // Every row sends the same store and differs only in the UID prefix, so the expected maps
    // depend on the replies alone.
    QList<QByteArray> steps{QByteArray("C: A000001 ") + (uidBased ? "UID " : "") +
                            "STORE 1:5 +FLAGS (\\Seen)"};
    for (const QByteArray &reply : replies) {
        steps << "S: " + reply;
    }
    steps << "S: A000001 OK STORE completed";
    ScriptedSession scripted;
    scripted.open(steps);
    auto *job = new StoreJob(scripted.session.get());
    job->setSequenceSet(ImapSet(1, 5));
    job->setUidBased(uidBased);
    job->setMode(StoreJob::AddFlags);
    job->setFlags({"\\Seen"});
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->resultingFlags(), flags);
    QCOMPARE(job->resultingModSeqs(), modSeqs);
    QVERIFY(job->unchangedMessages().isEmpty());
}

// A reply without a UID cannot be keyed in UID mode, so all of it is dropped, the mod-sequence
// included. The job itself still succeeds.
void StoreJobTest::missingUidWarns()
{
    ScriptedSession scripted;
    scripted.open({"C: A000001 UID STORE 4 +FLAGS (\\Seen)",
                   "S: * 4 FETCH (FLAGS (\\Seen) MODSEQ (320162350))", "S: A000001 OK STORE completed"});
    // Must come before the run, and the test fails if this exact warning is not given.
    QTest::ignoreMessage(QtWarningMsg,
                         "We asked for UID but the server didn't give it back, resultingFlags not stored.");
    auto *job = new StoreJob(scripted.session.get());
    // The same number as in the FETCH reply, so falling back to the sequence number would leave an
    // entry for 4 in the maps.
    job->setSequenceSet(ImapSet(4));
    job->setUidBased(true);
    job->setMode(StoreJob::AddFlags);
    job->setFlags({"\\Seen"});
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    QVERIFY(job->resultingFlags().isEmpty());
    QVERIFY(job->resultingModSeqs().isEmpty());
}

// The tagged reply is OK although 7 and 9 were not changed, so error() stays 0. A caller of a
// conditional store has to look at unchangedMessages() as well.
void StoreJobTest::modified()
{
    ScriptedSession scripted;
    scripted.open({"C: A000001 STORE 1:9 (UNCHANGEDSINCE 12) +FLAGS ($Done)",
                   "S: * 5 FETCH (FLAGS ($Done) MODSEQ (13))",
                   "S: A000001 OK [MODIFIED 7,9] Conditional STORE failed"});
    auto *job = new StoreJob(scripted.session.get());
    job->setSequenceSet(ImapSet(1, 9));
    job->setMode(StoreJob::AddFlags);
    job->setFlags({"$Done"});
    job->setLastModSeq(12);
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->unchangedMessages().toImapSequenceSet(), QByteArray("7,9"));
    // Message 5 was changed and has its new mod-sequence; 7 and 9 have no entry. The parentheses
    // protect the comma from the macro.
    QCOMPARE(job->resultingModSeqs(), (ModSeqMap{{5, 13}}));
}

void StoreJobTest::failure()
{
    ScriptedSession scripted;
    // With neither flags nor labels the line ends in the space after the set, and the script has
    // to contain that space.
    scripted.open({"C: A000001 STORE 5 ", "S: A000001 BAD Missing store item"});
    auto *job = new StoreJob(scripted.session.get());
    job->setSequenceSet(ImapSet(5));
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 100);
    // BAD is reported in the same way as NO would be, with the server's line in the text. Only the
    // start is compared.
    QVERIFY2(job->errorText().startsWith(QStringLiteral("Store failed, server replied: A000001 BAD")),
             qPrintable(job->errorText()));
}

// Nothing is sent.
void StoreJobTest::emptySet()
{
    ScriptedSession scripted;
    scripted.open({"C: A000001 NOOP", "S: A000001 OK NOOP completed", "E"});
    // The same sentence is expected twice, as a warning and as the job's error text.
    QTest::ignoreMessage(QtWarningMsg, "Empty uid set passed to store job");
    // No set is given to this job; the flags alone do not make it sendable.
    auto *job = new StoreJob(scripted.session.get());
    job->setFlags({"\\Seen"});
    QVERIFY(ScriptedSession::run(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), QStringLiteral("Empty uid set passed to store job"));
    // NOOP goes out under A000001, which shows that the refused job used up no tag.
    QVERIFY(scripted.runLines({"NOOP"}));
    scripted.close();
    verifyScenarioDone(*scripted.server);
}

void StoreJobTest::refused_data()
{
    QTest::addColumn<QByteArrayList>("flags");
    QTest::addColumn<QByteArrayList>("labels");
    QTest::addColumn<QByteArray>("shown"); // the word in the error text

    // The error names the offending word alone, not the valid \Seen before it. Sent as it is, the
    // parenthesis would close the list early.
    QTest::newRow("flag-closes-list")
        << QByteArrayList{"\\Seen", "a)"} << QByteArrayList{} << QByteArray("a)");
    // The server would read this one entry as two flags.
    QTest::newRow("flag-with-space") << QByteArrayList{"\\Seen \\Deleted"} << QByteArrayList{}
                                     << QByteArray("\\Seen \\Deleted");
    // The line break would end the command; the error text shows its bytes as \x0d\x0a.
    QTest::newRow("flag-ends-line") << QByteArrayList{"x\r\nA000099 LOGOUT"} << QByteArrayList{}
                                    << QByteArray("x\\x0d\\x0aA000099 LOGOUT");
    // The length is given because a QByteArray made from a plain C string stops at the first NUL.
    QTest::newRow("flag-nul") << QByteArrayList{QByteArray("a\0b", 3)} << QByteArrayList{}
                              << QByteArray("a\\x00b");
    // Nothing is left to show, so the error text has empty quotes.
    QTest::newRow("flag-empty") << QByteArrayList{""} << QByteArrayList{} << QByteArray();
    QTest::newRow("flag-backslash-alone") << QByteArrayList{"\\"} << QByteArrayList{} << QByteArray("\\");
    // IMAP servers list \* among the permanent flags to say that new keywords may be created; it
    // is not a flag that can be stored.
    QTest::newRow("flag-wildcard") << QByteArrayList{"\\*"} << QByteArrayList{} << QByteArray("\\*");
    // Braces around a number announce a literal in IMAP, and the server would wait for five bytes
    // of data.
    QTest::newRow("flag-literal") << QByteArrayList{"{5}"} << QByteArrayList{} << QByteArray("{5}");
    // Quoting is accepted for labels but not for flags, which must be atoms with at most a leading
    // backslash.
    QTest::newRow("flag-quoted") << QByteArrayList{"\"a\""} << QByteArrayList{} << QByteArray("\"a\"");
    // Bytes above 127 are refused, yet the error text shows them as the UTF-8 character they form.
    QTest::newRow("flag-8-bit") << QByteArrayList{"caf\xc3\xa9"} << QByteArrayList{}
                                << QByteArray("caf\xc3\xa9");
    // The same label inside quotes is accepted in command_data(). A valid flag beside it does not
    // help: one bad word refuses the whole store.
    QTest::newRow("label-with-space")
        << QByteArrayList{"\\Seen"} << QByteArrayList{"My Label"} << QByteArray("My Label");
    QTest::newRow("label-closes-list") << QByteArrayList{} << QByteArrayList{"ok", "x)"} << QByteArray("x)");
    QTest::newRow("label-unterminated-quote")
        << QByteArrayList{} << QByteArrayList{"\"abc"} << QByteArray("\"abc");
    // The second quote is not escaped, so the string would end after a and leave b" behind.
    QTest::newRow("label-quote-ends-early")
        << QByteArrayList{} << QByteArrayList{"\"a\" b\""} << QByteArray("\"a\" b\"");
    // Quotes make a space acceptable but not a line break.
    QTest::newRow("label-quoted-line-break")
        << QByteArrayList{} << QByteArrayList{"\"a\r\nb\""} << QByteArray("\"a\\x0d\\x0ab\"");
    // The bytes are "a\" and the backslash escapes the last quote, so the string has no end.
    QTest::newRow("label-dangling-escape")
        << QByteArrayList{} << QByteArrayList{"\"a\\\""} << QByteArray("\"a\\\"");
    QTest::newRow("label-literal") << QByteArrayList{} << QByteArrayList{"{3}"} << QByteArray("{3}");
    QTest::newRow("label-empty") << QByteArrayList{} << QByteArrayList{""} << QByteArray();
}

void StoreJobTest::refused()
{
    QFETCH(QByteArrayList, flags);
    QFETCH(QByteArrayList, labels);
    QFETCH(QByteArray, shown);

    ScriptedSession scripted;
    scripted.open({"C: A000001 NOOP", "S: A000001 OK NOOP completed", "E"});
    auto *job = new StoreJob(scripted.session.get());
    // The set must not be empty, or the job would stop with the error of emptySet() before the
    // words matter.
    job->setSequenceSet(ImapSet(1));
    job->setFlags(flags);
    job->setGMLabels(labels);
    QVERIFY(ScriptedSession::run(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(
        job->errorText(),
        QStringLiteral("Store failed: \"%1\" cannot be sent to the server.").arg(QString::fromUtf8(shown)));
    // The refused job has sent nothing, so the script's first step is met only by this NOOP;
    // verifying earlier would find it still open.
    QVERIFY(scripted.runLines({"NOOP"}));
    scripted.close();
    verifyScenarioDone(*scripted.server);
}

// Needs no GUI, only an event loop. The moc file is included last because it needs the full
// definition of StoreJobTest.
QTEST_GUILESS_MAIN(StoreJobTest)
#include "tst_storejob.moc"
