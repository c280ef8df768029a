// SPDX-License-Identifier: MIT
#include "searchjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "job/ostreldebug_p.h"
#include "messagejobs_p.h"
#include "session/response_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

namespace Ostrel {

// Sends one search line built from a term and sorts the numbers of the replies into two lists.
// doStart() serializes the term, checks the text and the charset, and sends the command only when
// both pass. handleResponse() offers each reply to the generic handling first, then looks for a
// continuation, an EXPUNGE and a SEARCH reply in that order. Both lists only grow, so several
// SEARCH replies add up.
class SearchJobPrivate : public JobPrivate
{
public:
    explicit SearchJobPrivate(Session *session)
        : JobPrivate(session, lingoc("Name of the search job", "Search"))
    {}

    QByteArray charset; // empty: none
    QList<qint64> results;
    QList<qint64> expunged;
    bool uidBased = false;
    Term term;
};

SearchJob::SearchJob(Session *session)
    : Job(*new SearchJobPrivate(session))
{}

SearchJob::~SearchJob() = default;

void SearchJob::setTerm(const Term &term)
{
    Q_D(SearchJob);
    d->term = term;
}

void SearchJob::setCharset(const QByteArray &charset)
{
    Q_D(SearchJob);
    d->charset = charset;
}

QByteArray SearchJob::charset() const
{
    Q_D(const SearchJob);
    return d->charset;
}

void SearchJob::setUidBased(bool uidBased)
{
    Q_D(SearchJob);
    d->uidBased = uidBased;
}

bool SearchJob::isUidBased() const
{
    Q_D(const SearchJob);
    return d->uidBased;
}

QList<qint64> SearchJob::results() const
{
    Q_D(const SearchJob);
    return d->results;
}

QList<qint64> SearchJob::expunged() const
{
    Q_D(const SearchJob);
    return d->expunged;
}

void SearchJob::doStart()
{
    Q_D(SearchJob);
    QByteArray criteria = d->term.serialize();
    // An AND group at the top needs no parentheses; an OR group keeps its inner nesting.
    if (criteria.startsWith('(')) {
        // A group's text that starts with "(" also ends with the matching ")", so one byte goes
        // from each end: "(SEEN DRAFT)" becomes "SEEN DRAFT". A negated group starts with "NOT "
        // and keeps its parentheses, without which NOT would cover just the first key.
        criteria = criteria.mid(1, criteria.size() - 2);
    }
    // The term's strings are quoted strings, which cannot carry these bytes, and a term has no
    // literal form.
    if (!Wire::isSendable(criteria)) {
        d->refuse(lingo("%1 failed: the search term holds a line break or a NUL byte and cannot be sent.",
                        d->name));
        return;
    }
    QByteArray arguments = criteria;
    // In UTF-8 mode the charset is neither checked nor sent, so a malformed one does not fail the
    // job there. Otherwise charset "UTF-8" and the term SEEN give "CHARSET UTF-8 SEEN".
    if (!d->charset.isEmpty() && !d->sessionPrivate()->isUtf8Enabled()) {
        if (!Wire::isAtom(d->charset)) {
            d->refuseWord(d->charset);
            return;
        }
        arguments = "CHARSET " + d->charset;
        if (!criteria.isEmpty()) {
            arguments += ' ' + criteria;
        }
    }
    d->tags.append(d->sessionPrivate()->sendCommand(d->uidBased ? "UID SEARCH" : "SEARCH", arguments));
}

void SearchJob::handleResponse(const Response &response)
{
    Q_D(SearchJob);
    if (handleErrorReplies(response) == Handled) {
        return;
    }
    if (MessageJobs::isWord(response, 0, "+")) {
        // Only a literal would wait for this, and a term never sends one: answer nothing, so that
        // no stray line reaches the server.
        if (!d->term.isNull()) {
            qCWarning(OSTREL_LOG) << "The term API only supports inline strings.";
        }
        return;
    }
    qint64 number = 0;
    // "* 5 EXPUNGE" has the number at index 1 and the word at index 2. Arrival order matters to
    // whoever reads the list, since each EXPUNGE lowers the sequence numbers of the messages after
    // it.
    if (response.content.size() == 3 && MessageJobs::isWord(response, 2, "EXPUNGE")) {
        if (MessageJobs::readNumber(response.content.at(1).toString(), &number)) {
            d->expunged.append(number);
        }
        return;
    }
    if (response.content.size() >= 2 && MessageJobs::isWord(response, 1, "SEARCH")) {
        // Index 0 is the "*" and index 1 the word, so the numbers begin at 2: "* SEARCH 2 84"
        // appends 2 and 84, and a bare "* SEARCH" appends nothing.
        for (qsizetype i = 2; i < response.content.size(); ++i) {
            const Response::Part &part = response.content.at(i);
            if (part.kind() == Response::Part::String && MessageJobs::readNumber(part.toString(), &number)) {
                d->results.append(number);
            }
        }
    }
}

} // namespace Ostrel
