// SPDX-License-Identifier: MIT
// Throughput of the reader that turns server bytes into messages, from memory: MB/s, messages/s,
// and the cost per byte as the amount buffered at once grows (it must stay flat).
//
// Corpora are recorded server output, written by the raw baseline (ostrel-raw-bench --record) into
// $OSTREL_BENCH_RECORDINGS as w1.imap (FETCH FLAGS UID), w2.imap (header fields in literals) and
// w3.imap (whole messages in 50 KB literals). Without them, generated stand-ins of the same form
// are used, so the benchmark also runs on its own.
//
// Reader/*: ImapStreamParser with the session's general message reader, readResponseTokens(). Chunk/*: the
// same, with a device that hands out the corpus in reads of the given size. Session/*: the real
// SessionThread reading from a loopback socket fed from memory (the socket, its worker thread and
// the batched hand-over included).
#include "parser/imapstreamparser.h"
#include "session/response_p.h"
#include "session/responseline_p.h"
#ifdef OSTREL_BENCH_SESSION_THREAD
#include "session/sessionthread_p.h"
#endif

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

using namespace Ostrel;

namespace {

// One message through the session's general reader, with the room the session reserves.
bool readOneMessage(ImapStreamParser &stream, Response &message)
{
    message.content.reserve(8);
    return readResponseTokens(stream, message);
}

// A socket-like device: each wait makes the next `chunk` bytes of the corpus readable.
class ChunkDevice : public QIODevice
{
public:
    ChunkDevice(const QByteArray &data, qint64 chunk)
        : m_data(data)
        , m_chunk(chunk)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_released - m_read; }
    bool waitForReadyRead(int) override
    {
        if (m_released >= m_data.size()) {
            return false;
        }
        m_released = qMin<qint64>(m_data.size(), m_released + m_chunk);
        return true;
    }
    bool allReleased() const { return m_released >= m_data.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, m_released - m_read);
        std::memcpy(data, m_data.constData() + m_read, count);
        m_read += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
    const qint64 m_chunk;
    qint64 m_released = 0;
    qint64 m_read = 0;
};

struct Corpus
{
    QByteArray data;
    qint64 messages = 0; // counted by one pass of the reader
    bool recorded = false;
};

QByteArray generatedFlags()
{
    QByteArray out;
    for (int i = 1; i <= 100000; ++i) {
        out += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) + " FLAGS (" +
               (i % 3 ? "\\Seen" : "\\Seen \\Answered") + "))\r\n";
    }
    return out + "R3 OK Fetch completed (0.001 + 0.000 secs).\r\n";
}

QByteArray generatedHeaders()
{
    QByteArray out;
    const QByteArray header = "Date: Fri, 01 Jan 2021 00:27:00 +0000\r\n"
                              "From: \"Jonas Graf\" <jonas.graf@example.org>\r\n"
                              "To: \"Tara Jung\" <tara.jung@example.net>\r\n"
                              "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgTcO8bmNoZW4gIzQy?=\r\n"
                              "Message-ID: <1609460820.5.inbox@bench.example.com>\r\n"
                              "In-Reply-To: <1609460220.1.inbox@bench.example.com>\r\n"
                              "References: <1609460220.1.inbox@bench.example.com>\r\n\r\n";
    for (int i = 1; i <= 50000; ++i) {
        out += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) +
               " RFC822.SIZE 2106 INTERNALDATE \"01-Jan-2021 00:27:00 +0000\" FLAGS (\\Seen) "
               "BODY[HEADER.FIELDS (TO FROM MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)] {" +
               QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n";
    }
    return out + "R3 OK Fetch completed (0.001 + 0.000 secs).\r\n";
}

QByteArray generatedBodies()
{
    QByteArray body;
    // Base64-like lines, as in an attachment.
    const QByteArray line = "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSL0ZpbHRlci9GbGF0ZUR\r\n";
    while (body.size() < 51200) {
        body += line;
    }
    QByteArray out;
    for (int i = 1; i <= 400; ++i) {
        out += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) + " BODY[] {" +
               QByteArray::number(body.size()) + "}\r\n" + body + ")\r\n";
    }
    return out + "R3 OK Fetch completed (0.001 + 0.000 secs).\r\n";
}

qint64 countMessages(const QByteArray &data)
{
    QBuffer device;
    device.setData(data);
    device.open(QIODevice::ReadOnly);
    ImapStreamParser stream(&device, false);
    qint64 count = 0;
    while (stream.availableDataSize() > 0) {
        Response message;
        if (!readOneMessage(stream, message)) {
            break;
        }
        ++count;
    }
    return count;
}

const Corpus &corpus(int which)
{
    static Corpus corpora[3];
    static bool loaded[3] = {false, false, false};
    Corpus &c = corpora[which];
    if (!loaded[which]) {
        loaded[which] = true;
        const QByteArray dir = qgetenv("OSTREL_BENCH_RECORDINGS");
        static const char *const names[] = {"w1.imap", "w2.imap", "w3.imap"};
        QFile file(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(names[which]));
        if (!dir.isEmpty() && file.open(QIODevice::ReadOnly)) {
            c.data = file.readAll();
            c.recorded = true;
        } else {
            c.data = which == 0 ? generatedFlags() : which == 1 ? generatedHeaders() : generatedBodies();
        }
        c.messages = countMessages(c.data);
    }
    return c;
}

const char *const corpusNames[] = {"flags", "headers", "bodies"};

void report(benchmark::State &state, const Corpus &c, qint64 messages)
{
    state.SetBytesProcessed(int64_t(c.data.size()) * int64_t(state.iterations()));
    state.SetItemsProcessed(int64_t(messages));
    state.SetLabel(std::string(corpusNames[state.range(0)]) + (c.recorded ? " (recorded)" : " (generated)"));
}

// The whole corpus arrives in one read: the largest buffered amount.
void BM_Reader(benchmark::State &state)
{
    const Corpus &c = corpus(int(state.range(0)));
    qint64 messages = 0;
    for (auto _ : state) {
        QBuffer device;
        device.setData(c.data);
        device.open(QIODevice::ReadOnly);
        ImapStreamParser stream(&device, false);
        qint64 count = 0;
        while (stream.availableDataSize() > 0) {
            Response message;
            if (!readOneMessage(stream, message)) {
                state.SkipWithError("the reader lost step");
                return;
            }
            ++count;
            benchmark::DoNotOptimize(message);
        }
        if (count != c.messages) {
            state.SkipWithError("message count differs");
            return;
        }
        messages += count;
    }
    report(state, c, messages);
}

// Reads of range(1) bytes: the buffered amount grows with the read size.
void BM_Chunk(benchmark::State &state)
{
    const Corpus &c = corpus(int(state.range(0)));
    const qint64 chunk = state.range(1);
    qint64 messages = 0;
    for (auto _ : state) {
        ChunkDevice device(c.data, chunk);
        ImapStreamParser stream(&device, false);
        qint64 count = 0;
        try {
            while (stream.availableDataSize() > 0 || !device.allReleased()) {
                Response message;
                if (!readOneMessage(stream, message)) {
                    state.SkipWithError("the reader lost step");
                    return;
                }
                ++count;
                benchmark::DoNotOptimize(message);
            }
        } catch (const ImapParserException &) {
            state.SkipWithError("the reader ran out of data");
            return;
        }
        if (count != c.messages) {
            state.SkipWithError("message count differs");
            return;
        }
        messages += count;
    }
    report(state, c, messages);
}

#ifdef OSTREL_BENCH_SESSION_THREAD
// Serves the corpus to every connection, from a thread of its own.
class Feeder : public QObject
{
public:
    explicit Feeder(const QByteArray &data)
        : m_data(data)
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_server = new QTcpServer(this);
                m_server->listen(QHostAddress::LocalHost, 0);
                connect(m_server, &QTcpServer::newConnection, this, [this] {
                    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                        socket->write(m_data);
                    }
                });
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~Feeder() override
    {
        QMetaObject::invokeMethod(
            this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }

private:
    const QByteArray m_data;
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
};

void BM_Session(benchmark::State &state)
{
    const Corpus &c = corpus(int(state.range(0)));
    Feeder feeder(c.data);
    qint64 messages = 0;
    for (auto _ : state) {
        std::atomic<qint64> count{0};
        QSemaphore done;
        const qint64 expected = c.messages;
        auto thread = std::make_unique<SessionThread>(QStringLiteral("127.0.0.1"), feeder.port());
        // Direct: taken and counted in the worker thread, as soon as the reader publishes.
        SessionThread *reader = thread.get();
        QObject::connect(
            reader, &SessionThread::responsesAvailable, reader,
            [&, reader] {
                QList<ResponseBatch> taken = reader->takeResponses();
                qsizetype n = 0;
                for (const ResponseBatch &batch : std::as_const(taken)) {
                    n += batch.count;
                }
                reader->responsesDelivered(std::move(taken));
                if ((count += n) == expected) {
                    done.release();
                }
            },
            Qt::DirectConnection);
        thread->start();
        if (!done.tryAcquire(1, 120000)) {
            state.SkipWithError("the session thread did not read every message in 120 s");
            return;
        }
        thread.reset();
        messages += count;
    }
    report(state, c, messages);
}
#endif

void corpora(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"corpus"});
    for (int i = 0; i < 3; ++i) {
        b->Arg(i);
    }
}

void chunks(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"corpus", "read"});
    for (int i = 0; i < 3; ++i) {
        for (const int64_t size : {1 << 10, 1 << 14, 1 << 18, 1 << 22, 1 << 26}) {
            b->Args({i, size});
        }
    }
}

} // namespace

BENCHMARK(BM_Reader)->Apply(corpora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chunk)->Apply(chunks)->Unit(benchmark::kMillisecond);
#ifdef OSTREL_BENCH_SESSION_THREAD
BENCHMARK(BM_Session)->Apply(corpora)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

int main(int argc, char **argv)
{
    // The session thread's sockets need an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (int i = 0; i < 3; ++i) {
        const Corpus &c = corpus(i);
        std::fprintf(stderr, "corpus %d: %lld bytes, %lld messages, %s\n", i,
                     static_cast<long long>(c.data.size()), static_cast<long long>(c.messages),
                     c.recorded ? "recorded" : "generated");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
