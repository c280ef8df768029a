// SPDX-License-Identifier: MIT
#include "slicedevice.h"

#include "parser/imapstreamparserbuffer_p.h"

#include <Ostrel/imapstreamparser.h>

#include <QTest>

using Ostrel::ImapParserException;
using Ostrel::ImapParserLimitException;
using Ostrel::ImapStreamParser;
using namespace Qt::StringLiterals;

namespace {

// Names one parser call as a table value, so that a data row can choose the call and the test
// passes it to run(). A new entry needs its own case in run(): without one the switch falls
// through to the empty result, and a row that expects an empty string would pass without calling
// the parser.
enum class Op {
    HasString,
    ReadString,
    ParseQuotedString,
    HasLiteral,
    HasList,
    AtListEnd,
    ReadList,
    HasResponseCode,
    AtResponseCodeEnd,
    ReadNumber,
    AtCommandEnd,
    ReadUntilCommandEnd,
};

QByteArray boolText(bool value)
{
    return value ? "true" : "false";
}

// Elements are joined unescaped, so the text is not a unique picture of a list: an empty list and
// a list of one empty element both give "L()", and an element holding "|" reads as two. Choose row
// data that avoids this.
QByteArray listText(const QList<QByteArray> &list)
{
    return "L(" + list.join('|') + ')';
}

// Runs one operation and gives its result as text, so that one table can cover all of them.
QByteArray run(ImapStreamParser &parser, Op op)
{
    switch (op) {
    case Op::HasString:
        return boolText(parser.hasString());
    case Op::ReadString:
        return parser.readString();
    case Op::ParseQuotedString:
        return parser.parseQuotedString();
    case Op::HasLiteral:
        return boolText(parser.hasLiteral());
    case Op::HasList:
        return boolText(parser.hasList());
    case Op::AtListEnd:
        return boolText(parser.atListEnd());
    case Op::ReadList:
        return listText(parser.readParenthesizedList());
    case Op::HasResponseCode:
        return boolText(parser.hasResponseCode());
    case Op::AtResponseCodeEnd:
        return boolText(parser.atResponseCodeEnd());
    // Value and flag go into one text, so "0 (not ok)" checks both that the flag is false and that
    // the number is 0. The flag starts as false, so a parser that left it alone would not pass as
    // a success.
    case Op::ReadNumber: {
        bool ok = false;
        const qint64 number = parser.readNumber(&ok);
        return QByteArray::number(number) + (ok ? "" : " (not ok)");
    }
    case Op::AtCommandEnd:
        return boolText(parser.atCommandEnd());
    case Op::ReadUntilCommandEnd:
        return parser.readUntilCommandEnd();
    }
    return {};
}

// run() for tables that expect no failure: an exception becomes a result that fails the row.
QByteArray runCatching(ImapStreamParser &parser, Op op)
{
    try {
        return run(parser, op);
    } catch (const ImapParserException &e) {
        return "<exception: " + QByteArray(e.what()) + '>';
    }
}

QByteArray limitText(ImapParserLimitException::Limit limit)
{
    switch (limit) {
    case ImapParserLimitException::LineLength:
        return "<line-length>";
    case ImapParserLimitException::LiteralSize:
        return "<literal-size>";
    case ImapParserLimitException::NestingDepth:
        return "<nesting-depth>";
    }
    // Reached only by a value outside the three cases above, since each of them returns. The
    // switch has no default, which lets a compiler warn when a new limit is not handled here.
    return "<unknown limit>";
}

// Reads messages the way the message reader does and writes down each token: strings as their
// bytes, lists as L(a|b), response-code brackets as "[" and "]", the end of a message as "$".
// Stops with "<stray>" where the reader would give up, with "<exception>" when the parser throws,
// and with the limit's name ("<line-length>") when it throws for a limit.
QList<QByteArray> tokenize(ImapStreamParser &parser, const SliceDevice &device,
                           bool trimAfterMessages = false)
{
    QList<QByteArray> tokens;
    try {
        // Both halves are needed. With two messages in one chunk, the device has released
        // everything after the first read while the second message is still in the buffer; with
        // one byte per chunk, the buffer can be empty while chunks are still to come.
        while (!device.allReleased() || parser.availableDataSize() > 0) {
            // Comes first in each round because it waits past spaces until it sees something that
            // decides, and it takes the line end with it when it answers true. The checks below
            // can then look at a byte that has already arrived.
            while (!parser.atCommandEnd()) {
                if (parser.hasString()) {
                    tokens.append(parser.readString());
                } else if (parser.hasList()) {
                    tokens.append(listText(parser.readParenthesizedList()));
                } else if (parser.hasResponseCode()) {
                    // Nothing is read here, since a true answer from hasResponseCode() has already
                    // consumed the "[". The same holds for atResponseCodeEnd() and "]", whereas
                    // hasString() and hasList() leave their token for the read that follows.
                    tokens.append("[");
                } else if (parser.atResponseCodeEnd()) {
                    tokens.append("]");
                } else {
                    // A ")" outside a list lands here. None of the checks above consumes it, so
                    // without the return the inner loop would go round on the same byte forever.
                    tokens.append("<stray>");
                    return tokens;
                }
            }
            tokens.append("$");
            if (trimAfterMessages) {
                parser.trimBuffer();
            }
        }
    } catch (const ImapParserLimitException &e) {
        // Handlers are tried in order, so this one must stay above the general one to make sure
        // that a limit is reported by its name. The tokens read before the throw are kept, which
        // lets the limit rows show how far the parser got.
        tokens.append(limitText(e.limit()));
    } catch (const ImapParserException &) {
        tokens.append("<exception>");
    }
    return tokens;
}

// Cut points around every literal header: before "~" and "{", after "{", around "}" and between
// the bytes of its line end.
QList<qsizetype> literalHeaderCuts(const QByteArray &data)
{
    QList<qsizetype> cuts;
    // For "* X {5}\r\nhello\r\n" the braces are at 4 and 6, giving the cuts 3 to 9 and the pieces
    // "* X", " ", "{", "5", "}", "\r", "\n" and the rest. Any brace pair counts, also one in a
    // quoted string or an atom, which merely adds cuts that must not matter either.
    for (qsizetype open = data.indexOf('{'); open >= 0; open = data.indexOf('{', open + 1)) {
        const qsizetype close = data.indexOf('}', open);
        if (close < 0) {
            break;
        }
        cuts << open - 1 << open << open + 1 << close << close + 1 << close + 2 << close + 3;
    }
    return cuts;
}

// One row per way of delivering the bytes; all must give the same tokens.
void addReplayRows(const char *name, const QByteArray &input, const QList<QByteArray> &tokens)
{
    // The name is passed as an argument and not as the format, so a "%" in it would be printed as
    // it stands.
    QTest::addRow("%s", name) << QList<QByteArray>{input} << tokens;
    QTest::addRow("%s/bytewise", name) << SliceDevice::pieces(input, 1) << tokens;
    // Without a brace there are no cuts, and the row would only repeat the first one.
    if (input.contains('{')) {
        QTest::addRow("%s/split-at-literal-headers", name)
            << SliceDevice::cutAt(input, literalHeaderCuts(input)) << tokens;
    }
}

// Waits counts the device's waitForReadyRead() calls: every row starts with an empty buffer.
void addOperationRow(const char *name, const QList<QByteArray> &chunks, Op op, const QByteArray &result,
                     const QByteArray &remaining, int waits)
{
    // The remaining bytes are those the parser has already taken in and not consumed. A chunk that
    // has not been released is not among them: in "hasString-only-spaces-waits-once" the "(" does
    // not show up.
    QTest::newRow(name) << chunks << op << result << remaining << waits;
}

// The number in the text is the size of the announced literal, so only rows that announce {12} can
// expect this line.
const QByteArray continuation12 = "+ Ready for literal data (expecting 12 bytes)\r\n";

} // namespace

// Drives the parser from scripted chunks and compares what it returns, leaves unread, waits for
// and writes back. Qt Test runs a slot once for each row of the slot with the same name plus
// "_data"; the others run once. The class has no fields and every test builds its own objects, so
// the order of the tests does not matter. The tokens and limits tables check whole messages
// through tokenize(), while the operation, server mode and end-of-data tables check one call
// through run().
class ImapStreamParserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokens_data();
    void tokens();
    void operation_data();
    void operation();
    void literalSize_data();
    void literalSize();
    void literalPieces();
    void readUntilCommandEnd_data();
    void readUntilCommandEnd();
    void serverMode_data();
    void serverMode();
    void throwsWhenDataRunsOut_data();
    void throwsWhenDataRunsOut();
    void exceptionText();
    void waitForMoreData();
    void bufferAccess();
    void recycledLiteralBlocks();
    void readUtf8String();
    void trimmingKeepsLongReadsIntact();
    void limits_data();
    void limits();
    void limitsDefaultAndClamped();
    void longLineStopsReading_data();
    void longLineStopsReading();
    void internedTokensMatchExactly();
};

void ImapStreamParserTest::tokens_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("tokens");

    addReplayRows("exists", "* 3 EXISTS\r\n", {"*", "3", "EXISTS", "$"});
    addReplayRows("tag-only", "A000001\r\n", {"A000001", "$"});
    addReplayRows("list-reply", "* LIST (\\HasNoChildren) \"/\" INBOX\r\n",
                  {"*", "LIST", "L(\\HasNoChildren)", "/", "INBOX", "$"});
    // Only the outer list is split. A nested list stays one element of raw text, parentheses
    // included, so a caller that wants its parts has to parse that text again.
    addReplayRows("fetch-flags", "* 1 FETCH (FLAGS (\\Seen) UID 5)\r\n",
                  {"*", "1", "FETCH", "L(FLAGS|(\\Seen)|UID|5)", "$"});
    addReplayRows("response-code", "* OK [UIDVALIDITY 123] UIDs valid\r\n",
                  {"*", "OK", "[", "UIDVALIDITY", "123", "]", "UIDs", "valid", "$"});
    addReplayRows("two-messages-in-one-read", "* 1 EXISTS\r\nA1 OK done\r\n",
                  {"*", "1", "EXISTS", "$", "A1", "OK", "done", "$"});
    // The parser has no notion of NIL; the reader decides.
    addReplayRows("nil-stays-bytes", "* X NIL \"NIL\" nil\r\n", {"*", "X", "NIL", "NIL", "nil", "$"});

    // The C++ escapes hide the real bytes: the input here is "a\\b" between quotes, with two
    // backslashes, and one comes back. The next row has four and gives two.
    addReplayRows("quoted-escaped-backslash", "* X \"a\\\\b\"\r\n", {"*", "X", "a\\b", "$"});
    addReplayRows("quoted-four-backslashes", "* X \"\\\\\\\\\"\r\n", {"*", "X", "\\\\", "$"});
    // Three backslashes and a quote stand inside the quotes: an escaped backslash followed by an
    // escaped quote. Taking the pairs from the left matters, as reading the last backslash and
    // quote separately would end the string too early.
    addReplayRows("quoted-escaped-quote", "* X \"\\\\\\\"\"\r\n", {"*", "X", "\\\"", "$"});
    // A backslash is dropped only before a backslash or a quote; before any other byte it is part
    // of the text.
    addReplayRows("quoted-other-escape-kept", "* X \"\\a\"\r\n", {"*", "X", "\\a", "$"});
    addReplayRows("quoted-specials", "* X \"a (b) [c] {3}\"\r\n", {"*", "X", "a (b) [c] {3}", "$"});
    addReplayRows("quoted-empty", "* X \"\"\r\n", {"*", "X", "", "$"});
    addReplayRows("atom-flag-unchanged", "* X \\Seen\r\n", {"*", "X", "\\Seen", "$"});
    // A brace opens a literal only at the start of a token. Within an atom it is an ordinary byte,
    // so no size is read from "{b}".
    addReplayRows("atom-keeps-braces-and-wildcards", "* X a{b}%*\r\n", {"*", "X", "a{b}%*", "$"});
    addReplayRows("atom-tilde-without-brace", "* X ~abc\r\n", {"*", "X", "~abc", "$"});

    addReplayRows("literal", "* X {5}\r\nhello\r\n", {"*", "X", "hello", "$"});
    // The seven bytes are "a", CR, LF, "b", CR, LF and "c". Line ends within the announced size
    // belong to the literal, and only the one after them ends the message.
    addReplayRows("literal-with-line-ends-inside", "A1 X {7}\r\na\r\nb\r\nc\r\n",
                  {"A1", "X", "a\r\nb\r\nc", "$"});
    // An empty literal still yields a token, so the reader sees an empty string between "X" and
    // "Y" and the arguments keep their places.
    addReplayRows("literal-zero", "* X {0}\r\n Y\r\n", {"*", "X", "", "Y", "$"});
    addReplayRows("literal8", "* X ~{3}\r\nabc\r\n", {"*", "X", "abc", "$"});
    // A non-synchronizing literal announces size 0; its bytes come back as ordinary tokens.
    addReplayRows("nonsync-literal-is-zero", "* X {5+}\r\nabcde\r\n", {"*", "X", "", "abcde", "$"});
    // Tolerated quirk: a bare LF after a literal header.
    addReplayRows("literal-header-bare-lf", "* X {3}\nabc\r\n", {"*", "X", "abc", "$"});

    // The list shapes the reader builds on.
    addReplayRows("list-mixed", "* X (a (b (c)) \"d e\" {3}\r\nfgh)\r\n",
                  {"*", "X", "L(a|(b (c))|d e|fgh)", "$"});
    // Within a list a section stays attached to its word. Outside a list the atom stops at the
    // bracket, as "readString-atom-stops-at-bracket" shows, because there the bracket may open a
    // response code.
    addReplayRows("list-section", "* X (BODY[HEADER] x)\r\n", {"*", "X", "L(BODY[HEADER]|x)", "$"});
    // The space inside the brackets still separates elements, so one section arrives as two:
    // "BODY[HEADER.FIELDS" and "(FROM)]", the closing bracket staying with the nested list. A
    // reader of such replies must put them together again.
    addReplayRows("list-section-with-nested-list", "* X (BODY[HEADER.FIELDS (FROM)] x)\r\n",
                  {"*", "X", "L(BODY[HEADER.FIELDS|(FROM)]|x)", "$"});
    addReplayRows("list-section-then-literal", "* 1 FETCH (BODY[] {5}\r\nhello)\r\n",
                  {"*", "1", "FETCH", "L(BODY[]|hello)", "$"});
    // The two literal bytes happen to be parentheses. They are taken by count and do not change
    // the nesting, and the line break between them and the closing parenthesis is skipped.
    addReplayRows("list-literal8", "* 1 FETCH (BINARY[1] ~{2}\r\n()\r\n)\r\n",
                  {"*", "1", "FETCH", "L(BINARY[1]|())", "$"});
    addReplayRows("list-empty", "* X ()\r\n", {"*", "X", "L()", "$"});
    addReplayRows("list-nil-element", "* X (NIL a)\r\n", {"*", "X", "L(NIL|a)", "$"});
    // The parenthesis in quotes does not close the nested list. The quotes are kept in the element
    // because it is raw text; a quoted string directly in the outer list loses them.
    addReplayRows("list-quoted-paren-in-nested-list", "* X (a (b \")\" c) d)\r\n",
                  {"*", "X", "L(a|(b \")\" c)|d)", "$"});
    addReplayRows("list-extra-spaces", "* X (  a   b  )\r\n", {"*", "X", "L(a|b)", "$"});
    // Tolerated quirk: a line break right after an element inside a list.
    addReplayRows("list-line-break-after-literal", "* X (a {1}\r\nb\r\n c)\r\n", {"*", "X", "L(a|b|c)", "$"});

    // Tolerated quirks: bare LF and lone CR line ends, extra and trailing spaces.
    addReplayRows("bare-lf-line-ends", "* 1 EXISTS\n* 2 EXISTS\n",
                  {"*", "1", "EXISTS", "$", "*", "2", "EXISTS", "$"});
    addReplayRows("lone-cr-line-end", "* 1 EXISTS\r* 2 EXISTS\r\n",
                  {"*", "1", "EXISTS", "$", "*", "2", "EXISTS", "$"});
    addReplayRows("extra-spaces", "*  1   EXISTS  \r\n", {"*", "1", "EXISTS", "$"});

    addReplayRows("stray-close-paren", "* X ) Y\r\n", {"*", "X", "<stray>"});
}

void ImapStreamParserTest::tokens()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, tokens);

    // The device is declared before the parser that is given its address, so it is destroyed after
    // it. The other tests keep the same order.
    SliceDevice device(chunks);
    ImapStreamParser parser(&device, false);
    QCOMPARE(tokenize(parser, device), tokens);
}

void ImapStreamParserTest::operation_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QByteArray>("remaining");
    QTest::addColumn<int>("waits");

    // Peeks wait once (the buffer starts empty) and look past spaces without moving.
    addOperationRow("hasString-before-close-paren", {")"}, Op::HasString, "false", ")", 1);
    addOperationRow("hasString-before-bracket", {" [a]"}, Op::HasString, "false", " [a]", 1);
    addOperationRow("hasString-before-line-end", {" \r\n"}, Op::HasString, "false", " \r\n", 1);
    addOperationRow("hasString-before-quote", {" \"a\""}, Op::HasString, "true", " \"a\"", 1);
    // A literal counts as a string here, so hasString() followed by readString() covers atoms,
    // quoted strings and literals alike.
    addOperationRow("hasString-before-brace", {"{3}"}, Op::HasString, "true", "{3}", 1);
    // After the one wait only spaces are buffered and the answer is true, although a "(" comes
    // next. The answer can be relied on only once a byte other than a space has arrived, which a
    // call to atCommandEnd() beforehand takes care of.
    addOperationRow("hasString-only-spaces-waits-once", {"  ", "("}, Op::HasString, "true", "  ", 1);
    addOperationRow("hasList", {" (a)"}, Op::HasList, "true", " (a)", 1);
    addOperationRow("atListEnd-elsewhere", {" x"}, Op::AtListEnd, "false", " x", 1);
    // Unlike the string and list peeks, a true answer moves the position past the spaces and the
    // ")". Asking twice would therefore look for a second closing parenthesis.
    addOperationRow("atListEnd-consumes-spaces", {"  )x"}, Op::AtListEnd, "true", "x", 1);
    addOperationRow("atListEnd-only-spaces-waits-once", {" ", ")"}, Op::AtListEnd, "false", " ", 1);
    addOperationRow("hasResponseCode", {" [A"}, Op::HasResponseCode, "true", "A", 1);
    addOperationRow("atResponseCodeEnd", {"] x"}, Op::AtResponseCodeEnd, "true", " x", 1);
    addOperationRow("hasLiteral-restores-spaces", {"  abc"}, Op::HasLiteral, "false", "  abc", 1);
    addOperationRow("hasLiteral-tilde-without-brace", {"~abc"}, Op::HasLiteral, "false", "~abc", 1);

    // Line ends wait as long as only spaces are buffered.
    addOperationRow("atCommandEnd-restores-spaces", {"  X"}, Op::AtCommandEnd, "false", "  X", 1);
    addOperationRow("atCommandEnd-crlf", {"\r\nX"}, Op::AtCommandEnd, "true", "X", 1);
    addOperationRow("atCommandEnd-bare-lf", {"\nX"}, Op::AtCommandEnd, "true", "X", 1);
    addOperationRow("atCommandEnd-lone-cr", {"\rX"}, Op::AtCommandEnd, "true", "X", 1);
    // A CR alone does not settle whether an LF follows, hence the second wait. If the LF were left
    // in the buffer, the next call would take it for the end of an empty message.
    addOperationRow("atCommandEnd-crlf-split", {"\r", "\nX"}, Op::AtCommandEnd, "true", "X", 2);
    addOperationRow("atCommandEnd-waits-past-spaces", {" ", " ", "\r\n"}, Op::AtCommandEnd, "true", "", 3);

    // A missing list gives an empty result and no exception, so the caller has to ask hasList()
    // first to tell it from "()". As the next row shows, the leading spaces are gone even then.
    addOperationRow("readList-not-a-list", {"abc"}, Op::ReadList, "L()", "abc", 1);
    addOperationRow("readList-skips-spaces-before-non-list", {"  x"}, Op::ReadList, "L()", "x", 1);
    addOperationRow("readList-leaves-tail", {"(a) tail"}, Op::ReadList, "L(a)", " tail", 1);
    addOperationRow("readList-bracket-first", {"([a] b)"}, Op::ReadList, "L([a]|b)", "", 1);

    addOperationRow("readString-atom-stops-at-bracket", {"BODY[TEXT] "}, Op::ReadString, "BODY", "[TEXT] ",
                    1);
    addOperationRow("readString-quoted-ends-at-quote", {"\"a b\"c"}, Op::ReadString, "a b", "c", 1);
    // The end is found by counting and not by looking for a separator: the fourth byte, "d", is
    // left although no space precedes it.
    addOperationRow("readString-literal-leaves-rest", {"{3}\r\nabcdef "}, Op::ReadString, "abc", "def ", 1);
    addOperationRow("readString-literal-after-two-reads-of-spaces", {" ", " ", "{3}\r\nabc "}, Op::ReadString,
                    "abc", " ", 3);
    // Each chunk costs one wait. The last is needed even if "ab" were the whole word, because an
    // atom ends only when the byte after it is seen.
    addOperationRow("readString-split-after-spaces", {"  ", "ab", "c "}, Op::ReadString, "abc", " ", 3);
    // Nothing is consumed and nothing is thrown, so a loop that calls this without checking what
    // comes next would stay on the same byte.
    addOperationRow("parseQuotedString-empty-atom-at-paren", {"(x"}, Op::ParseQuotedString, "", "(x", 1);
    // The quoted-string parser takes the header for an atom and stops at the CR. Recognizing
    // literals is left to readString().
    addOperationRow("parseQuotedString-ignores-literals", {"{3}\r\nabc"}, Op::ParseQuotedString, "{3}",
                    "\r\nabc", 1);

    addOperationRow("readNumber", {"42 "}, Op::ReadNumber, "42", " ", 1);
    addOperationRow("readNumber-split", {" 4", "2", ")"}, Op::ReadNumber, "42", ")", 3);
    // Without a leading digit the position stays where it is, so the bytes can still be read as
    // something else. The sign in the next row is handled the same way.
    addOperationRow("readNumber-not-a-digit", {"x"}, Op::ReadNumber, "0 (not ok)", "x", 1);
    addOperationRow("readNumber-sign-is-not-a-digit", {"-5 "}, Op::ReadNumber, "0 (not ok)", "-5 ", 1);
    addOperationRow("readNumber-int64-max", {"9223372036854775807 "}, Op::ReadNumber, "9223372036854775807",
                    " ", 1);
    // One more than the largest signed 64-bit value. Here the digits are consumed although the
    // result is not ok, unlike in the rows that start with no digit.
    addOperationRow("readNumber-overflow", {"9223372036854775808 "}, Op::ReadNumber, "0 (not ok)", " ", 1);
}

void ImapStreamParserTest::operation()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(Op, op);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, remaining);
    QFETCH(int, waits);

    SliceDevice device(chunks);
    ImapStreamParser parser(&device, false);
    QCOMPARE(runCatching(parser, op), result);
    QCOMPARE(parser.readRemainingData(), remaining);
    // Compared last, so that a wait caused by reading the remaining bytes would be counted as
    // well.
    QCOMPARE(device.waitCount(), waits);
}

void ImapStreamParserTest::literalSize_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<QByteArray>("literal");
    QTest::addColumn<QByteArray>("remaining");

    QTest::newRow("number") << "3"_ba
                            << "abc"_ba
                            << "\r\n"_ba;
    QTest::newRow("blanks-around-number") << " 3 "_ba
                                          << "abc"_ba
                                          << "\r\n"_ba;
    // Anything else opens an empty literal: never a huge or negative pending size.
    QTest::newRow("negative") << "-5"_ba
                              << ""_ba
                              << "abc\r\n"_ba;
    QTest::newRow("garbage") << "abc"_ba
                             << ""_ba
                             << "abc\r\n"_ba;
    // The "+" makes the text something other than a plain number, so the size is 0 and the three
    // bytes stay in the buffer as ordinary input.
    QTest::newRow("nonsync-plus") << "3+"_ba
                                  << ""_ba
                                  << "abc\r\n"_ba;
    QTest::newRow("empty") << ""_ba
                           << ""_ba
                           << "abc\r\n"_ba;
}

void ImapStreamParserTest::literalSize()
{
    QFETCH(QByteArray, size);
    QFETCH(QByteArray, literal);
    QFETCH(QByteArray, remaining);

    // Server mode as well: an empty literal must not make us invite the client to send data.
    SliceDevice device({'{' + size + "}\r\nabc\r\n"});
    ImapStreamParser parser(&device, true);
    // True even for an empty or unreadable size: the header has been recognized and consumed with
    // its line end. What it announced is known only from atLiteralEnd(), which is true at once for
    // an empty literal.
    QVERIFY(parser.hasLiteral());
    QCOMPARE(parser.atLiteralEnd(), literal.isEmpty());
    QByteArray content;
    while (!parser.atLiteralEnd()) {
        content += parser.readLiteralPart();
    }
    QCOMPARE(content, literal);
    // Reading past the end of the literal gives nothing and must not touch the bytes after it,
    // which the next check confirms.
    QCOMPARE(parser.readLiteralPart(), QByteArray());
    QCOMPARE(parser.readRemainingData(), remaining);
    // Works in both directions: a literal with content must have led to a continuation request,
    // and an empty one must not have.
    QCOMPARE(device.written().isEmpty(), literal.isEmpty());
}

void ImapStreamParserTest::literalPieces()
{
    QByteArray content(10000, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) {
        content[i] = char('a' + i % 26);
    }
    // Without a device, setData() has to supply everything, and a call that needs more bytes than
    // that throws.
    ImapStreamParser parser(nullptr, false);
    parser.setData("{10000}\r\n" + content + " rest");

    QVERIFY(parser.hasLiteral());
    QList<qsizetype> sizes;
    QByteArray joined;
    while (!parser.atLiteralEnd()) {
        const QByteArray piece = parser.readLiteralPart();
        sizes.append(piece.size());
        joined += piece;
    }
    // 10000 is 4096 + 4096 + 1808: a part holds at most 4096 bytes even when the whole literal is
    // already buffered, so callers have to loop until atLiteralEnd().
    QCOMPARE(sizes, (QList<qsizetype>{4096, 4096, 1808}));
    QCOMPARE(joined, content);
    QCOMPARE(parser.readRemainingData(), " rest");
}

void ImapStreamParserTest::readUntilCommandEnd_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("remaining");

    using L = QList<QByteArray>;
    // The line end is consumed but not returned, so the buffer is left at the first byte of the
    // next command.
    QTest::newRow("plain") << L{"A1 NOOP\r\nA2"} << "A1 NOOP"_ba
                           << "A2"_ba;
    QTest::newRow("bare-lf") << L{"A1 NOOP\nA2"} << "A1 NOOP"_ba
                             << "A2"_ba;
    // The result is the raw text, literal headers included. The first literal is "us", CR and LF,
    // four bytes, so its line end does not end the command; the one after "pass" does.
    QTest::newRow("literals-taken-whole")
        << L{"A1 LOGIN {4}\r\nus\r\n {4}\r\npass\r\nA2"} << "A1 LOGIN {4}\r\nus\r\n {4}\r\npass"_ba
        << "A2"_ba;
    QTest::newRow("literal-bytewise")
        << SliceDevice::pieces("A1 APPEND box {4}\r\nab\r\n\r\n", 1) << "A1 APPEND box {4}\r\nab\r\n"_ba
        << ""_ba;
    QTest::newRow("literal8") << L{"A1 APPEND box ~{3}\r\na\nb\r\n"} << "A1 APPEND box ~{3}\r\na\nb"_ba
                              << ""_ba;
    // The header of an empty literal, its line end included, still belongs to the line.
    QTest::newRow("nonsync-literal-is-zero") << L{"A1 X {3+}\r\nabc\r\n"} << "A1 X {3+}\r\nabc"_ba
                                             << ""_ba;
    QTest::newRow("brace-inside-word-is-ordinary") << L{"A1 X a{3}\r\nabc\r\n"} << "A1 X a{3}"_ba
                                                   << "abc\r\n"_ba;
    // Differs from readString(), which takes a brace at the very start for a literal header. Here
    // the line ends right after "{3}", and the bytes that would have been the literal are left
    // over.
    QTest::newRow("brace-first-in-buffer-is-ordinary") << L{"{3}\r\nabc\r\n"} << "{3}"_ba
                                                       << "abc\r\n"_ba;
    QTest::newRow("unbalanced-parens") << L{"A1 X ) (\r\n"} << "A1 X ) ("_ba
                                       << ""_ba;
    // A literal that ends with the buffered data ends the command, unless a list is still open.
    QTest::newRow("literal-at-data-end") << L{"A1 X {3}\r\nabc", "\r\n"} << "A1 X {3}\r\nabc"_ba
                                         << ""_ba;
    // The rest of the line stays for the next read, so this call does not promise a full line when
    // a literal happens to end exactly with the buffered data.
    QTest::newRow("literal-at-data-end-leaves-rest-of-line")
        << L{"A1 X {3}\r\nabc", " more\r\n"} << "A1 X {3}\r\nabc"_ba
        << " more\r\n"_ba;
    // With the "(" still open, the end of the buffer does not count as the end of the command, and
    // the parser waits for the chunk with the closing parenthesis.
    QTest::newRow("literal-at-data-end-in-open-list")
        << L{"A1 X (a {3}\r\nabc", ")\r\n"} << "A1 X (a {3}\r\nabc)"_ba
        << ""_ba;
}

void ImapStreamParserTest::readUntilCommandEnd()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, remaining);

    SliceDevice device(chunks);
    ImapStreamParser parser(&device, false);
    QCOMPARE(parser.readUntilCommandEnd(), line);
    QCOMPARE(parser.readRemainingData(), remaining);
    // In client mode literals are read without a continuation request, so nothing may be written
    // for any row.
    QVERIFY(device.written().isEmpty());
}

void ImapStreamParserTest::serverMode_data()
{
    QTest::addColumn<bool>("serverMode");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QByteArray>("written");

    using L = QList<QByteArray>;
    QTest::newRow("continuation-for-literal")
        << true << L{"{12}\r\n", "hello world!\r\n"} << Op::ReadString << "hello world!"_ba << continuation12;
    QTest::newRow("continuation-for-literal8") << true << L{"~{12}\r\n", "hello world!\r\n"} << Op::ReadString
                                               << "hello world!"_ba << continuation12;
    QTest::newRow("no-continuation-for-empty-literal") << true << L{"{0}\r\n x"} << Op::ReadString << ""_ba
                                                       << ""_ba;
    // Everything is in one chunk because the device releases a second one only after a
    // continuation request, and client mode sends none.
    QTest::newRow("no-continuation-in-client-mode")
        << false << L{"{12}\r\nhello world!\r\n"} << Op::ReadString << "hello world!"_ba
        << ""_ba;
    // Chunk 1 needs one request to have been written and chunk 2 needs two, so the parser must ask
    // at each literal and not just once per command.
    QTest::newRow("continuation-per-literal-of-a-command")
        << true << L{"A1 LOGIN {12}\r\n", "hello world! {12}\r\n", "hello world!\r\n"}
        << Op::ReadUntilCommandEnd << "A1 LOGIN {12}\r\nhello world! {12}\r\nhello world!"_ba
        << continuation12 + continuation12;
}

void ImapStreamParserTest::serverMode()
{
    QFETCH(bool, serverMode);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(Op, op);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, written);

    SliceDevice device(chunks);
    // Like a real client: after the first chunk, one more chunk per continuation request received.
    device.setReleaseCondition(
        [&device](qsizetype chunk) { return device.written().count("+ Ready") >= chunk; });
    ImapStreamParser parser(&device, serverMode);
    // A parser that waited for the literal without asking for it first would not get the next
    // chunk, and the row would fail here as well as in the comparison of the written bytes.
    QCOMPARE(runCatching(parser, op), result);
    QCOMPARE(device.written(), written);
}

void ImapStreamParserTest::throwsWhenDataRunsOut_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<Op>("op");

    using L = QList<QByteArray>;
    QTest::newRow("no-device-empty") << false << L{""} << Op::HasString;
    // The text looks complete, but the parser cannot know that the atom ends here without seeing a
    // further byte. Code that uses setData() must therefore include a separator or line end; the
    // same goes for the number in "no-device-number-at-end".
    QTest::newRow("no-device-atom-at-end") << false << L{"abc"} << Op::ReadString;
    QTest::newRow("no-device-inside-quoted") << false << L{"\"abc"} << Op::ReadString;
    QTest::newRow("no-device-inside-list") << false << L{"(a (b"} << Op::ReadList;
    // The ")" is inside an open quoted string and does not close the nested list, so the parser
    // goes on looking for a quote that does not come.
    QTest::newRow("no-device-inside-quoted-in-nested-list") << false << L{"(a (\"b)"} << Op::ReadList;
    QTest::newRow("no-device-number-at-end") << false << L{"42"} << Op::ReadNumber;
    QTest::newRow("no-device-only-spaces") << false << L{"   "} << Op::AtCommandEnd;
    QTest::newRow("no-device-unclosed-brace") << false << L{"{12"} << Op::HasLiteral;
    QTest::newRow("exhausted-before-anything") << true << L{} << Op::HasList;
    QTest::newRow("exhausted-mid-quoted") << true << L{"\"ab", "c"} << Op::ReadString;
    QTest::newRow("exhausted-mid-literal") << true << L{"{10}\r\n", "abc"} << Op::ReadString;
    // The size is known and allowed, but the header is complete only with its line end, for which
    // hasLiteral() waits.
    QTest::newRow("exhausted-before-literal-line-end") << true << L{"{3}"} << Op::HasLiteral;
    QTest::newRow("exhausted-mid-literal-in-list") << true << L{"(a {10}\r\nabc"} << Op::ReadList;
    QTest::newRow("exhausted-mid-command") << true << L{"A1 NOOP"} << Op::ReadUntilCommandEnd;
}

void ImapStreamParserTest::throwsWhenDataRunsOut()
{
    QFETCH(bool, withDevice);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(Op, op);

    SliceDevice device(chunks);
    ImapStreamParser parser(withDevice ? &device : nullptr, false);
    if (!withDevice) {
        parser.setData(chunks.join());
    }
    try {
        // Calls run() and not runCatching(), because the exception itself is examined below.
        run(parser, op);
        QFAIL("no exception");
    } catch (const ImapParserException &e) {
        // The text is the same whether there is no device or the device has nothing more to give.
        // Comparing it also rules out a limit exception, which has a different text.
        QCOMPARE(QByteArray(e.what()), "Unable to read more data");
    }
}

void ImapStreamParserTest::exceptionText()
{
    const ImapParserException withText("Unable to read more data");
    // Read through the base class, so the text has to come from the virtual what() that generic
    // handlers call.
    const std::exception &base = withText;
    QCOMPARE(QByteArray(base.what()), "Unable to read more data");
    QCOMPARE(QByteArray(withText.name()), "ImapParserException");
    QCOMPARE(QByteArray(ImapParserException(nullptr).what()), "");
}

void ImapStreamParserTest::waitForMoreData()
{
    ImapStreamParser detached(nullptr, false);
    // With false no new bytes are demanded, so the call succeeds even without a device. With true
    // it fails there, as bytes are needed and have nowhere to come from.
    QVERIFY(detached.waitForMoreData(false));
    QVERIFY(!detached.waitForMoreData(true));

    SliceDevice device({"ab", "cd"});
    ImapStreamParser parser(&device, false);
    QVERIFY(parser.waitForMoreData(false));
    QCOMPARE(device.waitCount(), 0);

    // Bytes already on the device are taken without blocking.
    QVERIFY(device.releaseChunk());
    QVERIFY(parser.waitForMoreData(true));
    QCOMPARE(device.waitCount(), 0);
    QCOMPARE(parser.readRemainingData(), "ab");

    // The two bytes already buffered do not satisfy the request: true means that more has to
    // arrive. The new bytes are added behind the unread ones and nothing is consumed.
    QVERIFY(parser.waitForMoreData(true));
    QCOMPARE(device.waitCount(), 1);
    QCOMPARE(parser.readRemainingData(), "abcd");

    // Running out is reported by the return value here, while the parsing calls throw in the same
    // situation. The buffer stays as it was.
    QVERIFY(!parser.waitForMoreData(true));
    QCOMPARE(parser.readRemainingData(), "abcd");
}

void ImapStreamParserTest::bufferAccess()
{
    SliceDevice device({"xyz"});
    ImapStreamParser parser(&device, false);
    parser.setData("  abc def");
    QCOMPARE(parser.availableDataSize(), 9);
    QVERIFY(device.releaseChunk());
    // Nine unread bytes in the buffer plus three waiting on the device, so the count includes
    // bytes the parser has not fetched yet.
    QCOMPARE(parser.availableDataSize(), 12);

    parser.stripLeadingSpaces();
    QCOMPARE(parser.readRemainingData(), "abc def");
    // Asked twice because the call must not move the position. The device's "xyz" is missing from
    // the result, as only buffered bytes are returned.
    QCOMPARE(parser.readRemainingData(), "abc def");
    QCOMPARE(parser.readString(), "abc");

    // The position survives a new buffer, but never points past its end.
    parser.setData("0123456789");
    // Two spaces were stripped and three bytes read, so the position is 5 and the new buffer is
    // read from its sixth byte. Callers that reuse a parser have to reckon with this.
    QCOMPARE(parser.readRemainingData(), "56789");
    parser.setData("012");
    QCOMPARE(parser.readRemainingData(), "");
    // The position was cut back to 3, the end of the new buffer, which leaves nothing unread
    // there. The three bytes counted are those still waiting on the device.
    QCOMPARE(parser.availableDataSize(), 3);
}

void ImapStreamParserTest::recycledLiteralBlocks()
{
    // Literals that have not fully come yet are read into the closest-fitting spare block: never
    // one that someone else still holds, nor one kept beyond the limit.
    const auto block = [](qsizetype capacity, char fill) {
        QByteArray bytes;
        bytes.reserve(capacity);
        bytes.fill(fill, capacity);
        return bytes;
    };
    const auto literal = [](qsizetype size, char fill) { return QByteArray(size, fill); };
    const QList<QPair<qsizetype, char>> literals = {
        {18000, 'b'}, {30000, 'a'}, {50000, 'c'}, {600000, 'd'}, {600000, 'e'}};
    QList<QByteArray> chunks;
    for (const auto &[size, fill] : literals) {
        // Only the announcement and a few bytes come first: the rest goes to the literal's block.
        const QByteArray bytes = "{" + QByteArray::number(size) + "}\r\n" + literal(size, fill) + ' ';
        // "{18000}\r\n" takes 9 bytes, so the first chunk carries 11 bytes of that literal. The
        // other 17989 arrive after the parser has picked a block.
        chunks << bytes.first(20) << bytes.sliced(20);
    }
    SliceDevice device(chunks);
    ImapStreamParser parser(&device, false);
    Ostrel::ImapStreamParserBuffer buffer(parser);

    QByteArray wide = block(40000, 'x');
    QByteArray narrow = block(20000, 'y');
    QByteArray held = block(60000, 'z');
    const QByteArray holder = held; // shared: not to be written into
    // The addresses are noted before the blocks are moved away. Moving hands over the same memory,
    // so a literal read into a block can be recognized by its address.
    const char *const wideData = wide.constData();
    const char *const narrowData = narrow.constData();
    buffer.recycleLiteralBlock(std::move(held));
    buffer.recycleLiteralBlock(block(1000, 's')); // too small to keep
    buffer.recycleLiteralBlock(std::move(wide));
    // The best fit for the first literal is handed in last, so taking the first block that is
    // large enough would pick the wrong one.
    buffer.recycleLiteralBlock(std::move(narrow));

    const QByteArray first = parser.readString();
    QCOMPARE(first, literal(18000, 'b'));
    // 18000 bytes fit both the 20000 and the 40000 block, and the smaller must win. That leaves
    // the larger for the 30000 bytes that follow, which would not fit into the other.
    QCOMPARE(first.constData(), narrowData);
    const QByteArray second = parser.readString();
    QCOMPARE(second, literal(30000, 'a'));
    QCOMPARE(second.constData(), wideData);
    // The 60000 block would be large enough, but it is shared with "holder". Writing into it would
    // change bytes that someone else reads, which the next line would show.
    QCOMPARE(parser.readString(), literal(50000, 'c'));
    QCOMPARE(holder, block(60000, 'z'));

    // Of two blocks of 700,000 bytes only the first fits within the limit.
    QByteArray kept = block(700000, 'k');
    const char *const keptData = kept.constData();
    buffer.recycleLiteralBlock(std::move(kept));
    buffer.recycleLiteralBlock(block(700000, 'l'));
    const QByteArray fourth = parser.readString();
    QCOMPARE(fourth, literal(600000, 'd'));
    QCOMPARE(fourth.constData(), keptData);
    // A block of its own, of the literal's size (the freed one may come back from the heap).
    const QByteArray fifth = parser.readString();
    QCOMPARE(fifth, literal(600000, 'e'));
    // Had the second block of 700,000 bytes been kept, it would have been used here and the
    // capacity would be 700,000.
    QCOMPARE(fifth.capacity(), 600000);
}

void ImapStreamParserTest::readUtf8String()
{
    ImapStreamParser parser(nullptr, false);
    // The size counts bytes and not characters: the euro sign takes three and the exclamation mark
    // one, which makes {4}. Decoding therefore has to happen after the literal has been cut out.
    parser.setData("\"Gr\xc3\xbc\xc3\x9f\" {4}\r\n\xe2\x82\xac! ");
    QCOMPARE(parser.readUtf8String(), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"));
    QCOMPARE(parser.readUtf8String(), QString::fromUtf8("\xe2\x82\xac!"));
}

void ImapStreamParserTest::trimmingKeepsLongReadsIntact()
{
    // Over 2 MB in one read: many short lines, big literals inside lists and as whole messages,
    // and a line end right at the 4096-byte boundaries now and then.
    const QByteArray literal(5000, 'L');
    QByteArray input;
    QList<QByteArray> expected;
    for (int n = 0; n < 50000; ++n) {
        const QByteArray number = QByteArray::number(n);
        // Two numbers in every thousand carry a literal, which makes 100 literals of 5000 bytes
        // among 50,000 messages. Each is longer than 4096 bytes and so cannot be handled as a
        // single part of that size.
        if (n % 1000 == 7) {
            input += "* " + number + " FETCH (UID " + number + " BODY[] {5000}\r\n" + literal + ")\r\n";
            expected << "*" << number << "FETCH"
                     << "L(UID|" + number + "|BODY[]|" + literal + ')' << "$";
        } else if (n % 1000 == 500) {
            input += "* " + number + " X {5000}\r\n" + literal + "\r\n";
            expected << "*" << number << "X" << literal << "$";
        } else {
            input += "* " + number + " FETCH (UID " + number + " FLAGS (\\Seen))\r\n";
            expected << "*" << number << "FETCH"
                     << "L(UID|" + number + "|FLAGS|(\\Seen))"
                     << "$";
        }
    }
    // Guards the premise of the test: with shorter input the token checks could still pass without
    // the long read they are meant to cover.
    QVERIFY(input.size() > 2 * 1024 * 1024);

    // Calling trimBuffer() after each message must not change the tokens. Discarding consumed
    // bytes shifts the unread ones, so a position that was not adjusted would show up as a wrong
    // token.
    for (const bool trimAfterMessages : {false, true}) {
        SliceDevice device({input});
        ImapStreamParser parser(&device, false);
        QCOMPARE(tokenize(parser, device, trimAfterMessages), expected);
        QCOMPARE(parser.availableDataSize(), 0);
    }
}

void ImapStreamParserTest::limits_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<qint64>("maxLine"); // 0: the default
    // As 0 stands for the default here, a limit of zero is written as -1, which the setter raises
    // to 0.
    QTest::addColumn<qint64>("maxLiteral");
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<QList<QByteArray>>("tokens");

    using L = QList<QByteArray>;
    // Bytewise, a line is refused as soon as its next byte would pass the limit; in one read, when
    // its end is reached (bytewiseTokens, when given, differ for that reason).
    const auto add = [](const char *name, const QByteArray &input, qint64 maxLine, qint64 maxLiteral,
                        int maxDepth, const L &tokens, const L &bytewiseTokens = {}) {
        QTest::addRow("%s", name) << L{input} << maxLine << maxLiteral << maxDepth << tokens;
        QTest::addRow("%s/bytewise", name)
            << SliceDevice::pieces(input, 1) << maxLine << maxLiteral << maxDepth
            << (bytewiseTokens.isEmpty() ? tokens : bytewiseTokens);
    };

    // The line end is not counted; the limit holds for every line anew, also across trimming.
    add("line-at-limit", "* OK 12345\r\n", 10, 0, 0, {"*", "OK", "12345", "$"});
    // The line has 11 bytes. In one read "123456" is already buffered and is returned before the
    // line end reveals the excess; bytewise the eleventh byte is refused while the atom is still
    // being read.
    add("line-over-limit", "* OK 123456\r\n", 10, 0, 0, {"*", "OK", "123456", "<line-length>"},
        {"*", "OK", "<line-length>"});
    add("line-over-limit-in-last-token", "* OK 1234 6\r\n* 1\r\n", 10, 0, 0,
        {"*", "OK", "1234", "6", "<line-length>"}, {"*", "OK", "1234", "<line-length>"});
    // No separate bytewise tokens are needed: without a line end the parser has to ask for more
    // within the last atom, even when all 14 bytes came at once, and is refused at that point.
    add("line-over-limit-without-end", "* OK 123456789", 10, 0, 0, {"*", "OK", "<line-length>"});
    add("line-over-limit-in-quoted", "* \"123456789", 10, 0, 0, {"*", "<line-length>"});
    add("line-over-limit-in-list", "* (1 (2 345678", 10, 0, 0, {"*", "<line-length>"});
    add("line-over-limit-in-literal-header", "* {12345678", 10, 0, 0, {"*", "<line-length>"});
    add("line-over-limit-in-spaces", "*         ", 5, 0, 0, {"*", "<line-length>"});
    QByteArray manyLines;
    L manyTokens;
    for (int n = 0; n < 1000; ++n) {
        manyLines += "* OK 12345\r\n";
        manyTokens << "*"
                   << "OK"
                   << "12345"
                   << "$";
    }
    // 12,000 bytes in one read against a limit of 10: the count has to start again after each line
    // end and must not depend on how much is buffered.
    QTest::newRow("many-lines-at-limit") << L{manyLines} << qint64(10) << qint64(0) << 0 << manyTokens;
    // Literals do not count; their headers do, with the header's line end.
    add("literal-not-counted", "* X {20}\r\n01234567890123456789\r\n", 10, 0, 0,
        {"*", "X", "01234567890123456789", "$"});
    // The header with its line end takes 11 bytes, one too many. The literal is still returned,
    // and the excess is reported when the parser goes on to the rest of the line.
    add("literal-header-counted", "* XY {20}\r\n01234567890123456789\r\n", 10, 0, 0,
        {"*", "XY", "01234567890123456789", "<line-length>"});
    add("literal-in-list-not-counted", "* (A {20}\r\n01234567890123456789)\r\n", 12, 0, 0,
        {"*", "L(A|01234567890123456789)", "$"});

    // Refused at the header: the literal's bytes are never read.
    add("literal-at-limit", "* {5}\r\nhello\r\n", 0, 5, 0, {"*", "hello", "$"});
    add("literal-over-limit", "* {6}\r\nhello!\r\n", 0, 5, 0, {"*", "<literal-size>"});
    add("literal8-over-limit", "* ~{6}\r\nhello!\r\n", 0, 5, 0, {"*", "<literal-size>"});
    add("literal-over-limit-in-list", "* (A {6}\r\nhello!)\r\n", 0, 5, 0, {"*", "<literal-size>"});
    // Together, the literals of one message: a reply cannot pile up literals without end.
    add("literals-of-message-at-limit", "* ({2}\r\nab {3}\r\ncde)\r\n", 0, 5, 0, {"*", "L(ab|cde)", "$"});
    // Each literal alone is within the limit of 5, but together they make 6. The second is refused
    // at its header, so the list is not returned at all.
    add("literals-of-message-over-limit", "* ({3}\r\nabc {3}\r\ncde)\r\n", 0, 5, 0, {"*", "<literal-size>"});
    add("literals-of-two-messages", "* {5}\r\nabcde\r\n* {5}\r\nfghij\r\n", 0, 5, 0,
        {"*", "abcde", "$", "*", "fghij", "$"});
    add("literal-empty-with-zero-limit", "* {0}\r\n\r\n", 0, -1, 0, {"*", "", "$"});
    // 2147483648 is one more than a signed 32-bit integer holds. It must be refused as too large
    // and not wrap to a negative size, which would count as an empty literal.
    add("literal-2-gib", "* {2147483648}\r\n", 0, 0, 0, {"*", "<literal-size>"});
    // There is no line end after the brace, so the size has to be checked before the parser waits
    // for one.
    add("literal-2-gb", "* {2000000000}", 0, 0, 0, {"*", "<literal-size>"});
    add("literal-1-gib-and-one", "* {1073741825}\r\n", 0, 0, 0, {"*", "<literal-size>"});
    // The number does not fit into 64 bits, yet it is not treated like an unreadable size: it is
    // refused as too large, where "abc" would open an empty literal.
    add("literal-beyond-64-bits", "* {99999999999999999999999}\r\n", 0, 0, 0, {"*", "<literal-size>"});
    add("literal-negative-is-empty", "* {-2000000000}\r\nX\r\n", 0, 5, 0, {"*", "", "X", "$"});
    // A hostile announcement within the limit: the parser waits for the bytes rather than make room
    // for them first, and gives up when they do not come.
    add("literal-1-gb-announced-3-bytes-sent", "* {1000000000}\r\nabc", 0, 0, 0, {"*", "<exception>"});
    // A large literal arriving in reads of every size, partly buffered, partly read past the
    // buffer: its bytes still do not count, the rest of its line does.
    const QByteArray big = QByteArray(70000, 'b') + "\r\n" + QByteArray(3000, 'c');
    for (const qsizetype piece : {999, 4096, 65536}) {
        // The header "* X {73002}" and its line end take 13 bytes and " Y" takes 2, exactly the
        // limit of 15. The second row has one "Y" more. The literal itself is 70000 + 2 + 3000
        // bytes.
        QTest::addRow("literal-70-kb-in-reads-of-%lld", qlonglong(piece))
            << SliceDevice::pieces("* X {73002}\r\n" + big + " Y\r\n* Z\r\n", piece) << qint64(15)
            << qint64(0) << 0 << L{"*", "X", big, "Y", "$", "*", "Z", "$"};
        QTest::addRow("literal-70-kb-in-reads-of-%lld-line-over-limit", qlonglong(piece))
            << SliceDevice::pieces("* X {73002}\r\n" + big + " YY\r\n* Z\r\n", piece) << qint64(15)
            << qint64(0) << 0 << L{"*", "X", big, "YY", "<line-length>"};
    }

    // The outer list is level 1; quoted parentheses do not count.
    add("nesting-at-limit", "* (a (b (c)))\r\n", 0, 0, 3, {"*", "L(a|(b (c)))", "$"});
    add("nesting-over-limit", "* (a (b (c (d))))\r\n", 0, 0, 3, {"*", "<nesting-depth>"});
    // The first list closes again, so the level goes back to 0 before the second. It is the inner
    // parenthesis of "((b))" that reaches level 2.
    add("nesting-one-level", "* (a) ((b))\r\n", 0, 0, 1, {"*", "L(a)", "<nesting-depth>"});
    add("nesting-quoted-parens", "* (a (\"((((\"))\r\n", 0, 0, 2, {"*", "L(a|(\"((((\"))", "$"});
    const QByteArray deep100 = QByteArray(100, '(') + QByteArray(100, ')');
    const QByteArray deep101 = QByteArray(101, '(') + QByteArray(101, ')');
    // Of the 200 parentheses, the outer pair is the list itself and is replaced by "L(" and ")".
    // The 198 in between are its single element, returned as raw text.
    add("nesting-default-100", "* " + deep100 + "\r\n", 0, 0, 0,
        {"*", "L(" + deep100.mid(1, 198) + ')', "$"});
    add("nesting-default-101", "* " + deep101 + "\r\n", 0, 0, 0, {"*", "<nesting-depth>"});
}

void ImapStreamParserTest::limits()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(qint64, maxLine);
    QFETCH(qint64, maxLiteral);
    QFETCH(int, maxDepth);
    QFETCH(QList<QByteArray>, tokens);

    SliceDevice device(chunks);
    ImapStreamParser parser(&device, false);
    // A setter is called only when the row gives a value, so rows with 0 run against the parser's
    // own defaults.
    if (maxLine != 0) {
        parser.setMaxLineLength(maxLine);
    }
    if (maxLiteral != 0) {
        parser.setMaxLiteralSize(maxLiteral);
    }
    if (maxDepth != 0) {
        parser.setMaxNestingDepth(maxDepth);
    }
    QCOMPARE(tokenize(parser, device), tokens);
}

void ImapStreamParserTest::limitsDefaultAndClamped()
{
    ImapStreamParser parser(nullptr, false);
    QCOMPARE(parser.maxLineLength(), 16 * 1024 * 1024);
    QCOMPARE(parser.maxLiteralSize(), 1024 * 1024 * 1024);
    QCOMPARE(parser.maxNestingDepth(), 100);
    QCOMPARE(parser.waitTimeout(), 30000);

    parser.setMaxLineLength(0);
    parser.setMaxLiteralSize(-1);
    parser.setMaxNestingDepth(-5);
    parser.setWaitTimeout(250);
    // Values that are too small are raised to the least allowed one. For the literal size that is
    // 0, since an empty literal is still possible; the other two need at least 1.
    QCOMPARE(parser.maxLineLength(), 1);
    QCOMPARE(parser.maxLiteralSize(), 0);
    QCOMPARE(parser.maxNestingDepth(), 1);
    QCOMPARE(parser.waitTimeout(), 250);
    parser.setWaitTimeout(-1);
    // A negative timeout goes back to the default of 30000 and is not raised to the nearest
    // allowed value as the limits are.
    QCOMPARE(parser.waitTimeout(), 30000);

    try {
        parser.setData("* {3}\r\nabc");
        parser.readString();
        parser.hasLiteral();
        QFAIL("no exception");
    } catch (const ImapParserLimitException &e) {
        // The line limit is still 1 from above, yet the literal is what gets reported: its size is
        // checked when the header is read.
        QCOMPARE(e.limit(), ImapParserLimitException::LiteralSize);
        QCOMPARE(QByteArray(e.name()), "ImapParserLimitException");
        QCOMPARE(QByteArray(e.what()),
                 "Literal of 3 bytes announced, above the maximum literal size of 0 bytes");
    }
    parser.setMaxLiteralSize(5);
    parser.setMaxLineLength(100);
    // setData() keeps the position, so the reads below may not start at the first byte. Just the
    // exception matters here, and the result of readString() is not looked at.
    parser.setData("* ({3}\r\nabc {3}\r\ncde)\r\n");
    try {
        parser.readString();
        parser.readParenthesizedList();
        QFAIL("no exception");
    } catch (const ImapParserLimitException &e) {
        // The text names the bytes already counted, because a literal of 3 bytes alone would not
        // explain a limit of 5: it is 3 + 3 that exceeds it.
        QCOMPARE(QByteArray(e.what()), "Literal of 3 bytes announced after 3 bytes of literals in the same "
                                       "message, above the maximum literal size of 5 bytes");
    }
}

// However much a server sends, the parser stops reading soon after a limit: the buffer holds the
// limit plus one read, never the rest.
void ImapStreamParserTest::longLineStopsReading_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("waits");
    QTest::addColumn<QByteArray>("message");

    constexpr qsizetype Chunk = 64 * 1024;
    constexpr qsizetype TenMegabytes = 10 * 1000 * 1000;
    // After 16 waits the buffer holds exactly 1048576 bytes, which is still within the limit. The
    // 17th chunk passes it, and the parser has to throw before it asks for another.
    const QList<QByteArray> atom = SliceDevice::pieces("* " + QByteArray(TenMegabytes, 'a'), Chunk);
    // 1 MiB fills 16 chunks (less the "* "); the wait for the 18th comes after the limit.
    QTest::newRow("atom-10-mb") << atom << 17
                                << "Line longer than the maximum line length of 1048576 bytes"_ba;
    // The outer list is never closed, so all the bytes belong to a single readParenthesizedList()
    // call. The limit must hold inside that call and not just between tokens.
    QByteArray listBytes = "* (";
    while (listBytes.size() < TenMegabytes) {
        listBytes += "(a b) ";
    }
    QTest::newRow("list-10-mb") << SliceDevice::pieces(listBytes, Chunk) << 17
                                << "Line longer than the maximum line length of 1048576 bytes"_ba;
    // The header is refused before its line end, let alone its bytes, are waited for.
    QTest::newRow("literal-2-gb") << QList<QByteArray>{"* 1 FETCH (BODY[] {2000000000}", "\r\n", "abc"} << 1
                                  << "Literal of 2000000000 bytes announced, above the maximum literal size "
                                     "of 1073741824 bytes"_ba;
}

void ImapStreamParserTest::longLineStopsReading()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, waits);
    QFETCH(QByteArray, message);

    SliceDevice device(chunks);
    ImapStreamParser parser(&device, false);
    // Lower than the default of 16 MiB, under which the 10 MB lines would pass and the data would
    // run out instead.
    parser.setMaxLineLength(1024 * 1024);
    QByteArray thrown;
    try {
        while (!parser.atCommandEnd()) {
            if (parser.hasString()) {
                parser.readString();
            } else if (parser.hasList()) {
                parser.readParenthesizedList();
            } else {
                QFAIL("unexpected token");
            }
        }
    } catch (const ImapParserLimitException &e) {
        thrown = e.what();
    }
    QCOMPARE(thrown, message);
    QCOMPARE(device.waitCount(), waits);
    // 1114112 bytes at most, which is 17 chunks of 64 KiB: the limit plus the one read that passed
    // it.
    QVERIFY(parser.availableDataSize() <= 1024 * 1024 + 64 * 1024);
}

// A token the reader shares instead of allocating is the text itself: the common tokens are found,
// and no near miss (a byte changed at any place, one byte fewer or more) gets a token other than
// itself.
void ImapStreamParserTest::internedTokensMatchExactly()
{
    // The list includes "(\\Seen)" and "()", since nested lists reach the reader as raw text and
    // can be shared like words.
    const QList<QByteArray> common = {
        "*",      "+",      "OK", "UID",        "NIL",         "FETCH",        "FLAGS",          "(\\Seen)",
        "\\Seen", "EXISTS", "()", "\\Answered", "RFC822.SIZE", "INTERNALDATE", "\\HasNoChildren"};
    const auto check = [](const QByteArray &text) {
        const QByteArray *token = Ostrel::imapInternedToken(text);
        // No token is a correct answer, as the caller then keeps its own bytes. Comparing with the
        // text itself also covers changes that leave the word as it was, such as a backslash put
        // at the start of "\\Seen", or that turn it into another common token.
        return !token || *token == text;
    };
    for (const QByteArray &word : common) {
        const QByteArray *token = Ostrel::imapInternedToken(word);
        QVERIFY2(token && *token == word, word.constData());
        // The index goes one past the last byte. For "OK" the prefixes are "", "O" and "OK", the
        // bytes at 0 and 1 are replaced in turn, and at 2 a byte is appended.
        for (qsizetype i = 0; i <= word.size(); ++i) {
            QVERIFY2(check(word.first(i)), word.first(i).constData());
            for (const char c : {'\0', ' ', 'A', 'x', '\\', ')', '\xff'}) {
                QByteArray changed = word;
                if (i < word.size()) {
                    changed[i] = c;
                } else {
                    changed += c;
                }
                // Shown as hex because the text may contain a zero byte, at which a C string would
                // end.
                QVERIFY2(check(changed), changed.toHex().constData());
            }
        }
    }
}

// Runs the tests with a core application and no GUI. The moc output is included after it because
// the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(ImapStreamParserTest)
#include "tst_imapstreamparser.moc"
