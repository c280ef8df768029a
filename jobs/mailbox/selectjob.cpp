// SPDX-License-Identifier: MIT
#include "selectjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "jobs/message/fetchreply_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

#include <QTimer>
#include <QVariant>

#include <climits>
#include <utility>

namespace Ostrel {

namespace {

// Changes are delivered at most this often while the command runs.
constexpr int flushIntervalMs = 100;

// The data of one "* <n> FETCH (...)" during the select: UID, FLAGS and MODSEQ; the rest is skipped.
Message readChange(const QList<QByteArray> &items)
{
    Message message;
    const qsizetype count = items.size();
    for (qsizetype i = 0; i < count; i += 2) {
        if (i + 1 >= count) {
            qCWarning(OSTREL_LOG, "SELECT reply got truncated, skipping.");
            break;
        }
        const QByteArray &name = items.at(i);
        const QByteArray &value = items.at(i + 1);
        if (name == "FLAGS") {
            message.flags = FetchReply::readFlagList(value);
        } else if (name == "UID") {
            if (!FetchReply::readNumber(value, &message.uid)) {
                message.uid = 0;
            }
        } else if (name == "MODSEQ") {
            QByteArrayView number = value;
            if (number.size() >= 2 && number.startsWith('(') && number.endsWith(')')) {
                number = number.sliced(1, number.size() - 2);
            }
            quint64 modSequence = 0;
            if (!FetchReply::readUnsignedNumber(number, &modSequence)) {
                modSequence = 0;
            }
            message.attributes.insert(QByteArrayLiteral("MODSEQ"), QVariant::fromValue(modSequence));
        }
    }
    return message;
}

} // namespace

class SelectJobPrivate : public JobPrivate
{
    Q_DECLARE_PUBLIC(SelectJob)

public:
    explicit SelectJobPrivate(Session *session)
        : JobPrivate(session, lingoc("name of the select job", "Select"))
    {}

    void flushPendingChanges()
    {
        if (pendingChanges.isEmpty()) {
            return;
        }
        // Handed over, not copied: the job keeps nothing it has delivered.
        const QMap<qint64, Message> batch = std::exchange(pendingChanges, {});
        Q_EMIT q_func()->modified(batch);
    }

    QString mailBox;
    bool readOnly = false;
    QMap<qint64, Message> pendingChanges;
    QTimer flushTimer;
    QList<QByteArray> flags;
    QList<QByteArray> permanentFlags;
    int messageCount = -1;
    int recentCount = -1;
    qint64 firstUnseenIndex = -1;
    qint64 uidValidity = -1;
    qint64 nextUid = -1;
    quint64 highestModSequence = 0;
    qint64 lastUidvalidity = -1;
    quint64 lastModseq = 0;
    ImapSet knownUids;
    bool condstoreEnabled = false;
};

SelectJob::SelectJob(Session *session)
    : Job(*new SelectJobPrivate(session))
{
    Q_D(SelectJob);
    d->flushTimer.setInterval(flushIntervalMs);
    connect(&d->flushTimer, &QTimer::timeout, this, [d] { d->flushPendingChanges(); });
}

SelectJob::~SelectJob() = default;

void SelectJob::setMailBox(const QString &mailBox)
{
    Q_D(SelectJob);
    d->mailBox = mailBox;
}

QString SelectJob::mailBox() const
{
    Q_D(const SelectJob);
    return d->mailBox;
}

void SelectJob::setOpenReadOnly(bool readOnly)
{
    Q_D(SelectJob);
    d->readOnly = readOnly;
}

bool SelectJob::isOpenReadOnly() const
{
    Q_D(const SelectJob);
    return d->readOnly;
}

void SelectJob::setCondstoreEnabled(bool enable)
{
    Q_D(SelectJob);
    d->condstoreEnabled = enable;
}

bool SelectJob::condstoreEnabled() const
{
    Q_D(const SelectJob);
    return d->condstoreEnabled;
}

void SelectJob::setQResync(qint64 lastUidvalidity, quint64 lastModseq, const ImapSet &knownUids)
{
    Q_D(SelectJob);
    d->lastUidvalidity = lastUidvalidity;
    d->lastModseq = lastModseq;
    d->knownUids = knownUids;
    d->condstoreEnabled = true;
}

QList<QByteArray> SelectJob::flags() const
{
    Q_D(const SelectJob);
    return d->flags;
}

QList<QByteArray> SelectJob::permanentFlags() const
{
    Q_D(const SelectJob);
    return d->permanentFlags;
}

int SelectJob::messageCount() const
{
    Q_D(const SelectJob);
    return d->messageCount;
}

int SelectJob::recentCount() const
{
    Q_D(const SelectJob);
    return d->recentCount;
}

qint64 SelectJob::firstUnseenIndex() const
{
    Q_D(const SelectJob);
    return d->firstUnseenIndex;
}

qint64 SelectJob::uidValidity() const
{
    Q_D(const SelectJob);
    return d->uidValidity;
}

qint64 SelectJob::nextUid() const
{
    Q_D(const SelectJob);
    return d->nextUid;
}

quint64 SelectJob::highestModSequence() const
{
    Q_D(const SelectJob);
    return d->highestModSequence;
}

void SelectJob::doStart()
{
    Q_D(SelectJob);
    bool sendable = false;
    QByteArray arguments = Wire::mailbox(d->mailBox, d->sessionPrivate()->isUtf8Enabled(), &sendable);
    if (!sendable) {
        d->refuseMailboxName();
        return;
    }
    if (d->condstoreEnabled) {
        if (d->lastUidvalidity == -1 && d->lastModseq == 0) {
            arguments += " (CONDSTORE)";
        } else {
            arguments += " (QRESYNC (" + QByteArray::number(d->lastUidvalidity) + ' ' +
                         QByteArray::number(d->lastModseq);
            if (!d->knownUids.isEmpty()) {
                arguments += ' ' + d->knownUids.toImapSequenceSet();
            }
            arguments += "))";
        }
    }
    d->flushTimer.start();
    d->tags << d->sessionPrivate()->sendCommand(d->readOnly ? "EXAMINE" : "SELECT", arguments);
}

void SelectJob::handleResponse(const Response &response)
{
    Q_D(SelectJob);
    const QList<Response::Part> &content = response.content;
    if (!content.isEmpty() && d->tags.contains(content.first().toString()) &&
        !response.responseCode.isEmpty() && response.responseCode.first().toString() == "READ-ONLY") {
        d->readOnly = true;
    }
    // The last batch goes out before the result.
    if (!content.isEmpty() && d->tags.size() == 1 && content.first().toString() == d->tags.first()) {
        d->flushTimer.stop();
        d->flushPendingChanges();
    }
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    if (content.size() < 2) {
        qCDebug(OSTREL_LOG) << "Unexpected reply to SELECT:" << response.toString();
        return;
    }

    const QByteArray &keyword = content.at(1).toString();
    if (keyword == "OK") {
        const QList<Response::Part> &code = response.responseCode;
        if (code.size() < 2) {
            return;
        }
        const QByteArray &name = code.at(0).toString();
        const QByteArray &value = code.at(1).toString();
        if (name == "HIGHESTMODSEQ") {
            FetchReply::readUnsignedNumber(value, &d->highestModSequence);
        } else if (name == "PERMANENTFLAGS") {
            d->permanentFlags = code.at(1).toList();
        } else {
            qint64 number = 0;
            if (!FetchReply::readNumber(value, &number)) {
                return;
            }
            if (name == "UIDVALIDITY") {
                d->uidValidity = number;
            } else if (name == "UNSEEN") {
                d->firstUnseenIndex = number;
            } else if (name == "UIDNEXT") {
                d->nextUid = number;
            }
        }
        return;
    }
    if (keyword == "FLAGS") {
        if (content.size() >= 3) {
            d->flags = content.at(2).toList();
        }
        return;
    }
    if (keyword == "VANISHED" && content.size() == 4) {
        // "* VANISHED (EARLIER) 300:310,405": expunged since the mod-sequence the caller knew.
        Q_EMIT vanished(ImapSet::fromImapSequenceSet(content.at(3).toString()));
        return;
    }

    qint64 number = 0;
    if (content.size() < 3 || !FetchReply::readNumber(keyword, &number) || number > INT_MAX) {
        return;
    }
    const QByteArray &what = content.at(2).toString();
    if (what == "FETCH") {
        if (content.size() >= 4 && content.at(3).kind() == Response::Part::List) {
            // A later FETCH for the same message before the next batch replaces the earlier one.
            d->pendingChanges.insert(number, readChange(content.at(3).toList()));
        }
    } else if (what == "EXISTS") {
        d->messageCount = int(number);
    } else if (what == "RECENT") {
        d->recentCount = int(number);
    }
}

void SelectJob::connectionLost()
{
    Q_D(SelectJob);
    // The changes that did arrive are delivered, and nothing comes after the result.
    d->flushTimer.stop();
    d->flushPendingChanges();
    Job::connectionLost();
}

} // namespace Ostrel
