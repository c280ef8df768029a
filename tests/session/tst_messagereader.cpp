// SPDX-License-Identifier: MIT
#include "fakeserver.h"
#include "testjob.h"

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

QTEST_GUILESS_MAIN(MessageReaderTest)
#include "tst_messagereader.moc"
