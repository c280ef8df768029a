// SPDX-License-Identifier: MIT
#pragma once

#include "errand_export.h"

#include <QObject>
#include <QString>

#include <memory>

class ErrandPrivate;

/// Base class of an asynchronous operation: it is configured, started with start(), and reports its
/// end exactly once through result(). The error code is 0 on success.
///
/// An errand deletes itself (deleteLater()) after its result unless setAutoDelete(false) was called.
/// All calls belong to the thread the errand lives in.
class ERRAND_EXPORT Errand : public QObject
{
    Q_OBJECT
public:
    /// Error codes every errand may report; subclasses define their own from UserDefinedError on.
    enum {
        NoError = 0,            ///< success
        KilledError = 1,        ///< stopped by kill()
        UserDefinedError = 100, ///< the first code of the subclasses' own
    };

    /// An errand that is a QObject child of @p parent.
    explicit Errand(QObject *parent = nullptr);
    ~Errand() override;

    /// Begins the work; the result arrives later through result().
    virtual void start() = 0;

    /// Starts the errand and runs a local event loop until its result; returns error() == 0.
    /// Blocks the caller's thread while the loop runs, so applications prefer result().
    /// An auto-deleting errand is deleted after exec() has returned (deleteLater()).
    bool exec();

    /// Asks the errand to stop (doKill()). On success the result is emitted with KilledError;
    /// returns false when the errand cannot be stopped or has already finished.
    bool kill();
    /// Asks the errand to pause (doSuspend()); false when it cannot, is finished or already paused.
    bool suspend();
    /// Asks a paused errand to go on (doResume()); false when it cannot or is not paused.
    bool resume();
    /// True between a successful suspend() and the matching resume().
    bool isSuspended() const;
    /// True once the result has been emitted.
    bool isFinished() const;

    /// The error code: NoError, KilledError, or a code of the subclass.
    int error() const;
    /// The text of the failure, translated; empty on success.
    QString errorText() const;
    /// The text shown for a failure; errorText() unless a subclass says more.
    virtual QString errorString() const;

    /// Whether the errand deletes itself after its result; true by default.
    void setAutoDelete(bool autoDelete);
    /// See setAutoDelete().
    bool isAutoDelete() const;

Q_SIGNALS:
    /// Emitted once when the errand ends, successful or not, right before result().
    void finished(Errand *errand);
    /// Emitted once when the errand ends; error() and errorText() tell how.
    void result(Errand *errand);

protected:
    /// Records the error code to report with the result.
    void setError(int code);
    /// Records the text to report with the result.
    void setErrorText(const QString &text);
    /// Emits finished() and result(); later calls do nothing.
    void emitResult();

    /// Stops the work for kill(); true when it did. Default: not supported (returns false).
    virtual bool doKill();
    /// Pauses the work for suspend(); true when it did. Default: not supported (returns false).
    virtual bool doSuspend();
    /// Resumes the work for resume(); true when it did. Default: not supported (returns false).
    virtual bool doResume();

private:
    std::unique_ptr<ErrandPrivate> const d;
};
