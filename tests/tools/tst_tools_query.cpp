// SPDX-License-Identifier: MIT
// The search syntax of "ostrel search": each row is a query as the shell passes it and the IMAP
// search it becomes, or the reason it is refused.
#include "query.h"

#include <QDate>
#include <QTest>

using namespace Qt::StringLiterals;

// QTest runs each test slot once for each row that its _data() slot adds. The words of a row go to
// Cli::parseQuery(), and the resulting Term is serialized and compared byte for byte with the
// expected IMAP text. Refused queries are checked by a fragment of their message instead.
// parseUidSet() and queryNeedsCharset() are called directly, without a Term.
class TestToolsQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        // QFETCH in parse() looks columns up by name and type, so both must match there when a
        // column changes.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QByteArray>("imap");

        // The whole query is one word, so the parser has to split at spaces itself and leave the
        // quoted one alone. Several terms come out as one parenthesized list, and 1M is 1024 *
        // 1024 = 1048576.
        QTest::newRow("issue-example")
            << QStringList{u"from:bob subject:\"a b\" since:2024-03-05 unseen larger:1M"_s}
            << "(FROM \"bob\" SUBJECT \"a b\" SINCE \"5-Mar-2024\" NOT SEEN LARGER 1048576)"_ba;
        // The quotes are still inside the second word here, and they keep the space in its value.
        // Terms spread over several words are joined just like terms within one word.
        QTest::newRow("words-split-by-the-shell")
            << QStringList{u"from:bob"_s, u"subject:\"a b\""_s, u"unseen"_s}
            << "(FROM \"bob\" SUBJECT \"a b\" NOT SEEN)"_ba;
        QTest::newRow("single-term") << QStringList{u"from:bob"_s} << "FROM \"bob\""_ba;
        QTest::newRow("bare-word-is-text") << QStringList{u"meeting"_s} << "TEXT \"meeting\""_ba;
        // A quote before the key makes the whole word plain text, while subject:"a b" quotes only
        // the value and keeps its key.
        QTest::newRow("quoted-key-is-text") << QStringList{u"\"from:bob\""_s} << "TEXT \"from:bob\""_ba;
        QTest::newRow("quoted-phrase")
            << QStringList{u"\"quarterly report\""_s} << "TEXT \"quarterly report\""_ba;
        QTest::newRow("every-text-key") << QStringList{u"to:a cc:b bcc:c body:d text:e"_s}
                                        << "(TO \"a\" CC \"b\" BCC \"c\" BODY \"d\" TEXT \"e\")"_ba;
        QTest::newRow("key-case-ignored")
            << QStringList{u"FROM:Bob Subject:X"_s} << "(FROM \"Bob\" SUBJECT \"X\")"_ba;
        // Only the first colon ends the key: "subject" is the key and "re:hello" the value.
        QTest::newRow("colon-in-value") << QStringList{u"subject:re:hello"_s} << "SUBJECT \"re:hello\""_ba;
        // Without the C++ escapes the query reads subject:"say \"hi\"". The parser removes one
        // level of escaping and the serializer puts it back.
        QTest::newRow("escaped-quote")
            << QStringList{u"subject:\"say \\\"hi\\\"\""_s} << "SUBJECT \"say \\\"hi\\\"\""_ba;
        QTest::newRow("non-ascii") << QStringList{u"subject:Grüße"_s} << u"SUBJECT \"Grüße\""_s.toUtf8();
        QTest::newRow("or-two") << QStringList{u"from:bob or from:carol"_s}
                                << "(OR FROM \"bob\" FROM \"carol\")"_ba;
        // The IMAP OR key takes exactly two operands, so a third alternative is nested in the
        // right-hand one. The operator is accepted in either case.
        QTest::newRow("or-three") << QStringList{u"a or b OR c"_s}
                                  << "(OR TEXT \"a\" (OR TEXT \"b\" TEXT \"c\"))"_ba;
        // Only the two direct neighbours of "or" are joined. "unseen" stays a separate condition
        // that must hold as well.
        QTest::newRow("or-binds-tighter-than-juxtaposition")
            << QStringList{u"unseen from:bob or from:carol"_s}
            << "(NOT SEEN (OR FROM \"bob\" FROM \"carol\"))"_ba;
        QTest::newRow("parentheses-group")
            << QStringList{u"(from:bob to:bob) or flagged"_s} << "(OR (FROM \"bob\" TO \"bob\") FLAGGED)"_ba;
        // A group may begin and end in different words. The size after it is not part of the OR,
        // and 20K is 20 * 1024 = 20480.
        QTest::newRow("parentheses-as-own-words")
            << QStringList{u"("_s, u"from:bob"_s, u"or"_s, u"to:bob"_s, u")"_s, u"larger:20K"_s}
            << "((OR FROM \"bob\" TO \"bob\") LARGER 20480)"_ba;
        QTest::newRow("not-term") << QStringList{u"not from:bob"_s} << "NOT FROM \"bob\""_ba;
        QTest::newRow("dash-negates")
            << QStringList{u"-flagged -from:bob"_s} << "(NOT FLAGGED NOT FROM \"bob\")"_ba;
        // "unseen" is itself NOT SEEN, so another negation cancels it instead of giving NOT NOT
        // SEEN.
        QTest::newRow("not-unseen-is-seen") << QStringList{u"not unseen"_s} << "SEEN"_ba;
        QTest::newRow("not-not") << QStringList{u"not not deleted"_s} << "DELETED"_ba;
        // The parentheses must survive in the output: without them NOT would cover FROM alone and
        // SUBJECT would still be required.
        QTest::newRow("not-group") << QStringList{u"not (from:bob subject:x)"_s}
                                   << "NOT (FROM \"bob\" SUBJECT \"x\")"_ba;
        // "not" binds tighter than "or". Negating the whole OR would also exclude flagged
        // messages.
        QTest::newRow("not-binds-to-one-side-of-or")
            << QStringList{u"not seen or flagged"_s} << "(OR NOT SEEN FLAGGED)"_ba;
        QTest::newRow("flag-words") << QStringList{u"seen answered flagged deleted draft new old recent"_s}
                                    << "(SEEN ANSWERED FLAGGED DELETED DRAFT NEW OLD RECENT)"_ba;
        QTest::newRow("negated-flag-words") << QStringList{u"unanswered unflagged undeleted undraft unread"_s}
                                            << "(NOT ANSWERED NOT FLAGGED NOT DELETED NOT DRAFT NOT SEEN)"_ba;
        QTest::newRow("all") << QStringList{u"all"_s} << "ALL"_ba;
        QTest::newRow("size-bytes") << QStringList{u"smaller:1500"_s} << "SMALLER 1500"_ba;
        // The unit may be in lower case and may carry a "b". The factor is 1024, not 1000.
        QTest::newRow("size-kib-lower-case") << QStringList{u"larger:20kb"_s} << "LARGER 20480"_ba;
        QTest::newRow("size-gib") << QStringList{u"larger:1G"_s} << "LARGER 1073741824"_ba;
        // ISO dates go in and IMAP dates come out: the month becomes its English abbreviation and
        // the day loses its leading zero, so 06-01 gives 1-Jun.
        QTest::newRow("date-keys")
            << QStringList{u"before:2024-12-31 on:2024-06-01 sentsince:2024-01-02"_s}
            << "(BEFORE \"31-Dec-2024\" ON \"1-Jun-2024\" SENTSINCE \"2-Jan-2024\")"_ba;
        QTest::newRow("sent-dates") << QStringList{u"sentbefore:2023-02-28 senton:2023-02-01"_s}
                                    << "(SENTBEFORE \"28-Feb-2023\" SENTON \"1-Feb-2023\")"_ba;
        // The set is written sorted, so the order in which the user typed the items is not kept.
        QTest::newRow("uid-set") << QStringList{u"uid:9,1:5"_s} << "UID 1:5,9"_ba;
        QTest::newRow("uid-open-range") << QStringList{u"uid:10:*"_s} << "UID 10:*"_ba;
        // The second colon separates the header name from its value. The name is written bare, the
        // value as a quoted string.
        QTest::newRow("header") << QStringList{u"header:List-Id:dev"_s} << "HEADER List-Id \"dev\""_ba;
        QTest::newRow("keyword") << QStringList{u"keyword:$Work"_s} << "KEYWORD \"$Work\""_ba;
    }

    void parse()
    {
        QFETCH(QStringList, words);
        QFETCH(QByteArray, imap);
        Ostrel::Term term;
        QString error;
        // QVERIFY2 leaves the function on failure, so a refused query shows the parser's own
        // reason and its term is not compared.
        QVERIFY2(Cli::parseQuery(words, &term, &error), qPrintable(error));
        QCOMPARE(term.serialize(), imap);
    }

    void relativeDates_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QDate>("date");
        // These results depend on the day of the run, so they cannot be fixed text as in
        // parse_data(). One reading of the date serves all four rows.
        const QDate today = QDate::currentDate();
        QTest::newRow("today") << u"since:today"_s << today;
        QTest::newRow("yesterday") << u"since:Yesterday"_s << today.addDays(-1);
        QTest::newRow("days") << u"since:7d"_s << today.addDays(-7);
        QTest::newRow("weeks") << u"since:2w"_s << today.addDays(-14);
    }

    void relativeDates()
    {
        QFETCH(QString, word);
        QFETCH(QDate, date);
        Ostrel::Term term;
        QString error;
        QVERIFY2(Cli::parseQuery({word}, &term, &error), qPrintable(error));
        // The expected term is built directly from the date and serialized the same way. The row
        // thus checks only the date arithmetic; the written form of dates is pinned by
        // parse_data().
        QCOMPARE(term.serialize(), Ostrel::Term(Ostrel::Term::Since, date).serialize());
    }

    void refuse_data()
    {
        QTest::addColumn<QStringList>("words");
        // Holds only a fragment of the message, since refuse() uses contains(). The wording around
        // it may change freely.
        QTest::addColumn<QString>("reason");

        // An unknown key is an error and does not fall back to a text search, unlike the quoted
        // "from:bob" in parse_data().
        QTest::newRow("unknown-key") << QStringList{u"foo:bar"_s} << u"unknown search key \"foo:\""_s;
        QTest::newRow("key-without-value") << QStringList{u"from:"_s} << u"\"from:\" needs a value"_s;
        QTest::newRow("bad-date") << QStringList{u"since:5.3.2024"_s} << u"is no date"_s;
        // The format is right but the day does not exist: February 2024 has 29 days.
        QTest::newRow("impossible-date") << QStringList{u"since:2024-02-30"_s} << u"is no date"_s;
        QTest::newRow("bad-size") << QStringList{u"larger:big"_s} << u"is no size"_s;
        // 3G is 3221225472, more than the 2147483647 that a signed 32-bit number holds. The 1G row
        // in parse_data() is accepted.
        QTest::newRow("size-beyond-2g") << QStringList{u"larger:3G"_s} << u"is no size"_s;
        QTest::newRow("bad-uid-set") << QStringList{u"uid:1-5"_s} << u"is no UID set"_s;
        QTest::newRow("uid-zero") << QStringList{u"uid:0:4"_s} << u"is no UID set"_s;
        QTest::newRow("header-without-value") << QStringList{u"header:List-Id"_s} << u"header:NAME:VALUE"_s;
        QTest::newRow("unclosed-quote") << QStringList{u"subject:\"a b"_s} << u"a quote is not closed"_s;
        QTest::newRow("unclosed-parenthesis") << QStringList{u"(from:bob"_s} << u"\"(\" without \")\""_s;
        QTest::newRow("stray-parenthesis") << QStringList{u"from:bob)"_s} << u"\")\" without \"(\""_s;
        QTest::newRow("empty-parentheses") << QStringList{u"()"_s} << u"\"()\" holds no search terms"_s;
        QTest::newRow("or-at-the-end") << QStringList{u"from:bob or"_s} << u"\"or\" needs a term after it"_s;
        QTest::newRow("or-at-the-start")
            << QStringList{u"or from:bob"_s} << u"\"or\" needs a term before it"_s;
        // The second "or" is reported as the missing operand of the first, so the message says
        // "after", not "before".
        QTest::newRow("or-or") << QStringList{u"a or or b"_s} << u"\"or\" needs a term after it"_s;
        QTest::newRow("not-at-the-end")
            << QStringList{u"from:bob not"_s} << u"a term is missing at the end"_s;
        // A quoted empty string counts as a term with no text, which is a different error from the
        // blank query in the next row.
        QTest::newRow("empty-text") << QStringList{u"\"\""_s} << u"an empty text"_s;
        QTest::newRow("nothing") << QStringList{u"  "_s} << u"no search terms"_s;
    }

    void refuse()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, reason);
        Ostrel::Term term;
        QString error;
        QVERIFY(!Cli::parseQuery(words, &term, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    void uidSet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("imap"); // empty: refused
        QTest::newRow("one") << u"5"_s << "5"_ba;
        QTest::newRow("range") << u"1:9"_s << "1:9"_ba;
        QTest::newRow("reversed-range") << u"9:1"_s << "1:9"_ba;
        QTest::newRow("open-range") << u"3:*"_s << "3:*"_ba;
        // Sorted, the items are 1:3, 4 and 7. 4 follows 3 directly, so the first two become 1:4,
        // while 7 stays apart.
        QTest::newRow("merged") << u"4,1:3,7"_s << "1:4,7"_ba;
        QTest::newRow("bare-star") << u"*"_s << QByteArray();
        QTest::newRow("zero") << u"0"_s << QByteArray();
        QTest::newRow("dash") << u"1-3"_s << QByteArray();
        QTest::newRow("trailing-comma") << u"1,"_s << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void uidSet()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, imap);
        Ostrel::ImapSet set;
        // The expected text also carries the expected result: an empty one means the call must
        // return false, and the contents of the set are then not looked at.
        QCOMPARE(Cli::parseUidSet(text, &set), !imap.isEmpty());
        if (!imap.isEmpty()) {
            QCOMPARE(set.toImapSequenceSet(), imap);
        }
    }

    void charset_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("needed");
        QTest::newRow("ascii") << QStringList{u"from:bob"_s, u"subject:report"_s} << false;
        QTest::newRow("umlaut") << QStringList{u"from:bob"_s, u"subject:Grüße"_s} << true;
        QTest::newRow("cjk") << QStringList{u"会議"_s} << true;
    }

    void charset()
    {
        QFETCH(QStringList, words);
        QFETCH(bool, needed);
        // The check takes the raw words, so it needs no parsed Term. One non-ASCII character in
        // any of the words is enough to make it true.
        QCOMPARE(Cli::queryNeedsCharset(words), needed);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestToolsQuery)
#include "tst_tools_query.moc"
