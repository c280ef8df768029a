// SPDX-License-Identifier: MIT
#pragma once

#include "job/job_p.h"
#include "session/response_p.h"
#include "session/session_p.h"

#include <Ostrel/job.h>
#include <Ostrel/session.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

namespace OstrelTest {

class TestJobPrivate : public Ostrel::JobPrivate
{
public:
    TestJobPrivate(Ostrel::Session *session, const QString &name, const QList<QByteArray> &lines)
        : JobPrivate(session, name)
        , lines(lines)
    {}

    QList<QByteArray> lines;
};

/**
 * The smallest real job: when started it sends each of its lines ("COMMAND args", split at the
 * first space) as one command, records every message it receives, and ends through the generic
 * tagged-reply handling when the last tag is answered. Not auto-deleting, so a test can look at
 * it after its result; it is deleted with its session.
 */
class TestJob : public Ostrel::Job
{
public:
    TestJob(Ostrel::Session *session, const QList<QByteArray> &lines,
            const QString &name = QStringLiteral("Test"))
        : Job(*new TestJobPrivate(session, name, lines))
    {
        setAutoDelete(false);
    }

    // What the job saw, in order: each message and the session's state when it arrived.
    QList<Ostrel::Response> responses;
    QList<Ostrel::Session::State> statesAtResponses;
    // Set by doStart(): the session's state and queue size at that moment.
    bool started = false;
    Ostrel::Session::State stateAtStart = Ostrel::Session::Disconnected;
    qsizetype queueSizeAtStart = -1;
    // When set, doStart() appends "start <objectName>".
    QStringList *eventLog = nullptr;

    // For the tests of the reply handling without a server.
    QList<QByteArray> tags() const { return d()->tags; }
    void setTags(const QList<QByteArray> &tags) { d()->tags = tags; }
    ReplyOutcome handleReply(const Ostrel::Response &response) { return handleErrorReplies(response); }
    void loseConnection() { connectionLost(); }
    // Ends the job as its owner may, whatever it is waiting for.
    void finishNow() { emitResult(); }
    QAbstractSocket::SocketError socketError() const { return d()->socketError; }

    // The private half of any session, reached the way jobs reach it.
    static Ostrel::SessionPrivate *sessionPrivate(Ostrel::Session *session)
    {
        return Ostrel::JobPrivate(session, QString()).sessionPrivate();
    }

protected:
    void doStart() override
    {
        started = true;
        stateAtStart = session()->state();
        queueSizeAtStart = session()->jobQueueSize();
        if (eventLog) {
            eventLog->append(QStringLiteral("start ") + objectName());
        }
        for (const QByteArray &line : d()->lines) {
            const qsizetype space = line.indexOf(' ');
            const QByteArray command = space < 0 ? line : line.left(space);
            const QByteArray args = space < 0 ? QByteArray() : line.mid(space + 1);
            d()->tags.append(d()->sessionPrivate()->sendCommand(command, args));
        }
    }

    void handleResponse(const Ostrel::Response &response) override
    {
        responses.append(response);
        statesAtResponses.append(session()->state());
        handleErrorReplies(response);
    }

private:
    TestJobPrivate *d() const { return static_cast<TestJobPrivate *>(d_ptr.get()); }
};

// Building blocks for expected messages: a string part, a list part and NIL (an empty list part).
inline Ostrel::Response::Part str(const QByteArray &bytes)
{
    return Ostrel::Response::Part(bytes);
}
inline Ostrel::Response::Part list(const QList<QByteArray> &elements)
{
    return Ostrel::Response::Part(elements);
}
inline Ostrel::Response::Part nil()
{
    return Ostrel::Response::Part(QList<QByteArray>());
}
inline Ostrel::Response response(const QList<Ostrel::Response::Part> &content,
                                 const QList<Ostrel::Response::Part> &responseCode = {})
{
    Ostrel::Response r;
    r.content = content;
    r.responseCode = responseCode;
    return r;
}
// A message of string parts only: the words of `line`, split at spaces.
inline Ostrel::Response words(const QByteArray &line)
{
    Ostrel::Response r;
    for (const QByteArray &word : line.split(' ')) {
        r.content.append(Ostrel::Response::Part(word));
    }
    return r;
}

} // namespace OstrelTest

namespace Ostrel {
// Shows a message in failed comparisons, with its parts' kinds: "[S:* S:OK L:(a b) N] [S:CODE]"
// (N is an empty list part, as NIL arrives).
inline char *toString(const Response &response)
{
    const auto parts = [](const QList<Response::Part> &parts) {
        QByteArrayList shown;
        for (const Response::Part &part : parts) {
            if (part.kind() == Response::Part::String) {
                shown.append("S:" + part.toString());
            } else if (part.toList().isEmpty()) {
                shown.append("N");
            } else {
                shown.append("L:(" + part.toList().join(' ') + ')');
            }
        }
        return '[' + shown.join(' ') + ']';
    };
    return QTest::toString(parts(response.content) + ' ' + parts(response.responseCode));
}
} // namespace Ostrel
