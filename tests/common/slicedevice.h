// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

// A sequential test device that plays server bytes in pieces: each waitForReadyRead() releases the
// next chunk, and fails (like a timeout) once all chunks are out, so parsers see the stream exactly
// as split here. Nothing is readable before the first release. Written bytes are collected.
class SliceDevice : public QIODevice
{
public:
    explicit SliceDevice(QList<QByteArray> chunks, QObject *parent = nullptr)
        : QIODevice(parent)
        , m_chunks(std::move(chunks))
    {
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }

    // The data in pieces of @p size bytes (1: byte by byte).
    static QList<QByteArray> pieces(const QByteArray &data, qsizetype size)
    {
        QList<QByteArray> result;
        for (qsizetype i = 0; i < data.size(); i += size) {
            result.append(data.mid(i, size));
        }
        return result;
    }

    // The data cut at the given offsets (sorted or not, duplicates and out-of-range ones ignored).
    static QList<QByteArray> cutAt(const QByteArray &data, QList<qsizetype> offsets)
    {
        std::sort(offsets.begin(), offsets.end());
        QList<QByteArray> result;
        qsizetype start = 0;
        for (const qsizetype offset : std::as_const(offsets)) {
            if (offset > start && offset < data.size()) {
                result.append(data.mid(start, offset - start));
                start = offset;
            }
        }
        result.append(data.mid(start));
        return result;
    }

    // Called with the index of the chunk about to be released; returning false makes the wait
    // fail instead (a client that waits for something before it sends more, for example).
    void setReleaseCondition(std::function<bool(qsizetype chunk)> condition)
    {
        m_condition = std::move(condition);
    }

    // Releases the next chunk without a wait; false when none is left or the condition refuses.
    bool releaseChunk()
    {
        if (m_next >= m_chunks.size() || (m_condition && !m_condition(m_next))) {
            return false;
        }
        m_released += m_chunks.at(m_next++);
        return true;
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_released.size() + QIODevice::bytesAvailable(); }
    bool waitForReadyRead(int) override
    {
        ++m_waits;
        return releaseChunk();
    }
    bool waitForBytesWritten(int) override { return true; }

    int waitCount() const { return m_waits; }
    bool allReleased() const { return m_next >= m_chunks.size(); }
    QByteArray written() const { return m_written; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin<qint64>(maxSize, m_released.size());
        std::memcpy(data, m_released.constData(), count);
        m_released.remove(0, count);
        return count;
    }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_written.append(data, size);
        return size;
    }

private:
    QList<QByteArray> m_chunks;
    qsizetype m_next = 0;
    QByteArray m_released;
    QByteArray m_written;
    int m_waits = 0;
    std::function<bool(qsizetype)> m_condition;
};
