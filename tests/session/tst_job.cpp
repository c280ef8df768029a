// SPDX-License-Identifier: MIT
#include "testjob.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using Ostrel::Job;
using Ostrel::Response;
using Ostrel::Session;
using namespace OstrelTest;

// Lets the outcome type be stored in a QVariant, and with it the QList of outcomes that forms a
// test data column.
Q_DECLARE_METATYPE(Ostrel::Job::ReplyOutcome)

// The generic handling of tagged replies, fed directly: the job's session never connects.
class JobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and data row, so each starts with a fresh session and no
    // state from the row before.
    void init();
    void cleanup();
    void handleErrorReplies_data();
    void handleErrorReplies();
    void defaultConnectionLost();

private:
    std::unique_ptr<Session> m_session;
};

void JobTest::init()
{
    // Nothing listens on a port that was just closed; the session's failure concerns no job here.
    QTcpServer listener;
    // Port 0 lets the system pick a free port. The listener gives it up when it goes out of scope
    // at the end of init().
    listener.listen(QHostAddress::LocalHost, 0);
    m_session = std::make_unique<Session>(QStringLiteral("127.0.0.1"), listener.serverPort());
}

void JobTest::cleanup()
{
    m_session.reset();
}

// Each row gives the tags the job waits for, the replies fed to it in order, one expected outcome
// per reply, and the job's state after the last reply.
void JobTest::handleErrorReplies_data()
{
    QTest::addColumn<QList<QByteArray>>("tags");
    QTest::addColumn<QList<Response>>("replies");
    QTest::addColumn<QList<Job::ReplyOutcome>>("outcomes");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");

    const QList<QByteArray> one{"A000007"};
    const QList<QByteArray> two{"A000007", "A000008"};
    using Outcomes = QList<Job::ReplyOutcome>;
    const Job::ReplyOutcome handled = Job::Handled;
    const Job::ReplyOutcome notHandled = Job::NotHandled;

    QTest::newRow("ok") << one << QList<Response>{words("A000007 OK SELECT completed")} << Outcomes{handled}
                        << true << 0 << QString();
    // The response code is passed as a separate list and printed in brackets after the text. The
    // spaces in the expected string matter, since it is compared exactly.
    QTest::newRow("no-with-response-code")
        << one
        << QList<Response>{response({str("A000007"), str("NO"), str("no"), str("such"), str("mailbox")},
                                    {str("TRYCREATE")})}
        << Outcomes{handled} << true << 100
        << QStringLiteral("Select failed, server replied: A000007 NO no such mailbox [ TRYCREATE  ]");
    QTest::newRow("bad") << one << QList<Response>{words("A000007 BAD Unknown command")} << Outcomes{handled}
                         << true << 100
                         << QStringLiteral("Select failed, server replied: A000007 BAD Unknown command ");
    // The status is compared with regard to case, so "ok" ends the job with error 100.
    QTest::newRow("lower-case-ok") << one << QList<Response>{words("A000007 ok")} << Outcomes{handled} << true
                                   << 100 << QStringLiteral("Select failed, server replied: A000007 ok ");
    // A list in place of the status word is no success either, and is printed in parentheses.
    QTest::newRow("list-as-status") << one << QList<Response>{response({str("A000007"), list({"OK"})})}
                                    << Outcomes{handled} << true << 100
                                    << QStringLiteral("Select failed, server replied: A000007 ( OK ) ");
    // The tag matches, so the reply is handled and ends the job, but with no status to quote the
    // error text is a fixed one.
    QTest::newRow("tag-only") << one << QList<Response>{words("A000007")} << Outcomes{handled} << true << 100
                              << QStringLiteral("Select failed, malformed reply from the server.");
    // A NO for a tag the job does not wait for must neither finish it nor set an error.
    QTest::newRow("other-tag") << one << QList<Response>{words("A000008 NO Not yours")}
                               << Outcomes{notHandled} << false << 0 << QString();
    QTest::newRow("untagged") << one << QList<Response>{words("* NO Something")} << Outcomes{notHandled}
                              << false << 0 << QString();
    QTest::newRow("continuation") << one << QList<Response>{words("+ Ready")} << Outcomes{notHandled} << false
                                  << 0 << QString();
    // A reply without content has no first element to compare with a tag, so it has to be turned
    // away before any lookup.
    QTest::newRow("empty") << one << QList<Response>{Response()} << Outcomes{notHandled} << false << 0
                           << QString();
    // Handled does not mean finished: A000007 is still open, so no result is emitted yet.
    QTest::newRow("two-tags-one-answered")
        << two << QList<Response>{words("A000008 OK Done")} << Outcomes{handled} << false << 0 << QString();
    // The first failure does not end the job while a tag is open, and the later OK does not clear
    // the error.
    QTest::newRow("two-tags-no-then-ok")
        << two << QList<Response>{words("A000007 NO First"), words("A000008 OK Second")}
        << Outcomes{handled, handled} << true << 100
        << QStringLiteral("Select failed, server replied: A000007 NO First ");
    // With two failures, the text of the later one replaces that of the first.
    QTest::newRow("two-tags-no-then-no")
        << two << QList<Response>{words("A000007 NO First"), words("A000008 BAD Second")}
        << Outcomes{handled, handled} << true << 100
        << QStringLiteral("Select failed, server replied: A000008 BAD Second ");
    // One reply settles every entry with its tag; if only one entry were removed, the job would
    // wait forever for a second answer.
    QTest::newRow("same-tag-twice") << QList<QByteArray>{"A000007", "A000007"}
                                    << QList<Response>{words("A000007 OK Done")} << Outcomes{handled} << true
                                    << 0 << QString();
}

void JobTest::handleErrorReplies()
{
    QFETCH(QList<QByteArray>, tags);
    QFETCH(QList<Response>, replies);
    QFETCH(QList<Job::ReplyOutcome>, outcomes);
    QFETCH(bool, finished);
    QFETCH(int, error);
    QFETCH(QString, errorText);

    // The job is never started and sends nothing. Its name, "Select", is what the expected error
    // texts begin with.
    auto *job = new TestJob(m_session.get(), {}, QStringLiteral("Select"));
    job->setTags(tags);
    // Results are emitted within handleReply() itself, so the spy must exist before the loop, and
    // no event loop is needed before the checks.
    QSignalSpy results(job, &Errand::result);
    QList<Job::ReplyOutcome> seen;
    for (const Response &reply : std::as_const(replies)) {
        seen << job->handleReply(reply);
    }
    QCOMPARE(seen, outcomes);
    QCOMPARE(results.size(), finished ? 1 : 0);
    QCOMPARE(job->error(), error);
    QCOMPARE(job->errorText(), errorText);
    // A finished job has no tags left, and a reply that was not handled leaves them untouched. In
    // the row with one of two tags answered, neither branch applies.
    if (finished) {
        QVERIFY(job->tags().isEmpty());
    } else if (outcomes == QList<Job::ReplyOutcome>{Job::NotHandled}) {
        QCOMPARE(job->tags(), tags);
    }
}

// Losing the connection ends the job at once with error 100, the same code as a refused command,
// so only the text tells the two apart.
void JobTest::defaultConnectionLost()
{
    auto *job = new TestJob(m_session.get(), {});
    QSignalSpy results(job, &Errand::result);
    job->loseConnection();
    QCOMPARE(results.size(), 1);
    QCOMPARE(job->error(), 100);
    QCOMPARE(job->errorText(), QStringLiteral("Connection to server lost."));
}

QTEST_GUILESS_MAIN(JobTest)
#include "tst_job.moc"
