// SPDX-License-Identifier: MIT
#pragma once

#include "fakeserver.h"
#include "testjob.h"

#include <Ostrel/appendjob.h>
#include <Ostrel/job.h>
#include <Ostrel/loginjob.h>
#include <Ostrel/session.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QMap>
#include <QSettings>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <memory>

namespace OstrelTest {

// Bound of every wait; the server answers in milliseconds, a 20 MB append in well under a second.
constexpr int CarolWaitMs = 60000;

// carol's account on the private Dovecot of the test fixture (dovecot.ini in $OSTREL_DOVECOT_DIR).
// The other users, and carol's INBOX, belong to other tests: everything here happens in mailboxes
// whose names start with "MsgTest" and carry a suffix of their own run.
class CarolAccount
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
        // "alice:alice-password,bob:...", which QSettings may read as a list.
        const QStringList users = settings.value(QStringLiteral("OSTREL_DOVECOT_USERS")).toStringList();
        for (const QString &entry : users.join(QLatin1Char(',')).split(QLatin1Char(','))) {
            if (entry.section(QLatin1Char(':'), 0, 0) == QLatin1String("carol")) {
                password = entry.section(QLatin1Char(':'), 1);
            }
        }
        if (host.isEmpty() || port == 0 || password.isEmpty()) {
            *error = QStringLiteral("no host, port or password for carol in ") + dir;
            return false;
        }
        return true;
    }

    // A new session logged in as carol with the LOGIN command (the fixture allows it on loopback).
    std::unique_ptr<Ostrel::Session> login() const
    {
        auto session = std::make_unique<Ostrel::Session>(host, port);
        auto *job = new Ostrel::LoginJob(session.get());
        job->setUserName(QStringLiteral("carol"));
        job->setPassword(password);
        job->setEncryptionMode(Ostrel::LoginJob::Unencrypted);
        job->setAuthenticationMode(Ostrel::LoginJob::ClearText);
        if (!run(job) || job->error() != 0 || session->state() != Ostrel::Session::Authenticated) {
            qWarning() << "login as carol failed:" << job->errorText();
            return nullptr;
        }
        return session;
    }

    // "MsgTest<what>-<suffix>", unique to this run of the test.
    static QString mailbox(const char *what)
    {
        static const QString suffix = QString::number(QDateTime::currentMSecsSinceEpoch()) +
                                      QLatin1Char('-') + QString::number(QCoreApplication::applicationPid());
        return QStringLiteral("MsgTest") + QLatin1String(what) + QLatin1Char('-') + suffix;
    }

    // Starts `job` and waits for its one result; the job stays alive for the checks.
    static bool run(Ostrel::Job *job)
    {
        job->setAutoDelete(false);
        QSignalSpy results(job, &Errand::result);
        job->start();
        return (!results.isEmpty() || results.wait(CarolWaitMs)) && results.size() == 1;
    }

    // Runs the command lines in one test job; the job, or null when one of them failed.
    static TestJob *runLines(Ostrel::Session *session, const QList<QByteArray> &lines)
    {
        auto *job = new TestJob(session, lines);
        if (!run(job) || job->error() != 0) {
            qWarning() << lines << "failed:" << job->errorText();
            return nullptr;
        }
        return job;
    }

    // Creates the mailbox and remembers it for removeCreated().
    bool create(Ostrel::Session *session, const QString &name)
    {
        created << name;
        return runLines(session, {"CREATE " + FakeServer::quoted(name.toUtf8())});
    }

    // Deletes the mailboxes of create() in a session of its own, so that carol's quota usage
    // returns to what it was.
    void removeCreated() const
    {
        if (created.isEmpty()) {
            return;
        }
        const std::unique_ptr<Ostrel::Session> session = login();
        if (!session) {
            return;
        }
        for (const QString &name : created) {
            runLines(session.get(), {"DELETE " + FakeServer::quoted(name.toUtf8())});
        }
    }

    static bool select(Ostrel::Session *session, const QString &name)
    {
        return runLines(session, {"SELECT " + FakeServer::quoted(name.toUtf8())});
    }

    // Appends with the library's job; the UID from APPENDUID, 0 on failure.
    static qint64 append(Ostrel::Session *session, const QString &mailBox, const QByteArray &content,
                         const QList<QByteArray> &flags = {}, const QDateTime &date = QDateTime())
    {
        auto *job = new Ostrel::AppendJob(session);
        job->setMailBox(mailBox);
        job->setContent(content);
        job->setFlags(flags);
        job->setInternalDate(date);
        if (!run(job) || job->error() != 0) {
            qWarning() << "APPEND failed:" << job->errorText();
            return 0;
        }
        return job->uid();
    }

    // The items of the FETCH reply for `uid` ("UID FETCH uid (items)"), by name; empty on failure.
    static QMap<QByteArray, QByteArray> fetch(Ostrel::Session *session, qint64 uid, const QByteArray &items)
    {
        QMap<QByteArray, QByteArray> values;
        TestJob *job = runLines(session, {"UID FETCH " + QByteArray::number(uid) + " (" + items + ')'});
        if (!job) {
            return values;
        }
        for (const Ostrel::Response &response : std::as_const(job->responses)) {
            if (response.content.size() == 4 && response.content.at(2).toString() == "FETCH") {
                const QList<QByteArray> list = response.content.at(3).toList();
                for (qsizetype i = 0; i + 1 < list.size(); i += 2) {
                    values.insert(list.at(i), list.at(i + 1));
                }
            }
        }
        return values;
    }

    QString host;
    quint16 port = 0;
    QString password;
    QStringList created;
};

} // namespace OstrelTest
