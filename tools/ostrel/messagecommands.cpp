// SPDX-License-Identifier: MIT
// Messages: listing, reading, saving attachments, searching, flagging, uploading, copying, moving
// and expunging.
#include "client.h"
#include "commands.h"
#include "mimeparts.h"
#include "output.h"
#include "query.h"

#include <Ostrel/appendjob.h>
#include <Ostrel/copyjob.h>
#include <Ostrel/expungejob.h>
#include <Ostrel/fetchjob.h>
#include <Ostrel/movejob.h>
#include <Ostrel/searchjob.h>
#include <Ostrel/selectjob.h>
#include <Ostrel/storejob.h>
#include <Ostrel/term.h>

#include <Folio/headers.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Ostrel;

namespace Cli {

// Reads, searches and changes messages, and shares the flag and table formatting with the rest of
// the tool. A command's check function runs before any connection is made, so its run function
// parses the same arguments again without testing the result. The run functions mostly select the
// mailbox, start jobs from the callbacks and end in client.finish or client.fail; append needs no
// selected mailbox. Reading goes through fetch, or fetchOne for a single whole message, while
// storeNext and appendNext work through their lists one job at a time.
QString checkUidSet(const QString &text)
{
    ImapSet set;
    return parseUidSet(text, &set)
               ? QString()
               : u"\"%1\" is no UID set: write 5, 1:9 or 3:*, joined by commas"_s.arg(text);
}

// Drops the leading backslash of system flags for reading: \Seen and $Work give "Seen $Work".
// flagsJson keeps the backslash, so scripts can tell a system flag from a keyword of the same
// name.
QString flagsText(const QList<QByteArray> &flags)
{
    QStringList words;
    for (const QByteArray &flag : flags) {
        words.append(QString::fromUtf8(flag.startsWith('\\') ? flag.sliced(1) : flag));
    }
    return words.join(u' ');
}

QJsonArray flagsJson(const QList<QByteArray> &flags)
{
    QJsonArray json;
    for (const QByteArray &flag : flags) {
        json.append(QString::fromUtf8(flag));
    }
    return json;
}

namespace {

// Gives the short form for tables: the first author's name, or the address if there is no name.
// With DontCreate an absent header comes back as null and is not added to the message.
QString sender(Folio::Message *message)
{
    Folio::Headers::From *from = message ? message->from(Folio::DontCreate) : nullptr;
    if (!from) {
        return QString();
    }
    const QList<Folio::Headers::Mailbox> mailboxes = from->mailboxes();
    if (mailboxes.isEmpty()) {
        // A From header without any mailbox in it is shown as its text, so that the column still
        // says something.
        return from->asUnicodeString();
    }
    return mailboxes.first().name.isEmpty() ? mailboxes.first().address : mailboxes.first().name;
}

QString subject(Folio::Message *message)
{
    Folio::Headers::Subject *header = message ? message->subject(Folio::DontCreate) : nullptr;
    return header ? header->asUnicodeString() : QString();
}

// Gives an invalid QDateTime when there is no message or no Date header; messageJson turns that
// into null.
QDateTime date(Folio::Message *message)
{
    Folio::Headers::Date *header = message ? message->date(Folio::DontCreate) : nullptr;
    return header ? header->dateTime() : QDateTime();
}

// Returns the whole header as text, so unlike sender it keeps all names and addresses. An absent
// header gives an empty string, which show then leaves out.
QString headerText(Folio::Content *content, const char *name)
{
    Folio::Headers::Base *header = content ? content->headerByType(name) : nullptr;
    return header ? header->asUnicodeString() : QString();
}

} // namespace

Table messageTable()
{
    Table table({u"UID"_s, u"Flags"_s, u"Date"_s, u"From"_s, u"Subject"_s, u"Size"_s},
                {Table::Right, Table::Left, Table::Left, Table::Left, Table::Left, Table::Right});
    // Counted from zero, so 4 is the Subject column, the one meant to give way when the terminal
    // is narrow. Adding a column before it means changing this number.
    table.setElasticColumn(4);
    return table;
}

void addMessageRow(Table &table, const Message &message)
{
    Folio::Message *mime = message.message.get();
    // The cells must stay in the order of messageTable's headers. The sender is cut to 24 so that
    // one long name does not take the room of the subject.
    table.addRow({QString::number(message.uid), flagsText(message.flags), formatDate(date(mime)),
                  elide(sender(mime), 24), subject(mime), formatSize(message.size)});
}

QJsonObject messageJson(const Message &message)
{
    Folio::Message *mime = message.message.get();
    const QDateTime when = date(mime);
    return QJsonObject{
        {u"uid"_s, message.uid},
        {u"flags"_s, flagsJson(message.flags)},
        {u"date"_s, when.isValid() ? QJsonValue(when.toString(Qt::ISODate)) : QJsonValue()},
        {u"from"_s, headerText(mime, "From")},
        {u"subject"_s, subject(mime)},
        {u"size"_s, message.size},
    };
}

QString messageSummary(const Message &message)
{
    Folio::Message *mime = message.message.get();
    // All values go into one arg() call. Chained calls would look for places again in text already
    // filled in, and a subject containing "%5" would be damaged.
    return u"%1  %2  %3  %4  (%5)"_s.arg(QString::number(message.uid), formatDate(date(mime)), sender(mime),
                                         subject(mime), formatSize(message.size));
}

// The map is ordered by its key, the sequence number, so both forms list the messages in mailbox
// order. An empty map gives an empty array or a table without rows.
void printMessages(Output &output, const QMap<qint64, Message> &messages)
{
    if (output.json()) {
        QJsonArray json;
        for (const Message &message : messages) {
            json.append(messageJson(message));
        }
        output.printJson(json);
        return;
    }
    Table table = messageTable();
    for (const Message &message : messages) {
        addMessageRow(table, message);
    }
    table.print(output.out(), output.terminalWidth());
}

namespace {

using MessageMap = QMap<qint64, Message>;

// Fetches `set` with `mode`; `done` gets every message, keyed by sequence number.
void fetch(Client &client, const ImapSet &set, bool uidBased, FetchJob::FetchScope::Mode mode,
           std::function<void(const MessageMap &)> done)
{
    // Shared by the signal handler, which fills it batch by batch, and the final callback, which
    // reads it. It has to outlive this function, which returns before anything has arrived.
    auto messages = std::make_shared<MessageMap>();
    auto *job = new FetchJob(client.session());
    job->setSequenceSet(set);
    job->setUidBased(uidBased);
    FetchJob::FetchScope scope;
    scope.mode = mode;
    job->setScope(scope);
    // Connected before the job runs. If the same sequence number is reported again, insert
    // replaces the earlier entry.
    QObject::connect(job, &FetchJob::messagesAvailable, &client,
                     [messages](const MessageMap &batch) { messages->insert(batch); });
    client.run(job, [messages, done](FetchJob *) { done(*messages); });
}

void fetchCommand(Client &client, const Invocation &invocation)
{
    const QString mailbox = invocation.arguments.at(0);
    // Selected read-only, as in show and search: looking at messages must not change their flags.
    // The reference to invocation is good for the whole run because main keeps the object until
    // the event loop ends.
    client.select(mailbox, true, [&client, &invocation, mailbox](SelectJob *select) {
        const int count = select->messageCount();
        // Sequence numbers start at 1, so an empty mailbox has no range to ask for. Answering here
        // also keeps the JSON output an array.
        if (count <= 0) {
            if (client.output().json()) {
                client.output().printJson(QJsonArray());
            } else {
                client.output().out() << mailbox << " is empty.\n";
            }
            client.finish(ExitSuccess);
            return;
        }
        // The default when neither SET nor --last is given: all messages, from UID 1 with an open
        // end.
        ImapSet set(1, 0);
        bool uidBased = true;
        // A SET takes precedence over --last. checkFetch has the same order and looks at --last
        // only when there is no SET.
        if (invocation.arguments.size() > 1) {
            parseUidSet(invocation.arguments.at(1), &set);
        } else if (invocation.isSet(u"last"_s)) {
            // The newest messages by position, which is the order of arrival.
            const int last = invocation.value(u"last"_s).toInt();
            // With 10 messages, --last 3 gives 8:10. A number larger than the mailbox, say 50,
            // would start at -39, so the start is held at 1 and the result is 1:10.
            set = ImapSet(std::max(1, count - last + 1), count);
            // These are positions, not UIDs; read as UIDs they would pick other messages as soon
            // as the mailbox has gaps.
            uidBased = false;
        }
        fetch(client, set, uidBased, FetchJob::FetchScope::HeaderFields,
              [&client](const MessageMap &messages) {
                  printMessages(client.output(), messages);
                  client.finish(ExitSuccess);
              });
    });
}

QString checkFetch(const Invocation &invocation)
{
    if (invocation.arguments.size() > 1) {
        return checkUidSet(invocation.arguments.at(1));
    }
    if (invocation.isSet(u"last"_s)) {
        bool ok = false;
        // The conversion stands on the left so that ok is set before it is read. Text that is no
        // number gives 0 and is refused together with 0 and negative numbers.
        if (invocation.value(u"last"_s).toInt(&ok) <= 0 || !ok) {
            return u"--last takes a number of messages"_s;
        }
    }
    return QString();
}

// Accepts a single positive UID only; sets such as 1:9 fail the conversion, because show and save
// work on one message.
QString checkUidArgument(const QString &text)
{
    bool ok = false;
    return text.toLongLong(&ok) > 0 && ok ? QString()
                                          : u"\"%1\" is no UID: UIDs are positive numbers"_s.arg(text);
}

// Fetches the whole message with `uid` from `mailbox`; none there is a refusal.
void fetchOne(Client &client, const QString &mailbox, qint64 uid, std::function<void(const Message &)> done)
{
    client.select(mailbox, true, [&client, mailbox, uid, done](SelectJob *) {
        // A UID that does not exist is no error in IMAP: the fetch succeeds and brings nothing.
        // The case therefore has to be detected from the result below.
        fetch(client, ImapSet(uid), true, FetchJob::FetchScope::WholeMessage,
              [&client, mailbox, uid, done](const MessageMap &messages) {
                  for (const Message &message : messages) {
                      // The UID is compared because a server may send data about other messages
                      // unasked, and the body is tested because such data need not contain one.
                      if (message.uid == uid && message.message) {
                          done(message);
                          return;
                      }
                  }
                  client.fail(u"%1 has no message with UID %2"_s.arg(mailbox).arg(uid), ExitRefused);
              });
    });
}

// A container has no content of its own to measure, so -1 marks it. The table in show leaves the
// cell blank for that; the JSON output passes the -1 on.
qint64 partSize(const MessagePart &part)
{
    return part.isContainer ? -1 : part.content->decodedContent().size();
}

void show(Client &client, const Invocation &invocation)
{
    const QString mailbox = invocation.arguments.at(0);
    const qint64 uid = invocation.arguments.at(1).toLongLong();
    const bool raw = invocation.isSet(u"raw"_s);
    fetchOne(client, mailbox, uid, [&client, raw](const Message &message) {
        Output &output = client.output();
        // A borrowed pointer: message.message remains the owner, so mime is used only inside this
        // callback.
        Folio::Message *mime = message.message.get();
        if (raw) {
            // Written as bytes, without a pass through the text stream, and before any part is
            // looked at. Here --raw also wins over --json.
            output.writeRaw(mime->encodedContent());
            client.finish(ExitSuccess);
            return;
        }
        const QList<MessagePart> parts = messageParts(mime);
        const MessagePart readable = readablePart(parts);
        QString text;
        // content is null when the message has no part fit for reading; text then stays empty and
        // the plain output says so at the end.
        if (readable.content) {
            text = readable.content->decodedText();
            // HTML is reduced to text before the output forms divide, so JSON readers get the same
            // readable text as the terminal.
            if (readable.mimeType == "text/html") {
                text = htmlToText(text);
            }
        }

        if (output.json()) {
            QJsonArray partList;
            for (const MessagePart &part : parts) {
                partList.append(QJsonObject{{u"part"_s, part.number},
                                            {u"type"_s, QString::fromLatin1(part.mimeType)},
                                            {u"name"_s, part.fileName},
                                            {u"size"_s, partSize(part)},
                                            {u"attachment"_s, part.isAttachment}});
            }
            QJsonObject json = messageJson(message);
            json.insert(u"to"_s, headerText(mime, "To"));
            json.insert(u"cc"_s, headerText(mime, "Cc"));
            json.insert(u"parts"_s, partList);
            json.insert(u"text"_s, text);
            output.printJson(json);
            client.finish(ExitSuccess);
            return;
        }

        QTextStream &out = output.out();
        const std::pair<const char16_t *, QString> headers[] = {
            {u"Date", formatDate(date(mime))},   {u"From", headerText(mime, "From")},
            {u"To", headerText(mime, "To")},     {u"Cc", headerText(mime, "Cc")},
            {u"Subject", subject(mime)},         {u"Flags", flagsText(message.flags)},
            {u"Size", formatSize(message.size)},
        };
        for (const auto &[name, value] : headers) {
            if (!value.isEmpty()) {
                // "Subject:" is the longest label with 8 characters, so a width of 9 leaves at
                // least one space before each value.
                out << pad(QString::fromUtf16(name) + u':', 9) << value << '\n';
            }
        }
        out << "\nParts:\n";
        // The last column has no title; it only ever holds the word "attachment" or nothing.
        Table table({u"Part"_s, u"Type"_s, u"Name"_s, u"Size"_s, u""_s},
                    {Table::Left, Table::Left, Table::Left, Table::Right, Table::Left});
        for (const MessagePart &part : parts) {
            const qint64 size = partSize(part);
            // A part without a number is shown as "-". The save command can't address it, because
            // checkSave wants a number.
            table.addRow({part.number.isEmpty() ? u"-"_s : part.number,
                          QString(2 * part.depth, u' ') + QString::fromLatin1(part.mimeType), part.fileName,
                          size < 0 ? QString() : formatSize(size),
                          part.isAttachment ? u"attachment"_s : QString()});
        }
        table.print(out);
        out << '\n';
        if (readable.content) {
            // Ends the text with exactly one added newline if it has none, so the shell prompt
            // starts on its own line.
            out << text << (text.endsWith(u'\n') ? "" : "\n");
        } else {
            out << "(no text part to show)\n";
        }
        client.finish(ExitSuccess);
    });
}

QString checkShow(const Invocation &invocation)
{
    return checkUidArgument(invocation.arguments.at(1));
}

// A name that stays inside the directory it is saved to.
QString safeFileName(const QString &name, const QString &fallback)
{
    // Keeps only what follows the last slash: "../../a.txt" becomes "a.txt". The name comes from
    // the message, so the sender chose it.
    QString base = QFileInfo(name).fileName();
    // Replaces control characters and any slash or backslash left in the name with an underscore.
    // On Unix a backslash is no separator to QFileInfo, so it is still there at this point.
    base.replace(QRegularExpression(u"[\\x00-\\x1f/\\\\]"_s), u"_"_s);
    // These names stand for no file or for a directory, so the fallback made from the part number
    // is used instead.
    if (base.isEmpty() || base == u"." || base == u"..") {
        return fallback;
    }
    return base;
}

void save(Client &client, const Invocation &invocation)
{
    const QString mailbox = invocation.arguments.at(0);
    const qint64 uid = invocation.arguments.at(1).toLongLong();
    const QString number = invocation.arguments.at(2);
    const QString target = invocation.arguments.at(3);
    fetchOne(client, mailbox, uid, [&client, uid, number, target](const Message &message) {
        const QList<MessagePart> parts = messageParts(message.message.get());
        for (const MessagePart &part : parts) {
            // Compared as text, so the argument has to be written just as show prints it, such as
            // "1.2".
            if (part.number != number) {
                continue;
            }
            // A multipart, for example, has no data to decode; the user is sent to the parts
            // inside it.
            if (part.isContainer) {
                client.fail(u"part %1 is a %2 that holds other parts; \"ostrel show\" lists them"_s.arg(
                                number, QString::fromLatin1(part.mimeType)),
                            ExitRefused);
                return;
            }
            const QByteArray data = part.content->decodedContent();
            // Only the decoded data goes to standard output. A confirmation there would end up in
            // the file or program it is piped to.
            if (target == u"-") {
                client.output().writeRaw(data);
                client.finish(ExitSuccess);
                return;
            }
            QString path = target;
            // The attachment's own name is used only when a directory is given, and goes through
            // safeFileName first. A file path named by the user is taken as it is, and Truncate
            // replaces what the file held.
            if (QFileInfo(target).isDir()) {
                path = QDir(target).filePath(safeFileName(part.fileName, u"part-%1"_s.arg(number)));
            }
            QFile file(path);
            // Written data may still sit in the buffer, so a full disk can show up only at flush.
            // All three steps have to succeed before anything is reported as saved.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
                !file.flush()) {
                client.fail(u"cannot write %1: %2"_s.arg(path, file.errorString()), ExitUsage);
                return;
            }
            file.close();
            if (client.output().json()) {
                client.output().printJson(QJsonObject{{u"file"_s, path}, {u"size"_s, data.size()}});
            } else {
                client.output().out() << "Saved part " << number << " (" << QString::fromLatin1(part.mimeType)
                                      << ", " << formatSize(data.size()) << ") to " << path << ".\n";
            }
            client.finish(ExitSuccess);
            return;
        }
        // Reached when the loop found no part with that number, since each branch for a matching
        // part returns.
        client.fail(u"message %1 has no part %2; \"ostrel show\" lists its parts"_s.arg(uid).arg(number),
                    ExitRefused);
    });
}

QString checkSave(const Invocation &invocation)
{
    if (QString problem = checkUidArgument(invocation.arguments.at(1)); !problem.isEmpty()) {
        return problem;
    }
    // Numbers from 1 up, joined by dots: "2" and "1.2" match, while "0", "01" and "1." do not.
    static const QRegularExpression partNumber(u"^[1-9]\\d*(\\.[1-9]\\d*)*$"_s);
    if (!partNumber.match(invocation.arguments.at(2)).hasMatch()) {
        return u"\"%1\" is no part number: write 2 or 1.2, as \"ostrel show\" lists them"_s.arg(
            invocation.arguments.at(2));
    }
    return QString();
}

void search(Client &client, const Invocation &invocation)
{
    const QString mailbox = invocation.arguments.at(0);
    const QStringList words = invocation.arguments.mid(1);
    Term term;
    QString problem;
    // The result is not tested because checkSearch has already parsed the same words and stopped
    // the command on an error.
    parseQuery(words, &term, &problem);
    const bool uidsOnly = invocation.isSet(u"uids"_s);
    client.select(mailbox, true, [&client, term, words, uidsOnly](SelectJob *) {
        auto *job = new SearchJob(client.session());
        job->setUidBased(true);
        job->setTerm(term);
        // The charset is named only when the words call for it, so a plain search does not depend
        // on the server's support for one.
        if (queryNeedsCharset(words)) {
            job->setCharset("UTF-8");
        }
        client.run(job, [&client, uidsOnly](SearchJob *job) {
            Output &output = client.output();
            const QList<qint64> uids = job->results();
            if (uidsOnly) {
                if (output.json()) {
                    QJsonArray json;
                    for (const qint64 uid : uids) {
                        json.append(uid);
                    }
                    output.printJson(json);
                } else if (!uids.isEmpty()) {
                    ImapSet set;
                    set.add(uids);
                    set.optimize();
                    output.out() << QString::fromLatin1(set.toImapSequenceSet()) << '\n';
                }
                client.finish(ExitSuccess);
                return;
            }
            // IMAP has no way to write an empty set, so the fetch below must not be started
            // without results.
            if (uids.isEmpty()) {
                if (output.json()) {
                    output.printJson(QJsonArray());
                } else {
                    output.out() << "No messages match.\n";
                }
                client.finish(ExitSuccess);
                return;
            }
            ImapSet set;
            set.add(uids);
            // Search returns bare UIDs, so a second request brings the headers for the table. It
            // has to be UID-based like the search that produced the numbers.
            fetch(client, set, true, FetchJob::FetchScope::HeaderFields,
                  [&client](const MessageMap &messages) {
                      printMessages(client.output(), messages);
                      client.finish(ExitSuccess);
                  });
        });
    });
}

QString checkSearch(const Invocation &invocation)
{
    Term term;
    QString problem;
    if (!parseQuery(invocation.arguments.mid(1), &term, &problem)) {
        return u"cannot read the search: %1"_s.arg(problem);
    }
    return QString();
}

// An atom, or a backslash and an atom: what a flag can be on the wire.
bool isFlag(const QString &text)
{
    // One optional backslash, then at least one character that is neither space, control character
    // nor IMAP special. "\Seen" and "$Work" match; an empty text, a lone backslash and "a b" do
    // not.
    static const QRegularExpression pattern(u"^\\\\?[^\\s(){%*\"\\\\\\]\\x00-\\x1f\\x7f]+$"_s);
    return pattern.match(text).hasMatch();
}

QString checkFlag(const Invocation &invocation)
{
    if (QString problem = checkUidSet(invocation.arguments.at(1)); !problem.isEmpty()) {
        return problem;
    }
    bool prefixed = false;
    bool bare = false;
    // Goes through the flags after MAILBOX and SET and notes which of the two styles occur; one
    // flag of each style is enough to refuse the command.
    for (const QString &argument : invocation.arguments.mid(2)) {
        const bool hasPrefix = argument.startsWith(u'+') || argument.startsWith(u'-');
        prefixed = prefixed || hasPrefix;
        bare = bare || !hasPrefix;
        // Only the prefix is cut off before the test, so a lone "+" leaves an empty text and is
        // refused.
        if (!isFlag(hasPrefix ? argument.sliced(1) : argument)) {
            return u"\"%1\" is no flag: write +\\Seen, -\\Flagged or +$Work"_s.arg(argument);
        }
    }
    // Replacing sets the complete list, so there is no clear result for "+\Seen $Work": the two
    // would undo each other depending on their order.
    if (prefixed && bare) {
        return u"give either flags to add (+) and remove (-), or the flags to replace all others with"_s;
    }
    return QString();
}

// Runs the first job of the list and calls itself from the callback until none is left, then
// prints the collected flags. The two shared pointers carry the state from call to call.
void storeNext(Client &client, std::shared_ptr<QList<StoreJob *>> jobs,
               std::shared_ptr<QMap<qint64, QList<QByteArray>>> flags)
{
    if (jobs->isEmpty()) {
        Output &output = client.output();
        if (output.json()) {
            QJsonArray json;
            for (auto it = flags->cbegin(); it != flags->cend(); ++it) {
                json.append(QJsonObject{{u"uid"_s, it.key()}, {u"flags"_s, flagsJson(it.value())}});
            }
            output.printJson(json);
        } else if (flags->isEmpty()) {
            output.out() << "No message changed.\n";
        } else {
            Table table({u"UID"_s, u"Flags"_s}, {Table::Right, Table::Left});
            for (auto it = flags->cbegin(); it != flags->cend(); ++it) {
                table.addRow({QString::number(it.key()), flagsText(it.value())});
            }
            table.print(output.out());
        }
        client.finish(ExitSuccess);
        return;
    }
    // Taken out before it runs, so each job is started once and the empty list marks the end.
    StoreJob *job = jobs->takeFirst();
    client.run(job, [&client, jobs, flags](StoreJob *job) {
        // \Recent belongs to this session only; it is no flag anyone set.
        QMap<qint64, QList<QByteArray>> resulting = job->resultingFlags();
        for (QList<QByteArray> &list : resulting) {
            list.removeAll(QByteArrayLiteral("\\Recent"));
        }
        // Later jobs replace earlier entries for the same UID, so the last state is what gets
        // printed. For a message with \Flagged, "+\Seen -\Flagged" first gives both flags and then
        // \Seen alone.
        flags->insert(resulting);
        storeNext(client, jobs, flags);
    });
}

void flag(Client &client, const Invocation &invocation)
{
    const QString mailbox = invocation.arguments.at(0);
    ImapSet set;
    // Not tested again, since checkFlag has parsed the same text.
    parseUidSet(invocation.arguments.at(1), &set);
    QList<QByteArray> add;
    QList<QByteArray> remove;
    QList<QByteArray> replace;
    for (const QString &argument : invocation.arguments.mid(2)) {
        if (argument.startsWith(u'+')) {
            add.append(argument.sliced(1).toUtf8());
        } else if (argument.startsWith(u'-')) {
            remove.append(argument.sliced(1).toUtf8());
        } else {
            replace.append(argument.toUtf8());
        }
    }
    // Opened for writing, as flags cannot be stored in a mailbox that was selected read-only.
    client.select(mailbox, false, [&client, set, add, remove, replace](SelectJob *) {
        auto jobs = std::make_shared<QList<StoreJob *>>();
        // Captures by reference, which is fine because it is called only below, before this
        // callback returns. The jobs are created here and started later by storeNext.
        auto makeJob = [&client, &set, &jobs](StoreJob::StoreMode mode, const QList<QByteArray> &flags) {
            auto *job = new StoreJob(client.session());
            job->setUidBased(true);
            job->setSequenceSet(set);
            job->setMode(mode);
            job->setFlags(flags);
            jobs->append(job);
        };
        // IMAP adds, removes and replaces flags in separate commands, so up to two jobs result.
        // Adding comes first: a flag given with both + and - ends up removed.
        if (!add.isEmpty()) {
            makeJob(StoreJob::AddFlags, add);
        }
        if (!remove.isEmpty()) {
            makeJob(StoreJob::RemoveFlags, remove);
        }
        if (!replace.isEmpty()) {
            makeJob(StoreJob::ReplaceFlags, replace);
        }
        storeNext(client, jobs, std::make_shared<QMap<qint64, QList<QByteArray>>>());
    });
}

// IMAP wants CR LF; files on Unix have LF.
QByteArray withCrLf(const QByteArray &data)
{
    QByteArray result;
    // Makes room for about one added CR per 30 bytes: 3000 bytes reserve 3100. This only saves
    // copying; with shorter lines the array grows by itself.
    result.reserve(data.size() + data.size() / 30);
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        // Adds a CR only where none stands before the LF, so "a\n" becomes "a\r\n" and "a\r\n"
        // stays as it is. The test for 0 keeps the look back from leaving the array when the data
        // starts with a LF.
        if (c == '\n' && (i == 0 || data.at(i - 1) != '\r')) {
            result.append('\r');
        }
        result.append(c);
    }
    return result;
}

bool readInput(const QString &path, QByteArray *data, QString *error)
{
    QFile file;
    // "-" opens standard input. Otherwise the comma expression sets the name first and then opens
    // the file, so its value is the result of open.
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = u"cannot read %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    *data = file.readAll();
    return true;
}

QString checkAppend(const Invocation &invocation)
{
    // All files are looked at before the first upload, so that a mistyped last name does not leave
    // half of them on the server. Standard input can't be tested ahead of reading it.
    for (const QString &path : invocation.arguments.mid(1)) {
        if (path != u"-" && !QFileInfo(path).isReadable()) {
            return u"cannot read %1"_s.arg(path);
        }
    }
    for (const QString &name : invocation.values(u"flag"_s)) {
        if (!isFlag(name)) {
            return u"\"%1\" is no flag: write \\Seen or $Work"_s.arg(name);
        }
    }
    return QString();
}

// Uploads the first file and passes the shortened list on from the callback, so files arrive in
// the order given and only one is held in memory for upload at a time. If one fails, those before
// it have already been uploaded.
void appendNext(Client &client, const QString &mailbox, QStringList files, QList<QByteArray> flags,
                std::shared_ptr<QJsonArray> results)
{
    if (files.isEmpty()) {
        if (client.output().json()) {
            client.output().printJson(*results);
        }
        client.finish(ExitSuccess);
        return;
    }
    const QString path = files.takeFirst();
    QByteArray content;
    QString problem;
    // A file can disappear or lose its permissions after checkAppend, so a failed open is still
    // handled here.
    if (!readInput(path, &content, &problem)) {
        client.fail(problem, ExitUsage);
        return;
    }
    auto *job = new AppendJob(client.session());
    job->setMailBox(mailbox);
    job->setFlags(flags);
    job->setContent(withCrLf(content));
    client.run(job, [&client, mailbox, files, flags, results, path](AppendJob *job) {
        const qint64 uid = job->uid();
        // The server need not report the UID of an uploaded message; a value that is not positive
        // becomes null here and is left out of the sentence below.
        results->append(QJsonObject{{u"file"_s, path}, {u"uid"_s, uid > 0 ? QJsonValue(uid) : QJsonValue()}});
        if (!client.output().json()) {
            if (uid > 0) {
                client.output().out()
                    << "Appended " << path << " to " << mailbox << " as UID " << uid << ".\n";
            } else {
                client.output().out() << "Appended " << path << " to " << mailbox << ".\n";
            }
            // Shows each confirmation as soon as its upload is done, which matters with many or
            // large files.
            client.output().out().flush();
        }
        appendNext(client, mailbox, files, flags, results);
    });
}

void append(Client &client, const Invocation &invocation)
{
    QList<QByteArray> flags;
    for (const QString &name : invocation.values(u"flag"_s)) {
        flags.append(name.toUtf8());
    }
    appendNext(client, invocation.arguments.at(0), invocation.arguments.mid(1), flags,
               std::make_shared<QJsonArray>());
}

// Copying and moving differ in the job type, the access to the source mailbox and the wording. J
// has to offer the setters used here as well as resultingUids.
template<typename J>
void transfer(Client &client, const Invocation &invocation, bool move)
{
    const QString mailbox = invocation.arguments.at(0);
    const QString target = invocation.arguments.at(2);
    ImapSet set;
    parseUidSet(invocation.arguments.at(1), &set);
    // Moving needs a server extension, so it is checked before the mailbox is opened. On failure
    // this returns without starting any job.
    if (move && !client.require(u"MOVE"_s, u"moving messages"_s)) {
        return;
    }
    // The second argument asks for read-only access: enough for a copy, but a move removes
    // messages from the source and needs to write.
    client.select(mailbox, !move, [&client, set, target, move](SelectJob *) {
        auto *job = new J(client.session());
        job->setUidBased(true);
        job->setSequenceSet(set);
        job->setMailBox(target);
        client.run(job, [&client, set, target, move](J *job) {
            // The new UIDs as the server reported them. If there are none, the text leaves out
            // that clause and JSON holds an empty string.
            const QString uids = QString::fromLatin1(job->resultingUids().toImapSequenceSet());
            Output &output = client.output();
            if (output.json()) {
                output.printJson(QJsonObject{{u"target"_s, target}, {u"uids"_s, uids}});
            } else {
                output.out() << (move ? "Moved " : "Copied ") << QString::fromLatin1(set.toImapSequenceSet())
                             << " to " << target;
                if (!uids.isEmpty()) {
                    output.out() << ", where the new UIDs are " << uids;
                }
                output.out() << ".\n";
            }
            client.finish(ExitSuccess);
        });
    });
}

QString checkTransfer(const Invocation &invocation)
{
    return checkUidSet(invocation.arguments.at(1));
}

void expunge(Client &client, const Invocation &invocation)
{
    const QString mailbox = invocation.arguments.at(0);
    // Opened for writing, since EXPUNGE is not allowed in a mailbox selected read-only.
    client.select(mailbox, false, [&client, mailbox](SelectJob *) {
        // Counted first: EXPUNGE itself only reports positions.
        auto *search = new SearchJob(client.session());
        search->setUidBased(true);
        search->setTerm(Term(Term::Deleted));
        client.run(search, [&client, mailbox](SearchJob *search) {
            const qsizetype count = search->results().size();
            // Started from the search callback, because after the removal the flagged messages
            // could no longer be counted. It runs for a count of 0 too, and only the wording
            // differs.
            client.run(new ExpungeJob(client.session()), [&client, mailbox, count](ExpungeJob *) {
                Output &output = client.output();
                if (output.json()) {
                    output.printJson(QJsonObject{{u"expunged"_s, count}});
                } else if (count == 0) {
                    output.out() << "No message in " << mailbox << " was flagged \\Deleted.\n";
                } else {
                    output.out() << "Expunged " << count << (count == 1 ? " message" : " messages")
                                 << " from " << mailbox << ".\n";
                }
                client.finish(ExitSuccess);
            });
        });
    });
}

} // namespace

QList<CommandSpec> messageCommands()
{
    QList<CommandSpec> commands;
    {
        CommandSpec command;
        command.name = u"fetch"_s;
        command.arguments = u"MAILBOX [SET]"_s;
        command.summary = u"the messages: UID, flags, date, sender, subject, size"_s;
        command.help =
            u"SET is a set of UIDs such as 5, 1:9 or 3:*, joined by commas; all messages by default."_s;
        command.options = {{u"last"_s, u"N"_s, u"only the N messages that arrived last"_s}};
        command.minArguments = 1;
        command.maxArguments = 2;
        // main calls check first and run only if it returns an empty text. A command whose run
        // function ignores parse results, like this one, must therefore keep its check.
        command.check = checkFetch;
        command.run = fetchCommand;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"show"_s;
        command.arguments = u"MAILBOX UID"_s;
        command.summary = u"one message: headers, parts with file names, text"_s;
        command.help = u"Showing a message does not mark it as seen."_s;
        command.options = {{u"raw"_s, QString(), u"print the message's source instead"_s}};
        command.minArguments = command.maxArguments = 2;
        // checkShow and show read argument 1 without testing the length, so the minimum must not
        // drop below 2.
        command.check = checkShow;
        command.run = show;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"save"_s;
        command.arguments = u"MAILBOX UID PART FILE"_s;
        command.summary = u"save one part (an attachment), decoded, to FILE"_s;
        command.help = u"PART is a part number as \"ostrel show\" lists it. FILE may be a directory, where\n"
                       "the attachment's own name is used, or \"-\" for standard output."_s;
        command.minArguments = command.maxArguments = 4;
        command.check = checkSave;
        command.run = save;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"search"_s;
        command.arguments = u"MAILBOX TERMS..."_s;
        command.summary = u"the messages that match, e.g. from:bob unseen"_s;
        command.help = queryHelp();
        command.options = {
            {u"uids"_s, QString(), u"print only the UIDs, as a set that other commands take"_s}};
        command.minArguments = 2;
        // Goes with the "..." in the usage text: the terms are an open list, and checkSearch
        // judges them together.
        command.maxArguments = -1;
        command.check = checkSearch;
        command.run = search;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"flag"_s;
        command.arguments = u"MAILBOX SET FLAGS..."_s;
        command.summary = u"change flags: +\\Seen adds, -\\Flagged removes"_s;
        command.help =
            u"Flags are \\Seen, \\Answered, \\Flagged, \\Deleted, \\Draft or keywords such as $Work.\n"
            "Quote them for the shell: ostrel flag INBOX 3:5 '+\\Seen' '-\\Flagged'"_s;
        // One flag at least is needed; with fewer arguments flag would create no job and report
        // that nothing changed.
        command.minArguments = 3;
        command.maxArguments = -1;
        command.check = checkFlag;
        command.run = flag;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"append"_s;
        command.arguments = u"MAILBOX FILE.eml..."_s;
        command.summary = u"upload messages (\"-\" reads standard input)"_s;
        command.options = {
            {u"flag"_s, u"FLAG"_s, u"give the new messages FLAG, e.g. \\Seen (repeatable)"_s, true}};
        command.minArguments = 2;
        command.maxArguments = -1;
        command.check = checkAppend;
        command.run = append;
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"copy"_s;
        command.arguments = u"MAILBOX SET TARGET"_s;
        command.summary = u"copy the messages SET of MAILBOX into TARGET"_s;
        command.minArguments = command.maxArguments = 3;
        command.check = checkTransfer;
        // The lambda fixes the job type and the move argument together. They have to agree, as the
        // argument decides the access mode and the capability check.
        command.run = [](Client &client, const Invocation &invocation) {
            transfer<CopyJob>(client, invocation, false);
        };
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"move"_s;
        command.arguments = u"MAILBOX SET TARGET"_s;
        command.summary = u"move the messages SET of MAILBOX into TARGET"_s;
        command.minArguments = command.maxArguments = 3;
        command.check = checkTransfer;
        command.run = [](Client &client, const Invocation &invocation) {
            transfer<MoveJob>(client, invocation, true);
        };
        commands.append(command);
    }
    {
        CommandSpec command;
        command.name = u"expunge"_s;
        command.arguments = u"MAILBOX"_s;
        command.summary = u"remove the messages flagged \\Deleted for good"_s;
        command.minArguments = command.maxArguments = 1;
        command.run = expunge;
        commands.append(command);
    }
    return commands;
}

} // namespace Cli
