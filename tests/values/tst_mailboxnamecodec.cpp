// SPDX-License-Identifier: MIT
#include "values/mailboxnamecodec_p.h"

#include <QTest>

#include <algorithm>
#include <string>

using namespace Ostrel;

namespace {
const QByteArray replacement("\xEF\xBF\xBD"); // U+FFFD

bool isWellFormedUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

bool isPrintableAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Every scalar value except the two that the encoder escapes.
QByteArray allScalarValues()
{
    std::u32string name;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if ((c < 0xD800 || c > 0xDFFF) && c != U'"' && c != U'\\') {
            name += c;
        }
    }
    return QString::fromUcs4(name.data(), qsizetype(name.size())).toUtf8();
}

// Rows that hold in both directions: name <-> wire form.
void addExamples()
{
    QTest::newRow("ascii") << QByteArray("INBOX") << false << QByteArray("INBOX");
    QTest::newRow("umlaut") << QByteArray("Entwürfe") << false << QByteArray("Entw&APw-rfe");
    QTest::newRow("cjk-path") << QByteArray("~user/mail/台北/日本語") << false
                              << QByteArray("~user/mail/&U,BTFw-/&ZeVnLIqe-");
    QTest::newRow("ampersand") << QByteArray("Bread & Butter") << false << QByteArray("Bread &- Butter");
    QTest::newRow("surrogate-pair") << QByteArray("\xF0\x9F\x98\x80") << false << QByteArray("&2D3eAA-");
    QTest::newRow("control-character") << QByteArray("\tx") << false << QByteArray("&AAk-x");
    QTest::newRow("delete-character") << QByteArray("\x7F") << false << QByteArray("&AH8-");
    QTest::newRow("units-across-groups") << QByteArray("äöü") << false << QByteArray("&AOQA9gD8-");
    QTest::newRow("dash-after-run") << QByteArray("ü-") << false << QByteArray("&APw--");
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    QTest::newRow("utf8-mode-raw") << QByteArray("Entwürfe & 日本") << true << QByteArray("Entwürfe & 日本");
}
} // namespace

class MailboxNameCodecTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void encode_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("utf8Enabled");
        QTest::addColumn<QByteArray>("wire");

        addExamples();
        QTest::newRow("quote-and-backslash")
            << QByteArray("say \"hi\" \\o/") << false << QByteArray("say \\\"hi\\\" \\\\o/");
        QTest::newRow("quote-after-run") << QByteArray("ü\"") << false << QByteArray("&APw-\\\"");
        QTest::newRow("utf8-mode-escapes") << QByteArray("\"ü\\") << true << QByteArray("\\\"ü\\\\");
    }
    void encode()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, utf8Enabled);
        QFETCH(QByteArray, wire);

        QCOMPARE(encodeMailboxName(name, utf8Enabled), wire);
        QCOMPARE(encodeMailboxName(QString::fromUtf8(name), utf8Enabled), QString::fromUtf8(wire));
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("utf8Enabled");
        QTest::addColumn<QByteArray>("wire");

        addExamples();
        QTest::newRow("doubled-ampersand") << QByteArray("&&") << false << QByteArray("&-&-");
        QTest::newRow("unterminated-run") << QByteArray("ä") << false << QByteArray("&AOQ");
        QTest::newRow("lone-ampersand-at-end") << QByteArray("a") << false << QByteArray("a&");
        QTest::newRow("ampersand-before-non-alphabet") << QByteArray("!x") << false << QByteArray("&!x");
        QTest::newRow("run-ends-at-non-alphabet") << QByteArray("ä!") << false << QByteArray("&AOQ!");
        QTest::newRow("run-ends-at-ampersand") << QByteArray("ää") << false << QByteArray("&AOQ&AOQ-");
        QTest::newRow("partial-unit-dropped") << QByteArray("ä") << false << QByteArray("&AOQA-");
        QTest::newRow("lone-low-surrogate") << replacement << false << QByteArray("&3gA-");
        QTest::newRow("low-surrogate-after-unit") << "ä" + replacement << false << QByteArray("&AOTeAA-");
        QTest::newRow("high-surrogate-then-unit") << QByteArray("A") << false << QByteArray("&2D0AQQ-");
        QTest::newRow("high-surrogate-replaced")
            << QByteArray("\xF0\x9F\x98\x80") << false << QByteArray("&2D3YPd4A-");
        QTest::newRow("high-surrogate-at-run-end") << QByteArray("x") << false << QByteArray("&2D0-x");
        // Each run stands alone: a pair split over two runs is no pair.
        QTest::newRow("surrogate-pair-split") << replacement << false << QByteArray("&2D0-&3gA-");
        // Servers that send raw UTF-8 without UTF8=ACCEPT still give readable names.
        QTest::newRow("8bit-outside-run") << QByteArray("Entwürfe") << false << QByteArray("Entwürfe");
        QTest::newRow("utf8-mode-unchanged") << QByteArray("&APw-\\\"") << true << QByteArray("&APw-\\\"");
    }
    void decode()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, utf8Enabled);
        QFETCH(QByteArray, wire);

        QCOMPARE(decodeMailboxName(wire, utf8Enabled), name);
        QCOMPARE(decodeMailboxName(QString::fromUtf8(wire), utf8Enabled), QString::fromUtf8(name));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("name");

        QTest::newRow("astral") << QByteArray("\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E\xF0\x90\x8D\x88");
        QTest::newRow("ampersands") << QByteArray("&&-&");
        QTest::newRow("looks-encoded") << QByteArray("&APw-");
        QTest::newRow("control-characters") << QByteArray("\x01\x1F\x7F\r\n", 5);
        QTest::newRow("nul") << QByteArray("a\0b", 3);
        QTest::newRow("letter-after-run") << QByteArray("üA,+");
        QTest::newRow("mixed") << QByteArray("Ärger & 日本語/Entwürfe \xF0\x9F\x98\x80");
        QTest::newRow("all-scalar-values") << allScalarValues();
    }
    void roundTrip()
    {
        QFETCH(QByteArray, name);

        const QByteArray wire = encodeMailboxName(name, false);
        QVERIFY(isPrintableAscii(wire));
        QCOMPARE(decodeMailboxName(wire, false), name);
        QCOMPARE(decodeMailboxName(encodeMailboxName(name, true), true), name);

        const QString text = QString::fromUtf8(name);
        QCOMPARE(decodeMailboxName(encodeMailboxName(text, false), false), text);
    }

    // Ill-formed UTF-8 is encoded as if each maximal ill-formed subpart were U+FFFD.
    void malformedUtf8_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("equivalent");

        QTest::newRow("stray-continuation") << "a" + QByteArray("\x80") + "b"
                                            << "a" + replacement + "b";
        QTest::newRow("lead-without-continuation") << QByteArray("\xC3x") << replacement + "x";
        QTest::newRow("lead-at-end") << QByteArray("x\xC3") << "x" + replacement;
        QTest::newRow("truncated-at-end") << QByteArray("ab\xE6\x97") << "ab" + replacement;
        QTest::newRow("truncated-four-byte") << QByteArray("\xF0\x9F\x98") << replacement;
        QTest::newRow("truncated-then-valid") << QByteArray("\xE6\x97\xE6\x97\xA5") << replacement + "日";
        QTest::newRow("overlong-two-byte") << QByteArray("\xC0\xAF") << replacement + replacement;
        QTest::newRow("overlong-three-byte")
            << QByteArray("\xE0\x80\xAF") << replacement + replacement + replacement;
        QTest::newRow("encoded-surrogate")
            << QByteArray("\xED\xA0\x80") << replacement + replacement + replacement;
        QTest::newRow("above-max") << QByteArray("\xF4\x90\x80\x80") << replacement.repeated(4);
        QTest::newRow("five-byte-form") << QByteArray("\xF8\x88\x80\x80\x80") << replacement.repeated(5);
        QTest::newRow("byte-ff") << QByteArray("\xFF") << replacement;
        QTest::newRow("genuine-replacement") << replacement << replacement;
    }
    void malformedUtf8()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, equivalent);

        const QByteArray wire = encodeMailboxName(input, false);
        QCOMPARE(wire, encodeMailboxName(equivalent, false));
        const QByteArray decoded = decodeMailboxName(wire, false);
        QVERIFY(isWellFormedUtf8(decoded));
        QCOMPARE(decoded, equivalent);

        const QByteArray utf8Wire = encodeMailboxName(input, true);
        QVERIFY(isWellFormedUtf8(utf8Wire));
        QCOMPARE(utf8Wire, equivalent);
    }

    // The next bytes would complete what was cut off; raw data has no terminating NUL to stop at.
    void staysWithinInput()
    {
        static const char buffer[] = "\xC3\xA4&AOQA9g-";
        const QByteArray cutLead = QByteArray::fromRawData(buffer, 1);
        QCOMPARE(encodeMailboxName(cutLead, false), QByteArray("&,,0-"));
        QCOMPARE(encodeMailboxName(cutLead, true), replacement);
        QCOMPARE(decodeMailboxName(QByteArray::fromRawData(buffer + 2, 4), false), QByteArray("ä"));
    }

    void escape_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("escaped");

        QTest::newRow("plain") << QByteArray("INBOX") << QByteArray("INBOX");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("quote") << QByteArray("a\"b") << QByteArray("a\\\"b");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
        QTest::newRow("adjacent") << QByteArray("\\\"\"") << QByteArray("\\\\\\\"\\\"");
        QTest::newRow("control-characters-kept")
            << QByteArray("a\r\n\0\tb", 6) << QByteArray("a\r\n\0\tb", 6);
        QTest::newRow("non-ascii") << QByteArray("ü\"日") << QByteArray("ü\\\"日");
    }
    void escape()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, escaped);

        QCOMPARE(escapeQuotedString(text), escaped);
        QCOMPARE(escapeQuotedString(QString::fromUtf8(text)), QString::fromUtf8(escaped));
    }
};

QTEST_GUILESS_MAIN(MailboxNameCodecTest)
#include "tst_mailboxnamecodec.moc"
