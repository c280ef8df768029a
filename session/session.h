// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Ostrel {

class SessionPrivate;
class SessionUiProxy;

/// One connection to one IMAP server.
///
/// The session connects by itself on construction; the application drives the server with jobs
/// created with the session as parent and started with start(). Jobs run one at a time, in the order
/// they were started. The socket lives in a worker thread of the session's own; everything else,
/// every signal included, happens in the thread that created the session.
///
/// A session connects once: after connectionLost() or connectionFailed() create a new one.
class OSTREL_EXPORT Session : public QObject
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(Session)
    friend class JobPrivate;

public:
    /// The protocol state; the values are part of the interface.
    enum State {
        Disconnected = 0,     ///< no greeting yet, or the connection is gone
        NotAuthenticated = 1, ///< greeted with OK; a login is needed
        Authenticated = 2,    ///< greeted with PREAUTH, or logged in
        Selected = 3          ///< a mailbox is open
    };
    Q_ENUM(State)

    /// Starts connecting to @p hostName on @p port, in plain TCP (a LoginJob asks for TLS).
    Session(const QString &hostName, quint16 port, QObject *parent = nullptr);
    /// Ends the connection as a loss would (see connectionLost()), stops the worker thread and
    /// deletes the jobs still parented to the session.
    ~Session() override;

    /// The host name given to the constructor.
    QString hostName() const;
    /// The port given to the constructor.
    quint16 port() const;
    /// The protocol state now; changes are reported by stateChanged().
    State state() const;
    /// The user name of the login job that headed the queue when the socket connected.
    QString userName() const;
    /// The greeting's text, without "*" and its status.
    QByteArray serverGreeting() const;
    /// The mailbox that the last successful SELECT or EXAMINE opened; empty before one and after
    /// CLOSE or a failed SELECT.
    QString selectedMailBox() const;
    /// Queued jobs, plus one while a job runs.
    qsizetype jobQueueSize() const;

    /// The watchdog, in seconds: the connection is closed when a running job sees no traffic for
    /// this long, and when a server message that has begun stops for this long (with the watchdog
    /// off, for 30 seconds), whether a job runs or not. A negative value switches the watchdog
    /// off. Default 30.
    void setTimeout(int timeout);
    /// The watchdog interval in seconds; negative when it is off.
    int timeout() const;

    /// The longest line the session reads from the server: its bytes outside literals, up to its
    /// line end. Default 16 MiB, room for a SEARCH reply that lists a million message numbers
    /// (about 7 MB). A server that goes past it loses the connection: the session closes it
    /// without reading further, writes a warning naming the limit to the "ostrel" logging
    /// category and reports connectionLost(), and the running job ends with the error of a lost
    /// connection. Holds for the bytes read after the call; values below 1 are taken as 1.
    void setMaxLineLength(qint64 bytes);
    /// The longest line read from the server, in bytes outside literals.
    qint64 maxLineLength() const;
    /// The largest literal the session accepts from the server, in bytes, and the most that the
    /// literals of one server message may hold together. Default 1 GiB. A literal announced past
    /// it is refused at its header, before anything is allocated for it, and the connection is
    /// lost as past setMaxLineLength(). Negative values are taken as 0.
    void setMaxLiteralSize(qint64 bytes);
    /// The largest literal accepted from the server, in bytes.
    qint64 maxLiteralSize() const;
    /// How deeply parenthesized lists in server messages may nest, the outer list counting as 1.
    /// Default 100. Deeper nesting loses the connection as past setMaxLineLength(). Values below
    /// 1 are taken as 1.
    void setMaxNestingDepth(int depth);
    /// How deeply lists in server messages may nest.
    int maxNestingDepth() const;

    /// Connect through the system's default proxy (true) or directly (false, the default).
    /// Changing it while connected drops the connection and connects again.
    void setUseNetworkProxy(bool useProxy);

    /// Asked whether to go on when a TLS handshake reports errors; without one the answer is no.
    /// The session shares ownership of @p proxy and calls it in its own thread.
    void setUiProxy(const QSharedPointer<SessionUiProxy> &proxy);

    /// Closes the connection; the loss is reported through connectionLost() as usual.
    void close();

Q_SIGNALS:
    /// jobQueueSize() changed: a job was started, or one finished, or the queue was cleared (0).
    void jobQueueSizeChanged(qsizetype queueSize);
    /// An established connection went away: the running job, or else the first queued one, ends
    /// with an error and the other queued jobs are deleted without a result.
    void connectionLost();
    /// The connection could not be made at all; the queued jobs are disposed of as for
    /// connectionLost().
    void connectionFailed();
    /// The protocol state went from @p oldState to @p newState.
    void stateChanged(Ostrel::Session::State newState, Ostrel::Session::State oldState);

private:
    SessionPrivate *const d_ptr; // a QObject child of the session
};

} // namespace Ostrel
