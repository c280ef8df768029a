// SPDX-License-Identifier: MIT
// export: every message of a mailbox into an mbox file, resumable.
//
// The file is mboxrd: each message begins with a "From " line, body lines that begin with
// ">*From " get one more ">", and an empty line follows each message. Right after the "From " line
// every message carries X-UIDValidity and X-UID headers, so that a second run knows where the first
// one stopped and continues after the highest UID in the file. The last message in the file is
// always written again: a run that was killed may have cut it short.
#include "client.h"
#include "commands.h"
#include "output.h"

#include <Ostrel/fetchjob.h>
#include <Ostrel/searchjob.h>
#include <Ostrel/selectjob.h>
#include <Ostrel/term.h>

#include <Folio/headers.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace Ostrel;

namespace Cli {

namespace {

// Messages per FETCH: few enough to keep memory small, enough to keep the round trips few.
constexpr qsizetype ChunkSize = 20;

// What an earlier run left in the file.
struct ExistingExport
{
    // Taken from the first entry. UIDs mean nothing outside their UIDVALIDITY, so start() refuses
    // to continue when the mailbox has another one.
    qint64 uidValidity = 0;
    qint64 lastUid = 0;      // the highest UID that stays in the file
    qint64 keptMessages = 0; // messages that stay
    qint64 truncateAt = -1;  // where the last message begins; -1 keeps the file as it is
    bool isEmpty = true;
};

// Needs the whole "name: " prefix, so asking for X-UID does not match an "X-UIDValidity: 7" line.
// The match is case-sensitive, and a value that is no number gives nullopt just like another
// header.
std::optional<qint64> headerNumber(const QByteArray &line, const char *name)
{
    const QByteArray prefix = QByteArray(name) + ": ";
    if (!line.startsWith(prefix)) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = line.sliced(prefix.size()).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Records where each entry begins and which UID it carries, then keeps all but the last entry.
// With UIDs 4, 7 and 9 in the file, lastUid becomes 7, keptMessages 2 and truncateAt the offset of
// the entry for 9. A missing or empty file returns true with `existing` untouched, so the export
// starts from nothing; false means that the file must not be written to.
bool scanExport(const QString &path, ExistingExport *existing, QString *error)
{
    QFile file(path);
    if (!file.exists()) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    struct Entry
    {
        qint64 offset;
        qint64 uid = 0;
        qint64 uidValidity = 0;
    };
    QList<Entry> entries;
    // Starts as true so that a "From " line at the very top counts as a separator; later ones need
    // an empty line before them.
    bool previousBlank = true;
    bool inHeader = false;
    qint64 offset = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (previousBlank && line.startsWith("From ")) {
            entries.append(Entry{offset});
            inHeader = true;
        } else if (inHeader) {
            if (line == "\n") {
                inHeader = false;
            } else if (const auto uid = headerNumber(line, "X-UID")) {
                entries.last().uid = *uid;
            } else if (const auto validity = headerNumber(line, "X-UIDValidity")) {
                entries.last().uidValidity = *validity;
            }
        } else if (entries.isEmpty() && !line.trimmed().isEmpty()) {
            break;
        }
        previousBlank = line == "\n";
        offset += line.size();
    }
    if (file.size() == 0) {
        return true;
    }
    // Blank lines before the first entry get through the loop, hence the test for offset 0. An
    // mbox file without the X-UIDValidity header is refused because the value stays 0.
    if (entries.isEmpty() || entries.first().offset != 0 || entries.first().uidValidity == 0) {
        *error = u"%1 is not an export of ostrel; choose another file"_s.arg(path);
        return false;
    }
    existing->isEmpty = false;
    existing->uidValidity = entries.first().uidValidity;
    existing->truncateAt = entries.last().offset;
    // The last entry is left out of both the check and the maximum: it is cut off anyway, and its
    // X-UID header may be missing.
    for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
        if (entries.at(i).uid <= 0) {
            *error = u"%1 holds a message without an X-UID header; choose another file"_s.arg(path);
            return false;
        }
        existing->lastUid = std::max(existing->lastUid, entries.at(i).uid);
    }
    existing->keptMessages = entries.size() - 1;
    return true;
}

// "Tue Mar  5 09:03:07 2024", always in English and UTC.
QByteArray fromLineDate(const QDateTime &dateTime)
{
    const QDateTime utc = (dateTime.isValid() ? dateTime : QDateTime::currentDateTimeUtc()).toUTC();
    const QDate date = utc.date();
    const QLocale c = QLocale::c();
    return c.dayName(date.dayOfWeek(), QLocale::ShortFormat).toLatin1() + ' ' +
           c.monthName(date.month(), QLocale::ShortFormat).toLatin1() + ' ' +
           QByteArray::number(date.day()).rightJustified(2, ' ') + ' ' +
           utc.time().toString(u"HH:mm:ss"_s).toLatin1() + ' ' + QByteArray::number(date.year());
}

// The message as one mbox entry.
QByteArray mboxEntry(const Message &message, qint64 uidValidity)
{
    // `message.message` must not be null; next() drops messages without content before it calls
    // this.
    Folio::Message *mime = message.message.get();
    Folio::Headers::Date *date = mime->date(Folio::DontCreate);
    QByteArray entry = "From MAILER-DAEMON " + fromLineDate(date ? date->dateTime() : QDateTime()) + '\n';
    entry += "X-UIDValidity: " + QByteArray::number(uidValidity) + '\n';
    entry += "X-UID: " + QByteArray::number(message.uid) + '\n';
    const QByteArray content = mime->head().isEmpty() ? mime->body() : mime->encodedContent();
    qsizetype position = 0;
    while (position < content.size()) {
        qsizetype end = content.indexOf('\n', position);
        end = end < 0 ? content.size() : end + 1;
        const QByteArrayView line = QByteArrayView(content).sliced(position, end - position);
        // Counts the leading ">" so that "From x" becomes ">From x" and ">From x" becomes ">>From
        // x"; removing one ">" restores either. Header lines such as "From: a" stay as they are,
        // because a colon follows the word.
        qsizetype quotes = 0;
        while (quotes < line.size() && line.at(quotes) == '>') {
            ++quotes;
        }
        if (line.sliced(quotes).startsWith("From ")) {
            entry += '>';
        }
        entry += line;
        position = end;
    }
    // Without this, content that lacks a final newline would use up the "\n" below as its line
    // end, leaving no empty line, and scanExport() would miss the next "From " line.
    if (!entry.endsWith('\n')) {
        entry += '\n';
    }
    entry += '\n';
    return entry;
}

// Runs one export as a chain of callbacks: start() scans the file, opens the mailbox and searches
// for UIDs, begin() prepares the file, next() fetches chunk after chunk, and complete() reports
// and ends the program.
class Export : public QObject
{
public:
    Export(Client &client, const QString &mailbox, const QString &path, qint64 limit)
        : QObject(&client)
        , m_client(client)
        , m_mailbox(mailbox)
        , m_path(path)
        , m_limit(limit)
    {
        client.setInterruptHandler([this] { interrupt(); });
    }

    void start()
    {
        QString problem;
        if (!scanExport(m_path, &m_existing, &problem)) {
            m_client.fail(problem, ExitUsage);
            return;
        }
        m_client.select(m_mailbox, true, [this](SelectJob *select) {
            m_uidValidity = select->uidValidity();
            if (!m_existing.isEmpty && m_existing.uidValidity != m_uidValidity) {
                m_client.fail(
                    u"%1 was exported from an earlier %2 whose UIDs are no longer valid (UIDVALIDITY %3, "
                    "now %4); export into a new file"_s.arg(m_path, m_mailbox)
                        .arg(m_existing.uidValidity)
                        .arg(m_uidValidity),
                    ExitRefused);
                return;
            }
            if (select->messageCount() <= 0) {
                begin({});
                return;
            }
            auto *search = new SearchJob(m_client.session());
            search->setUidBased(true);
            // lastUid is 0 for a new file, which gives 1:*. With UIDs 4, 7 and 9 in the file it is
            // 7, and 8:* finds 9 again along with anything newer.
            search->setTerm(Term(Term::Uid, ImapSet(m_existing.lastUid + 1, 0)));
            m_client.run(search, [this](SearchJob *search) {
                QList<qint64> uids;
                // "n:*" also names the highest UID when it is below n.
                for (const qint64 uid : search->results()) {
                    if (uid > m_existing.lastUid) {
                        uids.append(uid);
                    }
                }
                // Resuming depends on ascending order, because the next run looks only above the
                // highest UID it keeps. Were 30 and 31 written before 12 and the run stopped
                // there, the next one would search from 31 and miss 12.
                std::sort(uids.begin(), uids.end());
                begin(uids);
            });
        });
    }

private:
    void begin(const QList<qint64> &uids)
    {
        m_file.setFileName(m_path);
        // The order matters: ReadWrite opens without emptying the file, resize() then drops the
        // last entry, and seek() goes to the new end so that writing appends.
        if (!m_file.open(QIODevice::ReadWrite) ||
            (m_existing.truncateAt >= 0 && !m_file.resize(m_existing.truncateAt)) ||
            !m_file.seek(m_file.size())) {
            m_client.fail(u"cannot write %1: %2"_s.arg(m_path, m_file.errorString()), ExitUsage);
            return;
        }
        m_pending = uids;
        // The message written again does not count as new.
        m_rewritten = m_existing.truncateAt >= 0 ? 1 : 0;
        // A resumed run may take one UID more than --limit, for the message written again: with
        // --limit 5, six UIDs stay. A limit of 0 means that none was given.
        if (m_limit > 0 && m_pending.size() > m_limit + m_rewritten) {
            m_pending.resize(m_limit + m_rewritten);
            m_limited = true;
        }
        m_total = m_pending.size();
        if (m_total > m_rewritten) {
            m_progress =
                std::make_unique<Progress>(m_client.output(), u"Exporting %1"_s.arg(m_mailbox), m_total);
            m_progress->update(0, 0);
        }
        next();
    }

    // Fetches the first chunk of m_pending, appends it to the file and is called again from the
    // job's callback until the list is empty. UIDs leave the list only after their chunk was
    // written.
    void next()
    {
        if (m_pending.isEmpty()) {
            complete();
            return;
        }
        const QList<qint64> chunk = m_pending.mid(0, ChunkSize);
        ImapSet set;
        set.add(chunk);
        auto *job = new FetchJob(m_client.session());
        job->setUidBased(true);
        job->setSequenceSet(set);
        FetchJob::FetchScope scope;
        scope.mode = FetchJob::FetchScope::WholeMessage;
        job->setScope(scope);
        auto messages = std::make_shared<QMap<qint64, Message>>();
        connect(job, &FetchJob::messagesAvailable, this,
                [messages](const QMap<qint64, Message> &batch) { messages->insert(batch); });
        m_client.run(job, [this, messages, chunk](FetchJob *) {
            // interrupt() has closed the file by then, so a result that still arrives must not be
            // written.
            if (m_interrupted) {
                return;
            }
            // Keyed by UID to write in ascending order, whatever order the answers came in. The
            // test drops answers without content or for messages that were not asked for, which
            // IMAP servers may send on their own.
            QMap<qint64, Message> byUid;
            for (const Message &message : std::as_const(*messages)) {
                if (message.message && chunk.contains(message.uid)) {
                    byUid.insert(message.uid, message);
                }
            }
            for (const Message &message : std::as_const(byUid)) {
                const QByteArray entry = mboxEntry(message, m_uidValidity);
                if (m_file.write(entry) != entry.size()) {
                    m_client.fail(u"cannot write %1: %2"_s.arg(m_path, m_file.errorString()), ExitUsage);
                    return;
                }
                ++m_written;
                m_bytes += entry.size();
            }
            // Messages expunged meanwhile are simply not there.
            m_done += chunk.size();
            m_pending.remove(0, chunk.size());
            // Hands the chunk to the system, so that it is not lost with the process if that is
            // killed during the next fetch.
            m_file.flush();
            if (m_progress) {
                m_progress->update(m_done, m_bytes);
            }
            next();
        });
    }

    void complete()
    {
        m_file.close();
        if (m_progress) {
            m_progress->finish();
        }
        Output &output = m_client.output();
        // With 2 messages kept and 4 written, one of them again, 3 are new and the file holds 6.
        const qint64 fresh = std::max<qint64>(0, m_written - m_rewritten);
        const qint64 inFile = m_existing.keptMessages + m_written;
        if (output.json()) {
            output.printJson(QJsonObject{{u"file"_s, m_path},
                                         {u"exported"_s, fresh},
                                         {u"messages"_s, inFile},
                                         {u"complete"_s, !m_limited}});
        } else if (fresh == 0 && !m_limited) {
            output.out() << "Nothing new: " << m_path << " holds all " << inFile << " messages of "
                         << m_mailbox << ".\n";
        } else {
            output.out() << "Exported " << fresh << (fresh == 1 ? " message" : " messages") << " of "
                         << m_mailbox << " to " << m_path << "; it holds " << inFile << " now.\n";
            if (m_limited) {
                output.out() << "Stopped there as --limit asks; run the same command again to go on.\n";
            }
        }
        m_client.finish(ExitSuccess);
    }

    void interrupt()
    {
        m_interrupted = true;
        // Whole messages only reach the file, so it ends with a complete one.
        if (m_file.isOpen()) {
            m_file.flush();
            m_file.close();
        }
        if (m_progress) {
            m_progress->finish();
        }
        // An interrupt during the first fetch of a resumed run would give 0 - 1, so the count is
        // held at 0.
        m_client.fail(u"interrupted after %1 messages; run the same command again to go on"_s.arg(
                          std::max<qint64>(0, m_written - m_rewritten)),
                      ExitInterrupted);
    }

    Client &m_client;
    QString m_mailbox;
    QString m_path;
    qint64 m_limit;
    ExistingExport m_existing;
    qint64 m_uidValidity = 0;
    QFile m_file;
    QList<qint64> m_pending;
    std::unique_ptr<Progress> m_progress;
    qint64 m_total = 0;
    // Counts UIDs asked for, while m_written counts entries written: if 2 of 20 were expunged,
    // m_done grows by 20 and m_written by 18. That way the progress still reaches m_total.
    qint64 m_done = 0;
    qint64 m_written = 0;
    // 1 when the last entry of an earlier run was cut off to be written again, else 0.
    qint64 m_rewritten = 0;
    qint64 m_bytes = 0;
    bool m_limited = false;
    bool m_interrupted = false;
};

QString checkExport(const Invocation &invocation)
{
    if (invocation.isSet(u"limit"_s)) {
        bool ok = false;
        // toLongLong() gives 0 for text that is no number, so "abc", "-3" and "0" are all refused.
        // A missing --limit skips this check and reaches Export as 0.
        if (invocation.value(u"limit"_s).toLongLong(&ok) <= 0 || !ok) {
            return u"--limit takes a number of messages"_s;
        }
    }
    const QFileInfo target(invocation.arguments.at(1));
    if (target.isDir()) {
        return u"%1 is a directory; name the mbox file to write"_s.arg(invocation.arguments.at(1));
    }
    return QString();
}

} // namespace

CommandSpec exportCommand()
{
    CommandSpec command;
    command.name = u"export"_s;
    command.arguments = u"MAILBOX FILE.mbox"_s;
    command.summary = u"all messages into an mbox file; a rerun resumes"_s;
    command.help =
        u"The messages are fetched in small batches and written as they arrive, with X-UID and\n"
        "X-UIDValidity headers. Interrupting is safe: the next run continues after the last UID in\n"
        "the file, and brings an earlier export up to date in the same way."_s;
    command.options = {{u"limit"_s, u"N"_s, u"export at most N new messages in this run"_s}};
    command.minArguments = command.maxArguments = 2;
    command.check = checkExport;
    command.run = [](Client &client, const Invocation &invocation) {
        // Not deleted here: jobs go on after this function returns, and the client owns the object
        // as its parent.
        auto *run = new Export(client, invocation.arguments.at(0), invocation.arguments.at(1),
                               invocation.value(u"limit"_s, u"0"_s).toLongLong());
        run->start();
    };
    return command;
}

} // namespace Cli
