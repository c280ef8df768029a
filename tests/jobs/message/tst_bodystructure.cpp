// SPDX-License-Identifier: MIT
#include "jobs/message/bodystructure_p.h"

#include <Folio/content.h>
#include <Folio/headers.h>
#include <Folio/message.h>

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTest>

using namespace Ostrel;

namespace {

// The tree below `content` in one line: media type, ";boundary=" when there is one, the
// description in quotes, the disposition and " file=" with the file name, then the children in
// brackets.
QByteArray describe(Folio::Content *content)
{
    // The result is built in a fixed order that the expected trees in structure_data() follow, so
    // a change of format here means changing those rows.
    QByteArray text;
    // DontCreate keeps the lookup from adding an empty header to the tree that is being described.
    if (Folio::Headers::ContentType *type = content->contentType(Folio::DontCreate)) {
        text += type->mimeType();
        if (!type->boundary().isEmpty()) {
            text += ";boundary=" + type->boundary();
        }
    }
    // The description is put in quotes without escaping, so one that contains quotes shows them
    // bare, as in the "escaped-description" row.
    if (auto *description = content->contentDescription(Folio::DontCreate);
        description && !description->isEmpty()) {
        text += " \"" + description->asUnicodeString().toUtf8() + '"';
    }
    if (Folio::Headers::ContentDisposition *disposition = content->contentDisposition(Folio::DontCreate)) {
        // A disposition other than these two adds no word.
        if (disposition->disposition() == Folio::Headers::CDinline) {
            text += " inline";
        } else if (disposition->disposition() == Folio::Headers::CDattachment) {
            text += " attachment";
        }
        // The file name does not depend on the type of the disposition; it is shown whenever there
        // is one.
        if (!disposition->filename().isEmpty()) {
            text += " file=" + disposition->filename().toUtf8();
        }
    }
    const QList<Folio::Content *> children = content->contents();
    // A leaf gets no brackets at all, so "[" in an expected tree always means that children were
    // read.
    if (!children.isEmpty()) {
        QList<QByteArray> parts;
        for (Folio::Content *child : children) {
            parts.append(describe(child));
        }
        text += '[' + parts.join(", ") + ']';
    }
    return text;
}

// Counts the levels below `content` along the first child only; a leaf gives 0. For a tree a[b[c],
// d] the result is 2, but depth hidden under a later child is not seen: forwardedMessage gives 1,
// as its first child is a text leaf. It loops instead of recursing, so a deep tree costs no stack
// here.
int treeDepth(const Folio::Content *content)
{
    int depth = 0;
    for (const Folio::Content *c = content; !c->contents().isEmpty(); c = c->contents().first()) {
        ++depth;
    }
    return depth;
}

// Reads `text` as the fetch job does: from position 0 into a new message, which is then assembled.
QByteArray read(const QByteArray &text, int *endPosition = nullptr)
{
    Folio::Message message;
    int pos = 0;
    readStructureNode(text, pos, &message);
    message.assemble();
    // The end position is optional; structure() asks for it to check that the whole text was
    // consumed.
    if (endPosition) {
        *endPosition = pos;
    }
    return describe(&message);
}

// A realistic structure shared by several tests: a multipart with a text and a forwarded message,
// which is itself a multipart with a text and an image. The envelope's subject "Inner (draft"
// opens a parenthesis that is never closed, so a reader that counts parentheses inside quoted
// strings loses its place here.
const QByteArray
    forwardedMessage("((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL)"
                     "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 842 "
                     "(\"Tue, 5 Mar 2024 09:03:07 +0000\" \"Inner (draft\" ((\"A\" NIL \"a\" \"x.org\")) "
                     "((\"A\" NIL \"a\" \"x.org\")) "
                     "((\"A\" NIL \"a\" \"x.org\")) ((\"B\" NIL \"b\" \"y.org\")) NIL NIL NIL \"<i@x.org>\") "
                     "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)"
                     "(\"image\" \"png\" (\"name\" \"p.png\") NIL NIL \"base64\" 100 NIL (\"attachment\" "
                     "(\"filename\" \"p.png\")) NIL NIL) "
                     "\"mixed\" (\"boundary\" \"in\") NIL NIL NIL) 20 NIL (\"attachment\" (\"filename\" "
                     "\"fwd.eml\")) NIL NIL) "
                     "\"mixed\" (\"boundary\" \"out\") NIL NIL NIL)");

// Silences the reader's depth warning in tests that provoke it on purpose.
class QuietLog
{
public:
    // The rule applies from construction to destruction, so the object has to be a named local
    // that outlives the calls to the reader.
    QuietLog() { QLoggingCategory::setFilterRules(QStringLiteral("ostrel.warning=false")); }
    // Empty rules bring back the defaults; rules that were set by an earlier call are not
    // restored.
    ~QuietLog() { QLoggingCategory::setFilterRules(QString()); }
};

} // namespace

// Tests the BODYSTRUCTURE reader from the bottom up: single strings, parenthesized groups, whole
// trees, and finally malformed input. The readers take the position by reference and move it, and
// a caller goes on from where it was left, so the end position is checked along with the result.
class BodyStructureTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row reads one string from `start`. `end` is the index just after what was consumed, so
    // a delimiter that follows the string is left for the caller.
    void readString_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("end");
        // The five bytes of the quoted string are consumed, including both quotes, but not the
        // space after it.
        QTest::newRow("quoted") << QByteArray("\"abc\" x") << 0 << QByteArray("abc") << 5;
        QTest::newRow("leading-spaces") << QByteArray("   x") << 0 << QByteArray("x") << 4;
        // The source text has six bytes; the result has three, because the backslash that protects
        // the quote is dropped.
        QTest::newRow("escaped-quote") << QByteArray("\"a\\\"b\"") << 0 << QByteArray("a\"b") << 6;
        QTest::newRow("escaped-backslash") << QByteArray("\"a\\\\b\"") << 0 << QByteArray("a\\b") << 6;
        // Only a quote or a backslash can be escaped. Before any other character the backslash is
        // kept, so \n here stays two characters and does not become a line end.
        QTest::newRow("backslash-before-other-stays")
            << QByteArray("\"a\\nb\"") << 0 << QByteArray("a\\nb") << 6;
        // The bare atom NIL means no value and reads as empty. QByteArray compares null and empty
        // as equal, so the row does not tell the two apart.
        QTest::newRow("atom-nil") << QByteArray("NIL)") << 0 << QByteArray() << 3;
        // In quotes the same three letters are ordinary text.
        QTest::newRow("quoted-nil") << QByteArray("\"NIL\"") << 0 << QByteArray("NIL") << 5;
        // NIL counts only as a whole atom, not as the start of a longer one.
        QTest::newRow("atom-nil-prefix") << QByteArray("NILS") << 0 << QByteArray("NILS") << 4;
        QTest::newRow("atom-to-delimiter") << QByteArray("7BIT)") << 0 << QByteArray("7BIT") << 4;
        QTest::newRow("atom-to-bracket") << QByteArray("a[b") << 0 << QByteArray("a") << 1;
        // Escapes are resolved in atoms too: the four bytes a, \, \, b give three.
        QTest::newRow("atom-escape") << QByteArray("a\\\\b c") << 0 << QByteArray("a\\b") << 4;
        QTest::newRow("atom-at-end") << QByteArray("42") << 0 << QByteArray("42") << 2;
        // Index 4 is the space between the strings. It is skipped, and the reader stops at 8, on
        // the closing parenthesis.
        QTest::newRow("from-position") << QByteArray("(\"x\" \"y\")") << 4 << QByteArray("y") << 8;
        // Without a closing quote the string runs to the end of the text.
        QTest::newRow("unterminated-quote") << QByteArray("\"abc") << 0 << QByteArray("abc") << 4;
        // A backslash with nothing after it has nothing to protect and is kept.
        QTest::newRow("backslash-at-end") << QByteArray("\"ab\\") << 0 << QByteArray("ab\\") << 4;
        // A literal is a size in braces, a line end and that many bytes: 3 + 2 + 3 gives the end
        // position 8.
        QTest::newRow("literal") << QByteArray("{3}\r\nabc def") << 0 << QByteArray("abc") << 8;
        // A lone LF is accepted after the size, and parentheses within the literal are content: 3
        // + 1 + 2 = 6.
        QTest::newRow("literal-lf-only") << QByteArray("{2}\n()x") << 0 << QByteArray("()") << 6;
        // The size promises 10 bytes but 2 are there; the reader takes those and stops at the end.
        QTest::newRow("literal-cut-short") << QByteArray("{10}\r\nab") << 0 << QByteArray("ab") << 8;
        // The size does not fit a 32-bit integer and must be cut to the 2 bytes present instead of
        // wrapping round. The end is 13 + 2 + 2 = 17.
        QTest::newRow("literal-huge-size")
            << QByteArray("{99999999999}\r\nab") << 0 << QByteArray("ab") << 17;
        // Braces without a line end after them are no literal header and read as an atom.
        QTest::newRow("brace-atom") << QByteArray("{3}x") << 0 << QByteArray("{3}x") << 4;
        // At a line end nothing is read and the position does not move. A caller that loops over
        // strings has to step over such a character itself, or it never ends.
        QTest::newRow("at-line-end") << QByteArray("\r\nx") << 0 << QByteArray() << 0;
        QTest::newRow("at-paren") << QByteArray("(x") << 0 << QByteArray() << 0;
        QTest::newRow("empty") << QByteArray() << 0 << QByteArray() << 0;
        QTest::newRow("only-spaces") << QByteArray("   ") << 0 << QByteArray() << 3;
        // A position outside the text, here and in the next row, is left as it is and yields an
        // empty string.
        QTest::newRow("past-end") << QByteArray("abc") << 5 << QByteArray() << 5;
        QTest::newRow("negative") << QByteArray("abc") << -1 << QByteArray() << -1;
    }
    void readString()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, start);
        int pos = start;
        // The read has to come first, since it moves the `pos` that the next line compares.
        QTEST(readStructureString(text, pos), "expected");
        QTEST(pos, "end");
    }

    // A group is returned as it stands in the text, with its outer parentheses; the rows put
    // closing characters in places where they must not count.
    void readGroup_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("end");
        // The parenthesis inside the quoted "d)" does not close the group, which ends at 14 with
        // the last one.
        QTest::newRow("nested") << QByteArray("(a (b c) \"d)\") rest") << QByteArray("(a (b c) \"d)\")")
                                << 14;
        QTest::newRow("brackets") << QByteArray("(a [b] c) x") << QByteArray("(a [b] c)") << 9;
        // Where no group starts, a single string is read instead, so NIL gives an empty result and
        // the next row gives its text without quotes.
        QTest::newRow("nil") << QByteArray(" NIL x") << QByteArray() << 4;
        QTest::newRow("string") << QByteArray("\"x y\"") << QByteArray("x y") << 5;
        // When the text ends before the group is closed, everything up to the end is returned.
        QTest::newRow("unbalanced") << QByteArray("(a (b") << QByteArray("(a (b") << 5;
        QTest::newRow("line-ends-inside") << QByteArray("(a\r\nb)") << QByteArray("(a\r\nb)") << 6;
        // Brackets and parentheses are counted alike, so "]" closes the group that "(" opened and
        // the rest is left unread.
        QTest::newRow("stray-bracket-ends") << QByteArray("(a ] b)") << QByteArray("(a ]") << 4;
        // The single byte of the literal is a parenthesis. Counted as a delimiter, it would end
        // the group at 9 instead of 12.
        QTest::newRow("literal-with-paren")
            << QByteArray("(a {1}\r\n) b) x") << QByteArray("(a {1}\r\n) b)") << 12;
    }
    void readGroup()
    {
        QFETCH(QByteArray, text);
        int pos = 0;
        QTEST(readStructureGroup(text, pos), "expected");
        QTEST(pos, "end");
    }

    // Each row pairs a structure with the line that describe() must give for it. Types and
    // subtypes appear in the letter case of the text, except for the word MULTIPART, which no
    // structure contains and the reader supplies.
    void structure_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("tree");

        QTest::newRow("mixed-with-pdf")
            << QByteArray(
                   "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" 12 1 NIL NIL NIL NIL)"
                   "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 1234 NIL "
                   "(\"ATTACHMENT\" (\"FILENAME\" \"a.pdf\")) NIL NIL) \"MIXED\" (\"BOUNDARY\" \"b1\") NIL "
                   "NIL NIL)")
            << QByteArray("MULTIPART/MIXED;boundary=b1[TEXT/PLAIN, APPLICATION/PDF attachment file=a.pdf]");
        // The fields after the type are parameters, content ID, description, encoding, size and
        // line count. The text stops there, as the extension fields are optional.
        QTest::newRow("single-text-part")
            << QByteArray("(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL \"Greeting\" \"7BIT\" 3028 92)")
            << QByteArray("TEXT/PLAIN \"Greeting\"");
        // A multipart starts with its children, one directly after the other, and its subtype
        // comes after them. The inner multipart follows the same rule.
        QTest::newRow("nested-alternative")
            << QByteArray("(((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)(\"TEXT\" \"HTML\" NIL NIL NIL "
                          "\"7BIT\" 1 1) "
                          "\"ALTERNATIVE\" (\"BOUNDARY\" \"x\") NIL NIL)"
                          "(\"IMAGE\" \"GIF\" NIL NIL NIL \"BASE64\" 10 NIL NIL NIL) \"MIXED\" (\"BOUNDARY\" "
                          "\"y\") NIL NIL)")
            << QByteArray("MULTIPART/MIXED;boundary=y[MULTIPART/ALTERNATIVE;boundary=x[TEXT/PLAIN, "
                          "TEXT/HTML], IMAGE/GIF]");
        // Parameter names are case-insensitive; the literal-minded search for "BOUNDARY" lost it.
        QTest::newRow("lower-case-boundary")
            << QByteArray(
                   "((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1) \"MIXED\" (\"boundary\" \"x\") NIL NIL)")
            << QByteArray("MULTIPART/MIXED;boundary=x[TEXT/PLAIN]");
        // The disposition type is the first string, not any "INLINE" in the text.
        QTest::newRow("attachment-named-inline")
            << QByteArray("(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL NIL \"BASE64\" 10 NIL "
                          "(\"ATTACHMENT\" (\"FILENAME\" \"INLINE.txt\")) NIL NIL)")
            << QByteArray("APPLICATION/OCTET-STREAM attachment file=INLINE.txt");
        QTest::newRow("escaped-description")
            << QByteArray("(\"TEXT\" \"PLAIN\" NIL NIL \"say \\\"hi\\\" \\\\ ok\" \"7BIT\" 1 1)")
            << QByteArray("TEXT/PLAIN \"say \"hi\" \\ ok\"");
        // A description that is the quoted word NIL is kept, in contrast to the bare atom.
        QTest::newRow("quoted-nil-description")
            << QByteArray("(\"TEXT\" \"PLAIN\" NIL NIL \"NIL\" \"7BIT\" 1 1)")
            << QByteArray("TEXT/PLAIN \"NIL\"");
        // RFC 2047 encoded words are decoded: C3 BC and C3 9F are the UTF-8 bytes of the two
        // special letters.
        QTest::newRow("encoded-word-description")
            << QByteArray("(\"IMAGE\" \"PNG\" NIL NIL \"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\" \"BASE64\" 1 NIL NIL)")
            << QByteArray("IMAGE/PNG \"Grüße\"");
        // TEXT parts carry a line count before the MD5 and the disposition (RFC 3501).
        QTest::newRow("text-attachment")
            << QByteArray("(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\" \"NAME\" \"notes.txt\") NIL NIL "
                          "\"7BIT\" 20 2 NIL "
                          "(\"ATTACHMENT\" (\"FILENAME\" \"notes.txt\")) NIL NIL)")
            << QByteArray("TEXT/PLAIN attachment file=notes.txt");
        // The disposition is recognized in lower case too, and may come without parameters.
        QTest::newRow("text-inline-lower-case")
            << QByteArray("(\"text\" \"plain\" NIL NIL NIL \"7bit\" 20 2 NIL (\"inline\" NIL) NIL NIL)")
            << QByteArray("text/plain inline");
        // For a multipart the type of the disposition is taken over, but its file name is not.
        QTest::newRow("multipart-inline-no-filename")
            << QByteArray("((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1) \"RELATED\" (\"BOUNDARY\" \"r\") "
                          "(\"INLINE\" (\"FILENAME\" \"x\")) NIL)")
            << QByteArray("MULTIPART/RELATED;boundary=r inline[TEXT/PLAIN]");
        // A type other than inline and attachment leaves the part without a word for it, and the
        // NAME parameter is not taken for a file name.
        QTest::newRow("unknown-disposition") << QByteArray("(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" "
                                                           "1 NIL (\"FORM-DATA\" (\"NAME\" \"x\")) NIL)")
                                             << QByteArray("APPLICATION/PDF");
        // The RFC 2231 form names the charset and uses percent escapes; E2 82 AC is the euro sign
        // in UTF-8.
        QTest::newRow("rfc2231-filename")
            << QByteArray("(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 1 NIL "
                          "(\"ATTACHMENT\" (\"FILENAME*\" \"utf-8''%E2%82%AC.pdf\")) NIL)")
            << QByteArray("APPLICATION/PDF attachment file=€.pdf");
        // RFC 2231 also lets a long value be split into numbered sections, which have to be joined
        // in order; the space at the end of the first one must survive.
        QTest::newRow("rfc2231-filename-sections")
            << QByteArray("(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 1 NIL "
                          "(\"ATTACHMENT\" (\"FILENAME*0\" \"long \" \"FILENAME*1\" \"name.pdf\")) NIL)")
            << QByteArray("APPLICATION/PDF attachment file=long name.pdf");
        // RFC 2047 does not allow encoded words in parameters, but mail programs send them, so
        // they are decoded as well.
        QTest::newRow("rfc2047-filename")
            << QByteArray("(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 1 NIL "
                          "(\"ATTACHMENT\" (\"FILENAME\" \"=?UTF-8?B?w6kucGRm?=\")) NIL)")
            << QByteArray("APPLICATION/PDF attachment file=é.pdf");
        QTest::newRow("utf8-filename") << QByteArray("(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 1 NIL "
                                                     "(\"ATTACHMENT\" (\"FILENAME\" \"Grüße.pdf\")) NIL)")
                                       << QByteArray("APPLICATION/PDF attachment file=Grüße.pdf");
        // E9 followed by a dot is not valid UTF-8, so the bytes are read as Latin-1 instead.
        QTest::newRow("latin1-filename")
            << QByteArray("(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 1 NIL "
                          "(\"ATTACHMENT\" (\"FILENAME\" \"caf\xE9.pdf\")) NIL)")
            << QByteArray("APPLICATION/PDF attachment file=café.pdf");
        // The literal's 7 bytes are "(a).pdf"; its parentheses must not be taken for the
        // structure's own.
        QTest::newRow("literal-filename")
            << QByteArray("(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 1 NIL "
                          "(\"ATTACHMENT\" (\"FILENAME\" {7}\r\n(a).pdf)) NIL)")
            << QByteArray("APPLICATION/PDF attachment file=(a).pdf");
        QTest::newRow("filename-with-escaped-quote")
            << QByteArray("(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 1 NIL "
                          "(\"ATTACHMENT\" (\"FILENAME\" \"a \\\"b\\\".pdf\")) NIL)")
            << QByteArray("APPLICATION/PDF attachment file=a \"b\".pdf");
        // A space between children is tolerated, and this multipart ends after its parameters.
        QTest::newRow("spaces-between-children")
            << QByteArray("((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1) (\"TEXT\" \"HTML\" NIL NIL NIL "
                          "\"7BIT\" 1 1) "
                          "\"ALTERNATIVE\" (\"BOUNDARY\" \"a\"))")
            << QByteArray("MULTIPART/ALTERNATIVE;boundary=a[TEXT/PLAIN, TEXT/HTML]");
        // Language, location and unknown extensions are passed over whatever their nesting. The
        // location has an unmatched parenthesis inside its quotes, which must not upset the search
        // for the end of the part.
        QTest::newRow("extension-data-skipped")
            << QByteArray("(\"APPLICATION\" \"ZIP\" NIL NIL NIL \"BASE64\" 1 \"md5\" (\"ATTACHMENT\" NIL) "
                          "(\"EN\" \"DE\") "
                          "\"http://x/(y\" (\"X\" (\"Y\" (\"Z\"))) 42)")
            << QByteArray("APPLICATION/ZIP attachment");
        // An attached message has an envelope and a structure of its own between its size and its
        // line count. The inner tree therefore appears below the message part, whose disposition
        // comes only after it.
        QTest::newRow("message-rfc822-nested")
            << forwardedMessage
            << QByteArray("MULTIPART/mixed;boundary=out[text/plain, message/rfc822 attachment file=fwd.eml"
                          "[MULTIPART/mixed;boundary=in[text/plain, image/png attachment file=p.png]]]");
        // NIL stands where the envelope's parenthesis would be, so the part is read like any other
        // attachment and the disposition is still found.
        QTest::newRow("message-rfc822-without-envelope")
            << QByteArray("(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 100 NIL (\"ATTACHMENT\" "
                          "(\"FILENAME\" \"m.eml\")) NIL)")
            << QByteArray("MESSAGE/RFC822 attachment file=m.eml");
        // Only the subtype RFC822 carries an envelope and an inner structure; other MESSAGE parts
        // have the plain layout.
        QTest::newRow("message-delivery-status-is-basic")
            << QByteArray(
                   "(\"MESSAGE\" \"DELIVERY-STATUS\" NIL NIL NIL \"7BIT\" 100 NIL (\"INLINE\" NIL) NIL)")
            << QByteArray("MESSAGE/DELIVERY-STATUS inline");
        // The short form without extension data ends a multipart right after its subtype, so no
        // boundary is known. The NAME parameter of the second part does not show up as a file name
        // either.
        QTest::newRow("rfc3501-non-extensible")
            << QByteArray("((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1152 23)"
                          "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\" \"NAME\" \"cc.diff\") "
                          "\"<960723163407.20117h@cac.washington.edu>\" \"Compiler diff\" \"BASE64\" 4554 "
                          "73) \"MIXED\")")
            << QByteArray("MULTIPART/MIXED[TEXT/PLAIN, TEXT/PLAIN \"Compiler diff\"]");
        QTest::newRow("alternative-lower-case-server")
            << QByteArray("((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 236 10 "
                          "NIL NIL NIL NIL)"
                          "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 2138 44 "
                          "NIL NIL NIL NIL) "
                          "\"alternative\" (\"boundary\" \"000000000000a1b2c3\") NIL NIL NIL)")
            << QByteArray("MULTIPART/alternative;boundary=000000000000a1b2c3[text/plain, text/html]");
        // A content ID and an additional parameter next to the file name must not shift or spoil
        // the fields that follow.
        QTest::newRow("mixed-attachment-with-id")
            << QByteArray(
                   "((\"text\" \"plain\" (\"charset\" \"UTF-8\") NIL NIL \"7bit\" 12 1 NIL NIL NIL)"
                   "(\"application\" \"pdf\" (\"name\" \"report.pdf\") \"<f_abc>\" NIL \"base64\" 53658 NIL "
                   "(\"attachment\" (\"filename\" \"report.pdf\" \"size\" \"53658\")) NIL NIL) "
                   "\"mixed\" (\"boundary\" \"0000abc\") NIL NIL)")
            << QByteArray("MULTIPART/mixed;boundary=0000abc[text/plain, application/pdf attachment "
                          "file=report.pdf]");
        // With NIL in place of type and subtype only the slash between them remains.
        QTest::newRow("nil-heavy") << QByteArray("(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)")
                                   << QByteArray("/");
        QTest::newRow("nil-heavy-multipart")
            << QByteArray("((NIL NIL NIL NIL NIL NIL NIL) NIL NIL NIL NIL NIL)")
            << QByteArray("MULTIPART/[/]");
        QTest::newRow("empty-list") << QByteArray("()") << QByteArray("/");
    }
    void structure()
    {
        QFETCH(QByteArray, text);
        // The start value -1 can never equal a text length, so the comparison below fails if the
        // position was not written.
        int end = -1;
        QTEST(read(text, &end), "tree");
        QCOMPARE(end, int(text.size()));
    }

    // Covers the fields that describe() leaves out: charset, further parameters and the transfer
    // encoding.
    void partFields()
    {
        Folio::Message message;
        int pos = 0;
        readStructureNode("(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"ISO-8859-1\" \"FORMAT\" \"flowed\") NIL NIL "
                          "\"QUOTED-PRINTABLE\" 12 1)",
                          pos, &message);
        QCOMPARE(message.contentType()->charset(), QByteArray("ISO-8859-1"));
        // The parameter was sent as "FORMAT"; it must be found under its lower-case name.
        QCOMPARE(message.contentType()->parameter("format"), QStringLiteral("flowed"));
        QCOMPARE(message.contentTransferEncoding()->encoding(), Folio::Headers::CEQuotedPrintable);
        QVERIFY(message.contents().isEmpty());
    }

    // Checks the header text that assembling the top message produces for a part further down, and
    // how the forwarded message hangs in the tree.
    void childrenAssembled()
    {
        Folio::Message message;
        int pos = 0;
        readStructureNode(forwardedMessage, pos, &message);
        message.assemble();
        Folio::Content *attachment = message.contents().at(1);
        QVERIFY(attachment->head().startsWith("Content-Type: message/rfc822\n"));
        QVERIFY(attachment->head().contains("Content-Disposition: attachment; filename=fwd.eml\n"));
        // The content inside a message/rfc822 part has to be a Folio::Message and not a plain
        // Content, so that it can carry headers such as a subject. The cast gives null otherwise.
        auto *inner = dynamic_cast<Folio::Message *>(attachment->contents().first());
        QVERIFY(inner);
        QCOMPARE(inner->parent(), attachment);

        // Parsing the written head in a fresh object shows that the file name survives being
        // written out and read back.
        Folio::Content reread;
        reread.setHead(attachment->head());
        reread.parse();
        QCOMPARE(reread.contentDisposition()->filename(), QStringLiteral("fwd.eml"));
    }

    // A header block fetched with the structure is parsed afterwards; the tree must stay.
    void structureSurvivesHeaderParse()
    {
        Folio::Message message;
        int pos = 0;
        readStructureNode(forwardedMessage, pos, &message);
        message.assemble();
        // This replaces the head that assemble() wrote, and parse() then reads the new one. The
        // message has no body text from which children could be rebuilt, so the two parts counted
        // below are those from the structure.
        message.setHead("Subject: hello\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n");
        message.parse();
        QCOMPARE(message.subject()->asUnicodeString(), QStringLiteral("hello"));
        QCOMPARE(message.contents().size(), 2);
    }

    // readSinglePart() stops on the closing parenthesis of the part without consuming it, so the
    // caller has to step over it.
    void readSinglePartLeavesParenthesis()
    {
        Folio::Content content;
        const QByteArray text("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1 NIL NIL NIL) x");
        int pos = 0;
        readSinglePart(text, pos, &content);
        QCOMPARE(text[pos], ')');
        // Index 3 lies inside the word TEXT.
        pos = 3;
        readSinglePart(text, pos, &content); // no "(" here: nothing happens
        QCOMPARE(pos, 3);
    }

    // Malformed texts without an expected tree: for these it matters only that the reader returns,
    // stays inside the text and keeps the depth within bounds.
    void hostile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("close-only") << QByteArray(")");
        QTest::newRow("open-only") << QByteArray("(");
        // Line ends where the reader expects strings: readStructureString() does not move past
        // them, so the loops around it have to.
        QTest::newRow("line-ends-as-tokens") << QByteArray("(\"TEXT\"\r\n\"PLAIN\"\r\n NIL\r\n)");
        QTest::newRow("line-ends-in-multipart")
            << QByteArray("((\r\n)\r\n\r\n\"MIXED\"\n(\"BOUNDARY\"\r)\n)");
        QTest::newRow("unterminated-string") << QByteArray("(\"TEXT \"PLAIN");
        QTest::newRow("brackets") << QByteArray("(]][[(\"A\"]\"B\"[)");
        QTest::newRow("unbalanced-close") << QByteArray("((\"TEXT\" \"PLAIN\")))) \"MIXED\")");
        QTest::newRow("literal-beyond-end") << QByteArray("(\"TEXT\" {100000}\r\nab");
        QTest::newRow("negative-literal") << QByteArray("(\"TEXT\" {-5}\r\nab)");
        // The explicit size keeps the NUL bytes in the text; sizeof also counts the final
        // terminator, hence the - 1.
        QTest::newRow("nul-bytes") << QByteArray("(\"TE\0XT\" \0 NIL)", sizeof("(\"TE\0XT\" \0 NIL)") - 1);
        // Each parenthesis could open another multipart, so a reader without a depth limit would
        // recurse 100000 times and run out of stack.
        QTest::newRow("open-parens") << QByteArray(100000, '(');
        // The second way to nest: 5000 messages, each one the body of the message before it and
        // none of them closed. The lambda is called on the spot to build the text.
        QTest::newRow("nested-messages") << [] {
            QByteArray text;
            for (int i = 0; i < 5000; ++i) {
                text += "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 1 (NIL) ";
            }
            return text;
        }();
    }
    void hostile()
    {
        QFETCH(QByteArray, text);
        const QuietLog quiet;
        Folio::Message message;
        int pos = 0;
        readStructureNode(text, pos, &message);
        message.assemble();
        // The position may equal the size, which means that everything was read.
        QVERIFY(pos >= 0 && pos <= text.size());
        // Allows one level more than deepNestingIsCut() finds for nested multiparts.
        QVERIFY(treeDepth(&message) <= maxStructureDepth + 1);
    }

    void deepNestingIsCut()
    {
        const int levels = 5000;
        // The 5000 opening parentheses are matched by the one that ends the text part and by the
        // 4999 the loop adds, which is why it starts at 1.
        QByteArray text(levels, '(');
        text += "\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)";
        for (int i = 1; i < levels; ++i) {
            text += " \"MIXED\")";
        }
        // Registered before the read, and compared as a whole: the text names the limit of 100, so
        // it has to follow a change of that number.
        QTest::ignoreMessage(QtWarningMsg,
                             "BODYSTRUCTURE nested deeper than 100 levels, skipping the deeper parts.");
        Folio::Message message;
        int pos = 0;
        readStructureNode(text, pos, &message);
        QCOMPARE(pos, int(text.size())); // the deeper levels are skipped whole, the rest is read
        QCOMPARE(treeDepth(&message), maxStructureDepth);
        QCOMPARE(message.contentType()->mimeType(), QByteArray("MULTIPART/MIXED"));
    }

    // With no content to fill, both readers return at once and leave the position alone, so one
    // check after the two calls is enough.
    void nullContent()
    {
        int pos = 0;
        readStructureNode("(\"TEXT\" \"PLAIN\")", pos, nullptr);
        readSinglePart("(\"TEXT\" \"PLAIN\")", pos, nullptr);
        QCOMPARE(pos, 0);
    }

    // Every prefix of a real structure, and every single byte replaced by a delimiter: the reader
    // must stop inside the text each time.
    void truncatedAndCorrupted()
    {
        const QuietLog quiet;
        const QByteArray text = forwardedMessage;
        // The bounds take in the empty text as well as the complete one.
        for (int length = 0; length <= text.size(); ++length) {
            const QByteArray prefix = text.first(length);
            Folio::Message message;
            int pos = 0;
            readStructureNode(prefix, pos, &message);
            message.assemble();
            // The length is printed on failure, so the prefix that caused it can be found.
            QVERIFY2(pos >= 0 && pos <= prefix.size(), QByteArray::number(length).constData());
        }
        for (char replacement : {'\r', '\n', '(', ')', '"', '\\', '[', ']', '{'}) {
            for (int i = 0; i < text.size(); ++i) {
                // The copy shares its data with `text` until the write below detaches it, so each
                // round changes one byte of the intact structure.
                QByteArray corrupted = text;
                corrupted[i] = replacement;
                Folio::Message message;
                int pos = 0;
                readStructureNode(corrupted, pos, &message);
                QVERIFY(pos >= 0 && pos <= corrupted.size());
            }
        }
    }

    void randomGarbage()
    {
        const QuietLog quiet;
        QRandomGenerator random(3501); // fixed seed: the same inputs on every run
        // Delimiters are mixed with the letters and digits of the keywords, so random texts often
        // reach the branches for strings, literals and nesting.
        const QByteArray alphabet("()[]{}\"\\ \r\nNIL0123TEXTMESSAGERFC822BOUNDARYATTACHMENTFILENAME*'%");
        for (int round = 0; round < 5000; ++round) {
            // The upper bound is exclusive, giving 1 to 199 bytes. The loop below fills them all
            // before they are read.
            QByteArray text(random.bounded(1, 200), Qt::Uninitialized);
            for (char &c : text) {
                c = alphabet[random.bounded(int(alphabet.size()))];
            }
            Folio::Message message;
            int pos = 0;
            readStructureNode(text, pos, &message);
            message.assemble();
            QVERIFY(pos >= 0 && pos <= text.size());
        }
    }
};

// The reader works on plain data, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(BodyStructureTest)
#include "tst_bodystructure.moc"
