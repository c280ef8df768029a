// SPDX-License-Identifier: MIT
#include "query.h"

#include <QDate>
#include <QRegularExpression>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;
using Ostrel::Term;

namespace Cli {

namespace {

// Turns the words of a search command into one Ostrel::Term, or into an error message when they
// cannot be read. tokenize() first splits the words into tokens that remember their quoting and
// first colon, and Parser then walks the tokens by recursive descent: parseAll() joins terms with
// And, parseEither() with Or, parseUnary() handles negation and parentheses, and atom() and
// keyed() build single terms. On the way up, negation is kept beside the term in a Node and is
// written into the Term at the last moment. Failures travel back as an empty optional, with the
// reason in one shared string that keeps the first message.
struct Token
{
    QString text;         // with quotes removed and escapes undone
    // An index into `text`, not into the word as typed: subject:"a b" gives the text subject:a b
    // with colon 7.
    qsizetype colon = -1; // the first ':' outside quotes, or -1
    bool quoted = false;  // some of it was in quotes
    // Quoted tokens never match, so that "or", "not" or "(" in quotes are searched for as text
    // instead of steering the parser.
    bool isWord(QStringView word) const { return !quoted && text.compare(word, Qt::CaseInsensitive) == 0; }
};

// Splits at white space and parentheses outside quotes; "\" escapes inside quotes.
bool tokenize(const QStringList &words, QList<Token> *tokens, QString *error)
{
    // Every word starts outside quotes, so a quote must close in the word that opened it. The end
    // of a word ends its last token, just as a space would.
    for (const QString &word : words) {
        Token token;
        bool inToken = false;
        bool inQuotes = false;
        // Stores the token only when one was begun, so runs of spaces add nothing, and resets it
        // in either case so that colon and quoted do not leak into the next one.
        auto flush = [&] {
            if (inToken) {
                tokens->append(token);
            }
            token = Token();
            inToken = false;
        };
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word.at(i);
            if (inQuotes) {
                if (c == u'\\' && i + 1 < word.size()) {
                    token.text += word.at(++i);
                } else if (c == u'"') {
                    inQuotes = false;
                } else {
                    token.text += c;
                }
                // Spaces, parentheses and colons inside quotes must not reach the separator tests
                // below.
                continue;
            }
            if (c.isSpace()) {
                flush();
            } else if (c == u'(' || c == u')') {
                // The first flush ends the text before the parenthesis, the second makes the
                // parenthesis a token of its own: (seen) becomes "(", "seen" and ")" without any
                // spaces.
                flush();
                token.text = c;
                inToken = true;
                flush();
            } else if (c == u'"') {
                inQuotes = true;
                token.quoted = true;
                // Set at the opening quote, not at the first character, so that "" still yields a
                // token; atom() can then report the empty text.
                inToken = true;
            } else {
                // Only a colon before any quote can mark a key. With "from":bob the token is
                // already quoted when the colon comes, so colon stays -1 and the whole is a text
                // search.
                if (c == u':' && token.colon < 0 && !token.quoted) {
                    token.colon = token.text.size();
                }
                token.text += c;
                inToken = true;
            }
        }
        if (inQuotes) {
            *error = u"a quote is not closed in \"%1\""_s.arg(word);
            return false;
        }
        flush();
    }
    return true;
}

// A term, and whether it is to be negated; kept apart because Term cannot tell.
struct Node
{
    // Its own negation is not final until finished() has run; read it through that method when
    // building a larger term.
    Term term;
    bool negated = false;
    // Works on a copy and sets the flag outright instead of flipping it, so it can be called at
    // any time without changing the node.
    Term finished() const
    {
        Term copy = term;
        copy.setNegated(negated);
        return copy;
    }
};

// `nodes` must not be empty. A single node is passed on with its flag still open, so that an outer
// "not" can flip it: not (unseen) goes from negated to plain Seen. With several nodes, each flag
// is fixed in its own term and the new group starts without negation.
Node combine(Term::Relation relation, const QList<Node> &nodes)
{
    if (nodes.size() == 1) {
        return nodes.first();
    }
    QList<Term> terms;
    for (const Node &node : nodes) {
        terms.append(node.finished());
    }
    return {Term(relation, terms), false};
}

// The words and the short forms are matched in lower case and count back from today's local date.
// "2w" gives count 2 and so today minus 14 days; five digits at most keep the count well inside an
// int.
std::optional<QDate> readDate(const QString &text)
{
    const QString lower = text.toLower();
    const QDate today = QDate::currentDate();
    if (lower == u"today") {
        return today;
    }
    if (lower == u"yesterday") {
        return today.addDays(-1);
    }
    // "30d", "2w": that long ago.
    static const QRegularExpression relative(u"^(\\d{1,5})([dw])$"_s);
    if (const QRegularExpressionMatch match = relative.match(lower); match.hasMatch()) {
        const int count = match.captured(1).toInt();
        return today.addDays(-qint64(count) * (match.captured(2) == u"w" ? 7 : 1));
    }
    // fromString() gives an invalid date for a day that does not exist, such as 2024-02-30, so
    // this check covers the calendar as well as the format.
    const QDate date = QDate::fromString(text, u"yyyy-MM-dd"_s);
    if (date.isValid()) {
        return date;
    }
    return std::nullopt;
}

// "1500", "20K", "1M", "2G" (powers of 1024; "KB", "KiB" and lower case too).
std::optional<int> readSize(const QString &text)
{
    static const QRegularExpression size(u"^(\\d+)([kmg](i?b)?)?$"_s,
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = size.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    // The pattern puts no limit on the number of digits; a number too large for 64 bits is caught
    // by `ok`.
    qint64 value = match.captured(1).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    const QString unit = match.captured(2).left(1).toLower();
    const int shift = unit == u"k" ? 10 : unit == u"m" ? 20 : unit == u"g" ? 30 : 0;
    // The limit is shifted down instead of the value up, so the test itself cannot overflow. For
    // "G" it is 2147483647 >> 30 = 1: "1G" passes and "2G" is refused. For "M" it is 2047.
    if (value > (qint64(std::numeric_limits<int>::max()) >> shift)) {
        return std::nullopt;
    }
    return int(value << shift);
}

// Holds one position in the token list, which moves forward only. It keeps a reference to the list
// and a pointer to the error string, so both must outlive it, and the string must be empty at the
// start or fail() will not write to it.
class Parser
{
public:
    Parser(const QList<Token> &tokens, QString *error)
        : m_tokens(tokens)
        , m_error(error)
    {}

    std::optional<Node> parse()
    {
        std::optional<Node> node = parseAll();
        // parseAll() stops at the end or at a ")". At this outermost level no "(" is open, so
        // tokens left over mean a stray ")".
        if (node && m_position < m_tokens.size()) {
            fail(u"\")\" without \"(\""_s);
            return std::nullopt;
        }
        return node;
    }

private:
    bool atEnd() const { return m_position >= m_tokens.size(); }
    // Needs a token at the position; callers test atEnd() first.
    const Token &peek() const { return m_tokens.at(m_position); }

    void fail(const QString &message)
    {
        // The innermost method fails first and knows the cause best, so later messages do not
        // replace its own.
        if (m_error->isEmpty()) {
            *m_error = message;
        }
    }

    // Terms side by side: all must match.
    std::optional<Node> parseAll()
    {
        QList<Node> nodes;
        // The ")" is left in place for the caller: parseUnary() consumes it as the end of its
        // group, parse() reports it.
        while (!atEnd() && !peek().isWord(u")")) {
            std::optional<Node> node = parseEither();
            if (!node) {
                return std::nullopt;
            }
            nodes.append(*node);
        }
        if (nodes.isEmpty()) {
            fail(atEnd() ? u"no search terms"_s : u"\"()\" holds no search terms"_s);
            return std::nullopt;
        }
        return combine(Term::And, nodes);
    }

    // Terms joined by "or".
    std::optional<Node> parseEither()
    {
        QList<Node> nodes;
        while (true) {
            std::optional<Node> node = parseUnary();
            if (!node) {
                return std::nullopt;
            }
            nodes.append(*node);
            // Without an "or" next, the chain ends and the following term goes back to parseAll().
            // So a or b c reads as And(Or(a, b), c).
            if (atEnd() || !peek().isWord(u"or")) {
                break;
            }
            ++m_position;
            // Caught here so that the message names the "or", instead of a general one from
            // further down.
            if (atEnd() || peek().isWord(u")") || peek().isWord(u"or")) {
                fail(u"\"or\" needs a term after it"_s);
                return std::nullopt;
            }
        }
        return combine(Term::Or, nodes);
    }

    std::optional<Node> parseUnary()
    {
        // Reached when "not" or "-" is the last token, since the other callers make sure that a
        // token is there.
        if (atEnd()) {
            fail(u"a term is missing at the end"_s);
            return std::nullopt;
        }
        const Token token = peek();
        if (token.isWord(u"or")) {
            fail(u"\"or\" needs a term before it"_s);
            return std::nullopt;
        }
        // A lone "-" also arises from -(...), because tokenize() cuts before the parenthesis. The
        // flag is flipped, not set, so "not not seen" is "seen" again.
        if (token.isWord(u"not") || token.isWord(u"-")) {
            ++m_position;
            std::optional<Node> node = parseUnary();
            if (node) {
                node->negated = !node->negated;
            }
            return node;
        }
        if (token.isWord(u"(")) {
            ++m_position;
            std::optional<Node> node = parseAll();
            if (!node) {
                return std::nullopt;
            }
            // parseAll() has stopped either at the matching ")" or at the end of the tokens; the
            // latter means that the group was never closed.
            if (atEnd() || !peek().isWord(u")")) {
                fail(u"\"(\" without \")\""_s);
                return std::nullopt;
            }
            ++m_position;
            return node;
        }
        ++m_position;
        if (!token.quoted && token.text.size() > 1 && token.text.startsWith(u'-')) {
            Token rest = token;
            rest.text.remove(0, 1);
            // The text has lost its first character, so the colon moves with it: in -from:bob from
            // 5 to 4. Otherwise the key would be cut as "from:".
            if (rest.colon > 0) {
                --rest.colon;
            }
            std::optional<Node> node = atom(rest);
            if (node) {
                node->negated = !node->negated;
            }
            return node;
        }
        return atom(token);
    }

    // A colon at index 0 names no key, so ":x" is searched for as text. Flag words count only
    // without quotes: seen asks for the flag, "seen" in quotes for the word.
    std::optional<Node> atom(const Token &token)
    {
        if (token.colon > 0) {
            return keyed(token.text.left(token.colon).toLower(), token.text.sliced(token.colon + 1));
        }
        if (!token.quoted) {
            // Words such as "unseen" share the key of their opposite and start out negated, so
            // -unseen flips back to plain Seen.
            struct Flag
            {
                const char16_t *word;
                Term::BooleanSearchKey key;
                bool negated;
            };
            static constexpr Flag flags[] = {
                {u"seen", Term::Seen, false},         {u"unseen", Term::Seen, true},
                {u"read", Term::Seen, false},         {u"unread", Term::Seen, true},
                {u"flagged", Term::Flagged, false},   {u"unflagged", Term::Flagged, true},
                {u"answered", Term::Answered, false}, {u"unanswered", Term::Answered, true},
                {u"deleted", Term::Deleted, false},   {u"undeleted", Term::Deleted, true},
                {u"draft", Term::Draft, false},       {u"undraft", Term::Draft, true},
                {u"new", Term::New, false},           {u"old", Term::Old, false},
                {u"recent", Term::Recent, false},
            };
            for (const Flag &flag : flags) {
                if (token.isWord(flag.word)) {
                    return Node{Term(flag.key), flag.negated};
                }
            }
            if (token.isWord(u"all")) {
                return Node{Term(Term::All, QString()), false};
            }
        }
        // Only quotes can produce an empty token.
        if (token.text.isEmpty()) {
            fail(u"an empty text \"\" matches everything; leave it out"_s);
            return std::nullopt;
        }
        return Node{Term(Term::Text, token.text), false};
    }

    std::optional<Node> keyed(const QString &key, const QString &value)
    {
        if (value.isEmpty()) {
            fail(u"\"%1:\" needs a value"_s.arg(key));
            return std::nullopt;
        }
        struct Text
        {
            const char16_t *key;
            Term::SearchKey searchKey;
        };
        static constexpr Text texts[] = {
            {u"from", Term::From}, {u"to", Term::To},           {u"cc", Term::Cc},
            {u"bcc", Term::Bcc},   {u"subject", Term::Subject}, {u"body", Term::Body},
            {u"text", Term::Text}, {u"keyword", Term::Keyword},
        };
        for (const Text &text : texts) {
            if (key == QStringView(text.key)) {
                return Node{Term(text.searchKey, value), false};
            }
        }
        struct Date
        {
            const char16_t *key;
            Term::DateSearchKey dateKey;
        };
        static constexpr Date dates[] = {
            {u"since", Term::Since},         {u"before", Term::Before},         {u"on", Term::On},
            {u"sentsince", Term::SentSince}, {u"sentbefore", Term::SentBefore}, {u"senton", Term::SentOn},
        };
        for (const Date &date : dates) {
            if (key == QStringView(date.key)) {
                const std::optional<QDate> day = readDate(value);
                if (!day) {
                    fail(u"\"%1\" is no date: write 2024-03-05, today, yesterday, 7d or 2w"_s.arg(value));
                    return std::nullopt;
                }
                return Node{Term(date.dateKey, *day), false};
            }
        }
        if (key == u"larger" || key == u"smaller") {
            const std::optional<int> size = readSize(value);
            if (!size) {
                fail(u"\"%1\" is no size below 2G: write 1500, 20K or 1M"_s.arg(value));
                return std::nullopt;
            }
            return Node{Term(key == u"larger" ? Term::Larger : Term::Smaller, *size), false};
        }
        if (key == u"uid") {
            Ostrel::ImapSet set;
            if (!parseUidSet(value, &set)) {
                fail(u"\"%1\" is no UID set: write 5, 1:9 or 3:*, joined by commas"_s.arg(value));
                return std::nullopt;
            }
            return Node{Term(Term::Uid, set), false};
        }
        if (key == u"header") {
            // header:List-Id:value
            const qsizetype colon = value.indexOf(u':');
            // Both halves must be there. For "List-Id:dev" the colon is at 7, giving the field
            // List-Id and the text dev; later colons stay part of the text.
            if (colon <= 0 || colon == value.size() - 1) {
                fail(u"write header:NAME:VALUE, as in header:List-Id:dev"_s);
                return std::nullopt;
            }
            return Node{Term(value.left(colon), value.sliced(colon + 1)), false};
        }
        fail(u"unknown search key \"%1:\" (put the text in quotes to search for it)"_s.arg(key));
        return std::nullopt;
    }

    const QList<Token> &m_tokens;
    QString *m_error;
    qsizetype m_position = 0;
};

} // namespace

// Builds the set in a local variable and stores it at the very end, so `set` is untouched when the
// text is refused.
bool parseUidSet(const QString &text, Ostrel::ImapSet *set)
{
    // The pattern leaves no empty items and one or two bounds in each, which the splitting below
    // depends on. It lets 0 and overlong numbers through; those are caught after conversion.
    static const QRegularExpression pattern(u"^(\\d+(:(\\d+|\\*))?)(,\\d+(:(\\d+|\\*))?)*$"_s);
    if (!pattern.match(text).hasMatch()) {
        return false;
    }
    Ostrel::ImapSet result;
    for (const QString &item : text.split(u',')) {
        const QStringList bounds = item.split(u':');
        bool ok = false;
        const qint64 first = bounds.first().toLongLong(&ok);
        if (!ok || first <= 0) {
            return false;
        }
        if (bounds.size() == 1) {
            result.add(first);
        } else if (bounds.last() == u"*") {
            // An upper bound of 0 stands for "*" here, which is one more reason why a typed 0 must
            // be refused.
            result.add(Ostrel::ImapInterval(first, 0));
        } else {
            const qint64 last = bounds.last().toLongLong(&ok);
            if (!ok || last <= 0) {
                return false;
            }
            // IMAP allows "9:1" for "1:9".
            result.add(Ostrel::ImapInterval(std::min(first, last), std::max(first, last)));
        }
    }
    result.optimize();
    *set = result;
    return true;
}

// Writes `term` only on success and `error` only on failure. The last open negation is applied by
// finished(), so a query like "not seen" depends on that call.
bool parseQuery(const QStringList &words, Term *term, QString *error)
{
    QString reason;
    QList<Token> tokens;
    if (!tokenize(words, &tokens, &reason)) {
        *error = reason;
        return false;
    }
    Parser parser(tokens, &reason);
    const std::optional<Node> node = parser.parse();
    if (!node) {
        *error = reason;
        return false;
    }
    *term = node->finished();
    return true;
}

bool queryNeedsCharset(const QStringList &words)
{
    for (const QString &word : words) {
        // Looks at UTF-16 units; a character outside the basic plane is two surrogates, both above
        // 0x7f, so it is found as well.
        for (const QChar c : word) {
            if (c.unicode() > 0x7f) {
                return true;
            }
        }
    }
    return false;
}

// Nothing ties this text to the tables in Parser, so a new key or flag has to be added in both
// places.
QString queryHelp()
{
    return u"Search terms:\n"
           "  from:TEXT to:TEXT cc:TEXT bcc:TEXT   an address field contains TEXT\n"
           "  subject:TEXT body:TEXT text:TEXT     the subject, the body, or anywhere\n"
           "  TEXT                                 the same as text:TEXT\n"
           "  header:NAME:TEXT                     any header field, e.g. header:List-Id:dev\n"
           "  since:DATE before:DATE on:DATE       arrival date: 2024-03-05, today, yesterday, 7d, 2w\n"
           "  sentsince: sentbefore: senton:       the same for the Date header\n"
           "  larger:SIZE smaller:SIZE             in bytes, or with K, M or G (powers of 1024)\n"
           "  uid:SET                              UIDs: 5, 1:9, 3:*, joined by commas\n"
           "  keyword:NAME                         a keyword such as $Work\n"
           "  seen unseen flagged unflagged answered unanswered deleted undeleted\n"
           "  draft undraft new old recent all\n"
           "Terms side by side must all match. \"or\" joins the terms on either side of it, before\n"
           "that; \"not TERM\" or \"-TERM\" negates; parentheses group. Put quotes around text with\n"
           "spaces, and single quotes around the whole query so that the shell passes them on:\n"
           "  ostrel search INBOX 'from:bob subject:\"a b\" since:2024-03-05 unseen larger:1M'\n"
           "  ostrel search INBOX 'from:bob or from:carol' not flagged"_s;
}

} // namespace Cli
