// SPDX-License-Identifier: MIT
// The floor of the library's shape: the least work of any client built the way ours must be. A
// worker thread owns a QSslSocket (unencrypted, as in the other workloads) and reads the replies;
// the records reach the application thread in QMap<qint64, Message> batches; a body gets its
// line ends converted and is parsed into a Folio::Message, as FetchJob delivers it. The worker
// converts and parses, the least work there is; with --bodies-in-app the application thread does,
// where FetchJob does it.
//
// With --one-thread the reader runs in the application thread, and nothing crosses threads: the
// difference is what the worker thread of the library's shape costs.
//
// In W2 the worker hands over each header block with its items, and the application thread parses it
// into a Folio::Message and reads subject and sender, as FetchJob and ostrel-bench do there.
//
// It reads Dovecot's FETCH replies of W1, W2 and W3 by position: no tokenizer, no Response, no session
// or job, no checks beyond what it needs to find its way. A measure of what the shape costs, not a
// client: it trusts the server and stops at the first surprise.
//
//   ostrel-floor-bench W0|W1|W2|W3 [--bodies-in-app] [--one-thread] --host H --port P --user U --password S
#include <Folio/codecs.h>
#include <Folio/headers.h>
#include <Folio/message.h>
#include <Ostrel/message.h>

#include <QCoreApplication>
#include <QMap>
#include <QSslSocket>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <map>

using Ostrel::Message;

namespace {

struct Options
{
    QByteArray workload;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 143;
    QByteArray user;
    QByteArray password;
    bool bodiesInApp = false;
    bool oneThread = false;
};

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "ostrel-floor-bench: %s\n", what);
    std::exit(1);
}

Options parse(int argc, char **argv)
{
    Options o;
    if (argc < 2) {
        die("usage: ostrel-floor-bench W0|W1|W2|W3 [--bodies-in-app] [--one-thread] "
            "--host H --port P --user U --password S");
    }
    o.workload = argv[1];
    if (o.workload != "W0" && o.workload != "W1" && o.workload != "W2" && o.workload != "W3") {
        die("only W0, W1, W2 and W3 are measured");
    }
    for (int i = 2; i < argc; i += 2) {
        const QByteArray option = argv[i];
        if (option == "--bodies-in-app" || option == "--one-thread") {
            (option == "--one-thread" ? o.oneThread : o.bodiesInApp) = true;
            --i;
            continue;
        }
        if (i + 1 == argc) {
            die("an option without a value");
        }
        const char *value = argv[i + 1];
        if (option == "--host") {
            o.host = QString::fromLocal8Bit(value);
        } else if (option == "--port") {
            o.port = quint16(std::atoi(value));
        } else if (option == "--user") {
            o.user = value;
        } else if (option == "--password") {
            o.password = value;
        } else {
            die("unknown option");
        }
    }
    return o;
}

QByteArray quoted(const QByteArray &s)
{
    QByteArray q = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
        }
        q += c;
    }
    return q + '"';
}

// Whether @p line holds @p word at @p i; inline, as every line passes here.
bool holdsAt(QByteArrayView line, qsizetype i, QByteArrayView word)
{
    return line.size() - i >= word.size() &&
           std::memcmp(line.data() + i, word.data(), size_t(word.size())) == 0;
}

// Digits from @p i on; @p i ends after them.
qint64 number(QByteArrayView line, qsizetype &i)
{
    qint64 value = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        value = value * 10 + (line[i++] - '0');
    }
    return value;
}

struct Tally
{
    qint64 records = 0;
    qint64 flags = 0;
    qint64 bytes = 0;
    qint64 subjectChars = 0;
    qint64 fromChars = 0;
};

// A W2 reply as the worker hands it over: the items read, the header block raw.
struct HeaderReply
{
    qint64 sequence = 0;
    Message record;
    QByteArray internalDate;
    QByteArray header;
};

// What FetchJob makes of the header block: a parsed message, dated by INTERNALDATE when the block
// carries no valid date.
void addHead(Message &record, const HeaderReply &reply)
{
    record.message = Message::MessagePtr(new Folio::Message);
    record.message->setHead(reply.header);
    record.message->parse();
    const Folio::Headers::Date *date = record.message->date(Folio::DontCreate);
    if (!date || !date->dateTime().isValid()) {
        const QDateTime internal = Folio::parseDate(reply.internalDate);
        if (internal.isValid()) {
            record.message->date(Folio::Create)->setDateTime(internal);
        }
    }
}

Message bodyRecord(const QByteArray &body)
{
    Message record;
    record.message = Message::MessagePtr(new Folio::Message);
    record.message->setContent(Folio::CRLFtoLF(body));
    record.message->parse();
    return record;
}

// Lives in the application thread: counts what arrives, as ostrel-bench's consumers do.
class Consumer : public QObject
{
public:
    Tally tally;

    // @p bodies, raw as the server sent them, become records here, as FetchJob makes them in
    // this thread.
    void take(QMap<qint64, Message> batch, const QMap<qint64, QByteArray> &bodies,
              const QList<HeaderReply> &heads)
    {
        for (auto it = bodies.cbegin(); it != bodies.cend(); ++it) {
            batch.insert(it.key(), bodyRecord(it.value()));
        }
        for (const HeaderReply &reply : heads) {
            Message &record = batch.insert(batch.end(), reply.sequence, reply.record).value();
            addHead(record, reply);
        }
        for (const Message &m : std::as_const(batch)) {
            ++tally.records;
            tally.flags += m.flags.size();
            if (heads.isEmpty()) {
                if (m.message) {
                    tally.bytes += m.message->head().size() + m.message->body().size();
                }
                continue;
            }
            tally.bytes += m.size;
            if (const auto *subject = m.message->subject(Folio::DontCreate)) {
                tally.subjectChars += subject->asUnicodeString().size();
            }
            if (const auto *from = m.message->from(Folio::DontCreate)) {
                tally.fromChars += from->asUnicodeString().size();
            }
        }
    }
};

// Lives in the worker thread.
class Reader : public QObject
{
public:
    Reader(const Options &options, Consumer *consumer)
        : m_options(options)
        , m_consumer(consumer)
        , m_socket(new QSslSocket(this))
    {
        m_socket->setReadBufferSize(1 << 20);
        connect(m_socket, &QIODevice::readyRead, this, &Reader::readAvailable);
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
            if (!m_done) {
                fail("connection lost");
            }
        });
    }

    void start() { m_socket->connectToHost(m_options.host, m_options.port); }

private:
    void fail(const char *what)
    {
        std::fprintf(stderr, "ostrel-floor-bench: %s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }

    void send(const QByteArray &line) { m_socket->write(line + "\r\n"); }

    void publish()
    {
        if (m_pending.empty() && m_pendingBodies.empty() && m_pendingHeads.isEmpty()) {
            return;
        }
        const QMap<qint64, Message> batch(std::exchange(m_pending, {}));
        const QMap<qint64, QByteArray> bodies(std::exchange(m_pendingBodies, {}));
        const QList<HeaderReply> heads(std::exchange(m_pendingHeads, {}));
        m_pendingBytes = 0;
        Consumer *consumer = m_consumer;
        QMetaObject::invokeMethod(
            consumer, [consumer, batch, bodies, heads] { consumer->take(batch, bodies, heads); },
            Qt::QueuedConnection);
    }

    // Batches as FetchJob makes them: 500 records or 1 MiB of bodies.
    void add(qint64 sequence, Message &&record, qint64 bytes = 0)
    {
        m_pending.emplace_hint(m_pending.end(), sequence, std::move(record));
        m_pendingBytes += bytes;
        publishIfFull();
    }

    void publishIfFull()
    {
        if (m_pending.size() + m_pendingBodies.size() + size_t(m_pendingHeads.size()) >= 500 ||
            m_pendingBytes >= 1 << 20) {
            publish();
        }
    }

    // "* 12 FETCH (UID 34 FLAGS (\Seen))": a flag list seen before is shared, as FetchJob shares it.
    void readFlagsRecord(QByteArrayView line)
    {
        qsizetype i = 2;
        const qint64 sequence = number(line, i);
        static constexpr QByteArrayView uidItem = " FETCH (UID ";
        if (!holdsAt(line, i, uidItem)) {
            return;
        }
        i += uidItem.size();
        Message record;
        record.uid = number(line, i);
        readFlags(line, i, record);
        add(sequence, std::move(record));
    }

    // " FLAGS (\Seen)" at @p i, if there.
    void readFlags(QByteArrayView line, qsizetype &i, Message &record)
    {
        static constexpr QByteArrayView flagsItem = " FLAGS (";
        if (holdsAt(line, i, flagsItem)) {
            i += flagsItem.size();
            const qsizetype end = line.indexOf(')', i);
            if (end < 0) {
                fail("unexpected FETCH reply");
            }
            const QByteArrayView text = line.sliced(i, end - i);
            i = end + 1;
            qsizetype k = 0;
            while (k < m_flagTexts.size() &&
                   !(m_flagTexts[k].size() == text.size() && holdsAt(m_flagTexts[k], 0, text))) {
                ++k;
            }
            if (k == m_flagTexts.size()) {
                m_flagTexts.append(text.toByteArray());
                QList<QByteArray> flags;
                for (const QByteArray &flag : m_flagTexts.last().split(' ')) {
                    if (!flag.isEmpty()) {
                        flags.append(flag);
                    }
                }
                m_flagLists.append(flags);
            }
            record.flags = m_flagLists[k];
        }
    }

    // "* 12 FETCH (UID 34 RFC822.SIZE 2106 INTERNALDATE "01-Jan-2021 00:05:53 +0000" FLAGS ()
    // BODY[HEADER.FIELDS (...)] {325}": the header block follows.
    void readHeaderLine(QByteArrayView line)
    {
        qsizetype i = 2;
        HeaderReply reply;
        reply.sequence = number(line, i);
        static constexpr QByteArrayView uidItem = " FETCH (UID ";
        static constexpr QByteArrayView sizeItem = " RFC822.SIZE ";
        static constexpr QByteArrayView dateItem = " INTERNALDATE \"";
        if (!holdsAt(line, i, uidItem)) {
            return;
        }
        i += uidItem.size();
        reply.record.uid = number(line, i);
        if (!holdsAt(line, i, sizeItem)) {
            fail("unexpected FETCH reply");
        }
        i += sizeItem.size();
        reply.record.size = number(line, i);
        if (!holdsAt(line, i, dateItem)) {
            fail("unexpected FETCH reply");
        }
        i += dateItem.size();
        const qsizetype dateEnd = line.indexOf('"', i);
        if (dateEnd < 0) {
            fail("unexpected FETCH reply");
        }
        reply.internalDate = line.sliced(i, dateEnd - i).toByteArray();
        i = dateEnd + 1;
        readFlags(line, i, reply.record);
        m_head = std::move(reply);
        startLiteral(line);
    }

    // "{123}" at the end of @p line: its bytes go into m_body.
    void startLiteral(QByteArrayView line)
    {
        qsizetype i = line.lastIndexOf('{') + 1;
        m_bodyMissing = number(line, i);
        m_body.reserve(m_bodyMissing);
    }

    void finishBody()
    {
        const qint64 bytes = m_body.size();
        m_bodyMissing = -1;
        if (m_headers) {
            m_head.header = std::exchange(m_body, {});
            m_pendingHeads.append(std::move(m_head));
            m_pendingBytes += bytes;
            publishIfFull();
            return;
        }
        if (m_options.bodiesInApp) {
            m_pendingBodies.emplace_hint(m_pendingBodies.end(), m_bodySequence, std::exchange(m_body, {}));
            m_pendingBytes += bytes;
            publishIfFull();
            return;
        }
        add(m_bodySequence, bodyRecord(std::exchange(m_body, {})), bytes);
    }

    // Takes body bytes from the buffer; true when the body is complete.
    bool takeBufferedBody()
    {
        const qint64 buffered = qMin<qint64>(m_bodyMissing, m_buffer.size() - m_position);
        m_body.append(m_buffer.constData() + m_position, buffered);
        m_position += buffered;
        m_bodyMissing -= buffered;
        return m_bodyMissing == 0;
    }

    void readLine(QByteArrayView line)
    {
        if (m_step == 0) {
            m_step = 1;
            send("A1 LOGIN " + quoted(m_options.user) + ' ' + quoted(m_options.password));
            return;
        }
        if (holdsAt(line, 0, "* ")) {
            if (m_flags) {
                readFlagsRecord(line);
            } else if (m_headers && line.endsWith('}')) {
                readHeaderLine(line);
            } else if (m_bodies && line.endsWith('}')) {
                // "* 12 FETCH (UID 34 BODY[] {50334}": the body follows.
                qsizetype i = 2;
                m_bodySequence = number(line, i);
                startLiteral(line);
            }
            return;
        }
        if (!line.startsWith("A")) {
            return; // the ")" after a body
        }
        const qsizetype space = line.indexOf(' ');
        if (space < 0 || !line.sliced(space + 1).startsWith("OK")) {
            fail("a command failed");
        }
        const QByteArrayView tag = line.first(space);
        if (tag == "A1") {
            if (!m_flags && !m_headers && !m_bodies) {
                send("A4 LOGOUT");
            } else {
                send(m_bodies ? "A2 SELECT Big" : "A2 SELECT INBOX");
            }
        } else if (tag == "A2") {
            if (m_flags) {
                send("A3 UID FETCH 1:* (FLAGS UID)");
            } else if (m_headers) {
                // The items and their order of FetchJob's HeaderFields mode.
                send("A3 UID FETCH 1:* (RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (TO FROM MESSAGE-ID "
                     "REFERENCES IN-REPLY-TO SUBJECT DATE)] FLAGS UID)");
            } else {
                send("A3 UID FETCH 1:* (BODY.PEEK[] UID)");
            }
        } else if (tag == "A3") {
            publish();
            send("A4 LOGOUT");
        } else if (tag == "A4") {
            m_done = true;
            m_socket->disconnectFromHost();
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
    }

    void readAvailable()
    {
        if (m_bodyMissing > 0) {
            // Straight from the socket into the body's block, as the library's parser reads it.
            const qint64 available = qMin(m_bodyMissing, m_socket->bytesAvailable());
            const qsizetype have = m_body.size();
            m_body.resize(have + available);
            const qint64 got = m_socket->read(m_body.data() + have, available);
            m_body.resize(have + qMax<qint64>(0, got));
            m_bodyMissing -= qMax<qint64>(0, got);
            if (m_bodyMissing > 0) {
                return;
            }
            finishBody();
        }
        const qint64 available = m_socket->bytesAvailable();
        const qsizetype have = m_buffer.size();
        m_buffer.resize(have + available);
        m_buffer.resize(have + qMax<qint64>(0, m_socket->read(m_buffer.data() + have, available)));
        for (;;) {
            const char *begin = m_buffer.constData() + m_position;
            const auto *lineEnd =
                static_cast<const char *>(std::memchr(begin, '\n', size_t(m_buffer.size() - m_position)));
            if (!lineEnd) {
                break;
            }
            const qsizetype length = lineEnd - begin;
            readLine(QByteArrayView(begin, length > 0 && begin[length - 1] == '\r' ? length - 1 : length));
            m_position += length + 1;
            if (m_bodyMissing >= 0) {
                if (!takeBufferedBody()) {
                    break;
                }
                finishBody();
            }
        }
        m_buffer.remove(0, m_position);
        m_position = 0;
    }

    const Options m_options;
    const bool m_flags = m_options.workload == "W1";
    const bool m_headers = m_options.workload == "W2";
    const bool m_bodies = m_options.workload == "W3";
    Consumer *const m_consumer;
    QSslSocket *const m_socket;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    int m_step = 0;
    bool m_done = false;
    std::map<qint64, Message> m_pending;
    std::map<qint64, QByteArray> m_pendingBodies;
    QList<HeaderReply> m_pendingHeads;
    HeaderReply m_head;
    qint64 m_pendingBytes = 0;
    QList<QByteArray> m_flagTexts;
    QList<QList<QByteArray>> m_flagLists;
    QByteArray m_body;
    qint64 m_bodyMissing = -1; // -1 outside a body
    qint64 m_bodySequence = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options options = parse(argc, argv);
    Consumer consumer;
    QThread worker;
    auto *reader = new Reader(options, &consumer);
    if (options.oneThread) {
        reader->setParent(&consumer);
    } else {
        reader->moveToThread(&worker);
        QObject::connect(&worker, &QThread::finished, reader, &QObject::deleteLater);
        worker.start();
    }
    QMetaObject::invokeMethod(
        reader, [reader] { reader->start(); }, Qt::QueuedConnection);
    const int code = app.exec();
    worker.quit();
    worker.wait();
    std::printf("{\"records\": %lld, \"bytes\": %lld, \"flags\": %lld, \"subject_chars\": %lld, "
                "\"from_chars\": %lld}\n",
                consumer.tally.records, consumer.tally.bytes, consumer.tally.flags,
                consumer.tally.subjectChars, consumer.tally.fromChars);
    return code;
}
