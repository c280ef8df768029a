// SPDX-License-Identifier: MIT
#include "values/imapwire_p.h"

#include <QTest>

using namespace Ostrel;

// Each table row gives the exact bytes to be written and whether they may be sent. The two answers
// are separate: the quoting functions return the wire form even when they report it as not
// sendable.
class ImapWireTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void quoted_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("sendable");
        QTest::newRow("plain") << QByteArray("alice") << QByteArray("\"alice\"") << true;
        QTest::newRow("empty") << QByteArray("") << QByteArray("\"\"") << true;
        // Unescaped, a"b\c becomes "a\"b\\c": quote and backslash each get a backslash in front.
        QTest::newRow("quote-and-backslash")
            << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"") << true;
        QTest::newRow("crlf-smuggles-a-command") << QByteArray("x\r\nA000002 DELETE INBOX")
                                                 << QByteArray("\"x\r\nA000002 DELETE INBOX\"") << false;
        QTest::newRow("bare-lf") << QByteArray("x\ny") << QByteArray("\"x\ny\"") << false;
        // The lengths are given because a NUL would otherwise end the C string: 3 bytes of text, 5
        // with the quotes.
        QTest::newRow("nul") << QByteArray("x\0y", 3) << QByteArray("\"x\0y\"", 5) << false;
        QTest::newRow("tab-is-fine") << QByteArray("a\tb") << QByteArray("\"a\tb\"") << true;
    }
    void quoted()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, wire);
        QFETCH(bool, sendable);
        // Starts as the opposite of the expected value, so the test fails if the function does not
        // write to it.
        bool ok = !sendable;
        QCOMPARE(Wire::quoted(text, &ok), wire);
        QCOMPARE(ok, sendable);
        QCOMPARE(Wire::isSendable(text), sendable);
    }

    void mailbox_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("sendable");
        // ü is U+00FC. Its 16 bits in base64 give APw, which modified UTF-7 puts between "&" and
        // "-".
        QTest::newRow("utf7") << QStringLiteral("Entwürfe") << false << QByteArray("\"Entw&APw-rfe\"")
                              << true;
        QTest::newRow("utf8") << QStringLiteral("Entwürfe") << true << QByteArray("\"Entw\xc3\xbcrfe\"")
                              << true;
        // Modified UTF-7 base64-encodes control characters, so the line cannot be broken.
        QTest::newRow("utf7-crlf") << QStringLiteral("a\r\nb") << false << QByteArray("\"a&AA0ACg-b\"")
                                   << true;
        // With UTF-8 the CR and LF reach the line unencoded, so the same name that is sendable as
        // UTF-7 is refused here.
        QTest::newRow("utf8-crlf") << QStringLiteral("a\r\nb") << true << QByteArray("\"a\r\nb\"") << false;
    }
    void mailbox()
    {
        QFETCH(QString, name);
        QFETCH(bool, utf8);
        QFETCH(QByteArray, wire);
        QFETCH(bool, sendable);
        bool ok = !sendable;
        QCOMPARE(Wire::mailbox(name, utf8, &ok), wire);
        QCOMPARE(ok, sendable);
    }

    void isAtom_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("atom");
        QTest::newRow("capability") << QByteArray("UTF8=ACCEPT") << true;
        QTest::newRow("flag-keyword") << QByteArray("$Important") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("space") << QByteArray("A B") << false;
        QTest::newRow("crlf") << QByteArray("A\r\nB") << false;
        QTest::newRow("list-wildcard") << QByteArray("A*") << false;
        QTest::newRow("brace") << QByteArray("{5}") << false;
        QTest::newRow("eight-bit") << QByteArray("\xc3\xa4") << false;
        // "]" is the one character in this table on which the two functions checked by isAtom()
        // differ.
        QTest::newRow("resp-special") << QByteArray("A]") << false;
    }
    void isAtom()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, atom);
        QCOMPARE(Wire::isAtom(text), atom);
        // The astring form differs only in allowing "]".
        QCOMPARE(Wire::isAstringAtom(text), atom || text == "A]");
    }

    // Only the braces and the byte count; the line break after them is not part of the result.
    void literalHeader() { QCOMPARE(Wire::literalHeader(1234), QByteArray("{1234}")); }
};

QTEST_GUILESS_MAIN(ImapWireTest)
#include "tst_imapwire.moc"
