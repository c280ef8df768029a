// SPDX-License-Identifier: MIT
#include "sessionlogger_p.h"

#include "job/ostreldebug_p.h"

#include <QCoreApplication>

#include <atomic>

namespace Ostrel {

namespace {
std::atomic<quint64> loggerCount{0};
}

SessionLogger::SessionLogger()
    : m_id(++loggerCount)
{
    m_file.setFileName(QString::fromLatin1(qgetenv("OSTREL_LOGFILE")) + QLatin1Char('.') +
                       QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.') +
                       QString::number(m_id));
    // The log holds mail traffic: readable by its owner only.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(OSTREL_LOG) << "Could not open log file for writing:" << m_file.fileName();
    }
}

SessionLogger::~SessionLogger()
{
    m_file.close();
}

void SessionLogger::dataSent(const QByteArray &data)
{
    if (!m_file.isOpen()) {
        return; // the open failed, and was reported once
    }
    m_file.write("C: " + data.trimmed() + '\n');
    m_file.flush();
}

void SessionLogger::dataReceived(const QByteArray &data)
{
    if (!m_file.isOpen()) {
        return; // the open failed, and was reported once
    }
    m_file.write("S: " + data.trimmed() + '\n');
    m_file.flush();
}

void SessionLogger::disconnectionOccurred()
{
    if (!m_file.isOpen()) {
        return; // the open failed, and was reported once
    }
    m_file.write("X\n");
}

} // namespace Ostrel
