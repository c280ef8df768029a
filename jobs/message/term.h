// SPDX-License-Identifier: MIT
#pragma once

#include "imapset.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QSharedDataPointer>
#include <QString>

namespace Ostrel {

class TermPrivate;

/// A search expression for SearchJob (RFC 3501, 6.4.4): search keys combined with AND and OR, each
/// optionally negated or marked fuzzy (RFC 6203, which needs the SEARCH=FUZZY capability).
///
/// A term writes its text when it is constructed; serialize() only adds the prefixes. Strings go
/// out as quoted strings in UTF-8, never as literals, so a string holding CR, LF or NUL cannot be
/// sent: the search job refuses such a term without sending anything.
///
/// Implicitly shared. A moved-from term may only be assigned to or destroyed.
class OSTREL_EXPORT Term
{
public:
    /// How Term(Relation, const QList<Term> &) joins its subterms.
    enum Relation {
        And = 0, ///< all must match: "(a b c)"
        Or = 1   ///< one must match: "(OR a (OR b c))"
    };

    /// Keys that take a string.
    enum SearchKey {
        All = 0,     ///< "ALL", every message; takes no string
        Bcc = 1,     ///< "BCC"
        Body = 2,    ///< "BODY"
        Cc = 3,      ///< "CC"
        From = 4,    ///< "FROM"
        Subject = 5, ///< "SUBJECT"
        Text = 6,    ///< "TEXT", header and body
        To = 7,      ///< "TO"
        Keyword = 8  ///< "KEYWORD", a flag keyword set on the message
    };

    /// Keys that stand alone: flags and the recent state.
    enum BooleanSearchKey {
        New = 0,     ///< "NEW": recent and not seen
        Old = 1,     ///< "OLD": not recent
        Recent = 2,  ///< "RECENT"
        Seen = 3,    ///< "SEEN"
        Draft = 4,   ///< "DRAFT"
        Deleted = 5, ///< "DELETED"
        Flagged = 6, ///< "FLAGGED"
        Answered = 7 ///< "ANSWERED"
    };

    /// Keys that take a date: the internal date, or with "SENT" the Date header.
    enum DateSearchKey {
        Before = 0,     ///< "BEFORE"
        On = 1,         ///< "ON"
        Since = 2,      ///< "SINCE"
        SentBefore = 3, ///< "SENTBEFORE"
        SentOn = 4,     ///< "SENTON"
        SentSince = 5   ///< "SENTSINCE"
    };

    /// Keys that take a size in bytes.
    enum NumberSearchKey {
        Larger = 0, ///< "LARGER"
        Smaller = 1 ///< "SMALLER"
    };

    /// Keys that take a set of messages.
    enum SequenceSearchKey {
        Uid = 0,           ///< "UID <set>": UIDs
        SequenceNumber = 1 ///< the bare set: message sequence numbers
    };

    /// The null term, which says nothing: a search with it sends no criteria.
    Term();
    /// The @p subterms joined by @p relation. No subterm gives the null term; one gives that
    /// subterm's text, prefixes included, whatever the relation.
    Term(Relation relation, const QList<Term> &subterms);
    /// "<KEY> "<value>""; All ignores @p value.
    Term(SearchKey key, const QString &value);
    /// "HEADER <name> "<value>"" for the header field @p header; the name is quoted when it is
    /// not an atom.
    Term(const QString &header, const QString &value);
    /// The keyword of @p key alone.
    explicit Term(BooleanSearchKey key);
    /// The keyword and @p date as "5-Mar-2024", with English month names in every locale.
    Term(DateSearchKey key, const QDate &date);
    /// The keyword and the size @p value in bytes.
    Term(NumberSearchKey key, int value);
    /// @p set, optimized; the caller's set is not changed.
    Term(SequenceSearchKey key, const ImapSet &set);

    /// Shares @p other's data.
    Term(const Term &other);
    /// Takes over @p other's data.
    Term(Term &&other) noexcept;
    ~Term();
    /// Shares @p other's data.
    Term &operator=(const Term &other);
    /// Takes over @p other's data.
    Term &operator=(Term &&other) noexcept;
    /// Exchanges the data of the two terms; never fails.
    void swap(Term &other) noexcept { d.swap(other.d); }

    /// Puts "FUZZY " in front of the text when @p fuzzy; returns the term itself.
    Term &setFuzzy(bool fuzzy = true);
    /// Puts "NOT " in front of the text when @p negated; returns the term itself.
    Term &setNegated(bool negated = true);

    /// True for the null term.
    bool isNull() const;

    /// "FUZZY " when fuzzy, "NOT " when negated, then the term's text.
    QByteArray serialize() const;

    /// Equal texts and prefixes; whether a term is null is not compared.
    bool operator==(const Term &other) const;
    /// The negation of operator==().
    bool operator!=(const Term &other) const { return !(*this == other); }

private:
    QSharedDataPointer<TermPrivate> d;
};

/// Exchanges the data of two terms, for `using std::swap` and generic code.
inline void swap(Term &first, Term &second) noexcept
{
    first.swap(second);
}

} // namespace Ostrel

Q_DECLARE_TYPEINFO(Ostrel::Term, Q_RELOCATABLE_TYPE);
