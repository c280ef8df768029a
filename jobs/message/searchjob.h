// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"
#include "term.h"

#include <QByteArray>
#include <QList>

namespace Ostrel {

class SearchJobPrivate;

/// SEARCH and UID SEARCH (RFC 3501, 6.4.4 and 6.4.8) in the selected mailbox; IMAP4rev1 (a fuzzy
/// term needs SEARCH=FUZZY).
///
/// Sends one search with a Term and collects the numbers of the SEARCH replies: message sequence
/// numbers, or UIDs when UID-based. A term whose strings hold CR, LF or NUL fails the job with
/// error 100 before anything is sent; so does a charset that is not an atom.
class OSTREL_EXPORT SearchJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(SearchJob)

public:
    /// A job of @p session, which becomes its QObject parent.
    explicit SearchJob(Session *session);
    ~SearchJob() override;

    /// The criteria; the null term, the default, sends none.
    void setTerm(const Term &term);
    /// Sent as "CHARSET <charset>" unless empty, the default, or the session is in UTF-8 mode,
    /// where UTF-8 is the only charset.
    void setCharset(const QByteArray &charset);
    /// The charset set with setCharset().
    QByteArray charset() const;
    /// UID SEARCH instead of SEARCH: the results are UIDs.
    void setUidBased(bool uidBased);
    /// See setUidBased().
    bool isUidBased() const;

    /// The numbers of all SEARCH replies, in arrival order. Numbers up to 2^32 - 1 and beyond are
    /// read; list parts, such as the "(MODSEQ 917)" of a CONDSTORE search, and words that are no
    /// numbers are left out.
    QList<qint64> results() const;
    /// The message sequence numbers of the EXPUNGE replies received during the search.
    QList<qint64> expunged() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
};

} // namespace Ostrel
