// SPDX-License-Identifier: MIT
#include "term.h"

#include "values/imapwire_p.h"

#include <cstddef>

namespace Ostrel {

// Turns search keys into IMAP search text and keeps that text with three switches in shared data.
// A group copies the serialized text of its subterms, so changing a subterm later does not reach
// the group. The setters flip switches that serialize() turns into prefixes, and since writing
// through the shared pointer detaches it first, other copies of the term keep their own state.
class TermPrivate : public QSharedData
{
public:
    QByteArray command; // the search-key text, without the prefixes
    bool isFuzzy = false;
    bool isNegated = false;
    bool isNullTerm = false;
};

namespace {

// The keyword of `key` in `keywords`; empty for a value outside the table, which gives an empty
// text (the term is still not null).
template<std::size_t N>
QByteArray keyword(const char *const (&keywords)[N], int key)
{
    return key >= 0 && std::size_t(key) < N ? QByteArray(keywords[key]) : QByteArray();
}

// The enum values in term.h are the indexes into these tables, so the order of both must match:
// From is 4 and picks "FROM".
constexpr const char *searchKeys[] = {"ALL", "BCC", "BODY", "CC", "FROM", "SUBJECT", "TEXT", "TO", "KEYWORD"};
constexpr const char *booleanKeys[] = {"NEW",   "OLD",     "RECENT",  "SEEN",
                                       "DRAFT", "DELETED", "FLAGGED", "ANSWERED"};
constexpr const char *dateKeys[] = {"BEFORE", "ON", "SINCE", "SENTBEFORE", "SENTON", "SENTSINCE"};
constexpr const char *numberKeys[] = {"LARGER", "SMALLER"};
// Never localised: IMAP dates use these names.
constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// The constructors that build a text delegate to this one, so each starts out null and clears the
// mark itself.
Term::Term()
    : d(new TermPrivate)
{
    d->isNullTerm = true;
}

Term::Term(Relation relation, const QList<Term> &subterms)
    : Term()
{
    if (subterms.isEmpty()) {
        return;
    }
    d->isNullTerm = false;
    if (subterms.size() == 1) {
        // The subterm's prefixes become part of the text here, while this term's own switches stay
        // off: a negated SEEN gives the command "NOT SEEN".
        d->command = subterms.first().serialize();
    } else if (relation == Or) {
        // OR takes exactly two keys, so longer lists nest to the right. For a, b and c the loop
        // writes "(OR a (OR b ", then c follows, and size - 1 = 2 parentheses close it.
        for (qsizetype i = 0; i + 1 < subterms.size(); ++i) {
            d->command += "(OR " + subterms.at(i).serialize() + ' ';
        }
        d->command += subterms.last().serialize();
        d->command += QByteArray(subterms.size() - 1, ')');
    } else {
        // The parentheses make the group count as one key inside an OR or after a NOT.
        d->command += '(';
        for (qsizetype i = 0; i < subterms.size(); ++i) {
            if (i > 0) {
                d->command += ' ';
            }
            d->command += subterms.at(i).serialize();
        }
        d->command += ')';
    }
}

Term::Term(SearchKey key, const QString &value)
    : Term()
{
    d->isNullTerm = false;
    if (key == All) {
        d->command = "ALL";
        return;
    }
    const QByteArray word = keyword(searchKeys, key);
    if (!word.isEmpty()) {
        d->command = word + ' ' + Wire::quoted(value);
    }
}

Term::Term(const QString &header, const QString &value)
    : Term()
{
    d->isNullTerm = false;
    const QByteArray name = header.toUtf8();
    d->command = "HEADER " + (Wire::isAtom(name) ? name : Wire::quoted(name)) + ' ' + Wire::quoted(value);
}

Term::Term(BooleanSearchKey key)
    : Term()
{
    d->isNullTerm = false;
    d->command = keyword(booleanKeys, key);
}

Term::Term(DateSearchKey key, const QDate &date)
    : Term()
{
    d->isNullTerm = false;
    const QByteArray word = keyword(dateKeys, key);
    if (word.isEmpty()) {
        return;
    }
    const int month = date.month();
    // An invalid QDate has month 0, which would index before the table; March is 3 and reads
    // months[2].
    const QByteArray monthName = month >= 1 && month <= 12 ? QByteArray(months[month - 1]) : QByteArray();
    d->command = word + " \"" + QByteArray::number(date.day()) + '-' + monthName + '-' +
                 QByteArray::number(date.year()) + '"';
}

Term::Term(NumberSearchKey key, int value)
    : Term()
{
    d->isNullTerm = false;
    const QByteArray word = keyword(numberKeys, key);
    if (!word.isEmpty()) {
        d->command = word + ' ' + QByteArray::number(value);
    }
}

Term::Term(SequenceSearchKey key, const ImapSet &set)
    : Term()
{
    d->isNullTerm = false;
    ImapSet optimized = set;
    optimized.optimize();
    if (key == Uid) {
        d->command = "UID " + optimized.toImapSequenceSet();
    } else if (key == SequenceNumber) {
        d->command = optimized.toImapSequenceSet();
    }
}

// Defaulted here rather than in the header, because copying and deleting the shared data needs the
// complete TermPrivate.
Term::Term(const Term &other) = default;
Term::Term(Term &&other) noexcept = default;
Term::~Term() = default;
Term &Term::operator=(const Term &other) = default;
Term &Term::operator=(Term &&other) noexcept = default;

Term &Term::setFuzzy(bool fuzzy)
{
    d->isFuzzy = fuzzy;
    return *this;
}

Term &Term::setNegated(bool negated)
{
    d->isNegated = negated;
    return *this;
}

bool Term::isNull() const
{
    return d->isNullTerm;
}

QByteArray Term::serialize() const
{
    QByteArray text;
    // The order is fixed, whichever setter ran first: a fuzzy and negated SEEN gives "FUZZY NOT
    // SEEN".
    if (d->isFuzzy) {
        text += "FUZZY ";
    }
    if (d->isNegated) {
        text += "NOT ";
    }
    text += d->command;
    return text;
}

bool Term::operator==(const Term &other) const
{
    // Compares the stored parts, not the serialized text. A one-element group around a negated
    // SEEN holds "NOT SEEN" with the switch off, so it differs from the negated SEEN itself,
    // though both serialize alike.
    return d->command == other.d->command && d->isNegated == other.d->isNegated &&
           d->isFuzzy == other.d->isFuzzy;
}

} // namespace Ostrel
