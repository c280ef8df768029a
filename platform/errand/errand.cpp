// SPDX-License-Identifier: MIT
#include "errand.h"

#include <Lingo/lingo.h>

#include <QEventLoop>
#include <QMetaType>
#include <QPointer>

namespace {
// The platform layers ship in the library's catalogue.
QString lingo(const char *source)
{
    return Lingo::translate("libostrel6", nullptr, source);
}
} // namespace

class ErrandPrivate
{
public:
    QString errorText;
    QEventLoop *eventLoop = nullptr; // set while exec() waits
    int error = Errand::NoError;
    bool autoDelete = true;
    bool finished = false;
    bool suspended = false;
};

Errand::Errand(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ErrandPrivate>())
{
    static const int registered = qRegisterMetaType<Errand *>();
    Q_UNUSED(registered)
}

Errand::~Errand() = default;

bool Errand::exec()
{
    // The result may come synchronously from start(); the loop is entered only when it did not.
    // Auto-deletion waits until the caller has read the outcome.
    const bool wasAutoDelete = d->autoDelete;
    d->autoDelete = false;
    QPointer<Errand> guard(this);
    if (!d->finished) {
        QEventLoop loop;
        // Deleted while waiting (with its parent, say): leave the loop instead of waiting forever.
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        d->eventLoop = &loop;
        start();
        if (guard && !d->finished) {
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (!guard) {
            return false;
        }
        d->eventLoop = nullptr;
    }
    const bool ok = d->error == NoError;
    if (wasAutoDelete) {
        deleteLater();
    }
    d->autoDelete = wasAutoDelete;
    return ok;
}

bool Errand::kill()
{
    if (d->finished || !doKill()) {
        return false;
    }
    setError(KilledError);
    setErrorText(lingo("The operation was cancelled."));
    emitResult();
    return true;
}

bool Errand::suspend()
{
    if (d->finished || d->suspended || !doSuspend()) {
        return false;
    }
    d->suspended = true;
    return true;
}

bool Errand::resume()
{
    if (!d->suspended || !doResume()) {
        return false;
    }
    d->suspended = false;
    return true;
}

bool Errand::isSuspended() const
{
    return d->suspended;
}

bool Errand::isFinished() const
{
    return d->finished;
}

int Errand::error() const
{
    return d->error;
}

QString Errand::errorText() const
{
    return d->errorText;
}

QString Errand::errorString() const
{
    return d->errorText;
}

void Errand::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

bool Errand::isAutoDelete() const
{
    return d->autoDelete;
}

void Errand::setError(int code)
{
    d->error = code;
}

void Errand::setErrorText(const QString &text)
{
    d->errorText = text;
}

void Errand::emitResult()
{
    if (d->finished) {
        return;
    }
    d->finished = true;
    if (d->eventLoop) {
        d->eventLoop->quit();
    }
    // A receiver may delete the errand; stop touching it then.
    QPointer<Errand> guard(this);
    Q_EMIT finished(this);
    if (!guard) {
        return;
    }
    Q_EMIT result(this);
    if (guard && d->autoDelete) {
        deleteLater();
    }
}

bool Errand::doKill()
{
    return false;
}

bool Errand::doSuspend()
{
    return false;
}

bool Errand::doResume()
{
    return false;
}
