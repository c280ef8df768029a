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
    void messageReaderAgreesWithTokens_data();
    void messageReaderAgreesWithTokens();
    void messageReaderLimits_data();
    void messageReaderLimits();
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
    QTest::newRow("literal-after-section")
        << Steps{FakeServer::raw(
               "* 1 FETCH (UID 1 BODY[HEADER.FIELDS (SUBJECT)] {15}\r\nSubject: hi\r\n\r\n)\r\n")}
        << Responses{
               response({str("*"), str("1"), str("FETCH"),
                         list({"UID", "1", "BODY[HEADER.FIELDS", "(SUBJECT)]", "Subject: hi\r\n\r\n"})})};
    QTest::newRow("literals-in-one-read")
        << Steps{FakeServer::raw("* 1 FETCH (BODY[1] {2}\r\nab BODY[2] {3}\r\n)\r\n UID 7)\r\n"
                                 "* 2 FETCH (BODY[] {1}\r\n{)\r\n* 3 EXISTS\r\n")}
        << Responses{response({str("*"), str("1"), str("FETCH"),
                               list({"BODY[1]", "ab", "BODY[2]", ")\r\n", "UID", "7"})}),
                     response({str("*"), str("2"), str("FETCH"), list({"BODY[]", "{"})}),
                     words("* 3 EXISTS")};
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
    // The worker's parser takes a few KiB from the socket at a time: some of these messages are cut
    // short there, inside their literal, in the line after it or at its end.
    QByteArray headers;
    Responses headersExpected;
    for (int n = 1; n <= 200; ++n) {
        const QByteArray number = QByteArray::number(n);
        const QByteArray header = "Subject: " + QByteArray(200 + 7 * n % 400, 'a' + n % 26) + "\r\n\r\n";
        headers += "* " + number + " FETCH (UID " + number + " BODY[HEADER.FIELDS (SUBJECT)] {" +
                   QByteArray::number(header.size()) + "}\r\n" + header + " FLAGS (\\Seen))\r\n";
        headersExpected << response(
            {str("*"), str(number), str("FETCH"),
             list({"UID", number, "BODY[HEADER.FIELDS", "(SUBJECT)]", header, "FLAGS", "(\\Seen)"})});
    }
    QTest::newRow("header-literals-in-one-read") << Steps{FakeServer::raw(headers)} << headersExpected;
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

// @p bytes, then every variant of it with one of @p specials put in at some place.
QList<QByteArray> withOneMoreByte(const QByteArray &bytes, const QByteArray &specials)
{
    QList<QByteArray> variants{bytes};
    for (qsizetype at = 0; at <= bytes.size(); ++at) {
        for (const char special : specials) {
            variants.append(QByteArray(bytes).insert(at, special));
        }
    }
    return variants;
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
    // Long enough for the scans that take sixteen bytes at a time: the variants put each special
    // byte at every offset within and across those.
    QTest::newRow("long-quoted")
        << QByteArray("* 1 FETCH (INTERNALDATE \"17-Jul-1996 02:44:25 -0700 x y z\" UID 1)\r") << true;
    QTest::newRow("long-nested")
        << QByteArray("* 1 FETCH (FLAGS (\\Seen \\Answered $Forwarded \"a b\" $MDNSent) UID 1)\r") << true;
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

    const QList<QByteArray> variants = withOneMoreByte(line, QByteArray(" \"\\()[]{}~\rN\0", 13));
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

void MessageReaderTest::messageReaderAgreesWithTokens_data()
{
    // A whole message and what follows it; whether the reader of whole messages must take it.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("taken");

    QTest::newRow("header-fields")
        << QByteArray("* 1 FETCH (UID 1 RFC822.SIZE 2000 BODY[HEADER.FIELDS (DATE SUBJECT)] {14}\r\n"
                      "Subject: x\r\n\r\n)\r\n* 2 EXISTS\r\n")
        << true;
    QTest::newRow("long-header-fields")
        << QByteArray(
               "* 1 FETCH (BODY[HEADER.FIELDS (TO FROM MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)] "
               "{3}\r\nx\r\n)\r\n")
        << true;
    QTest::newRow("section") << QByteArray("* 1 FETCH (BODY[HEADER] x)\r\n") << true;
    QTest::newRow("section-fields") << QByteArray("* 1 FETCH (BODY[HEADER.FIELDS (DATE FROM)] x)\r\n")
                                    << true;
    QTest::newRow("bracket-glue") << QByteArray("* X ([a b] \"c\"[d\\\\e] (f)[g] [)\r\n") << true;
    QTest::newRow("bracket-in-nested-list") << QByteArray("* 1 FETCH (A (B[1]) x)\r\n") << false;
    QTest::newRow("two-literals") << QByteArray("* 2 FETCH (BODY[1] {3}\r\na\nb BODY[2] {0}\r\n UID 2)\n")
                                  << true;
    QTest::newRow("literal-with-specials") << QByteArray("* 3 FETCH (X {6}\r\n{1}\r\n) Y)\r\n") << true;
    QTest::newRow("literal-at-top-level") << QByteArray("* X {5}\r\nhello\r\n") << false;
    QTest::newRow("literal-in-nested-list") << QByteArray("* X (A ({1}\r\nb))\r\n") << false;
    QTest::newRow("literal-glued") << QByteArray("* X (A[{1}\r\nb])\r\n") << false;
    QTest::newRow("literal8") << QByteArray("* X (BINARY[] ~{1}\r\nb)\r\n") << false;
    QTest::newRow("literal-plus") << QByteArray("* X (A {1+}\r\nb)\r\n") << false;
    QTest::newRow("line-end-after-literal") << QByteArray("* X (A {1}\r\nb\r\n)\r\n") << false;
    QTest::newRow("literal-not-buffered") << QByteArray("* X (A {9}\r\nb)\r\n") << false;
    QTest::newRow("no-line-after-literal") << QByteArray("* X (A {1}\r\nb)") << false;
}

void MessageReaderTest::messageReaderAgreesWithTokens()
{
    // As for single lines, for the row and for every variant with one byte that means something to
    // the parser put in anywhere, the literals' bytes included: what the reader of whole messages
    // takes, it must read as the general reader does, up to the same byte.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, taken);

    const Ostrel::ResponseLimits limits{Ostrel::ImapStreamParser::DefaultMaxLineLength,
                                        Ostrel::ImapStreamParser::DefaultMaxLiteralSize};
    const QList<QByteArray> variants = withOneMoreByte(bytes, QByteArray(" \"\\()[]{}~\r\n0\0", 14));
    Response refilled;
    for (qsizetype v = 0; v < variants.size(); ++v) {
        const QByteArray &variant = variants.at(v);
        const qsizetype lineEnd = variant.indexOf('\n');
        if (lineEnd < 0) {
            continue;
        }
        Response fast;
        const qsizetype length = Ostrel::readResponseMessage(variant, lineEnd, fast, limits);
        if (v == 0) {
            QCOMPARE(length > 0, taken);
            // Cut short anywhere after its first line, it is still to come rather than refused.
            for (qsizetype cut = lineEnd + 1; cut < length; ++cut) {
                Response partial;
                QCOMPARE(Ostrel::readResponseMessage(variant.first(cut), lineEnd, partial, limits), 0);
            }
        }
        QCOMPARE(Ostrel::readResponseMessage(variant, lineEnd, refilled, limits), length);
        if (length <= 0) {
            continue;
        }
        Response general;
        QVERIFY2(readWithTokens(variant.first(length), general), variant.toHex().constData());
        QCOMPARE(fast, general);
        QCOMPARE(refilled, general);
    }
}

void MessageReaderTest::messageReaderLimits_data()
{
    // The parser's limits hold for the whole message, its line counted without its literals.
    QTest::addColumn<qint64>("maxLineLength");
    QTest::addColumn<qint64>("maxLiteralSize");
    QTest::addColumn<bool>("taken");

    // "* 1 FETCH (BODY[] {10}" CR LF, ten bytes, ")" CR LF: the last LF is at 36, 26 without the
    // literal. (The parser counts to the CR, the reader to the LF: never less than the parser.)
    QTest::newRow("within") << qint64(26) << qint64(10) << true;
    QTest::newRow("line-too-long") << qint64(24) << qint64(10) << false;
    QTest::newRow("literal-too-large") << qint64(26) << qint64(9) << false;
}

void MessageReaderTest::messageReaderLimits()
{
    QFETCH(qint64, maxLineLength);
    QFETCH(qint64, maxLiteralSize);
    QFETCH(bool, taken);

    const QByteArray bytes = "* 1 FETCH (BODY[] {10}\r\n0123456789)\r\n";
    Response response;
    const qsizetype length =
        Ostrel::readResponseMessage(bytes, bytes.indexOf('\n'), response, {maxLineLength, maxLiteralSize});
    QCOMPARE(length, taken ? bytes.size() : qsizetype(-1));
}

QTEST_GUILESS_MAIN(MessageReaderTest)
#include "tst_messagereader.moc"
