// SPDX-License-Identifier: MIT
#include "carolaccount.h"

#include <Lingo/lingo.h>
#include <Ostrel/appendjob.h>
#include <Ostrel/copyjob.h>
#include <Ostrel/movejob.h>
#include <Ostrel/searchjob.h>
#include <Ostrel/storejob.h>
#include <Ostrel/term.h>

#include <QTest>
#include <QTimeZone>

using namespace Ostrel;
using namespace OstrelTest;

// Lets a Term travel in a QVariant, which the "term" column of search_data() needs. The macro must
// stand outside any namespace.
Q_DECLARE_METATYPE(Ostrel::Term)

namespace {

// `extraHeaders` is either empty or made of complete lines ending in CR LF, as the Message-ID line
// follows it directly. The ID is a hash of subject and body, so two messages with the same subject
// and body share one.
QByteArray message(const QByteArray &subject, const QByteArray &extraHeaders, const QByteArray &body)
{
    return "From: carol@localhost\r\nTo: carol@localhost\r\nSubject: " + subject + "\r\n" + extraHeaders +
           "Message-ID: <" + QByteArray::number(qHash(subject + body)) + "@ostrel.test>\r\n\r\n" + body;
}

// A message of about `size` bytes: lines of 76 letters and CR LF.
QByteArray largeMessage(qsizetype size)
{
    QByteArray content = message("large", QByteArray(), QByteArray());
    const QByteArray line = QByteArray(76, 'x') + "\r\n";
    // The loop stops at the first length that reaches `size`, so it overshoots by at most 77
    // bytes. Reserving one line more than `size` keeps the buffer from being reallocated while it
    // fills.
    content.reserve(size + line.size());
    while (content.size() < size) {
        content += line;
    }
    return content;
}

// Makes flag lists comparable: \Recent is set by the server and varies by session, and the order
// of flags carries no meaning. Sorting is by byte, so "$Work" comes before "\Flagged", and
// expected lists must be written in that order.
QList<QByteArray> withoutRecent(QList<QByteArray> flags)
{
    flags.removeAll("\\Recent");
    std::sort(flags.begin(), flags.end());
    return flags;
}

// Reads "05-Mar-2024 09:03:07 +0000" and the like into a date-time.
QDateTime internalDate(QByteArray text)
{
    text = text.trimmed();
    // The C locale reads English month names such as "Mar" whatever the system language is. The
    // first 20 characters are date and time, and the zone starts at position 21, after the space.
    const QDateTime local = QLocale::c().toDateTime(QString::fromLatin1(text.left(20)).trimmed(),
                                                    QStringLiteral("d-MMM-yyyy hh:mm:ss"));
    const QByteArray zone = text.mid(21);
    const int sign = zone.startsWith('-') ? -1 : 1;
    // "+0100" gives 3600 seconds and "-0530" gives -19800. So "05-Mar-2024 10:03:07 +0100" ends up
    // as 09:03:07 UTC.
    const int offset = sign * (zone.mid(1, 2).toInt() * 3600 + zone.mid(3, 2).toInt() * 60);
    return QDateTime(local.date(), local.time(), QTimeZone(offset)).toUTC();
}

} // namespace

// The search, store, append, copy and move jobs against the private Dovecot, as carol, each test
// in mailboxes of its own.
class MessageJobsDovecotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this after each test function and each data row, also when a check has failed,
    // so no session is carried over to the next one.
    void cleanup();
    void appendLargeMessage();
    void search_data();
    void search();
    void store();
    void conditionalStore();
    void copyAndMove();

private:
    // The returned pointer is borrowed, as `m_session` keeps ownership. It is null when the login
    // failed.
    Session *openSession();

    CarolAccount m_account;
    std::unique_ptr<Session> m_session;
    // The search mailbox, filled once for all rows.
    QString m_searchBox;
    // In the order of appending. The indexes in the "expected" column of search_data() point into
    // this list.
    QList<qint64> m_searchUids;
};

void MessageJobsDovecotTest::initTestCase()
{
    // copyAndMove() compares an English error text, so the language must not depend on the system
    // running the test.
    Lingo::setLanguages({QStringLiteral("en")});
    QString error;
    if (!m_account.load(&error)) {
        QSKIP(qPrintable(error));
    }

    // Three messages for the searches, with flags, internal dates at noon UTC and sizes apart.
    QVERIFY(openSession());
    m_searchBox = CarolAccount::mailbox("Search");
    QVERIFY(m_account.create(m_session.get(), m_searchBox));
    const auto noon = [](int year, int month, int day) {
        return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc());
    };
    // This one is seen, small and dated January. The three messages differ in flags, date, size
    // and tag header so that each search term can separate them.
    m_searchUids << CarolAccount::append(m_session.get(), m_searchBox,
                                         message("alpha report", "X-Ostrel-Tag: one\r\n", "short\r\n"),
                                         {"\\Seen"}, noon(2024, 1, 10));
    // "Grüße aus Köln" as an encoded word: the server decodes it for the search.
    m_searchUids << CarolAccount::append(
        m_session.get(), m_searchBox,
        message("=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=", QByteArray(), QByteArray(5000, 'b') + "\r\n"),
        {"\\Flagged", "$Work"}, noon(2024, 2, 20));
    // Stored without flags, which makes it match "not-seen". The literal is split before the "e"
    // because the compiler would otherwise read it as a further digit of the \x9f escape.
    m_searchUids << CarolAccount::append(
        m_session.get(), m_searchBox,
        message("beta",
                "X-Ostrel-Tag: two\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: 8bit\r\n",
                "Gr\xc3\xbc\xc3\x9f"
                "e\r\n"),
        {}, noon(2024, 3, 30));
    // A UID of 0 stands for a failed append, since real UIDs start at 1.
    QVERIFY(!m_searchUids.contains(0));
    // search() compares result lists in order, so the UIDs must ascend in the order of appending.
    QVERIFY(m_searchUids.at(0) < m_searchUids.at(1) && m_searchUids.at(1) < m_searchUids.at(2));
    // cleanup() does not run after initTestCase(), so the session is closed here.
    m_session.reset();
}

void MessageJobsDovecotTest::cleanup()
{
    m_session.reset();
}

Session *MessageJobsDovecotTest::openSession()
{
    // Assigning also ends a session that was still open from before.
    m_session = m_account.login();
    return m_session.get();
}

// 20 MB with flags and an internal date, as one literal after the continuation request; the size,
// the flags and the date read back as sent.
void MessageJobsDovecotTest::appendLargeMessage()
{
    QVERIFY(openSession());
    const QString box = CarolAccount::mailbox("Append");
    QVERIFY(m_account.create(m_session.get(), box));

    const QByteArray content = largeMessage(20 * 1024 * 1024);
    auto *job = new AppendJob(m_session.get());
    job->setMailBox(box);
    // A client may not set \Recent. Passing it anyway checks that the append succeeds nevertheless
    // and that the other two flags arrive.
    job->setFlags({"\\Seen", "$Forwarded", "\\Recent"});
    // 10:03:07 at one hour east of UTC, so 09:03:07 UTC is expected when the date is read back.
    job->setInternalDate(QDateTime(QDate(2024, 3, 5), QTime(10, 3, 7), QTimeZone(3600)));
    job->setContent(content);
    QVERIFY(CarolAccount::run(job));
    QCOMPARE(job->error(), 0);
    // The UID comes from the server's reply to the append, and the fetch below needs it to find
    // the message.
    QVERIFY(job->uid() > 0);
    QCOMPARE(job->content().constData(), content.constData());

    QVERIFY(CarolAccount::select(m_session.get(), box));
    const QMap<QByteArray, QByteArray> items =
        CarolAccount::fetch(m_session.get(), job->uid(), "RFC822.SIZE FLAGS INTERNALDATE");
    QCOMPARE(items.value("RFC822.SIZE").toLongLong(), content.size());
    // FLAGS arrives as a parenthesised list. Dropping the first and last character of "(\Seen
    // $Forwarded)" and splitting at the space leaves the two flags.
    QList<QByteArray> flags = items.value("FLAGS").mid(1, items.value("FLAGS").size() - 2).split(' ');
    QCOMPARE(withoutRecent(flags), (QList<QByteArray>{"$Forwarded", "\\Seen"}));
    QCOMPARE(internalDate(items.value("INTERNALDATE")),
             QDateTime(QDate(2024, 3, 5), QTime(9, 3, 7), QTimeZone::utc()));
}

// In UID rows "expected" holds indexes into `m_searchUids`, counted from 0. In the row that is not
// UID based it holds sequence numbers, counted from 1.
void MessageJobsDovecotTest::search_data()
{
    QTest::addColumn<Term>("term");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<bool>("uidBased");
    QTest::addColumn<QList<int>>("expected"); // indexes of the three messages, or sequence numbers

    const auto date = [](int month, int day) { return QDate(2024, month, day); };
    QTest::newRow("header") << Term(QStringLiteral("X-Ostrel-Tag"), QStringLiteral("one")) << QByteArray()
                            << true << QList<int>{0};
    QTest::newRow("subject") << Term(Term::Subject, QStringLiteral("alpha")) << QByteArray() << true
                             << QList<int>{0};
    // The search text is not ASCII, so a charset has to be named with it. The stored subject is an
    // encoded word, and the match shows that it was compared in decoded form.
    QTest::newRow("utf8-subject") << Term(Term::Subject, QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln"))
                                  << QByteArray("UTF-8") << true << QList<int>{1};
    QTest::newRow("utf8-body") << Term(Term::Body, QStringLiteral("Gr\u00fc\u00dfe")) << QByteArray("UTF-8")
                               << true << QList<int>{2};
    QTest::newRow("seen") << Term(Term::Seen) << QByteArray() << true << QList<int>{0};
    QTest::newRow("not-seen") << Term(Term::Seen).setNegated(true) << QByteArray() << true
                              << QList<int>{1, 2};
    QTest::newRow("keyword") << Term(Term::Keyword, QStringLiteral("$Work")) << QByteArray() << true
                             << QList<int>{1};
    QTest::newRow("or-flags") << Term(Term::Or, {Term(Term::Seen), Term(Term::Flagged)}) << QByteArray()
                              << true << QList<int>{0, 1};
    // Every message is from carol, so the From term alone would match all three and the Seen term
    // narrows it to the first.
    QTest::newRow("and") << Term(Term::And, {Term(Term::Seen), Term(Term::From, QStringLiteral("carol"))})
                         << QByteArray() << true << QList<int>{0};
    // The internal dates are 10 January, 20 February and 30 March. Splitting at 1 February leaves
    // the first before it and the other two from it onwards.
    QTest::newRow("before") << Term(Term::Before, date(2, 1)) << QByteArray() << true << QList<int>{0};
    QTest::newRow("since") << Term(Term::Since, date(2, 1)) << QByteArray() << true << QList<int>{1, 2};
    QTest::newRow("on") << Term(Term::On, date(3, 30)) << QByteArray() << true << QList<int>{2};
    // The second message has a body of 5000 letters and the others stay far below 4000 bytes, so
    // the limit divides them clearly.
    QTest::newRow("larger") << Term(Term::Larger, 4000) << QByteArray() << true << QList<int>{1};
    QTest::newRow("smaller") << Term(Term::Smaller, 4000) << QByteArray() << true << QList<int>{0, 2};
    QTest::newRow("all-with-charset")
        << Term(Term::All, QString()) << QByteArray("UTF-8") << true << QList<int>{0, 1, 2};
    // The UID set is filled in by the test from the appended UIDs.
    QTest::newRow("uid-set") << Term() << QByteArray() << true << QList<int>{0, 2};
    // Selects by position in the mailbox, and the results are sequence numbers as well because the
    // search is not UID based.
    QTest::newRow("sequence-numbers")
        << Term(Term::SequenceNumber, ImapSet(2, 3)) << QByteArray() << false << QList<int>{2, 3};
}

void MessageJobsDovecotTest::search()
{
    QFETCH(Term, term);
    QFETCH(QByteArray, charset);
    QFETCH(bool, uidBased);
    QFETCH(QList<int>, expected);

    QVERIFY(openSession());
    QVERIFY(CarolAccount::select(m_session.get(), m_searchBox));
    // A null term marks the "uid-set" row. The first and third UIDs are used so that the set has a
    // gap and the message between them must stay out.
    if (term.isNull()) {
        ImapSet uids;
        uids.add(QList<qint64>{m_searchUids.at(0), m_searchUids.at(2)});
        term = Term(Term::Uid, uids);
    }
    QList<qint64> results;
    for (const int index : expected) {
        // The "since" row lists {1, 2} and becomes the UIDs of the second and third message, while
        // {2, 3} in the sequence row is taken as it is.
        results << (uidBased ? m_searchUids.at(index) : qint64(index));
    }

    auto *job = new SearchJob(m_session.get());
    job->setTerm(term);
    job->setCharset(charset);
    job->setUidBased(uidBased);
    QVERIFY(CarolAccount::run(job));
    QVERIFY2(job->error() == 0, qPrintable(job->errorText()));
    QCOMPARE(job->results(), results);
    QVERIFY(job->expunged().isEmpty());
}

// Every mode, by UID and by sequence number, with the resulting flags and mod-sequences that
// Dovecot reports once CONDSTORE is enabled.
void MessageJobsDovecotTest::store()
{
    QVERIFY(openSession());
    const QString box = CarolAccount::mailbox("Store");
    QVERIFY(m_account.create(m_session.get(), box));
    QList<qint64> uids;
    for (const char *subject : {"one", "two", "three"}) {
        uids << CarolAccount::append(m_session.get(), box, message(subject, QByteArray(), "text\r\n"));
    }
    QVERIFY(!uids.contains(0));
    // Sent before the mailbox is selected, as ENABLE requires.
    QVERIFY(CarolAccount::runLines(m_session.get(), {"ENABLE CONDSTORE"}));
    QVERIFY(CarolAccount::select(m_session.get(), box));

    // Returns the finished job, or null if it did not run or the server refused it. The jobs are
    // read again later, `added` even after the next store has run, so they must stay alive beyond
    // their own run.
    const auto store = [this](const ImapSet &set, bool uidBased, StoreJob::StoreMode mode,
                              const QList<QByteArray> &flags) {
        auto *job = new StoreJob(m_session.get());
        job->setSequenceSet(set);
        job->setUidBased(uidBased);
        job->setMode(mode);
        job->setFlags(flags);
        return CarolAccount::run(job) && job->error() == 0 ? job : nullptr;
    };

    StoreJob *added =
        store(ImapSet(uids.first(), uids.last()), true, StoreJob::AddFlags, {"\\Flagged", "$Work"});
    QVERIFY(added);
    // The map is keyed and sorted by UID, which equals the order of appending.
    QCOMPARE(added->resultingFlags().keys(), uids);
    QCOMPARE(added->resultingModSeqs().keys(), uids);
    for (const qint64 uid : uids) {
        QCOMPARE(withoutRecent(added->resultingFlags().value(uid)),
                 (QList<QByteArray>{"$Work", "\\Flagged"}));
        QVERIFY(added->resultingModSeqs().value(uid) > 0);
    }

    StoreJob *removed = store(ImapSet(uids.at(0)), true, StoreJob::RemoveFlags, {"\\Flagged"});
    QVERIFY(removed);
    QCOMPARE(withoutRecent(removed->resultingFlags().value(uids.at(0))), QList<QByteArray>{"$Work"});
    // Each change of flags gives a message a higher mod-sequence than it had.
    QVERIFY(removed->resultingModSeqs().value(uids.at(0)) > added->resultingModSeqs().value(uids.at(0)));

    StoreJob *replaced = store(ImapSet(uids.at(1)), true, StoreJob::ReplaceFlags, {"\\Answered", "\\Recent"});
    QVERIFY(replaced);
    // $Work and \Flagged from the first store are gone, which is what sets replacing apart from
    // adding.
    QCOMPARE(withoutRecent(replaced->resultingFlags().value(uids.at(1))), QList<QByteArray>{"\\Answered"});

    // By sequence number: the third message is number 3.
    StoreJob *bySequence = store(ImapSet(3), false, StoreJob::AddFlags, {"\\Seen"});
    QVERIFY(bySequence);
    // Without UIDs the results are keyed by sequence number.
    QCOMPARE(bySequence->resultingFlags().keys(), QList<qint64>{3});
    // The message still has the two flags from the first store, and adding \Seen leaves them in
    // place.
    QCOMPARE(withoutRecent(bySequence->resultingFlags().value(3)),
             (QList<QByteArray>{"$Work", "\\Flagged", "\\Seen"}));

    // Replacing with nothing clears every flag.
    StoreJob *cleared = store(ImapSet(uids.at(2)), true, StoreJob::ReplaceFlags, {"\\Recent"});
    QVERIFY(cleared);
    // \Recent was the one flag passed, and it doesn't count as a flag to set, so the list ends up
    // empty.
    QCOMPARE(withoutRecent(cleared->resultingFlags().value(uids.at(2))), QList<QByteArray>{});
}

// UNCHANGEDSINCE with the current mod-sequence succeeds; with a stale one the server leaves the
// message alone and names it in MODIFIED.
void MessageJobsDovecotTest::conditionalStore()
{
    QVERIFY(openSession());
    const QString box = CarolAccount::mailbox("CondStore");
    QVERIFY(m_account.create(m_session.get(), box));
    // Appended before the second message, so its mod-sequence is not above the one read from the
    // second.
    const qint64 first = CarolAccount::append(m_session.get(), box, message("c1", QByteArray(), "x\r\n"));
    const qint64 second = CarolAccount::append(m_session.get(), box, message("c2", QByteArray(), "y\r\n"));
    QVERIFY(first > 0 && second > 0);
    QVERIFY(CarolAccount::runLines(m_session.get(), {"ENABLE CONDSTORE"}));
    QVERIFY(CarolAccount::select(m_session.get(), box));

    // The second message's mod-sequence is the mailbox's highest: neither has changed since.
    const QMap<QByteArray, QByteArray> items = CarolAccount::fetch(m_session.get(), second, "MODSEQ");
    const QByteArray modSeqText = items.value("MODSEQ");
    // The value comes in parentheses: "(7)" has three characters, and the one in the middle is
    // read as 7.
    const quint64 current = modSeqText.mid(1, modSeqText.size() - 2).toULongLong();
    QVERIFY(current > 0);

    auto *fresh = new StoreJob(m_session.get());
    fresh->setSequenceSet(ImapSet(first));
    fresh->setUidBased(true);
    fresh->setMode(StoreJob::AddFlags);
    fresh->setFlags({"\\Seen"});
    fresh->setLastModSeq(current);
    QVERIFY(CarolAccount::run(fresh));
    QCOMPARE(fresh->error(), 0);
    QVERIFY(fresh->unchangedMessages().isEmpty());
    // The store itself has raised the first message above `current`. The next job depends on this
    // to be refused for that message.
    QVERIFY(fresh->resultingModSeqs().value(first) > current);

    // `current` is stale now for the first message; the second has not changed since.
    auto *stale = new StoreJob(m_session.get());
    ImapSet both(first);
    both.add(second);
    stale->setSequenceSet(both);
    stale->setUidBased(true);
    stale->setMode(StoreJob::AddFlags);
    stale->setFlags({"\\Flagged"});
    stale->setLastModSeq(current);
    QVERIFY(CarolAccount::run(stale));
    // A message skipped because of its mod-sequence is not an error. The job succeeds, and the
    // skipped message has to be looked up in unchangedMessages().
    QVERIFY2(stale->error() == 0, qPrintable(stale->errorText()));
    QCOMPARE(stale->unchangedMessages(), ImapSet(first));
    QVERIFY(!withoutRecent(stale->resultingFlags().value(second)).isEmpty());
    QVERIFY(withoutRecent(stale->resultingFlags().value(second)).contains("\\Flagged"));

    // Asks the server directly, so the check doesn't rest on what the job reported.
    const QMap<QByteArray, QByteArray> after = CarolAccount::fetch(m_session.get(), first, "FLAGS");
    QVERIFY(!after.value("FLAGS").contains("\\Flagged"));
}

void MessageJobsDovecotTest::copyAndMove()
{
    QVERIFY(openSession());
    const QString source = CarolAccount::mailbox("CopySource");
    const QString copies = CarolAccount::mailbox("CopyTarget");
    const QString moved = CarolAccount::mailbox("MoveTarget");
    for (const QString &box : {source, copies, moved}) {
        QVERIFY(m_account.create(m_session.get(), box));
    }
    QList<qint64> uids;
    for (const char *subject : {"m1", "m2", "m3", "m4"}) {
        uids << CarolAccount::append(m_session.get(), source, message(subject, QByteArray(), "body\r\n"));
    }
    QVERIFY(!uids.contains(0));
    QVERIFY(CarolAccount::select(m_session.get(), source));

    ImapSet firstTwo;
    // Added in reverse order, yet the copies are expected as one ascending range.
    firstTwo.add(QList<qint64>{uids.at(1), uids.at(0)});
    auto *copy = new CopyJob(m_session.get());
    copy->setSequenceSet(firstTwo);
    copy->setUidBased(true);
    copy->setMailBox(copies);
    QVERIFY(CarolAccount::run(copy));
    QCOMPARE(copy->error(), 0);
    // These are UIDs in the target mailbox, which was empty and so numbers its first two messages
    // 1 and 2.
    QCOMPARE(copy->resultingUids().toImapSequenceSet(), QByteArray("1:2"));

    // By sequence number: message 4.
    auto *copyBySequence = new CopyJob(m_session.get());
    // setUidBased() is not called, so the 4 is a sequence number. The copy is the third message in
    // the target and gets UID 3 there.
    copyBySequence->setSequenceSet(ImapSet(4));
    copyBySequence->setMailBox(copies);
    QVERIFY(CarolAccount::run(copyBySequence));
    QCOMPARE(copyBySequence->error(), 0);
    QCOMPARE(copyBySequence->resultingUids().toImapSequenceSet(), QByteArray("3"));

    auto *move = new MoveJob(m_session.get());
    move->setSequenceSet(ImapSet(uids.at(2), uids.at(3)));
    move->setUidBased(true);
    move->setMailBox(moved);
    QVERIFY(CarolAccount::run(move));
    QCOMPARE(move->error(), 0);
    QCOMPARE(move->resultingUids().toImapSequenceSet(), QByteArray("1:2"));

    auto *left = new SearchJob(m_session.get());
    left->setTerm(Term(Term::All, QString()));
    left->setUidBased(true);
    QVERIFY(CarolAccount::run(left));
    // Copying left the first two messages where they were, while moving took the last two out of
    // the source.
    QCOMPARE(left->results(), uids.mid(0, 2));

    // This mailbox was never created, so the server refuses the copy. run() still returns true, as
    // the job did finish, and the failure shows in error().
    auto *missing = new CopyJob(m_session.get());
    missing->setSequenceSet(ImapSet(1));
    missing->setMailBox(CarolAccount::mailbox("NoSuchBox"));
    QVERIFY(CarolAccount::run(missing));
    QCOMPARE(missing->error(), 100);
    // The server's own wording follows this prefix, so just the start of the text is compared.
    QVERIFY2(missing->errorText().startsWith(QStringLiteral("Copy failed, server replied: ")),
             qPrintable(missing->errorText()));
    QVERIFY(missing->resultingUids().isEmpty());
}

// Runs once after the last test. By then cleanup() has closed `m_session`, so the account has to
// do this without a session from the test.
void MessageJobsDovecotTest::cleanupTestCase()
{
    m_account.removeCreated();
}

// The jobs need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(MessageJobsDovecotTest)
#include "tst_messagejobs_dovecot.moc"
