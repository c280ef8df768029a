// SPDX-License-Identifier: MIT
// The search syntax of "ostrel search", mapped onto Ostrel::Term.
//
//   from:bob subject:"a b" since:2024-03-05 unseen larger:1M
//
// Terms next to each other must all match; "or" joins the two terms on either side of it (it binds
// more tightly than the juxtaposition, so "from:bob subject:x or subject:y" asks for either subject
// from bob); "not" or a leading "-" negates the term after it; parentheses group. See queryHelp().
#pragma once

#include <Ostrel/term.h>

#include <QString>
#include <QStringList>

namespace Cli {

// Reads the words of the command line as one query. Each word may hold several terms and quotes;
// quotes and parentheses only count when the shell passed them on. False, with the reason in
// `error`, when the query cannot be read.
bool parseQuery(const QStringList &words, Ostrel::Term *term, QString *error);

// A UID set as users write it: "5", "1:9", "3:*", joined by commas. False for anything else,
// for 0 and for a bare "*".
bool parseUidSet(const QString &text, Ostrel::ImapSet *set);

// True when the query has characters outside ASCII, which the server must be told the charset of.
bool queryNeedsCharset(const QStringList &words);

// The syntax, for "ostrel search --help".
QString queryHelp();

} // namespace Cli
