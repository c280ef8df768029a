// SPDX-License-Identifier: MIT
#pragma once

#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/job.h>
#include <Ostrel/session.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QString>
#include <QTest>

#include <memory>

namespace OstrelTest {

// Bound of every wait; the server answers in milliseconds.
constexpr int DovecotWaitMs = 20000;

// Starts `job` and waits for its one result; the job stays alive for the checks.
inline bool runJob(Ostrel::Job *job)
{
    job->setAutoDelete(false);
    QSignalSpy results(job, &Errand::result);
    job->start();
    return results.wait(DovecotWaitMs) && results.size() == 1;
}

class AppendJobPrivate : public Ostrel::JobPrivate
{
public:
    AppendJobPrivate(Ostrel::Session *session, const QByteArray &arguments, const QByteArray &content)
        : JobPrivate(session, QStringLiteral("Append"))
        , arguments(arguments)
        , content(content)
    {}

    QByteArray arguments;
    QByteArray content;
};

// APPEND with the message as a synchronizing literal, until the library's own append job exists:
// sends "APPEND <arguments> {n}", and the bytes after the server's continuation request.
class LiteralAppendJob : public Ostrel::Job
{
public:
    // `arguments`: the quoted mailbox, and optionally the flag list and the date-time.
    LiteralAppendJob(Ostrel::Session *session, const QByteArray &arguments, const QByteArray &content)
        : Job(*new AppendJobPrivate(session, arguments, content))
    {}

protected:
    void doStart() override
    {
        d()->tags << d()->sessionPrivate()->sendCommand(
            "APPEND", d()->arguments + " {" + QByteArray::number(d()->content.size()) + '}');
    }
    void handleResponse(const Ostrel::Response &response) override
    {
        if (handleErrorReplies(response) == Handled) {
            return;
        }
        if (!response.content.isEmpty() && response.content.first().toString() == "+") {
            d()->sessionPrivate()->sendData(d()->content);
        }
    }

private:
    AppendJobPrivate *d() const { return static_cast<AppendJobPrivate *>(d_ptr.get()); }
};

// bob's account on the private Dovecot of the test fixture (dovecot.ini in $OSTREL_DOVECOT_DIR).
// The other users belong to other tests; bob's mailboxes here carry the prefix of the test.
class DovecotAccount
{
public:
    // False, with the reason in `error`, when the fixture is not there.
    bool load(QString *error)
    {
        const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
        if (dir.isEmpty()) {
            *error =
                QStringLiteral("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
            return false;
        }
        const QSettings settings(dir + QStringLiteral("/dovecot.ini"), QSettings::IniFormat);
        host = settings.value(QStringLiteral("OSTREL_DOVECOT_HOST")).toString();
        port = quint16(settings.value(QStringLiteral("OSTREL_DOVECOT_PORT")).toUInt());
        // "alice:alice-password,bob:bob-password,...", which QSettings may read as a list.
        const QStringList users = settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toStringList();
        for (const QString &entry : users.join(QLatin1Char(',')).split(QLatin1Char(','))) {
            if (entry.section(QLatin1Char(':'), 0, 0) == QLatin1String("bob")) {
                password = entry.section(QLatin1Char(':'), 1).toUtf8();
            }
        }
        if (host.isEmpty() || port == 0 || password.isEmpty()) {
            *error = QStringLiteral("no host, port or password for bob in ") + dir;
            return false;
        }
        return true;
    }

    // A new session, logged in as bob in the clear (the fixture allows it on loopback).
    std::unique_ptr<Ostrel::Session> login() const
    {
        auto session = std::make_unique<Ostrel::Session>(host, port);
        auto *job = new TestJob(session.get(), {"LOGIN \"bob\" " + FakeServer::quoted(password)},
                                QStringLiteral("Login"));
        if (!runJob(job) || job->error() != 0 || session->state() != Ostrel::Session::Authenticated) {
            return nullptr;
        }
        return session;
    }

    // A mailbox name of bob's that no earlier run of this test used.
    static QString uniqueMailbox(const char *prefix)
    {
        static int counter = 0;
        return QString::fromLatin1(prefix) + QLatin1Char('-') +
               QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
               QString::number(++counter);
    }

    QString host;
    quint16 port = 0;
    QByteArray password;
};

// Runs the commands, one job each, and tells whether every one succeeded.
inline bool runCommands(Ostrel::Session *session, const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        auto *job = new TestJob(session, {line});
        if (!runJob(job) || job->error() != 0) {
            qWarning() << "Command failed:" << line << job->errorText();
            return false;
        }
    }
    return true;
}

} // namespace OstrelTest
