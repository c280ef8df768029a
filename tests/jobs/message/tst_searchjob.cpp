// SPDX-License-Identifier: MIT
#include "scriptedsession.h"

#include <Lingo/lingo.h>
#include <Ostrel/searchjob.h>
#include <Ostrel/term.h>

#include <QLocale>
#include <QTest>

// Checks how Term turns into SEARCH text and how SearchJob sends it and reads the answer. The data
// slots fill tables of terms, charsets and replies, and the slot of the same name without _data
// runs once for each row. A job test first opens a ScriptedSession with the expected exchange, "C:
// " for what the client sends and "S: " for what the server answers, then runs the job, verifies
// that the script was used up and reads the job's getters. The script has to be complete before
// the job runs, because tags and command text are compared with it. Term is declared as a metatype
// so that it can be a column of these tables.
Q_DECLARE_METATYPE(Ostrel::Term)

using namespace Ostrel;
using namespace OstrelTest;

namespace Ostrel {
// QCOMPARE finds this overload by argument-dependent lookup, so it has to stay in Term's own
// namespace. A null term and an empty sequence set both serialize to nothing; the "null " prefix
// tells them apart in a failure message. QTest::toString allocates the text, and the test
// framework deletes it.
inline char *toString(const Term &term)
{
    return QTest::toString((term.isNull() ? QByteArray("null ") : QByteArray()) + term.serialize());
}
} // namespace Ostrel

namespace {

// Takes its term by value, so shared constants such as seen can be passed in and stay as they
// were.
Term negated(Term term)
{
    term.setNegated(true);
    return term;
}

} // namespace

// Terms and the search job against the scripted server: the text of every kind of term, the
// command, the reading of SEARCH and EXPUNGE replies, and what is refused.
class SearchJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test pairs a test with its table by name: termText_data() fills the rows for termText(),
    // so the two names must change together.
    void termText_data();
    void termText();
    void termValue();
    void command_data();
    void command();
    void replies_data();
    void replies();
    void failureKeepsResults();
    void continuationAnsweredWithNothing();
    void refused_data();
    void refused();
};

void SearchJobTest::initTestCase()
{
    // The error texts compared in failureKeepsResults() and refused() are English, so the language
    // is fixed before they run.
    Lingo::setLanguages({QStringLiteral("en")});
    // Dates must come out in English whatever the locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void SearchJobTest::termText_data()
{
    // Column names and types must match the QFETCH lines in termText(), and the values in a row
    // must follow the column order.
    QTest::addColumn<Term>("term");
    QTest::addColumn<QByteArray>("text");

    const Term seen(Term::Seen);
    const Term draft(Term::Draft);
    const Term deleted(Term::Deleted);

    QTest::newRow("subject") << Term(Term::Subject, QStringLiteral("hello"))
                             << QByteArray("SUBJECT \"hello\"");
    // ALL takes no argument, so the value "x" is dropped instead of being sent.
    QTest::newRow("all-ignores-value") << Term(Term::All, QStringLiteral("x")) << QByteArray("ALL");
    QTest::newRow("keyword") << Term(Term::Keyword, QStringLiteral("$Junk"))
                             << QByteArray("KEYWORD \"$Junk\"");
    // Each quote and each backslash gets a backslash in front: say "hi" \o/ becomes say \"hi\"
    // \\o/ between the outer quotes.
    QTest::newRow("quotes-and-backslashes-escaped")
        << Term(Term::Body, QStringLiteral("say \"hi\" \\o/")) << QByteArray(R"(BODY "say \"hi\" \\o/")");
    // U+00FC is written as its two UTF-8 bytes, C3 BC, inside an ordinary quoted string.
    QTest::newRow("non-ascii-as-utf8")
        << Term(Term::From, QStringLiteral("J\u00fcrgen")) << QByteArray("FROM \"J\xc3\xbcrgen\"");
    // And has no keyword of its own: the subterms are joined by spaces inside one pair of
    // parentheses.
    QTest::newRow("every-string-key")
        << Term(Term::And, {Term(Term::Bcc, QStringLiteral("a")), Term(Term::Cc, QStringLiteral("b")),
                            Term(Term::Text, QStringLiteral("c")), Term(Term::To, QStringLiteral("d"))})
        << QByteArray(R"((BCC "a" CC "b" TEXT "c" TO "d"))");
    // A header name that is a valid atom goes out bare, while the value is quoted even when it
    // would be an atom too.
    QTest::newRow("header-atom") << Term(QStringLiteral("X-Mailer"), QStringLiteral("Ostrel"))
                                 << QByteArray("HEADER X-Mailer \"Ostrel\"");
    // Spaces, parentheses and quotes cannot stand in an atom, so this name is quoted and its inner
    // quote escaped.
    QTest::newRow("header-not-atom-quoted") << Term(QStringLiteral("X Odd(1)\""), QStringLiteral("v"))
                                            << QByteArray(R"(HEADER "X Odd(1)\"" "v")");
    // Without the quotes an empty name would vanish, and the server would take "v" for the header
    // name.
    QTest::newRow("header-empty-name-quoted")
        << Term(QString(), QStringLiteral("v")) << QByteArray(R"(HEADER "" "v")");
    // The null value still gives "", because HEADER needs both of its arguments.
    QTest::newRow("header-non-ascii-name-quoted")
        << Term(QStringLiteral("X-\u00e9"), QString()) << QByteArray("HEADER \"X-\xc3\xa9\" \"\"");
    QTest::newRow("every-flag-key") << Term(Term::And,
                                            {Term(Term::New), Term(Term::Old), Term(Term::Recent), seen,
                                             draft, deleted, Term(Term::Flagged), Term(Term::Answered)})
                                    << QByteArray("(NEW OLD RECENT SEEN DRAFT DELETED FLAGGED ANSWERED)");
    QTest::newRow("and") << Term(Term::And, {negated(seen), Term(Term::From, QStringLiteral("bob"))})
                         << QByteArray("(NOT SEEN FROM \"bob\")");
    QTest::newRow("or-two") << Term(Term::Or, {seen, draft}) << QByteArray("(OR SEEN DRAFT)");
    // OR takes exactly two keys in IMAP, so longer lists nest to the right: the first subterm,
    // then a parenthesized OR of the rest.
    QTest::newRow("or-three") << Term(Term::Or, {seen, draft, deleted})
                              << QByteArray("(OR SEEN (OR DRAFT DELETED))");
    // The inner And keeps its parentheses, which make SEEN DRAFT a single operand of OR.
    QTest::newRow("or-of-and") << Term(Term::Or, {Term(Term::And, {seen, draft}), deleted})
                               << QByteArray("(OR (SEEN DRAFT) DELETED)");
    // With one subterm there is nothing to combine: neither OR nor parentheses appear, and the
    // subterm's own NOT stays.
    QTest::newRow("one-subterm-takes-its-text") << Term(Term::Or, {negated(seen)}) << QByteArray("NOT SEEN");
    // The outer NOT is put in front of the inner one; the two do not cancel out.
    QTest::newRow("one-subterm-negated-twice")
        << negated(Term(Term::And, {negated(seen)})) << QByteArray("NOT NOT SEEN");
    // FUZZY comes before NOT in the text. The setters return the term, which lets them be chained.
    QTest::newRow("fuzzy-and-negated")
        << Term(Term::Text, QStringLiteral("x")).setFuzzy(true).setNegated(true)
        << QByteArray("FUZZY NOT TEXT \"x\"");
    // The day has no leading zero. March shows a locale slip, since its German short name is not
    // Mar.
    QTest::newRow("since") << Term(Term::Since, QDate(2024, 3, 5)) << QByteArray("SINCE \"5-Mar-2024\"");
    QTest::newRow("every-date-key")
        << Term(Term::And,
                {Term(Term::Before, QDate(1999, 12, 25)), Term(Term::On, QDate(2024, 1, 31)),
                 Term(Term::SentBefore, QDate(2024, 5, 1)), Term(Term::SentOn, QDate(2024, 10, 10)),
                 Term(Term::SentSince, QDate(2024, 11, 2))})
        << QByteArray(R"((BEFORE "25-Dec-1999" ON "31-Jan-2024" SENTBEFORE "1-May-2024" )"
                      R"(SENTON "10-Oct-2024" SENTSINCE "2-Nov-2024"))");
    // An invalid QDate has day, month and year 0, so the text is 0, an empty month name and 0
    // around the two hyphens.
    QTest::newRow("invalid-date-no-month") << Term(Term::On, QDate()) << QByteArray("ON \"0--0\"");
    QTest::newRow("larger") << Term(Term::Larger, 1024) << QByteArray("LARGER 1024");
    QTest::newRow("smaller-negative") << Term(Term::Smaller, -1) << QByteArray("SMALLER -1");
    QTest::newRow("uid-set") << Term(Term::Uid, ImapSet(1, 10)) << QByteArray("UID 1:10");
    // Built out of order to show that serializing sorts and merges: 5, 1:3 and 4 become 1:5. An
    // interval ending in 0 is open, so (9, 0) is written 9:*.
    ImapSet scattered(5);
    scattered.add(ImapInterval(1, 3));
    scattered.add(4);
    scattered.add(ImapInterval(9, 0));
    QTest::newRow("uid-set-optimized") << Term(Term::Uid, scattered) << QByteArray("UID 1:5,9:*");
    // A sequence set is a search key by itself in IMAP, so no keyword precedes it.
    QTest::newRow("sequence-set") << Term(Term::SequenceNumber, ImapSet(5)) << QByteArray("5");
    QTest::newRow("null") << Term() << QByteArray();
}

// Compares the text of the bare term, with its outer parentheses; the job strips those at the top
// level, as command_data() shows.
void SearchJobTest::termText()
{
    QFETCH(Term, term);
    QFETCH(QByteArray, text);
    QCOMPARE(term.serialize(), text);
}

void SearchJobTest::termValue()
{
    QVERIFY(Term().isNull());
    // A combination without subterms counts as null, whichever of And and Or was asked for.
    QVERIFY(Term(Term::And, {}).isNull());
    QVERIFY(!Term(Term::Seen).isNull());
    QCOMPARE(Term(), Term(Term::Or, {}));
    QVERIFY(Term(Term::Seen) != negated(Term(Term::Seen)));
    QVERIFY(Term(Term::Seen) != Term(Term::Seen).setFuzzy(true));
    // Equality follows the serialized text, so an And around a single term equals that term.
    QCOMPARE(Term(Term::Seen), Term(Term::And, {Term(Term::Seen)}));
    // Not null and null with the same empty text: equal, since isNull is not compared.
    QCOMPARE(Term(Term::SequenceNumber, ImapSet()), Term());
    QVERIFY(!Term(Term::SequenceNumber, ImapSet()).isNull());

    // Copies share until one of them changes.
    const Term original(Term::Draft);
    // Changing the copy has to detach it first; otherwise original would read NOT DRAFT as well.
    Term copy = original;
    copy.setNegated(true);
    QCOMPARE(original.serialize(), QByteArray("DRAFT"));
    QCOMPARE(copy.serialize(), QByteArray("NOT DRAFT"));

    // The caller's set stays as it was.
    ImapSet set(7);
    // Added after 7 on purpose: the term shows 1:7, while the caller's set still prints 7,1:6 in
    // the order of insertion, so the term optimizes a copy of its own.
    set.add(ImapInterval(1, 6));
    const Term uids(Term::Uid, set);
    QCOMPARE(uids.serialize(), QByteArray("UID 1:7"));
    QCOMPARE(set.toImapSequenceSet(), QByteArray("7,1:6"));
}

void SearchJobTest::command_data()
{
    QTest::addColumn<Term>("term");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<bool>("uidBased");
    QTest::addColumn<bool>("utf8Mode");
    QTest::addColumn<QByteArray>("command"); // without the tag

    const Term seen(Term::Seen);
    const Term all(Term::All, QString());
    QTest::newRow("uid-subject") << Term(Term::Subject, QStringLiteral("hello")) << QByteArray() << true
                                 << false << QByteArray("UID SEARCH SUBJECT \"hello\"");
    // At the top level the command itself groups the keys, so the outermost parentheses are
    // removed.
    QTest::newRow("and-at-top-loses-parentheses")
        << Term(Term::And, {negated(seen), Term(Term::From, QStringLiteral("bob"))}) << QByteArray() << false
        << false << QByteArray("SEARCH NOT SEEN FROM \"bob\"");
    // Only the outer pair goes. The inner one still marks the second operand of the first OR.
    QTest::newRow("or-keeps-inner-nesting")
        << Term(Term::Or, {seen, Term(Term::Draft), Term(Term::Deleted)}) << QByteArray() << false << false
        << QByteArray("SEARCH OR SEEN (OR DRAFT DELETED)");
    // Here the parentheses must stay: in NOT SEEN DRAFT the NOT would cover SEEN alone.
    QTest::newRow("negated-and-keeps-parentheses")
        << negated(Term(Term::And, {seen, Term(Term::Draft)})) << QByteArray() << false << false
        << QByteArray("SEARCH NOT (SEEN DRAFT)");
    // With no criteria the line ends right after SEARCH, without a trailing space.
    QTest::newRow("null-term-no-criteria")
        << Term(Term::And, {}) << QByteArray() << false << false << QByteArray("SEARCH");
    QTest::newRow("charset") << all << QByteArray("UTF-8") << false << false
                             << QByteArray("SEARCH CHARSET UTF-8 ALL");
    QTest::newRow("charset-with-null-term")
        << Term() << QByteArray("UTF-8") << true << false << QByteArray("UID SEARCH CHARSET UTF-8");
    // IMAP does not allow a charset in SEARCH once UTF8=ACCEPT is enabled, so the job leaves it
    // out although it was set.
    QTest::newRow("charset-left-out-in-utf8-mode")
        << all << QByteArray("UTF-8") << false << true << QByteArray("SEARCH ALL");
    // Not sent, so not checked either.
    QTest::newRow("bad-charset-left-out-in-utf8-mode")
        << all << QByteArray("UTF 8") << false << true << QByteArray("SEARCH ALL");
    // The expected literal is split before the e because a hex escape takes as many hex digits as
    // follow: \x9fe would be read as one number.
    QTest::newRow("non-ascii-value") << Term(Term::Subject, QStringLiteral("Gr\u00fc\u00dfe"))
                                     << QByteArray("UTF-8") << false << false
                                     << QByteArray("SEARCH CHARSET UTF-8 SUBJECT \"Gr\xc3\xbc\xc3\x9f"
                                                   "e\"");
}

void SearchJobTest::command()
{
    QFETCH(Term, term);
    QFETCH(QByteArray, charset);
    QFETCH(bool, uidBased);
    QFETCH(bool, utf8Mode);
    QFETCH(QByteArray, command);

    // In UTF-8 mode ENABLE uses up the first tag, so the search goes out under the second.
    const int tag = utf8Mode ? 2 : 1;
    ScriptedSession scripted;
    scripted.open((utf8Mode ? ScriptedSession::enableUtf8() : QList<QByteArray>())
                  << "C: " + FakeServer::tag(tag) + ' ' + command << "S: * SEARCH 1"
                  << "S: " + FakeServer::tag(tag) + " OK SEARCH completed");
    // ENABLE must be finished before the job starts, since the mode decides whether the charset is
    // sent.
    if (utf8Mode) {
        QVERIFY(scripted.runLines({"ENABLE UTF8=ACCEPT"}));
    }
    auto *job = new SearchJob(scripted.session.get());
    job->setTerm(term);
    job->setCharset(charset);
    job->setUidBased(uidBased);
    // The getter returns the charset as it was set, also in the rows where the command leaves it
    // out.
    QCOMPARE(job->charset(), charset);
    QCOMPARE(job->isUidBased(), uidBased);
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->results(), QList<qint64>{1});
}

void SearchJobTest::replies_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QList<qint64>>("results");
    QTest::addColumn<QList<qint64>>("expunged");

    QTest::newRow("numbers") << QByteArrayList{"* SEARCH 2 84 882"} << QList<qint64>{2, 84, 882}
                             << QList<qint64>{};
    QTest::newRow("none") << QByteArrayList{"* SEARCH"} << QList<qint64>{} << QList<qint64>{};
    // The values lie around the 32-bit limits: 2^31-1, 2^31 and 2^32-1. A signed 32-bit result
    // would lose the last two.
    QTest::newRow("uids-from-2^31") << QByteArrayList{"* SEARCH 2147483647 2147483648 4294967295"}
                                    << QList<qint64>{2147483647, 2147483648, 4294967295} << QList<qint64>{};
    // The parenthesized list is passed over as a whole, so 917 does not end up among the results.
    QTest::newRow("modseq-list-skipped")
        << QByteArrayList{"* SEARCH 2 5 (MODSEQ 917)"} << QList<qint64>{2, 5} << QList<qint64>{};
    // A word counts only if it is digits throughout: signs are not accepted, and 9x is not read as
    // 9. The words after a skipped one are still read.
    QTest::newRow("non-numbers-skipped")
        << QByteArrayList{"* SEARCH 3 abc -4 +5 9x 7"} << QList<qint64>{3, 7} << QList<qint64>{};
    // 99999999999999999999 is larger than 2^64-1, about 1.8 * 10^19. It is dropped, not clamped or
    // wrapped, and 8 is still taken.
    QTest::newRow("beyond-64-bits-skipped")
        << QByteArrayList{"* SEARCH 99999999999999999999 8"} << QList<qint64>{8} << QList<qint64>{};
    // A second SEARCH reply is appended to the first, and the numbers keep their order of arrival,
    // unsorted.
    QTest::newRow("replies-accumulate")
        << QByteArrayList{"* SEARCH 9 1", "* SEARCH 4"} << QList<qint64>{9, 1, 4} << QList<qint64>{};
    // EXPUNGE carries its number in front of the keyword and goes to a separate list, so it may
    // come before or after the SEARCH reply.
    QTest::newRow("expunge") << QByteArrayList{"* 7 EXPUNGE", "* SEARCH 1", "* 3000000000 EXPUNGE"}
                             << QList<qint64>{1} << QList<qint64>{7, 3000000000};
    QTest::newRow("expunge-not-a-number-skipped")
        << QByteArrayList{"* x EXPUNGE"} << QList<qint64>{} << QList<qint64>{};
    // Near misses: a lower-case keyword, ESEARCH, and an EXPUNGE with a word too many. They leave
    // both lists empty and cause no error.
    QTest::newRow("others-ignored") << QByteArrayList{"* 3 EXISTS", "* OK [HIGHESTMODSEQ 5] ok", "* search 1",
                                                      "* ESEARCH (TAG \"A000001\") ALL 1:3", "* 4 EXPUNGE x"}
                                    << QList<qint64>{} << QList<qint64>{};
}

void SearchJobTest::replies()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(QList<qint64>, results);
    QFETCH(QList<qint64>, expunged);

    ScriptedSession scripted;
    // The untagged replies must stand before the tagged OK, which completes the command.
    scripted.open(QList<QByteArray>{"C: A000001 SEARCH ALL"} << FakeServer::serverLines(replies)
                                                             << "S: A000001 OK SEARCH completed");
    auto *job = new SearchJob(scripted.session.get());
    job->setTerm(Term(Term::All, QString()));
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->results(), results);
    QCOMPARE(job->expunged(), expunged);
}

void SearchJobTest::failureKeepsResults()
{
    ScriptedSession scripted;
    scripted.open({"C: A000001 SEARCH CHARSET KOI8-R ALL", "S: * SEARCH 1 2",
                   "S: A000001 NO [BADCHARSET (UTF-8)] Unsupported charset"});
    auto *job = new SearchJob(scripted.session.get());
    job->setTerm(Term(Term::All, QString()));
    job->setCharset("KOI8-R");
    // run() is true here although the job fails, so the outcome has to be read from error().
    QVERIFY(ScriptedSession::run(job));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 100);
    // The bracketed response code is not part of the message: Unsupported follows directly after
    // NO.
    QVERIFY2(
        job->errorText().startsWith(QStringLiteral("Search failed, server replied: A000001 NO Unsupported")),
        qPrintable(job->errorText()));
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    QCOMPARE(job->results(), (QList<qint64>{1, 2}));
}

// A continuation request gets no answer: the next thing the server reads is the next command.
void SearchJobTest::continuationAnsweredWithNothing()
{
    ScriptedSession scripted;
    scripted.open({"C: A000001 SEARCH SEEN", "S: + go ahead", "S: A000001 OK SEARCH completed",
                   "C: A000002 NOOP", "S: A000002 OK NOOP completed"});
    // Has to be registered before the job runs. The test also fails if the warning does not
    // appear.
    QTest::ignoreMessage(QtWarningMsg, "The term API only supports inline strings.");
    auto *job = new SearchJob(scripted.session.get());
    job->setTerm(Term(Term::Seen));
    QVERIFY(ScriptedSession::run(job));
    QVERIFY(scripted.runLines({"NOOP"}));
    verifyScenarioDone(*scripted.server);
    QCOMPARE(job->error(), 0);
}

void SearchJobTest::refused_data()
{
    QTest::addColumn<Term>("term");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("errorText");

    const QString termText =
        QStringLiteral("Search failed: the search term holds a line break or a NUL byte and cannot be sent.");
    QTest::newRow("value-cr") << Term(Term::Subject, QStringLiteral("a\rb")) << QByteArray() << termText;
    // The line break would end the command line, and the server would read the rest as a command
    // of its own.
    QTest::newRow("value-lf-command-injection")
        << Term(Term::Body, QStringLiteral("x\"\r\nA000099 DELETE \"INBOX")) << QByteArray() << termText;
    QTest::newRow("value-nul") << Term(Term::To, QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                               << QByteArray() << termText;
    // Header names are checked like values; being quoted does not make a line break acceptable.
    QTest::newRow("header-name-lf") << Term(QStringLiteral("X\nY"), QStringLiteral("v")) << QByteArray()
                                    << termText;
    QTest::newRow("header-value-cr") << Term(QStringLiteral("X-Y"), QStringLiteral("v\r")) << QByteArray()
                                     << termText;
    // The check goes down through nested combinations: the line feed sits in an And inside the Or.
    QTest::newRow("deep-in-an-or") << Term(Term::Or,
                                           {Term(Term::Seen),
                                            Term(Term::And, {Term(Term::From, QStringLiteral("\n"))})})
                                   << QByteArray() << termText;
    // The same charset passes in command_data() in UTF-8 mode, where it is not sent.
    QTest::newRow("charset-not-an-atom")
        << Term(Term::Seen) << QByteArray("UTF 8")
        << QStringLiteral("Search failed: \"UTF 8\" cannot be sent to the server.");
    // Control bytes appear as \x0d and \x0a in the error text, which keeps the message on one
    // line.
    QTest::newRow("charset-line-break")
        << Term(Term::Seen) << QByteArray("X\r\nA9 LOGOUT")
        << QStringLiteral("Search failed: \"X\\x0d\\x0aA9 LOGOUT\" cannot be sent to the server.");
}

// Refused input ends the job with error 100 before anything is sent: the next job's command comes
// first, under the first tag.
void SearchJobTest::refused()
{
    QFETCH(Term, term);
    QFETCH(QByteArray, charset);
    QFETCH(QString, errorText);

    ScriptedSession scripted;
    scripted.open({"C: A000001 NOOP", "S: A000001 OK NOOP completed", "E"});
    auto *job = new SearchJob(scripted.session.get());
    job->setTerm(term);
    job->setCharset(charset);
    QVERIFY(ScriptedSession::run(job));
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), errorText);
    // The script's first step is still waiting at this point, so the scenario can be verified only
    // after NOOP and close().
    QVERIFY(scripted.runLines({"NOOP"}));
    scripted.close();
    verifyScenarioDone(*scripted.server);
}

// Runs with a QCoreApplication, so no display is needed. The moc include below it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SearchJobTest)
#include "tst_searchjob.moc"
