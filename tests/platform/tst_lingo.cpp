// SPDX-License-Identifier: MIT
#include <Errand/errand.h>
#include <Lingo/lingo.h>

#include <QTest>

namespace {
// Names the test's own catalogue, which every lookup here uses except the library's error text.
const char testDomain[] = "ostrel-lingo-test";

class KillableErrand : public Errand
{
public:
    using Errand::Errand;
    // Does nothing, so the errand never finishes by itself and can only end through kill().
    void start() override {}

protected:
    // Agreeing to the kill is what lets kill() succeed in germanErrorText.
    bool doKill() override { return true; }
};
} // namespace

class LingoTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Lingo::setCatalogDirectory(testDomain, QStringLiteral(LINGO_TEST_LOCALE_DIR));
        Lingo::setCatalogDirectory("libostrel6", QStringLiteral(OSTREL_LOCALE_BUILD_DIR));
    }
    // Qt Test runs this after every test function and every data row, so a language set in one
    // cannot leak into the next.
    void cleanup() { Lingo::setLanguages({}); }

    void untranslatedWithoutLanguage()
    {
        Lingo::setLanguages({});
        // A locale from the environment must not supply a translation here. The variables stay
        // unset for the rest of the process.
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qunsetenv("LANG");
        QCOMPARE(Lingo::translate(testDomain, nullptr, "Open"), QStringLiteral("Open"));
        QCOMPARE(Lingo::translate(testDomain, "state of a door", "Open"), QStringLiteral("Open"));
    }

    void lookup_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray() << QByteArray("Open") << QStringLiteral("Öffnen");
        QTest::newRow("context") << QByteArray("state of a door") << QByteArray("Open")
                                 << QStringLiteral("Offen");
        // The context is part of the key: "Open" has a plain translation, but under "verb" the
        // source comes back rather than "Öffnen".
        QTest::newRow("unknown-context-falls-back-to-source")
            << QByteArray("verb") << QByteArray("Open") << QStringLiteral("Open");
        QTest::newRow("unknown-text") << QByteArray() << QByteArray("Close") << QStringLiteral("Close");
    }
    void lookup()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, expected);
        Lingo::setLanguages({QStringLiteral("de")});
        // constData() of a null QByteArray points to an empty string, so a missing context has to
        // be turned into nullptr by hand.
        QCOMPARE(Lingo::translate(testDomain, context.isNull() ? nullptr : context.constData(),
                                  source.constData()),
                 expected);
    }

    void substitutionIsOnePass()
    {
        // A value that looks like a placeholder is not substituted again.
        QCOMPARE(Lingo::text(testDomain, nullptr, "%1 of %2", QStringLiteral("%2"), 7),
                 QStringLiteral("%2 of 7"));
        // The German text names %2 before %1, so the arguments go by number and not by position:
        // "a" and "b" give "b von a".
        Lingo::setLanguages({QStringLiteral("de")});
        QCOMPARE(Lingo::text(testDomain, nullptr, "%1 of %2", QByteArray("a"), "b"),
                 QStringLiteral("b von a"));
    }

    void languageCanBeSwitchedBack()
    {
        Lingo::setLanguages({QStringLiteral("de")});
        QCOMPARE(Lingo::translate(testDomain, nullptr, "Open"), QStringLiteral("Öffnen"));
        // With nothing found for the first language, the lookup goes on to the next in the list.
        Lingo::setLanguages({QStringLiteral("fr"), QStringLiteral("de")});
        QCOMPARE(Lingo::translate(testDomain, nullptr, "Open"), QStringLiteral("Öffnen"));
        Lingo::setLanguages({});
        QCOMPARE(Lingo::translate(testDomain, nullptr, "Open"), QStringLiteral("Open"));
    }

    // The library's own catalogue: an error text comes out in German.
    void germanErrorText()
    {
        Lingo::setLanguages({QStringLiteral("de")});
        KillableErrand errand;
        // The errand lives on the stack, so it must not delete itself when it ends.
        errand.setAutoDelete(false);
        QVERIFY(errand.kill());
        QCOMPARE(errand.error(), int(Errand::KilledError));
        QCOMPARE(errand.errorString(), QStringLiteral("Der Vorgang wurde abgebrochen."));
    }
};

QTEST_GUILESS_MAIN(LingoTest)
#include "tst_lingo.moc"
