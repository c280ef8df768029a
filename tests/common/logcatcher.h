// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace OstrelTest {

/**
 * Records every message logged while it lives, from any thread, and passes each on to the handler
 * before it (QtTest's), so QTest::ignoreMessage() and the test log keep working. Lets a test wait
 * for a diagnostic with QTRY_VERIFY and count how often one was written. One at a time.
 */
class LogCatcher
{
public:
    LogCatcher()
    {
        const QMutexLocker locker(&s_mutex);
        s_instance = this;
        m_previous = qInstallMessageHandler(&LogCatcher::handle);
    }
    ~LogCatcher()
    {
        const QMutexLocker locker(&s_mutex);
        qInstallMessageHandler(m_previous);
        s_instance = nullptr;
    }
    LogCatcher(const LogCatcher &) = delete;
    LogCatcher &operator=(const LogCatcher &) = delete;

    // How many messages so far contain `fragment`.
    int count(const QString &fragment) const
    {
        const QMutexLocker locker(&s_mutex);
        int n = 0;
        for (const QString &message : m_messages) {
            n += message.contains(fragment) ? 1 : 0;
        }
        return n;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const QMutexLocker locker(&s_mutex);
        if (s_instance) {
            s_instance->m_messages.append(message);
            if (s_instance->m_previous) {
                s_instance->m_previous(type, context, message);
            }
        }
    }

    static inline QRecursiveMutex s_mutex;
    static inline LogCatcher *s_instance = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
};

} // namespace OstrelTest
