// SPDX-License-Identifier: MIT
#include <Folio/codecs.h>
#include <Folio/content.h>
#include <Folio/headers.h>
#include <Folio/message.h>

#include "platform/folio/folio_p.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Folio;

namespace {

// The tree below `content` in one line: the media type ("-" for none), then the decoded body of
// a leaf in quotes or the children in brackets.
QByteArray describe(Content *content)
{
    // DontCreate keeps the walk from changing the tree: the default policy would add an empty
    // Content-Type to a part that has none. A missing header and an empty media type both print as
    // "-".
    Headers::ContentType *type = content->contentType(DontCreate);
    QByteArray text = type && !type->mimeType().isEmpty() ? type->mimeType() : QByteArray("-");
    const QList<Content *> children = content->contents();
    // The children decide, not the media type. A multipart that could not be split therefore
    // prints as a leaf with its raw text, as the "no-boundary-parameter" row expects.
    if (children.isEmpty()) {
        return text + "=\"" + content->decodedContent() + '"';
    }
    QList<QByteArray> parts;
    // The recursion goes as deep as the tree, so very deep trees are measured with treeDepth()
    // instead.
    for (Content *child : children) {
        parts.append(describe(child));
    }
    return text + '[' + parts.join(", ") + ']';
}

// Follows the first child of each level and counts the steps: a leaf gives 0, a multipart holding
// one leaf gives 1. Deeper branches under later children are not seen, which is enough for trees
// that nest along one line.
int treeDepth(const Content *content)
{
    int depth = 0;
    // Iterative on purpose: a broken depth limit must fail the test, not overflow the stack.
    for (const Content *c = content; !c->contents().isEmpty(); c = c->contents().first()) {
        ++depth;
    }
    return depth;
}

// setContent() separates head and body, and parse() then reads the fields and the structure, so
// the order matters. The returned pointer owns the message; Content pointers taken from its tree
// must not be used after it is gone.
std::unique_ptr<Message> parsedMessage(const QByteArray &content)
{
    auto message = std::make_unique<Message>();
    message->setContent(content);
    message->parse();
    return message;
}

} // namespace

// Qt Test runs the private slots and feeds each X() once per row of X_data(). The class has no
// data members, so the tests share no state and each builds the objects it needs. A row's values
// must follow the order and exact types of the addColumn() calls, as QFETCH and QTEST look the
// columns up by name and type.
class FolioTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unstructured_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("Subject: Hello world\n") << QStringLiteral("Hello world");
        // Unfolding removes the line break alone; the white space that begins the next line stays
        // and separates the words.
        QTest::newRow("folded-crlf") << QByteArray("Subject: Hello\r\n world\r\n")
                                     << QStringLiteral("Hello world");
        // The tab after the break survives as a tab; it is not turned into a space.
        QTest::newRow("folded-tab") << QByteArray("Subject: a\n\tb\n") << QStringLiteral("a\tb");
        QTest::newRow("name-case-and-space") << QByteArray("SUBJECT : x\n") << QStringLiteral("x");
        QTest::newRow("b-utf8") << QByteArray("Subject: =?UTF-8?B?SGVsbG8g4oKs?=\n")
                                << QStringLiteral("Hello €");
        // In the Q encoding an underscore stands for a space and =FC for one byte. In ISO-8859-1
        // each byte is one character, so =FC becomes ü and =DF becomes ß.
        QTest::newRow("q-latin1-underscores")
            << QByteArray("Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=\n")
            << QStringLiteral("Grüße aus Köln");
        QTest::newRow("q-lowercase") << QByteArray("Subject: =?utf-8?q?=c3=a9t=c3=a9?=\n")
                                     << QStringLiteral("été");
        // White space between two encoded words is only a separator and is dropped, so the result
        // is "ab" and not "a b". The same holds when the separator is a fold. Next to plain text
        // it is kept, as "word-then-text" shows.
        QTest::newRow("adjacent-words-space-dropped")
            << QByteArray("Subject: =?UTF-8?Q?a?= =?UTF-8?Q?b?=\n") << QStringLiteral("ab");
        QTest::newRow("adjacent-words-folded")
            << QByteArray("Subject: =?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=\r\n") << QStringLiteral("ab");
        QTest::newRow("word-then-text")
            << QByteArray("Subject: =?UTF-8?Q?Re:?= hello\n") << QStringLiteral("Re: hello");
        QTest::newRow("text-then-word")
            << QByteArray("Subject: Re: =?UTF-8?B?w6k=?= x\n") << QStringLiteral("Re: é x");
        // Neither word is valid UTF-8 alone: =E2=82 is the start of € and =AC its last byte. The
        // bytes of adjacent words in one charset have to be joined before they are converted.
        QTest::newRow("character-split-over-words")
            << QByteArray("Subject: =?UTF-8?Q?=E2=82?= =?UTF-8?Q?=AC?=\n") << QStringLiteral("€");
        // The counterpart of the row above: with different charsets the bytes must be converted
        // separately. =E9 in ISO-8859-1 and =C3=A9 in UTF-8 both give é.
        QTest::newRow("two-charsets")
            << QByteArray("Subject: =?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=\n") << QStringLiteral("éé");
        // The language after the asterisk is an RFC 2231 addition to the charset name and must be
        // cut off before the charset is looked up.
        QTest::newRow("charset-language")
            << QByteArray("Subject: =?UTF-8*en?Q?hi?=\n") << QStringLiteral("hi");
        QTest::newRow("koi8-r") << QByteArray("Subject: =?KOI8-R?B?8NLJ18XU?=\n") << QStringLiteral("Привет");
        // For an unknown charset the bytes decide: C3 A9 is valid UTF-8 and is read as é.
        QTest::newRow("unknown-charset-utf8")
            << QByteArray("Subject: =?x-unknown?Q?caf=C3=A9?=\n") << QStringLiteral("café");
        // A lone E9 at the end is not valid UTF-8, so the reading falls back to Latin-1, where it
        // is é.
        QTest::newRow("unknown-charset-latin1")
            << QByteArray("Subject: =?x-unknown?Q?caf=E9?=\n") << QStringLiteral("café");
        QTest::newRow("ascii-label-8bit")
            << QByteArray("Subject: =?us-ascii?Q?caf=C3=A9?=\n") << QStringLiteral("café");
        // The backslash keeps the compiler from seeing a trigraph in the two question marks
        // followed by "=". The empty word vanishes, but the spaces on both sides touch plain text
        // and stay, which leaves two.
        QTest::newRow("empty-word") << QByteArray("Subject: a =?UTF-8?Q?\?= b\n") << QStringLiteral("a  b");
        // This and the other malformed rows expect a word that cannot be decoded to appear exactly
        // as written, so no text is lost.
        QTest::newRow("malformed-encoding")
            << QByteArray("Subject: =?UTF-8?X?abc?=\n") << QStringLiteral("=?UTF-8?X?abc?=");
        QTest::newRow("malformed-unterminated")
            << QByteArray("Subject: =?UTF-8?Q?abc\n") << QStringLiteral("=?UTF-8?Q?abc");
        QTest::newRow("malformed-base64")
            << QByteArray("Subject: =?UTF-8?B?!!!?=\n") << QStringLiteral("=?UTF-8?B?!!!?=");
        QTest::newRow("malformed-space-inside")
            << QByteArray("Subject: =?UTF-8?Q?a b?=\n") << QStringLiteral("=?UTF-8?Q?a b?=");
        // After the failed start "=?x " the search must go on right behind it; skipping further
        // would lose the valid word that follows.
        QTest::newRow("malformed-then-valid")
            << QByteArray("Subject: =?x =?UTF-8?Q?ok?=\n") << QStringLiteral("=?x ok");
        QTest::newRow("raw-utf8") << QByteArray("Subject: Grüße\n") << QStringLiteral("Grüße");
        // The literal is split after \xDF because a hex escape takes as many digits as follow, and
        // the "e" of the word would be read as one. As UTF-8 the bytes FC DF are invalid, so
        // Latin-1 is expected.
        QTest::newRow("raw-latin1") << QByteArray("Subject: Gr\xFC\xDF"
                                                  "e\n")
                                    << QStringLiteral("Grüße");
        // Bytes beyond ASCII at the start, inside and at the end of longer text.
        QTest::newRow("raw-utf8-long") << QByteArray("Subject: Überprüfung der Änderungen für Jürgen\n")
                                       << QStringLiteral("Überprüfung der Änderungen für Jürgen");
        QTest::newRow("raw-latin1-long") << QByteArray("Subject: Meeting notes caf\xE9 and agenda\n")
                                         << QStringLiteral("Meeting notes café and agenda");
        // The bytes beyond ASCII stand at positions 2 and 3 of the value and plain ASCII follows,
        // so a reader that works in blocks has to notice them in its first eight bytes.
        QTest::newRow("raw-latin1-in-first-eight") << QByteArray("Subject: Gr\xFC\xDF"
                                                                 "e aus dem Norden und mehr\n")
                                                   << QStringLiteral("Grüße aus dem Norden und mehr");
    }
    void unstructured()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, expected);
        Message message;
        message.setHead(head);
        message.parse();
        // Asked with DontCreate first, so the test fails if parse() found no field. Without it the
        // next line would quietly create an empty subject.
        QVERIFY(message.subject(DontCreate));
        QCOMPARE(message.subject()->asUnicodeString(), expected);
        // Both ways of looking must lead to the same object, not to two copies of the field.
        QCOMPARE(message.headerByType("subject"), message.subject());
    }

    // The fields of a header block in order, unfolded and trimmed; what is no field is skipped.
    void headerBlock()
    {
        Message message;
        // Each part of the head tests one rule. "not a field" has no colon, and the indented line
        // after it goes with it. "Bad Name" has a space inside the name and is dropped, while
        // "x-custom:" is kept although its value is empty. The empty line ends the block, so the
        // From after it must not be read.
        message.setHead("Subject:  folded\r\n  twice\r\n\tand more \r\n"
                        "X-Custom: one\n"
                        "not a field\n"
                        " continues nothing\n"
                        "x-custom:\n"
                        "Bad Name: x\n"
                        "To: a@x,\n b@y\n"
                        "\n"
                        "From: after the block\n");
        message.parse();
        QList<QByteArray> fields;
        for (const Headers::Base *header : message.headers()) {
            // The argument false leaves the field name out of the value; the name is put in front
            // here as it was written in the head.
            fields << QByteArray(header->type()) + '=' + header->as7BitString(false);
        }
        QCOMPARE(fields, (QList<QByteArray>{"Subject=folded  twice\tand more", "X-Custom=one",
                                            "x-custom=", "To=a@x, b@y"}));
        // Two fields match when case is ignored, X-Custom and x-custom. The lookup gives the first
        // of them, which stands at position 1 behind Subject.
        QCOMPARE(message.headerByType("X-CUSTOM"), message.headers().at(1));
        QVERIFY(!message.from(DontCreate));
    }

    // Header names match without regard to ASCII case, and only as whole names.
    void headerNames_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("lookup");
        QTest::addColumn<bool>("found");
        QTest::newRow("same") << QByteArray("X-Mailer") << QByteArray("X-Mailer") << true;
        QTest::newRow("case") << QByteArray("X-MAILER") << QByteArray("x-mailer") << true;
        QTest::newRow("generic-case") << QByteArray("x-mailer") << QByteArray("X-Mailer") << true;
        QTest::newRow("prefix") << QByteArray("X-Mailer") << QByteArray("X-Mail") << false;
        QTest::newRow("longer") << QByteArray("X-Mail") << QByteArray("X-Mailer") << false;
        QTest::newRow("last-letter") << QByteArray("X-Mailer") << QByteArray("X-Mailex") << false;
        // Beyond ASCII a byte matches only itself.
        QTest::newRow("latin1-same") << QByteArray("X-\xc9t\xe9") << QByteArray("x-\xc9T\xe9") << true;
        // C9 and E9 are the upper and lower case of one letter in Latin-1. Case folding stops at
        // ASCII, so they must not match, while the "t" between them may differ in case.
        QTest::newRow("latin1-case") << QByteArray("X-\xc9t\xe9") << QByteArray("x-\xe9t\xc9") << false;
        QTest::newRow("latin1-other") << QByteArray("X-\xc9t\xe9") << QByteArray("X-Ete") << false;
    }
    void headerNames()
    {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, lookup);
        QFETCH(bool, found);
        Message message;
        // Puts a parsed field of another name in front, so that the lookup has to pass over one
        // that does not match.
        message.setHead("Date: Tue, 05 Mar 2024 10:00:00 +0100\r\n");
        message.parse();
        // Appended, as a parsed head drops names beyond ASCII.
        auto *generic = new Headers::Generic(field);
        generic->from7BitString("value");
        message.appendHeader(generic);
        Headers::Base *header = message.headerByType(lookup.constData());
        QCOMPARE(header != nullptr, found);
        if (found) {
            QCOMPARE(header->asUnicodeString(), QStringLiteral("value"));
        }
        // The same for a field of a parsed head, which is looked up before it is made.
        const bool ascii = std::all_of(field.cbegin(), field.cend(), [](char c) { return uchar(c) < 0x80; });
        // Names with bytes beyond ASCII are left out here because a parsed head would drop the
        // field and the lookup would fail for another reason than the one tested.
        if (ascii) {
            Message parsed;
            parsed.setHead(field + ": value\r\n");
            parsed.parse();
            Headers::Base *header = parsed.headerByType(lookup.constData());
            QCOMPARE(header != nullptr, found);
            if (found) {
                QCOMPARE(header->asUnicodeString(), QStringLiteral("value"));
            }
        }
    }

    // A header looked up by name is the one that the whole list shows later, in its place. Until
    // then it is read from the bytes that parse() read, also after the head has been replaced.
    void headersLookedUpBeforeTheList()
    {
        Message message;
        // Holds two subjects whose names differ in case, with a field to be removed between them,
        // so that order, first match and removal can all be told apart.
        message.setHead("From: a@x\nSubject: one\nX-Extra: two\nsubject: second\n");
        message.parse();
        // Changes the stored head without another parse(), so the lookups below must still find
        // "one" and not "replaced".
        message.setHead("Subject: replaced\n");
        Headers::Base *subject = message.headerByType("SUBJECT");
        QVERIFY(subject);
        QCOMPARE(subject->asUnicodeString(), QStringLiteral("one"));
        QCOMPARE(message.subject(DontCreate), subject);
        // The field is removed before the list has been asked for, and the list must not bring it
        // back: of four fields three remain.
        QVERIFY(message.removeHeader("x-extra"));
        const QList<Headers::Base *> headers = message.headers();
        QCOMPARE(headers.size(), 3);
        // The very pointer from the early lookup must appear in the list. A second object for the
        // same field would leave callers with a header whose changes never reach assemble().
        QCOMPARE(headers.at(1), subject);
        QCOMPARE(headers.at(2)->asUnicodeString(), QStringLiteral("second"));
        message.assemble();
        // assemble() overwrites the head set above with the fields that were parsed. The second
        // name was read as "subject" and is written as "Subject", the spelling of the known field.
        QCOMPARE(message.head(), QByteArray("From: a@x\nSubject: one\nSubject: second\n"));
    }

    // names and addresses run in parallel, one entry per mailbox, with an empty name where none is
    // given. text is the form for display, which may differ from the input in quoting and white
    // space.
    void addresses_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("text");
        QTest::newRow("bare") << QByteArray("john@example.com") << QStringList{QString()}
                              << QStringList{QStringLiteral("john@example.com")}
                              << QStringLiteral("john@example.com");
        QTest::newRow("name-and-angle")
            << QByteArray("John Doe <john@example.com>") << QStringList{QStringLiteral("John Doe")}
            << QStringList{QStringLiteral("john@example.com")}
            << QStringLiteral("John Doe <john@example.com>");
        // The comma inside the quotes belongs to the name and does not separate two mailboxes. The
        // displayed text needs the quotes again for the same reason.
        QTest::newRow("quoted-name-with-comma")
            << QByteArray("\"Doe, John\" <john@example.com>") << QStringList{QStringLiteral("Doe, John")}
            << QStringList{QStringLiteral("john@example.com")}
            << QStringLiteral("\"Doe, John\" <john@example.com>");
        QTest::newRow("encoded-name")
            << QByteArray("=?UTF-8?Q?J=C3=BCrgen_M?= <j@example.com>")
            << QStringList{QStringLiteral("Jürgen M")} << QStringList{QStringLiteral("j@example.com")}
            << QStringLiteral("Jürgen M <j@example.com>");
        // Encoded words inside a quoted string are decoded too. The name has no special characters
        // left, so it is shown without the quotes.
        QTest::newRow("encoded-word-in-quotes")
            << QByteArray("\"=?UTF-8?B?SsO8cmdlbg==?=\" <j@example.com>")
            << QStringList{QStringLiteral("Jürgen")} << QStringList{QStringLiteral("j@example.com")}
            << QStringLiteral("Jürgen <j@example.com>");
        // Encoded names read in place (single spaces) and through unquoting and simplifying.
        for (const char *spacing : {" ", "  \t "}) {
            // The length goes into the row name to keep the names apart: 1 and 4. With either
            // spacing the white space between the encoded words is dropped, which gives "JürgenM".
            QTest::addRow("encoded-words-spaced-%d", int(qstrlen(spacing)))
                << "=?UTF-8?Q?J=C3=BCrgen?=" + QByteArray(spacing) + "=?UTF-8?Q?M?= <j@x.org>"
                << QStringList{QStringLiteral("JürgenM")} << QStringList{QStringLiteral("j@x.org")}
                << QStringLiteral("JürgenM <j@x.org>");
        }
        // Decoding gives " a  b ", as every underscore is a space. White space must therefore be
        // simplified after decoding and not just before it.
        QTest::newRow("encoded-name-decodes-to-spaces")
            << QByteArray("=?UTF-8?Q?_a__b_?= <j@x.org>") << QStringList{QStringLiteral("a b")}
            << QStringList{QStringLiteral("j@x.org")} << QStringLiteral("a b <j@x.org>");
        // Decoded names with specials are shown quoted.
        const std::pair<const char *, QString> specialNames[] = {
            {"=?UTF-8?Q?M=C3=BCller=2C_J?=", QStringLiteral("Müller, J")},
            {"Dr. =?UTF-8?Q?J=C3=BCrgen?=", QStringLiteral("Dr. Jürgen")}};
        for (const auto &[value, name] : specialNames) {
            // The raw value doubles as the row name, so the values in the table have to differ.
            // Here the comma in one name and the dot in the other call for quotes in the displayed
            // text.
            QTest::newRow(value) << QByteArray(value) + " <j@x.org>" << QStringList{name}
                                 << QStringList{QStringLiteral("j@x.org")}
                                 << QLatin1Char('"') + name + QLatin1String("\" <j@x.org>");
        }
        // The separator is followed by a folded line, so the break and the space must not become
        // part of the second name.
        QTest::newRow("two") << QByteArray("a@x.org,\r\n B <b@y.org>")
                             << QStringList{QString(), QStringLiteral("B")}
                             << QStringList{QStringLiteral("a@x.org"), QStringLiteral("b@y.org")}
                             << QStringLiteral("a@x.org, B <b@y.org>");
        // The group's name and its closing semicolon disappear; its members are listed as if they
        // stood alone.
        QTest::newRow("group") << QByteArray("team: a@x.org, b@y.org;") << QStringList{QString(), QString()}
                               << QStringList{QStringLiteral("a@x.org"), QStringLiteral("b@y.org")}
                               << QStringLiteral("a@x.org, b@y.org");
        // A comment after a bare address serves as the name. When there is a real name, as in
        // "comment-in-name", the comment is dropped instead.
        QTest::newRow("comment-as-name")
            << QByteArray("a@x.org (Alice)") << QStringList{QStringLiteral("Alice")}
            << QStringList{QStringLiteral("a@x.org")} << QStringLiteral("Alice <a@x.org>");
        // The parser removes the backslashes, giving the name a "b". The displayed text has to put
        // them back, as the inner quotes would otherwise end the quoted name early.
        QTest::newRow("escaped-quote")
            << QByteArray("\"a \\\"b\\\"\" <a@x.org>") << QStringList{QStringLiteral("a \"b\"")}
            << QStringList{QStringLiteral("a@x.org")} << QStringLiteral("\"a \\\"b\\\"\" <a@x.org>");
        // Names that look plain but are not: white space to fold, quotes in the middle, '=' and
        // bytes beyond ASCII.
        QTest::newRow("name-spaces-folded")
            << QByteArray("  John \t Doe  <john@example.com>") << QStringList{QStringLiteral("John Doe")}
            << QStringList{QStringLiteral("john@example.com")}
            << QStringLiteral("John Doe <john@example.com>");
        // White space is simplified inside quotes as well: the outer spaces go and the double
        // space becomes one.
        QTest::newRow("quoted-name-spaces")
            << QByteArray("\" John  Doe \" <john@example.com>") << QStringList{QStringLiteral("John Doe")}
            << QStringList{QStringLiteral("john@example.com")}
            << QStringLiteral("John Doe <john@example.com>");
        // Two quoted strings in a row form one name, joined by a single space.
        QTest::newRow("two-quoted-words")
            << QByteArray("\"John\" \"Doe\" <john@example.com>") << QStringList{QStringLiteral("John Doe")}
            << QStringList{QStringLiteral("john@example.com")}
            << QStringLiteral("John Doe <john@example.com>");
        // An equals sign alone does not begin an encoded word, and it does not make the displayed
        // name need quotes.
        QTest::newRow("name-with-equals")
            << QByteArray("a=b <a@x.org>") << QStringList{QStringLiteral("a=b")}
            << QStringList{QStringLiteral("a@x.org")} << QStringLiteral("a=b <a@x.org>");
        QTest::newRow("utf8-name") << QByteArray("J\xc3\xbcrgen <j@x.org>")
                                   << QStringList{QStringLiteral("Jürgen")}
                                   << QStringList{QStringLiteral("j@x.org")}
                                   << QStringLiteral("Jürgen <j@x.org>");
        QTest::newRow("utf8-address")
            << QByteArray("Jane <j\xc3\xa9@x.org>") << QStringList{QStringLiteral("Jane")}
            << QStringList{QStringLiteral("jé@x.org")} << QStringLiteral("Jane <jé@x.org>");
        // An empty quoted name counts as no name, so the text is the bare address without empty
        // quotes or angle brackets.
        QTest::newRow("empty-quoted-name")
            << QByteArray("\"\" <a@x.org>") << QStringList{QString()}
            << QStringList{QStringLiteral("a@x.org")} << QStringLiteral("a@x.org");
        // The dot is accepted unquoted when reading, but the displayed form quotes the name.
        QTest::newRow("name-with-dot")
            << QByteArray("Jane.Doe <j@x.org>") << QStringList{QStringLiteral("Jane.Doe")}
            << QStringList{QStringLiteral("j@x.org")} << QStringLiteral("\"Jane.Doe\" <j@x.org>");
        QTest::newRow("comment-in-name")
            << QByteArray("Jane (Work) <j@x.org>") << QStringList{QStringLiteral("Jane")}
            << QStringList{QStringLiteral("j@x.org")} << QStringLiteral("Jane <j@x.org>");
        // The obsolete route in front of the colon is skipped, and only the mailbox behind it is
        // the address.
        QTest::newRow("source-route")
            << QByteArray("Jane <@relay.org:j@x.org>") << QStringList{QStringLiteral("Jane")}
            << QStringList{QStringLiteral("j@x.org")} << QStringLiteral("Jane <j@x.org>");
        QTest::newRow("spaces-in-angle")
            << QByteArray("Jane < j@x.org >") << QStringList{QStringLiteral("Jane")}
            << QStringList{QStringLiteral("j@x.org")} << QStringLiteral("Jane <j@x.org>");
        // The first "<" is quoted text and must not open an address. The comma after the closing
        // bracket still separates, so two mailboxes result.
        QTest::newRow("angle-in-quotes") << QByteArray("\"a<b\" <j@x.org>, Kim <k@x.org>")
                                         << QStringList{QStringLiteral("a<b"), QStringLiteral("Kim")}
                                         << QStringList{QStringLiteral("j@x.org"), QStringLiteral("k@x.org")}
                                         << QStringLiteral("\"a<b\" <j@x.org>, Kim <k@x.org>");
        // The value ends in a backslash inside an open quote, so there is no character left to
        // escape and the reader must not step past the end. The unreadable rest is kept as an
        // address with no name instead of being dropped.
        QTest::newRow("unclosed-quote-backslash")
            << QByteArray("a@x.org, \"B\\") << QStringList{QString(), QString()}
            << QStringList{QStringLiteral("a@x.org"), QStringLiteral("\"B\\")}
            << QStringLiteral("a@x.org, \"B\\");
        // The end of the value closes the bracket, so name and address are still told apart.
        QTest::newRow("unclosed-angle")
            << QByteArray("Bob <bob@x.org") << QStringList{QStringLiteral("Bob")}
            << QStringList{QStringLiteral("bob@x.org")} << QStringLiteral("Bob <bob@x.org>");
    }
    void addresses()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, names);
        QFETCH(QStringList, addresses);
        QFETCH(QString, text);
        Message message;
        // The same value goes into both fields, as From and To must read addresses by the same
        // rules.
        message.setHead("From: " + value + "\r\nTo: " + value + "\r\n");
        message.parse();
        // The casts bring two different header classes to one pointer type, which the braced list
        // needs. The accessors run without DontCreate and so give a header to read in either case.
        for (Headers::AddressList *list : {static_cast<Headers::AddressList *>(message.from()),
                                           static_cast<Headers::AddressList *>(message.to())}) {
            QStringList gotNames;
            QStringList gotAddresses;
            for (const Headers::Mailbox &mailbox : list->mailboxes()) {
                gotNames.append(mailbox.name);
                gotAddresses.append(mailbox.address);
            }
            QCOMPARE(gotNames, names);
            QCOMPARE(gotAddresses, addresses);
            QCOMPARE(list->asUnicodeString(), text);
        }
    }

    void identifiers()
    {
        Message message;
        // The second identifier of References stands on a folded line, behind a comment that
        // itself contains something in angle brackets. That <no@x> must not be taken for an
        // identifier.
        message.setHead("Message-ID: <id1@example.com>\r\n"
                        "References: <a@x> (comment <no@x>)\r\n <b@y>\r\n"
                        "In-Reply-To: bare@id\r\n");
        message.parse();
        QCOMPARE(message.messageID()->identifier(), QByteArray("id1@example.com"));
        // The identifier is stored without its brackets, and the text form adds them again.
        QCOMPARE(message.messageID()->asUnicodeString(), QStringLiteral("<id1@example.com>"));
        QCOMPARE(message.references()->identifiers(), (QList<QByteArray>{"a@x", "b@y"}));
        QCOMPARE(message.references()->asUnicodeString(), QStringLiteral("<a@x> <b@y>"));
        // An identifier written without brackets is accepted as it stands.
        QCOMPARE(message.inReplyTo()->identifiers(), QList<QByteArray>{"bare@id"});
    }

    void dates_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QDateTime>("expected"); // in UTC; invalid when the date cannot be read
        // Most rows write this one instant, 09:03:07 UTC, in different forms, so a wrong offset or
        // field shows up as a different time.
        const QDateTime march5(QDate(2024, 3, 5), QTime(9, 3, 7), Qt::UTC);
        QTest::newRow("rfc5322") << QByteArray("Tue, 5 Mar 2024 09:03:07 +0000") << march5;
        // The zone is east of UTC and has to be subtracted: 10:33:07 minus 1:30 gives 09:03:07.
        QTest::newRow("offset") << QByteArray("Tue, 05 Mar 2024 10:33:07 +0130") << march5;
        QTest::newRow("no-day-name") << QByteArray("5 Mar 2024 09:03:07 +0000") << march5;
        QTest::newRow("comment") << QByteArray("Tue, 5 Mar 2024 09:03:07 +0000 (UTC)") << march5;
        QTest::newRow("gmt") << QByteArray("Tue, 5 Mar 2024 09:03:07 GMT") << march5;
        // EST is five hours behind UTC, so 04:03:07 becomes 09:03:07.
        QTest::newRow("obsolete-zone") << QByteArray("Tue, 5 Mar 2024 04:03:07 EST") << march5;
        QTest::newRow("no-zone") << QByteArray("Tue, 5 Mar 2024 09:03:07") << march5;
        QTest::newRow("extra-spaces") << QByteArray("Tue,  5  Mar  2024  09:03:07  +0000") << march5;
        // Two-digit years below 50 belong to 2000 and those from 50 to 1900, so 24 is 2024 while
        // 99 is 1999. The boundary row checks 50 itself, which must give 1950.
        QTest::newRow("two-digit-year") << QByteArray("5 Mar 24 09:03:07 +0000") << march5;
        QTest::newRow("two-digit-year-old")
            << QByteArray("1 Jan 99 00:00:00 +0000") << QDateTime(QDate(1999, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("no-seconds") << QByteArray("Tue, 5 Mar 2024 9:03 +0000")
                                    << QDateTime(QDate(2024, 3, 5), QTime(9, 3), Qt::UTC);
        QTest::newRow("imap-date-time") << QByteArray("05-Mar-2024 09:03:07 +0000") << march5;
        QTest::newRow("imap-date-time-padded") << QByteArray(" 5-Mar-2024 10:03:07 +0100") << march5;
        QTest::newRow("no-day-name-two-digits") << QByteArray("05 Mar 2024 09:03:07 +0000") << march5;
        QTest::newRow("day-name-and-dashes") << QByteArray("Tue, 05-Mar-2024 09:03:07 +0000") << march5;
        // The minutes of an offset end at 59, so +0060 makes the date invalid instead of counting
        // as one hour.
        QTest::newRow("imap-zone-minutes-60") << QByteArray("05-Mar-2024 09:03:07 +0060") << QDateTime();
        QTest::newRow("imap-hour-24") << QByteArray("31-Dec-1999 24:00:00 +0000") << QDateTime();
        QTest::newRow("imap-one-dash") << QByteArray("05-Mar 2024 09:03:07 +0000") << QDateTime();
        // The conversion crosses midnight: 23:33:07 on the 4th plus 9:30 is 09:03:07 on the 5th.
        QTest::newRow("imap-date-time-west") << QByteArray("04-Mar-2024 23:33:07 -0930") << march5;
        QTest::newRow("month-name") << QByteArray("5 March 2024 09:03:07 +0000") << march5;
        QTest::newRow("lower-case") << QByteArray("tue, 5 mar 2024 01:03:07 pst") << march5;
        // The zone name alone fixes the offset of four hours, even though early March is outside
        // daylight saving time: 05:03:07 becomes 09:03:07.
        QTest::newRow("daylight-zone") << QByteArray("Tue, 5 Mar 2024 05:03:07 EDT") << march5;
        QTest::newRow("ut") << QByteArray("Tue, 5 Mar 2024 09:03:07 UT") << march5;
        QTest::newRow("military-zone") << QByteArray("Tue, 5 Mar 2024 09:03:07 Z") << march5;
        // A zone name that is not known is read as UTC. The clock time is therefore taken
        // unchanged, without the two hours that CEST would mean.
        QTest::newRow("unknown-zone") << QByteArray("Tue, 5 Mar 2024 09:03:07 CEST") << march5;
        QTest::newRow("nested-comments")
            << QByteArray("Tue, 5 Mar (a (b) c) 2024 09:03:07 +0000 (x)") << march5;
        // A zone inside a comment is no zone, so the +0200 has no effect and the time counts as
        // UTC.
        QTest::newRow("comment-only-zone") << QByteArray("5 Mar 2024 09:03:07 (+0200)") << march5;
        // Reading stops after the first zone; the second one and the word behind it change
        // nothing.
        QTest::newRow("trailing-words") << QByteArray("5 Mar 2024 09:03:07 +0000 +0200 later") << march5;
        QTest::newRow("no-space-after-comma") << QByteArray("Tue,5 Mar 2024 09:03:07 +0000") << march5;
        // A three-digit year counts from 1900, so 124 gives 2024.
        QTest::newRow("three-digit-year") << QByteArray("5 Mar 124 09:03:07 +0000") << march5;
        QTest::newRow("two-digit-year-boundary")
            << QByteArray("1 Jan 50 00:00:00 +0000") << QDateTime(QDate(1950, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("leap-day") << QByteArray("29 Feb 2024 00:00:00 +0000")
                                  << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC);
        // In this form the month comes before the day and the year after the time, so the fields
        // cannot be read by a single fixed order.
        QTest::newRow("asctime") << QByteArray("Tue Mar  5 09:03:07 2024") << march5;
        // A day the month does not have makes the date invalid; it must not roll over into March.
        QTest::newRow("invalid-day") << QByteArray("31 Feb 2024 09:03:07 +0000") << QDateTime();
        QTest::newRow("not-a-leap-year") << QByteArray("29 Feb 2023 00:00:00 +0000") << QDateTime();
        QTest::newRow("hour-24") << QByteArray("5 Mar 2024 24:00:00 +0000") << QDateTime();
        // QTime has no second 60, so a leap second cannot be represented and the date is invalid.
        QTest::newRow("second-60") << QByteArray("5 Mar 2024 09:03:60 +0000") << QDateTime();
        QTest::newRow("hours-only") << QByteArray("5 Mar 2024 09 +0000") << QDateTime();
        QTest::newRow("four-clock-fields") << QByteArray("5 Mar 2024 09:03:07:01 +0000") << QDateTime();
        QTest::newRow("zone-not-digits") << QByteArray("5 Mar 2024 09:03:07 +01a0") << QDateTime();
        QTest::newRow("unknown-month") << QByteArray("5 Mai 2024 09:03:07 +0000") << QDateTime();
        QTest::newRow("no-time") << QByteArray("Tue, 5 Mar 2024") << QDateTime();
        // The number does not fit into 32 bits. It must be rejected and not wrap round to
        // something that looks like a day.
        QTest::newRow("huge-day") << QByteArray("99999999999 Mar 2024 09:03:07") << QDateTime();
        QTest::newRow("dashes-only") << QByteArray("--") << QDateTime();
        // The open comment swallows everything to the end, including the time, and a date without
        // a time is invalid.
        QTest::newRow("open-comment") << QByteArray("5 Mar 2024 (09:03:07 +0000") << QDateTime();
        QTest::newRow("eight-bit") << QByteArray("\x80\xFF 5 \xC3\xA4 2024") << QDateTime();
        QTest::newRow("garbage") << QByteArray("next tuesday") << QDateTime();
        QTest::newRow("empty") << QByteArray() << QDateTime();
    }
    void dates()
    {
        QFETCH(QByteArray, value);
        QFETCH(QDateTime, expected);
        Message message;
        message.setHead("Date: " + value + '\n');
        message.parse();
        const QDateTime got = message.date()->dateTime();
        // Validity is compared first because an invalid date has no instant to compare. For the
        // invalid rows this is the whole test.
        QCOMPARE(got.isValid(), expected.isValid());
        if (expected.isValid()) {
            // Compares the instant; which zone the header keeps is the business of dateZones().
            QCOMPARE(got.toUTC(), expected);
        }
    }

    // The zone of the text is kept: an offset stays an offset, and +0000 and the zones read as UTC
    // give UTC.
    void dateZones_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("timeSpec");
        QTest::addColumn<int>("offset"); // seconds east of UTC
        // One and a half hours east are 5400 seconds.
        QTest::newRow("east") << QByteArray("05-Mar-2024 10:33:07 +0130") << int(Qt::OffsetFromUTC) << 5400;
        // Eight hours west are 8 times 3600 seconds with a negative sign, -28800.
        QTest::newRow("west") << QByteArray("Tue, 5 Mar 2024 01:03:07 -0800") << int(Qt::OffsetFromUTC)
                              << -28800;
        // A negative zero is plain UTC too, and not an offset of zero seconds.
        QTest::newRow("minus-zero") << QByteArray("5 Mar 2024 09:03:07 -0000") << int(Qt::UTC) << 0;
        QTest::newRow("utc") << QByteArray("05-Mar-2024 09:03:07 +0000") << int(Qt::UTC) << 0;
        QTest::newRow("gmt") << QByteArray("5 Mar 2024 09:03:07 GMT") << int(Qt::UTC) << 0;
        QTest::newRow("named") << QByteArray("5 Mar 2024 04:03:07 EST") << int(Qt::OffsetFromUTC) << -18000;
        QTest::newRow("no-zone") << QByteArray("5 Mar 2024 09:03:07") << int(Qt::UTC) << 0;
    }
    void dateZones()
    {
        QFETCH(QByteArray, value);
        // Calls the parser directly, without a header around it, so that the time specification it
        // returns is the one examined.
        const QDateTime date = parseDate(value);
        QVERIFY(date.isValid());
        // Every row names the same instant, so the offset cannot be right by name while the time
        // is wrong.
        QCOMPARE(date.toUTC(), QDateTime(QDate(2024, 3, 5), QTime(9, 3, 7), Qt::UTC));
        QTEST(int(date.timeSpec()), "timeSpec");
        QTEST(date.offsetFromUtc(), "offset");
    }

    void dateRoundTrip()
    {
        Message message;
        const QDateTime when(QDate(2024, 3, 5), QTime(9, 3, 7), Qt::OffsetFromUTC, 3600);
        // date() creates the header here, as the message starts out empty.
        message.date()->setDateTime(when);
        message.assemble();
        // The written form has no day name, pads the day to two digits and keeps the offset of one
        // hour instead of converting to UTC.
        QCOMPARE(message.head(), QByteArray("Date: 05 Mar 2024 09:03:07 +0100\n"));
        Message reread;
        reread.setHead(message.head());
        reread.parse();
        QCOMPARE(reread.date()->dateTime(), when);
    }

    void contentType_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("mimeType");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QByteArray>("boundary");
        QTest::addColumn<QString>("name");
        QTest::newRow("simple") << QByteArray("text/plain; charset=utf-8") << QByteArray("text/plain")
                                << QByteArray("utf-8") << QByteArray() << QString();
        // Type and charset come back in the case they were written in, so code that compares them
        // has to ignore case itself.
        QTest::newRow("upper-case") << QByteArray("TEXT/PLAIN; CHARSET=UTF-8") << QByteArray("TEXT/PLAIN")
                                    << QByteArray("UTF-8") << QByteArray() << QString();
        // Inside the quotes a space and a semicolon are part of the boundary. Ending the parameter
        // at the semicolon would leave "=_a b", which matches no delimiter.
        QTest::newRow("quoted-boundary")
            << QByteArray("multipart/mixed;\r\n boundary=\"=_a b;c\"") << QByteArray("multipart/mixed")
            << QByteArray() << QByteArray("=_a b;c") << QString();
        // Two layers of escapes are at work here. The header contains a\"b\\c.pdf, and removing
        // its backslash escapes gives a"b\c.pdf.
        QTest::newRow("quoted-escapes")
            << QByteArray("application/pdf; name=\"a\\\"b\\\\c.pdf\"") << QByteArray("application/pdf")
            << QByteArray() << QByteArray() << QStringLiteral("a\"b\\c.pdf");
        QTest::newRow("comments") << QByteArray("text/plain (body text); charset=us-ascii (plain)")
                                  << QByteArray("text/plain") << QByteArray("us-ascii") << QByteArray()
                                  << QString();
        QTest::newRow("spaces-around-slash") << QByteArray("text / html") << QByteArray("text/html")
                                             << QByteArray() << QByteArray() << QString();
        // The extended form is charset, language and percent-encoded text, separated by
        // apostrophes. The language is empty here; %E2%82%AC are the three UTF-8 bytes of € and
        // %20 is a space.
        QTest::newRow("rfc2231-name")
            << QByteArray("application/pdf; name*=UTF-8''%E2%82%AC%20rates.pdf")
            << QByteArray("application/pdf") << QByteArray() << QByteArray() << QStringLiteral("€ rates.pdf");
        // Encoded words do not belong in a quoted parameter by the standard, but name() decodes
        // them all the same.
        QTest::newRow("rfc2047-name")
            << QByteArray("image/png; name=\"=?UTF-8?B?w6kucG5n?=\"") << QByteArray("image/png")
            << QByteArray() << QByteArray() << QStringLiteral("é.png");
        // Empty parameters and one without an equals sign are skipped, and the type in front of
        // them stays readable.
        QTest::newRow("empty-parameters") << QByteArray("text/plain;;; charset") << QByteArray("text/plain")
                                          << QByteArray() << QByteArray() << QString();
    }
    void contentType()
    {
        QFETCH(QByteArray, value);
        Content content;
        // The head may carry its closing empty line; parse() must not read it as a field.
        content.setHead("Content-Type: " + value + "\r\n\r\n");
        content.parse();
        Headers::ContentType *type = content.contentType(DontCreate);
        QVERIFY(type);
        // QTEST compares with the named column of the current row, so these names must match those
        // given to addColumn().
        QTEST(type->mimeType(), "mimeType");
        QTEST(type->charset(), "charset");
        QTEST(type->boundary(), "boundary");
        QTEST(type->name(), "name");
    }

    void contentDisposition_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("disposition");
        QTest::addColumn<QString>("filename");
        QTest::newRow("attachment") << QByteArray("attachment; filename=\"a.pdf\"")
                                    << int(Headers::CDattachment) << QStringLiteral("a.pdf");
        QTest::newRow("inline-upper-case") << QByteArray("INLINE") << int(Headers::CDinline) << QString();
        // An unknown disposition becomes CDinvalid, and the name parameter must not be mistaken
        // for a filename.
        QTest::newRow("unknown-type")
            << QByteArray("form-data; name=x") << int(Headers::CDinvalid) << QString();
        QTest::newRow("rfc2231-charset") << QByteArray("attachment; filename*=iso-8859-1'de'f%FCr.txt")
                                         << int(Headers::CDattachment) << QStringLiteral("für.txt");
        QTest::newRow("rfc2231-continuations")
            << QByteArray("attachment; filename*0=\"a long\"; filename*1=\" name.pdf\"")
            << int(Headers::CDattachment) << QStringLiteral("a long name.pdf");
        // The pieces are joined by number, not by position. Piece 0 is marked as encoded and gives
        // "fü", piece 1 is taken literally as "r.txt", and together they make "für.txt".
        QTest::newRow("rfc2231-continuations-out-of-order")
            << QByteArray("attachment; filename*1=r.txt; filename*0*=UTF-8''f%C3%BC")
            << int(Headers::CDattachment) << QStringLiteral("für.txt");
        // Senders may give both forms. The extended one wins wherever it stands, as the plain one
        // is only the fallback.
        QTest::newRow("rfc2231-wins-over-plain")
            << QByteArray("attachment; filename=\"fallback.txt\"; filename*=UTF-8''%C3%A9.txt")
            << int(Headers::CDattachment) << QStringLiteral("é.txt");
        QTest::newRow("raw-utf8") << QByteArray("attachment; filename=\"Grüße.txt\"")
                                  << int(Headers::CDattachment) << QStringLiteral("Grüße.txt");
        // An unquoted value runs to the end of the parameter instead of stopping at the first
        // space, which would give just "my".
        QTest::newRow("unquoted-with-space") << QByteArray("attachment; filename=my file.pdf")
                                             << int(Headers::CDattachment) << QStringLiteral("my file.pdf");
        QTest::newRow("unterminated-quote") << QByteArray("attachment; filename=\"a.pdf")
                                            << int(Headers::CDattachment) << QStringLiteral("a.pdf");
    }
    void contentDisposition()
    {
        QFETCH(QByteArray, value);
        Content content;
        content.setHead("Content-Disposition: " + value + '\n');
        content.parse();
        QTEST(int(content.contentDisposition()->disposition()), "disposition");
        QTEST(content.contentDisposition()->filename(), "filename");
    }

    void setContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        // The head keeps the line end of its last field, and the empty line that separates the two
        // belongs to neither side.
        QTest::newRow("lf") << QByteArray("A: 1\nB: 2\n\nbody\n") << QByteArray("A: 1\nB: 2\n")
                            << QByteArray("body\n");
        QTest::newRow("crlf") << QByteArray("A: 1\r\n\r\nbody\r\n") << QByteArray("A: 1\r\n")
                              << QByteArray("body\r\n");
        QTest::newRow("headers-only") << QByteArray("A: 1\n") << QByteArray("A: 1\n") << QByteArray();
        // An empty line at the very start means that there are no fields, and it is removed like
        // any other separator.
        QTest::newRow("empty-head") << QByteArray("\nbody") << QByteArray() << QByteArray("body");
        QTest::newRow("empty-head-crlf") << QByteArray("\r\nbody") << QByteArray() << QByteArray("body");
        // The first line has no colon and so cannot be a field. Everything is body then, including
        // the empty line that would otherwise have been the separator.
        QTest::newRow("no-header-line")
            << QByteArray("Hello\n\nWorld") << QByteArray() << QByteArray("Hello\n\nWorld");
    }
    void setContent()
    {
        QFETCH(QByteArray, content);
        Content part;
        // parse() is not called: setContent() alone has to separate head and body.
        part.setContent(content);
        QTEST(part.head(), "head");
        QTEST(part.body(), "body");
    }

    void multipart_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("tree");
        // The line end in front of a delimiter belongs to the delimiter, so the first part is "A"
        // and not "A" with a line break.
        QTest::newRow("two-parts")
            << QByteArray(
                   "Content-Type: multipart/mixed; boundary=b1\n\n"
                   "--b1\nContent-Type: text/plain\n\nA\n--b1\nContent-Type: text/html\n\n<p>B</p>\n--b1--\n")
            << QByteArray("multipart/mixed[text/plain=\"A\", text/html=\"<p>B</p>\"]");
        QTest::newRow("crlf") << QByteArray(
                                     "Content-Type: multipart/mixed; boundary=b1\r\n\r\n"
                                     "--b1\r\nContent-Type: text/plain\r\n\r\nA\r\nline 2\r\n--b1--\r\n")
                              << QByteArray("multipart/mixed[text/plain=\"A\r\nline 2\"]");
        // Text before the first delimiter and after the closing one is ignored. Once the multipart
        // is closed, a further "--b1" opens no new part.
        QTest::newRow("preamble-and-epilogue")
            << QByteArray("Content-Type: multipart/mixed; boundary=b1\n\nThis is a preamble.\n"
                          "--b1\n\nA\n--b1--\nThis is an epilogue.\n--b1\n\nnot a part\n")
            << QByteArray("multipart/mixed[-=\"A\"]");
        // The outer boundary b1 is the beginning of the inner b1-alt. A delimiter line has to
        // match as a whole, or "--b1-alt" would end the outer part early.
        QTest::newRow("nested-extended-boundary")
            << QByteArray(
                   "Content-Type: multipart/mixed; boundary=b1\n\n"
                   "--b1\nContent-Type: multipart/alternative; boundary=b1-alt\n\n"
                   "--b1-alt\nContent-Type: text/plain\n\nplain\n--b1-alt\nContent-Type: text/html\n\nhtml\n"
                   "--b1-alt--\n"
                   "--b1\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERg==\n"
                   "--b1--\n")
            << QByteArray("multipart/mixed[multipart/alternative[text/plain=\"plain\", text/html=\"html\"], "
                          "application/pdf=\"%PDF\"]");
        // The end of the text closes the last part. No delimiter follows to claim its final line
        // break, so "B" keeps it while "A" loses its own.
        QTest::newRow("missing-close-delimiter")
            << QByteArray("Content-Type: multipart/mixed; boundary=b1\n\n--b1\n\nA\n--b1\n\nB\n")
            << QByteArray("multipart/mixed[-=\"A\", -=\"B\n\"]");
        QTest::newRow("transport-padding")
            << QByteArray("Content-Type: multipart/mixed; boundary=b1\n\n--b1  \n\nA\n--b1-- \t\n")
            << QByteArray("multipart/mixed[-=\"A\"]");
        // Two delimiters directly after each other still enclose one part, which has neither
        // fields nor body.
        QTest::newRow("empty-part") << QByteArray(
                                           "Content-Type: multipart/mixed; boundary=b1\n\n--b1\n--b1--\n")
                                    << QByteArray("multipart/mixed[-=\"\"]");
        // Without a boundary nothing can be split, so the text stays as the body of a leaf and
        // remains readable. The next row expects the same when the boundary occurs nowhere.
        QTest::newRow("no-boundary-parameter")
            << QByteArray("Content-Type: multipart/mixed\n\n--b1\n\nA\n--b1--\n")
            << QByteArray("multipart/mixed=\"--b1\n\nA\n--b1--\n\"");
        QTest::newRow("no-delimiter")
            << QByteArray("Content-Type: multipart/mixed; boundary=b1\n\njust text\n")
            << QByteArray("multipart/mixed=\"just text\n\"");
        // The enclosed message becomes a child of its part, so the tree gains one level: the
        // rfc822 part holds the text as a message of its own.
        QTest::newRow("encapsulated-message")
            << QByteArray("Content-Type: multipart/mixed; boundary=b1\n\n"
                          "--b1\nContent-Type: message/rfc822\n\n"
                          "Subject: inner\nContent-Type: text/plain\n\ninner body\n"
                          "--b1--\n")
            << QByteArray("multipart/mixed[message/rfc822[text/plain=\"inner body\"]]");
    }
    void multipart()
    {
        QFETCH(QByteArray, content);
        const auto message = parsedMessage(content);
        QTEST(describe(message.get()), "tree");
        // Splitting must leave the body of the top level complete. It begins behind the first
        // empty line, 2 bytes on for LF and 4 for CRLF; a CRLF text never contains two LFs in a
        // row, so the first search tells them apart.
        QCOMPARE(message->body(),
                 content.sliced(content.indexOf("\n\n") >= 0 ? content.indexOf("\n\n") + 2
                                                             : content.indexOf("\r\n\r\n") + 4));
        for (Content *child : message->contents()) {
            QCOMPARE(child->parent(), message.get());
        }
    }

    void encapsulatedMessageHeaders()
    {
        const auto message =
            parsedMessage("Content-Type: message/rfc822\n\nSubject: =?UTF-8?Q?inn=C3=A9r?=\n\nx");
        QCOMPARE(message->contents().size(), 1);
        // The child has to be a full Message and not just a Content, as callers need its subject
        // and addresses.
        auto *inner = dynamic_cast<Message *>(message->contents().first());
        QVERIFY(inner);
        QCOMPARE(inner->subject()->asUnicodeString(), QStringLiteral("innér"));
    }

    void decodedContent_data()
    {
        QTest::addColumn<QByteArray>("encoding"); // empty: no Content-Transfer-Encoding header
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("base64") << QByteArray("base64") << QByteArray("SGVsbG8sIHdvcmxk")
                                << QByteArray("Hello, world");
        // Line breaks inside base64 are skipped, also where they cut the text at any point, and
        // the name of the encoding matches in any case.
        QTest::newRow("base64-lines") << QByteArray("BASE64") << QByteArray("SGVs\r\nbG8s\r\nIHdvcmxk\r\n")
                                      << QByteArray("Hello, world");
        QTest::newRow("qp-hex") << QByteArray("quoted-printable") << QByteArray("caf=C3=A9 =3D x")
                                << QByteArray("café = x");
        QTest::newRow("qp-lowercase-hex")
            << QByteArray("quoted-printable") << QByteArray("caf=c3=a9") << QByteArray("café");
        QTest::newRow("qp-soft-break-lf")
            << QByteArray("quoted-printable") << QByteArray("long=\nline\n") << QByteArray("longline\n");
        // White space between the "=" and the line end counts as part of the soft break. A later
        // line end without "=" is real and keeps its CRLF.
        QTest::newRow("qp-soft-break-crlf")
            << QByteArray("quoted-printable") << QByteArray("long=  \r\nline\r\nend")
            << QByteArray("longline\r\nend");
        // Spaces and tabs at the end of a line are removed, as transport may have added them; the
        // line breaks stay.
        QTest::newRow("qp-trailing-space")
            << QByteArray("quoted-printable") << QByteArray("a  \nb\t\n") << QByteArray("a\nb\n");
        // Sequences that are not escapes stay as written: "=ZZ" has no hex digits, "=4 " only one,
        // and the last "=" has nothing after it, so the decoder must not read beyond the end.
        QTest::newRow("qp-malformed-kept")
            << QByteArray("quoted-printable") << QByteArray("a=ZZ b=4 c=") << QByteArray("a=ZZ b=4 c");
        QTest::newRow("8bit") << QByteArray("8bit") << QByteArray("caf\xC3\xA9 =41")
                              << QByteArray("caf\xC3\xA9 =41");
        QTest::newRow("binary") << QByteArray("binary") << QByteArray("\x01\x02") << QByteArray("\x01\x02");
        // Without the header nothing is decoded, even though the body would be valid base64.
        QTest::newRow("no-header") << QByteArray() << QByteArray("SGVsbG8=") << QByteArray("SGVsbG8=");
        QTest::newRow("unknown-mechanism")
            << QByteArray("x-uuencode") << QByteArray("begin 644 x") << QByteArray("begin 644 x");
    }
    void decodedContent()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);
        Content content;
        // A row with an empty encoding sets no head at all, which differs from a header with an
        // empty value.
        if (!encoding.isEmpty()) {
            content.setHead("Content-Transfer-Encoding: " + encoding + "\r\n");
        }
        content.setBody(body);
        content.parse();
        QTEST(content.decodedContent(), "decoded");
    }

    void decodedText_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("latin1") << QByteArray("text/plain; charset=iso-8859-1") << QByteArray("caf\xE9")
                                << QStringLiteral("café");
        QTest::newRow("utf8") << QByteArray("text/plain; charset=\"UTF-8\"") << QByteArray("caf\xC3\xA9")
                              << QStringLiteral("café");
        QTest::newRow("no-charset-utf8")
            << QByteArray("text/plain") << QByteArray("caf\xC3\xA9") << QStringLiteral("café");
        // An unknown charset leads to the same choice as in headers: UTF-8 if the bytes are valid,
        // and Latin-1 for a lone E9 like this one.
        QTest::newRow("unknown-charset-latin1")
            << QByteArray("text/plain; charset=x-bogus") << QByteArray("caf\xE9") << QStringLiteral("café");
    }
    void decodedText()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        Content content;
        content.setContent("Content-Type: " + contentType + "\n\n" + body);
        content.parse();
        QTEST(content.decodedText(), "text");
    }

    void realMessage()
    {
        // The text is written with CRLF as on the wire and converted before parsing, so the parts
        // below are delimited by plain LF.
        const auto message = parsedMessage(CRLFtoLF("Date: Tue, 5 Mar 2024 09:03:07 +0100\r\n"
                                                    "From: =?UTF-8?Q?Ren=C3=A9e?= <renee@example.org>\r\n"
                                                    "To: team@example.org\r\n"
                                                    "Subject: =?ISO-8859-1?Q?Rapport_f=FCr?= March\r\n"
                                                    "Message-ID: <m1@example.org>\r\n"
                                                    "In-Reply-To: <m0@example.org>\r\n"
                                                    "References: <m-1@example.org> <m0@example.org>\r\n"
                                                    "MIME-Version: 1.0\r\n"
                                                    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
                                                    "\r\n"
                                                    "--outer\r\n"
                                                    "Content-Type: text/plain; charset=utf-8\r\n"
                                                    "Content-Transfer-Encoding: quoted-printable\r\n"
                                                    "\r\n"
                                                    "Gr=C3=BC=C3=9Fe\r\n"
                                                    "--outer\r\n"
                                                    "Content-Type: application/pdf; name=\"r.pdf\"\r\n"
                                                    "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
                                                    "Content-Description: =?UTF-8?B?QmVyaWNodA==?=\r\n"
                                                    "Content-Transfer-Encoding: base64\r\n"
                                                    "\r\n"
                                                    "JVBERi0xLjQ=\r\n"
                                                    "--outer--\r\n"));
        // The offset of one hour turns 09:03:07 into 08:03:07 UTC.
        QCOMPARE(message->date()->dateTime().toUTC(), QDateTime(QDate(2024, 3, 5), QTime(8, 3, 7), Qt::UTC));
        QCOMPARE(message->from()->asUnicodeString(), QStringLiteral("Renée <renee@example.org>"));
        QCOMPARE(message->to()->mailboxes().first().address, QStringLiteral("team@example.org"));
        // The space between the encoded word and the plain "March" is kept.
        QCOMPARE(message->subject()->asUnicodeString(), QStringLiteral("Rapport für March"));
        QCOMPARE(message->messageID()->identifier(), QByteArray("m1@example.org"));
        QCOMPARE(message->inReplyTo()->identifiers(), QList<QByteArray>{"m0@example.org"});
        QCOMPARE(message->references()->identifiers().size(), 2);
        QCOMPARE(message->headerByType("mime-version")->asUnicodeString(), QStringLiteral("1.0"));
        QVERIFY(message->contentType()->isMultipart());
        QCOMPARE(message->contentType()->boundary(), QByteArray("outer"));

        const QList<Content *> parts = message->contents();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0]->decodedText(), QStringLiteral("Grüße"));
        QCOMPARE(parts[0]->contentTransferEncoding()->encoding(), Headers::CEQuotedPrintable);
        QCOMPARE(parts[1]->contentDisposition()->disposition(), Headers::CDattachment);
        QCOMPARE(parts[1]->contentDisposition()->filename(), QStringLiteral("r.pdf"));
        QCOMPARE(parts[1]->contentDescription()->asUnicodeString(), QStringLiteral("Bericht"));
        QCOMPARE(parts[1]->decodedContent(), QByteArray("%PDF-1.4"));
    }

    void createPolicy()
    {
        Message message;
        QVERIFY(!message.subject(DontCreate));
        QVERIFY(!message.contentDisposition(DontCreate));
        Headers::Subject *subject = message.subject();
        QVERIFY(subject);
        // The first call without DontCreate made the header, and later calls with either policy
        // must return that same object.
        QCOMPARE(message.subject(DontCreate), subject);
        QCOMPARE(message.subject(), subject);
        // One header in all: the two refused lookups have left nothing behind, and asking twice
        // has not added a second subject.
        QCOMPARE(message.headers().size(), 1);
        QVERIFY(message.removeHeader("SUBJECT"));
        QVERIFY(!message.subject(DontCreate));
    }

    // A known field gets its class whatever the case of its name.
    void knownNamesInAnyCase()
    {
        Message message;
        message.setHead("SUBJECT: s\r\nfrom: a@x\r\nDaTe: Tue, 05 Mar 2024 10:00:00 +0100\r\n");
        message.parse();
        // Uses DontCreate because a field stored under a general class would give null here, while
        // the default policy could hide that by creating a new header.
        QVERIFY(message.subject(DontCreate));
        QVERIFY(message.from(DontCreate));
        QVERIFY(message.date(DontCreate) && message.date(DontCreate)->dateTime().isValid());
    }

    // An accessor gives the header of its name when that is of its class or of a class derived
    // from it, and never one of another class.
    void accessorsCheckTheClass()
    {
        // Adds nothing to its base class, so an accessor that compared exact types would miss it,
        // whereas a check of the class relation finds it.
        struct Tagged : public Headers::From
        {};
        Message message;
        auto *generic = new Headers::Generic("Subject");
        generic->from7BitString("generic");
        message.appendHeader(generic);
        auto *tagged = new Tagged;
        tagged->from7BitString("a@x");
        message.appendHeader(tagged);
        QVERIFY(!message.subject(DontCreate));
        QCOMPARE(message.from(DontCreate), tagged);
        // The refused subject lookup has neither replaced nor removed the generic header, and it
        // has added none.
        QCOMPARE(message.headers().size(), 2);
    }

    void enumerationValues()
    {
        // Pins the numbers themselves, so reordering the enumerators fails here even though code
        // using the names would still compile.
        QCOMPARE(int(Headers::CDinline), 1);
        QCOMPARE(int(Headers::CDattachment), 2);
        QCOMPARE(int(Headers::CE8Bit), 1);
    }

    void assembleRoundTrip()
    {
        Message message;
        // The text is long enough to be spread over more than one encoded word. No character may
        // be cut in two and no space lost where the words meet.
        message.subject()->fromUnicodeString(
            QStringLiteral("Grüße € and a long tail to make it need two words ok"));
        message.contentType()->setMimeType("text/plain");
        message.contentType()->setCharset("utf-8");
        message.contentDisposition()->setDisposition(Headers::CDattachment);
        // The filename combines characters beyond ASCII with quotes, so both the encoding and the
        // escaping have to survive the round trip.
        message.contentDisposition()->setFilename(QStringLiteral("Grüße \"1\".txt"));
        message.contentDescription(); // empty: left out
        message.assemble();
        QVERIFY(!message.head().contains("Content-Description"));
        QVERIFY(message.head().contains("Content-Type: text/plain; charset=utf-8\n"));
        // Everything beyond ASCII must have been encoded. On failure the whole head is printed to
        // show which field let a raw byte through.
        for (char c : message.head()) {
            QVERIFY2(uchar(c) < 0x80, message.head().constData());
        }

        Message reread;
        reread.setHead(message.head());
        reread.parse();
        QCOMPARE(reread.subject()->asUnicodeString(),
                 QStringLiteral("Grüße € and a long tail to make it need two words ok"));
        QCOMPARE(reread.contentType()->charset(), QByteArray("utf-8"));
        QCOMPARE(reread.contentDisposition()->filename(), QStringLiteral("Grüße \"1\".txt"));
    }

    // The rewrite a fetch applies to a part whose content arrived already decoded.
    void eightBitRewrite()
    {
        Content temporary;
        temporary.setHead(
            "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n");
        temporary.parse();
        // Changes the transfer encoding and nothing else. The charset still applies, as the bytes
        // are decoded from base64 but remain UTF-8 text.
        temporary.contentTransferEncoding()->setEncoding(Headers::CE8Bit);
        temporary.assemble();
        // The order of the fields is kept, the lines now end in LF, and the empty line that closed
        // the given head is gone.
        QCOMPARE(temporary.head(), QByteArray("Content-Type: text/plain; charset=utf-8\n"
                                              "Content-Transfer-Encoding: 8bit\n"));

        Content part;
        part.setHead(temporary.head());
        part.setBody("caf\xC3\xA9");
        part.parse();
        // Had the head still said base64, the plain bytes would be decoded a second time and the
        // text lost.
        QCOMPARE(part.decodedText(), QStringLiteral("café"));
    }

    void noFieldInjection()
    {
        Content content;
        // A line break inside a value would start a new field when written out unchanged. The next
        // parameter does the same with a bare LF inside a quoted value.
        content.contentDescription()->from7BitString("a\r\nBcc: victim@example.org");
        content.contentDisposition()->setDisposition(Headers::CDattachment);
        content.contentDisposition()->setParameter("filename", "x\nTo: y");
        content.assemble();
        Content reread;
        reread.setHead(content.head());
        reread.parse();
        // Just the description and the disposition may come back; a third header would mean that a
        // value had broken out of its field.
        QCOMPARE(reread.headers().size(), 2);
        QVERIFY(!reread.headerByType("Bcc"));
        QVERIFY(!reread.headerByType("To"));
    }

    void encodedContentFromChildren()
    {
        Message message;
        message.contentType()->setMimeType("multipart/mixed");
        message.contentType()->setBoundary("b");
        auto *child = new Content;
        child->contentType()->setMimeType("text/plain");
        child->setBody("hi");
        // The child's head is written before the whole is put together, so that its Content-Type
        // appears below the delimiter.
        child->assemble();
        message.appendContent(child);
        message.assemble();
        // The line break after "hi" belongs to the closing delimiter and is not part of the
        // child's body, so reading the result back gives "hi" again.
        QCOMPARE(
            message.encodedContent(),
            QByteArray(
                "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n--b--\n"));
        const auto reread = parsedMessage(message.encodedContent());
        QCOMPARE(describe(reread.get()), QByteArray("multipart/mixed[text/plain=\"hi\"]"));
    }

    void appendContentOwnership()
    {
        Content root;
        auto *child = new Content;
        auto *grandChild = new Content;
        root.appendContent(child);
        child->appendContent(grandChild);
        // Accepting this would make root its own descendant, and any walk over the tree, including
        // the one that destroys it, would not end.
        grandChild->appendContent(&root); // a cycle: refused
        child->appendContent(child);      // itself: refused
        child->appendContent(nullptr);
        QCOMPARE(root.contents(), QList<Content *>{child});
        QCOMPARE(child->contents(), QList<Content *>{grandChild});
        QVERIFY(grandChild->contents().isEmpty());
        // A content has one parent at a time. Appending it elsewhere takes it out of the old list,
        // as two lists holding it would both claim it.
        root.appendContent(grandChild); // moves
        QVERIFY(child->contents().isEmpty());
        QCOMPARE(grandChild->parent(), &root);
    }

    void parseKeepsHandBuiltTree()
    {
        Message message;
        message.contentType()->setMimeType("multipart/mixed");
        message.appendContent(new Content);
        // The new head has no Content-Type and there is no body, so parse() finds no parts of its
        // own. It must still leave the child that was appended by hand.
        message.setHead("Subject: headers only\r\n\r\n");
        message.parse();
        QCOMPARE(message.contents().size(), 1);
        QCOMPARE(message.subject()->asUnicodeString(), QStringLiteral("headers only"));
    }

    void crlfToLf_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("pairs") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
        QTest::newRow("lone-cr-kept") << QByteArray("a\rb\r") << QByteArray("a\rb\r");
        // Only the CR directly before the LF is removed; the one in front of it stays, giving
        // "a\r\n". The result is not converted a second time.
        QTest::newRow("cr-cr-lf") << QByteArray("a\r\r\n") << QByteArray("a\r\n");
        QTest::newRow("cr-at-end") << QByteArray("a\r\nb\r") << QByteArray("a\nb\r");
        QTest::newRow("pairs-only") << QByteArray("\r\n\r\n") << QByteArray("\n\n");
        // The LF at the start has no CR before it and the CR at the end no LF after it, so both
        // stay and only the pair in the middle shrinks.
        QTest::newRow("lf-cr") << QByteArray("\n\r\n\r") << QByteArray("\n\n\r");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QByteArray lines;
        QByteArray expected;
        for (int i = 0; i < 5000; ++i) {
            // Line lengths run from 0 to 96, which moves the line ends over many offsets. Every
            // fifth line, beginning with the first, ends in an extra CR that must be kept.
            const QByteArray line = QByteArray(i % 97, 'x') + (i % 5 ? "" : "\r");
            lines += line + "\r\n";
            expected += line + '\n';
        }
        QTest::newRow("many-lines") << lines << expected;
        // Pairs and lone CRs on both sides of 16- and 32-byte blocks, and runs of CRs.
        QTest::newRow("block-edges") << QByteArray(15, 'x') + "\r\n" + QByteArray(14, 'y') + "\r\r\n" +
                                            QByteArray(40, '\r') + "\n" + QByteArray(13, 'z') + "\r"
                                     << QByteArray(15, 'x') + "\n" + QByteArray(14, 'y') + "\r\n" +
                                            QByteArray(39, '\r') + "\n" + QByteArray(13, 'z') + "\r";
        // A pair split between two 32-byte blocks, counted from the first pair.
        QTest::newRow("pair-across-blocks")
            << "\r\n" + QByteArray(61, 'a') + "\r\n" + QByteArray(30, 'b') + "\r\n" + QByteArray(40, 'c')
            << "\n" + QByteArray(61, 'a') + "\n" + QByteArray(30, 'b') + "\n" + QByteArray(40, 'c');
        // Seeded random text against a byte-by-byte reading: CRs alone, in pairs and in runs at
        // every place in and across the blocks, at a few densities.
        const auto byteByByte = [](const QByteArray &in) {
            QByteArray out;
            for (qsizetype i = 0; i < in.size(); ++i) {
                // Skips a CR exactly when an LF follows. The bounds check lets a CR at the very
                // end through, as nothing comes after it.
                if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) {
                    out += in[i];
                }
            }
            return out;
        };
        // The fixed seed gives the same text in each run, so a failure can be repeated.
        QRandomGenerator random(20261231);
        for (const int crEvery : {3, 20, 80}) {
            QByteArray text;
            for (int i = 0; i < 20000; ++i) {
                const quint32 roll = random.bounded(crEvery);
                // One roll in crEvery gives a CR and one an LF. With 3, each of the three
                // characters is equally likely and pairs and runs are dense; with 80, long
                // stretches of "x" lie between them.
                text += roll == 0 ? '\r' : roll == 1 ? '\n' : 'x';
            }
            QTest::addRow("random-cr-every-%d", crEvery) << text << byteByByte(text);
        }
    }
    void crlfToLf()
    {
        QFETCH(QByteArray, text);
        QTEST(CRLFtoLF(text), "expected");
        // The variant without AVX2 is called directly, so it is tested on machines where
        // CRLFtoLF() might choose another path. Both have to agree with the same expectation.
        QTEST(Internal::CRLFtoLFWithoutAvx2(text), "expected");
    }

    // A multipart body is split when its parts are first asked for, and the result is the one an
    // immediate split gives, whatever is asked first and whatever changes in between.
    void splitOnDemand()
    {
        // The first part is a multipart itself, so the text has a container at the top level and
        // one below it, which treat their bodies differently.
        const QByteArray content = "Content-Type: multipart/mixed; boundary=b1\n\n"
                                   "--b1\nContent-Type: multipart/alternative; boundary=b2\n\n"
                                   "--b2\nContent-Type: text/plain\n\nplain\n--b2--\n"
                                   "--b1\nContent-Type: text/html\n\n<p>B</p>\n--b1--\n";
        const QByteArray tree =
            "multipart/mixed[multipart/alternative[text/plain=\"plain\"], text/html=\"<p>B</p>\"]";
        const QByteArray body = content.sliced(content.indexOf("\n\n") + 2);

        // The top level keeps its body before and after the split.
        auto message = parsedMessage(content);
        QCOMPARE(message->body(), body);
        QCOMPARE(describe(message.get()), tree);
        // Asked a second time because describe() has caused the split in between, and the top
        // level must not lose its body to it.
        QCOMPARE(message->body(), body);

        // Below the top level a split container has no body of its own, also when asked for it
        // before its parts.
        message = parsedMessage(content);
        Content *alternative = message->contents().first();
        QVERIFY(alternative->body().isEmpty());
        // The container's text is still available through decodedContent() although body() is
        // empty, so splitting has not lost the bytes.
        QCOMPARE(alternative->decodedContent(),
                 QByteArray("--b2\nContent-Type: text/plain\n\nplain\n--b2--\n"));
        QCOMPARE(describe(message.get()), tree);

        // The boundary is the one parse() read.
        message = parsedMessage(content);
        // Only the header object changes here. If the later split took its boundary from there, it
        // would look for "--other" and find no parts.
        message->contentType()->setBoundary("other");
        QCOMPARE(describe(message.get()), tree);

        // A new body replaces the content, not the parts the old one had.
        message = parsedMessage(content);
        message->setBody("--b1\n\nreplaced\n--b1--\n");
        // Until parse() runs again, the parts are those of the earlier text, even though they had
        // not been asked for when the body was replaced.
        QCOMPARE(describe(message.get()), tree);
        message->parse();
        QCOMPARE(describe(message.get()), QByteArray("multipart/mixed[-=\"replaced\"]"));

        // An appended part comes after the parsed ones.
        message = parsedMessage(content);
        auto *extra = new Content;
        extra->setBody("extra");
        // Appending has to bring about the pending split first. Otherwise the new part would come
        // before the two parsed ones or hide them.
        message->appendContent(extra);
        QCOMPARE(message->contents().size(), 3);
        QCOMPARE(message->contents().last(), extra);

        // The whole form is the same in either order.
        message = parsedMessage(content);
        const QByteArray encoded = message->encodedContent();
        // Called for its effect alone: it forces the split, after which the encoded form must not
        // have changed.
        message->contents();
        QCOMPARE(message->encodedContent(), encoded);
    }

    // Moving the bytes in gives what copying them gives.
    void setContentMoved()
    {
        // The inputs cover fields with a body, an empty head, text without any field, a head
        // without a body, and nothing at all.
        for (const QByteArray &content : {QByteArray("A: 1\r\n\r\nbody\r\n"), QByteArray("\nbody"),
                                          QByteArray("Hello\n\nWorld"), QByteArray("A: 1\n"), QByteArray()}) {
            Content copied;
            copied.setContent(content);
            Content moved;
            QByteArray bytes = content;
            // The copy shares its data with content. Detaching gives it a buffer of its own, so
            // the move hands over bytes that nobody else refers to.
            bytes.detach();
            moved.setContent(std::move(bytes));
            QCOMPARE(moved.head(), copied.head());
            QCOMPARE(moved.body(), copied.body());
        }
    }

    void hostileDeepNesting()
    {
        QByteArray content;
        // Far beyond the depth of 100 expected below, so the limit and not the input ends the
        // nesting.
        const int levels = 5000;
        for (int i = 0; i < levels; ++i) {
            // Each level gets a boundary of its own, numbered by depth, so that a delimiter
            // belongs to one level. No level is ever closed; the end of the text has to do that.
            content += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\n\n--b" +
                       QByteArray::number(i) + '\n';
        }
        content += "\nleaf\n";
        const auto message = parsedMessage(content);
        // The limit must stop at exactly this depth and leave the rest unsplit; failing to parse
        // the message or dropping it would not pass.
        QCOMPARE(treeDepth(message.get()), 100);

        QByteArray encapsulated;
        for (int i = 0; i < levels; ++i) {
            encapsulated += "Content-Type: message/rfc822\n\n";
        }
        encapsulated += "Subject: x\n\nleaf";
        // Enclosed messages nest by another path than multiparts and need the same limit. The
        // temporary message lives until the end of the full expression, so the pointer is valid
        // while treeDepth() runs.
        QCOMPARE(treeDepth(parsedMessage(encapsulated).get()), 100);
    }

    void hostileGarbage()
    {
        // Fixed seed: the same inputs on every run.
        QRandomGenerator random(2045);
        // Made of the characters that steer the parsers: encoded words, quotes, comments,
        // addresses, line ends and delimiters. The literal is split after \xFF because "abc" would
        // be read as further hex digits.
        const QByteArray alphabet("=?QBqb_-:;\"\\()<>@,\r\n \t\x80\xFF"
                                  "abc0123--b");
        for (int round = 0; round < 3000; ++round) {
            // The upper bound is exclusive, so the length is 1 to 299 bytes. The array starts
            // uninitialized and the loop below fills every byte.
            QByteArray bytes(random.bounded(1, 300), Qt::Uninitialized);
            for (char &c : bytes) {
                c = alphabet[random.bounded(int(alphabet.size()))];
            }
            // The same bytes go into each field and the body. They may contain line ends, so a
            // field can break off or the head end early, and any of the later fields may be
            // missing.
            const QByteArray content = "Content-Type: multipart/mixed; boundary=b\nSubject: " + bytes +
                                       "\nFrom: " + bytes + "\nDate: " + bytes +
                                       "\nContent-Disposition: attachment; filename*0*=" + bytes + "\n\n" +
                                       bytes;
            const auto message = parsedMessage(content);
            // The results are not compared; the test passes when these calls return at all. The
            // accessors create what the random bytes have destroyed, so none of them gives null.
            message->subject()->asUnicodeString();
            message->from()->asUnicodeString();
            message->date()->dateTime();
            message->contentDisposition()->filename();
            decodeQuotedPrintable(bytes);
            for (Content *child : message->contents()) {
                child->decodedText();
            }
            // Writing is tried as well, since the headers now hold values that no orderly sender
            // would produce.
            message->assemble();
            message->encodedContent();
        }
    }
};

QTEST_GUILESS_MAIN(FolioTest)
#include "tst_folio.moc"
