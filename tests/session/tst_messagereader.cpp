// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "testjob.h"

#include "imapstreamparser.h"
#include "session/responseline_p.h"

#include <QTest>

using Ostrel::Response;
using Ostrel::Session;
using namespace OstrelTest;

// The reader as the jobs see it: server bytes from the fake server become the messages a running
// job receives.
class MessageReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void textForm_data();
    void textForm();
    void lineReaderAgreesWithTokens_data();
    void lineReaderAgreesWithTokens();
    void refilledAtomsWithBackslashes_data();
    void refilledAtomsWithBackslashes();
};

void MessageReaderTest::read_data()
{
    QTest::addColumn<QList<QByteArray>>("steps"); // what the server sends while the job runs
    QTest::addColumn<QList<Response>>("expected");

    using Steps = QList<QByteArray>;
    using Responses = QList<Response>;

    QTest::newRow("untagged-number") << Steps{"S: * 3 EXISTS"} << Responses{words("* 3 EXISTS")};
    QTest::newRow("list") << Steps{"S: * LIST (\\HasNoChildren) \"/\" INBOX"}
                          << Responses{response(
                                 {str("*"), str("LIST"), list({"\\HasNoChildren"}), str("/"), str("INBOX")})};
    QTest::newRow("nested-list") << Steps{"S: * 1 FETCH (FLAGS (\\Seen) UID 5)"}
                                 << Responses{response({str("*"), str("1"), str("FETCH"),
                                                        list({"FLAGS", "(\\Seen)", "UID", "5"})})};
    QTest::newRow("nil") << Steps{"S: * X NIL"} << Responses{response({str("*"), str("X"), nil()})};
    QTest::newRow("nil-quoted") << Steps{"S: * X \"NIL\""}
                                << Responses{response({str("*"), str("X"), nil()})};
    QTest::newRow("nil-lower-case") << Steps{"S: * X nil"} << Responses{words("* X nil")};
    QTest::newRow("nil-in-list") << Steps{"S: * X (NIL)"}
                                 << Responses{response({str("*"), str("X"), list({"NIL"})})};
    QTest::newRow("quoted-with-escapes") << Steps{"S: * X \"a \\\"b\\\" \\\\ c\""}
                                         << Responses{response({str("*"), str("X"), str("a \"b\" \\ c")})};
    QTest::newRow("literal") << Steps{FakeServer::raw("* X {12}\r\nhello\r\nworld Y\r\n")}
                             << Responses{response({str("*"), str("X"), str("hello\r\nworld"), str("Y")})};
    QTest::newRow("literal-empty") << Steps{FakeServer::raw("* X {0}\r\n Y\r\n")}
                                   << Responses{response({str("*"), str("X"), str(""), str("Y")})};
    QTest::newRow("literal-in-list") << Steps{FakeServer::raw("* 1 FETCH (BODY[] {5}\r\nhello)\r\n")}
                                     << Responses{response(
                                            {str("*"), str("1"), str("FETCH"), list({"BODY[]", "hello"})})};
    QTest::newRow("response-code") << Steps{"S: * OK [UIDVALIDITY 123] UIDs valid"}
                                   << Responses{response({str("*"), str("OK"), str("UIDs"), str("valid")},
                                                         {str("UIDVALIDITY"), str("123")})};
    QTest::newRow("response-code-with-list")
        << Steps{"S: * OK [PERMANENTFLAGS (\\Seen \\*)] Limited"}
        << Responses{response({str("*"), str("OK"), str("Limited")},
                              {str("PERMANENTFLAGS"), list({"\\Seen", "\\*"})})};
    QTest::newRow("continuation") << Steps{"S: + Ready for literal data"}
                                  << Responses{words("+ Ready for literal data")};
    QTest::newRow("blank-line") << Steps{"S: "} << Responses{Response()};
    // Tolerated: a bare LF as line end, and runs of spaces.
    QTest::newRow("bare-lf") << Steps{FakeServer::raw("* 4 EXISTS\n")} << Responses{words("* 4 EXISTS")};
    QTest::newRow("extra-spaces") << Steps{"S: *  5   EXISTS  "} << Responses{words("* 5 EXISTS")};
    QTest::newRow("two-in-one-read") << Steps{FakeServer::raw("* 1 EXISTS\r\n* 2 RECENT\r\n")}
                                     << Responses{words("* 1 EXISTS"), words("* 2 RECENT")};
    QByteArray many;
    Responses manyExpected;
    for (int n = 1; n <= 100; ++n) {
        many += "* " + QByteArray::number(n) + " EXPUNGE\r\n";
        manyExpected << words("* " + QByteArray::number(n) + " EXPUNGE");
    }
    QTest::newRow("hundred-in-one-read") << Steps{FakeServer::raw(many)} << manyExpected;
}

void MessageReaderTest::read()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QList<Response>, expected);

    FakeServer fake;
    fake.addScenario(FakeServer::preauth() + QList<QByteArray>{"C: A000001 NOOP"} + steps +
                     QList<QByteArray>{"S: A000001 OK NOOP completed"});
    fake.startAndWait();
    Session session(QStringLiteral("127.0.0.1"), fake.port());
    auto *job = new TestJob(&session, {"NOOP"});
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), 10000);
    verifyScenarioDone(fake);

    QCOMPARE(job->error(), 0);
    QCOMPARE(job->responses, expected + QList<Response>{words("A000001 OK NOOP completed")});
}

void MessageReaderTest::textForm_data()
{
    QTest::addColumn<Response>("message");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("tag-only") << words("A000001") << QByteArray("A000001 ");
    QTest::newRow("response-code") << response({str("*"), str("OK"), str("UIDs"), str("valid")},
                                               {str("UIDVALIDITY"), str("123")})
                                   << QByteArray("* OK UIDs valid [ UIDVALIDITY 123  ]");
    QTest::newRow("list") << response({str("*"), list({"a", "b"})}) << QByteArray("* ( a b ) ");
    QTest::newRow("nil") << response({str("*"), nil()}) << QByteArray("* ( ) ");
    QTest::newRow("list-in-code") << response({str("*"), str("OK")},
                                              {str("PERMANENTFLAGS"), list({"\\Seen"})})
                                  << QByteArray("* OK [ PERMANENTFLAGS ( \\Seen )  ]");
    QTest::newRow("empty") << Response() << QByteArray();
}

void MessageReaderTest::textForm()
{
    QFETCH(Response, message);
    QFETCH(QByteArray, text);

    QCOMPARE(message.toString(), text);
}

namespace {

// What the general reader makes of @p bytes alone: false when it needs more bytes or finds the
// stream out of step, or does not end exactly at the end of the bytes.
bool readWithTokens(const QByteArray &bytes, Response &response)
{
    Ostrel::ImapStreamParser parser(nullptr, false);
    parser.setData(bytes);
    try {
        return Ostrel::readResponseTokens(parser, response) && parser.readRemainingData().isEmpty();
    } catch (const Ostrel::ImapParserException &) {
        return false;
    }
}

} // namespace

void MessageReaderTest::lineReaderAgreesWithTokens_data()
{
    // A complete line; whether the reader of whole lines must take it (rather than leave it to the
    // general reader).
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("taken");

    QTest::newRow("fetch-flags") << QByteArray("* 12 FETCH (UID 12 FLAGS (\\Seen \\Draft))\r") << true;
    QTest::newRow("fetch-empty-flags") << QByteArray("* 1 FETCH (UID 1 FLAGS ())\r") << true;
    QTest::newRow("list") << QByteArray("* LIST (\\HasNoChildren) \"/\" \"INBOX/a \\\"b\\\" \\\\\"\r")
                          << true;
    QTest::newRow("list-nil-delimiter") << QByteArray("* LIST (\\Noselect) NIL \"\"\r") << true;
    QTest::newRow("status-code") << QByteArray("* OK [UIDVALIDITY 3857529045] UIDs valid\r") << true;
    QTest::newRow("code-with-list") << QByteArray("* OK [PERMANENTFLAGS (\\Seen \\*)] Limited\r") << true;
    QTest::newRow("tagged") << QByteArray("A000001 OK [READ-WRITE] SELECT completed\r") << true;
    QTest::newRow("bare-lf") << QByteArray("* 3 EXISTS") << true;
    QTest::newRow("spaces") << QByteArray("*   3  EXISTS   \r") << true;
    QTest::newRow("empty") << QByteArray("\r") << true;
    QTest::newRow("nil-quoted") << QByteArray("* X \"NIL\" nil (NIL)\r") << true;
    QTest::newRow("atom-escapes") << QByteArray("* X a\\\\b c\\d (e\\\\f)\r") << true;
    QTest::newRow("atom-then-quote") << QByteArray("* X (a\"b\"c) d\"e\"\r") << true;
    QTest::newRow("nested-quoted-paren") << QByteArray("* X (A (\"(\" \")\\\"\") B)\r") << true;
    QTest::newRow("stray-brackets") << QByteArray("* X ] a [ b ] [\r") << true;
    QTest::newRow("tilde") << QByteArray("* X ~a ~\r") << true;
    QTest::newRow("nul-byte") << QByteArray("* X a\0b (c\0)\r", 13) << true;
    QTest::newRow("literal") << QByteArray("* X {5}\r") << false;
    QTest::newRow("lone-cr") << QByteArray("* X a\rb\r") << false;
    QTest::newRow("lf-inside") << QByteArray("* X a\nb\r") << false;
    QTest::newRow("open-list") << QByteArray("* X (a b\r") << false;
    QTest::newRow("open-quote") << QByteArray("* X \"a b\r") << false;
    QTest::newRow("bracket-in-list") << QByteArray("* 1 FETCH (BODY[HEADER] x)\r") << false;
    QTest::newRow("out-of-step") << QByteArray("* X ) a\r") << false;
    QTest::newRow("deep") << QByteArray("* X (((((((((((a)))))))))))\r") << false;
}

void MessageReaderTest::lineReaderAgreesWithTokens()
{
    // The reader of whole lines is a shortcut: whatever it takes, it must read exactly as the
    // general reader does, for the row and for every variant of it with one byte that means
    // something to the parser put in anywhere, into a new message or one refilled in place.
    QFETCH(QByteArray, line);
    QFETCH(bool, taken);

    QList<QByteArray> variants{line};
    static const QByteArray specials(" \"\\()[]{}~\rN\0", 13);
    for (qsizetype at = 0; at <= line.size(); ++at) {
        for (const char special : specials) {
            variants.append(QByteArray(line).insert(at, special));
        }
    }
    bool first = true;
    QByteArray previousLine = "* NIL (a (b)) c d [e]";
    Response previous;
    QVERIFY(Ostrel::readResponseLine(previousLine, previous));
    for (const QByteArray &variant : std::as_const(variants)) {
        Response fast;
        const bool readFast = Ostrel::readResponseLine(variant, fast);
        if (first) {
            QCOMPARE(readFast, taken);
            first = false;
        }
        if (!readFast) {
            continue;
        }
        Response general;
        QVERIFY2(readWithTokens(variant + '\n', general), variant.toHex().constData());
        QCOMPARE(fast, general);
        // The session refills spent messages in place: the one before, of another shape, here,
        // once shared with a copy still held and once alone.
        Response shared = previous;
        QVERIFY(Ostrel::readResponseLine(variant, shared));
        QCOMPARE(shared, general);
        Response alone;
        QVERIFY(Ostrel::readResponseLine(previousLine, alone));
        QVERIFY(Ostrel::readResponseLine(variant, alone));
        QCOMPARE(alone, general);
        previous = fast;
        previousLine = variant;
    }
}

void MessageReaderTest::refilledAtomsWithBackslashes_data()
{
    // A message refilled in place keeps a token whose bytes it holds already. A backslash before
    // another one changes what an atom reads, so held bytes that look the same must not be kept.
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("unescaped-quoted-then-atom")
        << QByteArray("* X \"a\\\\\\\\b\"") << QByteArray("* X a\\\\b");
    QTest::newRow("lone-then-pair") << QByteArray("* X a\\b") << QByteArray("* X a\\\\b");
    QTest::newRow("pair-then-lone") << QByteArray("* X a\\\\b") << QByteArray("* X a\\b");
    QTest::newRow("flags-kept") << QByteArray("* LIST (\\HasNoChildren) \"/\" a")
                                << QByteArray("* LIST (\\HasNoChildren) \"/\" b");
    QTest::newRow("trailing-backslash") << QByteArray("* X (a\\ \\)") << QByteArray("* X (a\\ \\\\)");
}

void MessageReaderTest::refilledAtomsWithBackslashes()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, line);

    Response refilled;
    QVERIFY(Ostrel::readResponseLine(previous, refilled));
    QVERIFY(Ostrel::readResponseLine(line, refilled));
    Response general;
    QVERIFY(readWithTokens(line + '\n', general));
    QCOMPARE(refilled, general);
}

QTEST_GUILESS_MAIN(MessageReaderTest)
#include "tst_messagereader.moc"
