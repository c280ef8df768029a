// SPDX-License-Identifier: MIT
// Every caller string of every job against the bytes that end or reshape a command line. A row puts
// one hostile value into one input of one job; the job either refuses it with error 100 before it
// sends anything, or sends exactly the expected command, the value quoted and escaped, bare where
// it is a harmless atom, or in a literal. The scripted server compares whole commands, so a CR or
// LF that slipped through would cut the line and fail the row; the NOOP after the job and the
// final "E" show that nothing else left the client.
#include "fakeserver.h"
#include "jobfixture.h"
#include "testjob.h"

#include <Ostrel/appendjob.h>
#include <Ostrel/copyjob.h>
#include <Ostrel/createjob.h>
#include <Ostrel/deleteacljob.h>
#include <Ostrel/deletejob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/getacljob.h>
#include <Ostrel/getmetadatajob.h>
#include <Ostrel/getquotajob.h>
#include <Ostrel/getquotarootjob.h>
#include <Ostrel/idjob.h>
#include <Ostrel/listjob.h>
#include <Ostrel/listrightsjob.h>
#include <Ostrel/loginjob.h>
#include <Ostrel/movejob.h>
#include <Ostrel/myrightsjob.h>
#include <Ostrel/renamejob.h>
#include <Ostrel/searchjob.h>
#include <Ostrel/selectjob.h>
#include <Ostrel/setacljob.h>
#include <Ostrel/setmetadatajob.h>
#include <Ostrel/setquotajob.h>
#include <Ostrel/statusjob.h>
#include <Ostrel/storejob.h>
#include <Ostrel/subscribejob.h>
#include <Ostrel/term.h>
#include <Ostrel/unsubscribejob.h>

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <functional>
#include <iterator>
#include <type_traits>

using namespace Ostrel;
using namespace OstrelTest;

namespace {

// Upper bound in milliseconds for a single wait. A wait ends as soon as its result arrives, so
// only a hanging job takes this long.
constexpr int WaitMs = 20000;

// How an input goes on the wire.
enum class Form {
    Quoted,        // quoted string (mailbox names in UTF-8 mode, identifiers, search values ...)
    Atom,          // bare atom (capabilities, status items, flags, charsets, resources, entries)
    Label,         // an X-GM-LABELS value: bare astring atom (or a complete quoted string)
    HeaderName,    // a search header name: bare when it is an atom, quoted otherwise
    Literal,       // message content: always a literal
    MetadataValue, // quoted, a literal when it holds CR or LF; never NUL
};

// One value and what is known about it. The flags are set by hand, and wireForm() derives the
// expected command from them alone, so a wrong flag gives a row that expects the wrong thing.
struct Hostile
{
    // Ends the name of the test row, as in select-lone-quote.
    const char *name;
    QByteArray value;
    bool endsLine;    // holds CR, LF or NUL
    bool atom;        // an IMAP atom, harmless bare
    bool astringAtom; // an atom once "]" is allowed
    // Set where a literal header follows a space inside the value. addRows() leaves such a value
    // out when it would travel in a quoted string.
    bool literalHeaderAfterSpace = false;
};

// The NUL row passes its length of 3, since a plain C string would end at the NUL and leave just
// "a". In the IMAP grammar "[" may stand in an atom but "]" may not, although an astring allows
// it. That is why a[b has both atom flags and a]b only the second.
const Hostile hostiles[] = {
    {"cr", "a\rb", true, false, false},
    {"lf", "a\nb", true, false, false},
    {"nul", QByteArray("a\0b", 3), true, false, false},
    {"crlf-then-command", "x\r\nA999 DELETE INBOX", true, false, false},
    {"quote-paren-crlf-then-command", "x\")\r\nA999 DELETE \"INBOX", true, false, false},
    {"lone-quote", "a\"b", false, false, false},
    {"trailing-backslash", "a\\", false, false, false},
    {"open-paren", "a(b", false, false, false},
    {"close-paren", "a)b", false, false, false},
    {"open-bracket", "a[b", false, true, true},
    {"close-bracket", "a]b", false, false, true},
    {"literal-header", "{5}", false, false, false},
    {"literal-header-after-space", "x {5}", false, false, false, true},
    {"wildcards", "a%b*", false, false, false},
};

QString text(const QByteArray &value)
{
    return QString::fromUtf8(value);
}

// One input of one job. Both callbacks are plain function pointers, so the lambdas in the table
// cannot capture anything and take all they need as arguments or from namespace scope.
struct Slot
{
    // Has to equal a name that a _data() function passes to addRows(); a slot with another family
    // would yield no rows and go untested without notice.
    const char *family;
    const char *name;
    Form form;
    bool utf8;  // a mailbox name: in UTF-8 mode, where nothing encodes a control character
    bool login; // the session greets with OK instead of PREAUTH
    // Returns a job that is set up but not started; runJob() starts it once its signal spy is in
    // place.
    Job *(*make)(Session *session, const QByteArray &value);
    // The command after the tag, given the value's wire form.
    QByteArray (*command)(const QByteArray &wire);
};

// For jobs whose only input is a mailbox. An instance such as onMailBox<CreateJob> has the
// signature of Slot::make and goes into the table directly, without a lambda.
template<typename T>
Job *onMailBox(Session *session, const QByteArray &value)
{
    auto *job = new T(session);
    job->setMailBox(text(value));
    return job;
}

// The clear text mode is what makes the job send LOGIN with both strings on the command line,
// where they can be tested. The return type is LoginJob, so the lambdas in the table spell out Job
// * to match Slot::make.
LoginJob *login(Session *session, const QByteArray &user, const QByteArray &password)
{
    auto *job = new LoginJob(session);
    job->setUserName(text(user));
    job->setPassword(text(password));
    job->setAuthenticationMode(LoginJob::ClearText);
    return job;
}

// The flag chooses the command: SELECT when false, EXAMINE when true. Each has a slot of its own
// in the table.
Job *select(Session *session, const QByteArray &value, bool readOnly)
{
    auto *job = new SelectJob(session);
    job->setMailBox(text(value));
    job->setOpenReadOnly(readOnly);
    return job;
}

// Takes both names, so that a slot can put the hostile value on one side and a harmless name on
// the other.
Job *rename(Session *session, const QString &source, const QString &destination)
{
    auto *job = new RenameJob(session);
    job->setSourceMailBox(source);
    job->setDestinationMailBox(destination);
    return job;
}

// Either the mailbox or the single item carries the hostile value; the other one is harmless.
Job *status(Session *session, const QString &mailBox, const QByteArray &item)
{
    auto *job = new StatusJob(session);
    job->setMailBox(mailBox);
    job->setDataItems({item});
    return job;
}

Job *append(Session *session, const QString &mailBox, const QByteArray &flag, const QByteArray &content)
{
    auto *job = new AppendJob(session);
    job->setMailBox(mailBox);
    // A null flag stands for no flag list at all, and the expected command then goes straight from
    // the mailbox to the literal. The test is isNull(), so an empty but non-null flag would still
    // be set.
    if (!flag.isNull()) {
        job->setFlags({flag});
    }
    job->setContent(content);
    return job;
}

// Serves CopyJob and MoveJob. The set holds the single number 1, hence the "1" in the expected
// COPY and MOVE commands.
template<typename T>
Job *transfer(Session *session, const QByteArray &value)
{
    auto *job = new T(session);
    job->setMailBox(text(value));
    job->setSequenceSet(ImapSet(1));
    return job;
}

// Without a charset argument the job gets a null one, and the expected command has no CHARSET
// part.
Job *search(Session *session, const Term &term, const QByteArray &charset = QByteArray())
{
    auto *job = new SearchJob(session);
    job->setTerm(term);
    job->setCharset(charset);
    return job;
}

// Each slot fills one list and leaves the other empty. The expected command names only the filled
// one, so an empty list must not add a data item of its own.
Job *store(Session *session, const QList<QByteArray> &flags, const QList<QByteArray> &labels)
{
    auto *job = new StoreJob(session);
    job->setSequenceSet(ImapSet(1));
    job->setFlags(flags);
    job->setGMLabels(labels);
    return job;
}

template<typename T>
Job *acl(Session *session, const QString &mailBox, const QByteArray &identifier)
{
    auto *job = new T(session);
    job->setMailBox(mailBox);
    // GetAclJob and MyRightsJob take a mailbox only. if constexpr drops the call at compile time,
    // so T needs no setIdentifier() there, and the identifier passed in is ignored.
    if constexpr (!std::is_same_v<T, GetAclJob> && !std::is_same_v<T, MyRightsJob>) {
        job->setIdentifier(identifier);
    }
    // Adding the read right is what appears as "+r" at the end of the expected SETACL commands.
    if constexpr (std::is_same_v<T, SetAclJob>) {
        job->setRights(AclJobBase::Add, Acl::Read);
    }
    return job;
}

template<typename T>
Job *quotaRoot(Session *session, const QByteArray &root)
{
    auto *job = new T(session);
    job->setRoot(text(root));
    // SETQUOTA needs a resource to set; this one gives the "(STORAGE 1)" of the expected command.
    // GetQuotaJob has only its root.
    if constexpr (std::is_same_v<T, SetQuotaJob>) {
        job->setQuota("STORAGE", 1);
    }
    return job;
}

// The capability decides the command: GETMETADATA takes the entry whole, while GETANNOTATION
// splits /shared/comment into the entry "/comment" and the attribute "value.shared".
Job *getMetaData(Session *session, MetaDataJobBase::ServerCapability capability, const QString &mailBox,
                 const QByteArray &entry)
{
    auto *job = new GetMetaDataJob(session);
    job->setServerCapability(capability);
    job->setMailBox(mailBox);
    job->addRequestedEntry(entry);
    return job;
}

// Name and value are separate inputs, since they follow different rules: a line end in the name is
// refused, whereas in the value it moves the value into a literal.
Job *setMetaData(Session *session, MetaDataJobBase::ServerCapability capability, const QString &mailBox,
                 const QByteArray &name, const QByteArray &value)
{
    auto *job = new SetMetaDataJob(session);
    job->setServerCapability(capability);
    job->setMailBox(mailBox);
    job->addMetaData(name, value);
    return job;
}

// At namespace scope the lambdas in the table can use it without a capture, which would stop them
// converting to function pointers.
const QString inbox = QStringLiteral("INBOX");
constexpr auto Metadata = MetaDataJobBase::MetadataCapability;
constexpr auto AnnotateMore = MetaDataJobBase::AnnotateMoreCapability;

// clang-format off
const Slot inputs[] = {
    // connection
    {"connection", "login-user", Form::Quoted, false, true,
     [](Session *s, const QByteArray &v) -> Job * { return login(s, v, "secret"); },
     [](const QByteArray &w) { return "LOGIN " + w + " \"secret\""; }},
    {"connection", "login-password", Form::Quoted, false, true,
     [](Session *s, const QByteArray &v) -> Job * { return login(s, "user", v); },
     [](const QByteArray &w) { return "LOGIN \"user\" " + w; }},
    {"connection", "id-field-name", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) -> Job * { auto *job = new IdJob(s); job->setField(v, "x"); return job; },
     [](const QByteArray &w) { return "ID (" + w + " \"x\")"; }},
    {"connection", "id-field-value", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) -> Job * { auto *job = new IdJob(s); job->setField("name", v); return job; },
     [](const QByteArray &w) { return "ID (\"name\" " + w + ')'; }},
    {"connection", "enable-capability", Form::Atom, false, false,
     [](Session *s, const QByteArray &v) -> Job * {
         // The job takes its capabilities as strings, so the bytes are converted first. Only a
         // value that is an atom may then follow ENABLE.
         auto *job = new EnableJob(s);
         job->setCapabilities({text(v)});
         return job;
     },
     [](const QByteArray &w) { return "ENABLE " + w; }},

    // mailbox
    {"mailbox", "select", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return select(s, v, false); },
     [](const QByteArray &w) { return "SELECT " + w; }},
    {"mailbox", "examine", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return select(s, v, true); },
     [](const QByteArray &w) { return "EXAMINE " + w; }},
    {"mailbox", "create", Form::Quoted, true, false, &onMailBox<CreateJob>,
     [](const QByteArray &w) { return "CREATE " + w; }},
    {"mailbox", "delete", Form::Quoted, true, false, &onMailBox<DeleteJob>,
     [](const QByteArray &w) { return "DELETE " + w; }},
    {"mailbox", "subscribe", Form::Quoted, true, false, &onMailBox<SubscribeJob>,
     [](const QByteArray &w) { return "SUBSCRIBE " + w; }},
    {"mailbox", "unsubscribe", Form::Quoted, true, false, &onMailBox<UnsubscribeJob>,
     [](const QByteArray &w) { return "UNSUBSCRIBE " + w; }},
    {"mailbox", "rename-source", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return rename(s, text(v), QStringLiteral("Good")); },
     [](const QByteArray &w) { return "RENAME " + w + " \"Good\""; }},
    {"mailbox", "rename-destination", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return rename(s, QStringLiteral("Good"), text(v)); },
     [](const QByteArray &w) { return "RENAME \"Good\" " + w; }},
    {"mailbox", "status-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return status(s, text(v), "MESSAGES"); },
     [](const QByteArray &w) { return "STATUS " + w + " (MESSAGES)"; }},
    {"mailbox", "status-item", Form::Atom, false, false,
     [](Session *s, const QByteArray &v) { return status(s, inbox, v); },
     [](const QByteArray &w) { return "STATUS \"INBOX\" (" + w + ')'; }},
    {"mailbox", "list-namespace", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) -> Job * {
         auto *job = new ListJob(s);
         job->setOption(ListJob::AllMailBoxes);
         // The hostile value is the namespace prefix, with "/" as its separator. For a(b the
         // quoted form "a(b" loses its closing quote and gains an asterisk and a new quote, so the
         // pattern becomes "a(b*".
         job->setQueriedNamespaces({{text(v), QLatin1Char('/')}});
         return job;
     },
     // The pattern is the namespace and "*".
     [](const QByteArray &w) { return "LIST \"\" " + w.chopped(1) + "*\""; }},

    // message
    {"message", "append-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return append(s, text(v), QByteArray(), "hello"); },
     [](const QByteArray &w) { return "APPEND " + w + " {5}\r\nhello"; }},
    {"message", "append-flag", Form::Atom, false, false,
     [](Session *s, const QByteArray &v) { return append(s, inbox, v, "hello"); },
     [](const QByteArray &w) { return "APPEND \"INBOX\" (" + w + ") {5}\r\nhello"; }},
    {"message", "append-content", Form::Literal, false, false,
     [](Session *s, const QByteArray &v) { return append(s, inbox, QByteArray(), v); },
     [](const QByteArray &w) { return "APPEND \"INBOX\" " + w; }},
    {"message", "copy-mailbox", Form::Quoted, true, false, &transfer<CopyJob>,
     [](const QByteArray &w) { return "COPY 1 " + w; }},
    {"message", "move-mailbox", Form::Quoted, true, false, &transfer<MoveJob>,
     [](const QByteArray &w) { return "MOVE 1 " + w; }},
    {"message", "search-value", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) { return search(s, Term(Term::Subject, text(v))); },
     [](const QByteArray &w) { return "SEARCH SUBJECT " + w; }},
    {"message", "search-header-name", Form::HeaderName, false, false,
     [](Session *s, const QByteArray &v) { return search(s, Term(text(v), QStringLiteral("x"))); },
     [](const QByteArray &w) { return "SEARCH HEADER " + w + " \"x\""; }},
    {"message", "search-header-value", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) { return search(s, Term(QStringLiteral("X-Y"), text(v))); },
     [](const QByteArray &w) { return "SEARCH HEADER X-Y " + w; }},
    {"message", "search-charset", Form::Atom, false, false,
     [](Session *s, const QByteArray &v) { return search(s, Term(Term::Seen), v); },
     [](const QByteArray &w) { return "SEARCH CHARSET " + w + " SEEN"; }},
    {"message", "store-flag", Form::Atom, false, false,
     [](Session *s, const QByteArray &v) { return store(s, {v}, {}); },
     [](const QByteArray &w) { return "STORE 1 FLAGS (" + w + ')'; }},
    {"message", "store-label", Form::Label, false, false,
     [](Session *s, const QByteArray &v) { return store(s, {}, {v}); },
     [](const QByteArray &w) { return "STORE 1 X-GM-LABELS (" + w + ')'; }},

    // acl
    {"acl", "getacl-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return acl<GetAclJob>(s, text(v), QByteArray()); },
     [](const QByteArray &w) { return "GETACL " + w; }},
    {"acl", "myrights-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return acl<MyRightsJob>(s, text(v), QByteArray()); },
     [](const QByteArray &w) { return "MYRIGHTS " + w; }},
    {"acl", "setacl-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return acl<SetAclJob>(s, text(v), "bob"); },
     [](const QByteArray &w) { return "SETACL " + w + " \"bob\" \"+r\""; }},
    {"acl", "setacl-identifier", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) { return acl<SetAclJob>(s, inbox, v); },
     [](const QByteArray &w) { return "SETACL \"INBOX\" " + w + " \"+r\""; }},
    {"acl", "deleteacl-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return acl<DeleteAclJob>(s, text(v), "bob"); },
     [](const QByteArray &w) { return "DELETEACL " + w + " \"bob\""; }},
    {"acl", "deleteacl-identifier", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) { return acl<DeleteAclJob>(s, inbox, v); },
     [](const QByteArray &w) { return "DELETEACL \"INBOX\" " + w; }},
    {"acl", "listrights-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return acl<ListRightsJob>(s, text(v), "bob"); },
     [](const QByteArray &w) { return "LISTRIGHTS " + w + " \"bob\""; }},
    {"acl", "listrights-identifier", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) { return acl<ListRightsJob>(s, inbox, v); },
     [](const QByteArray &w) { return "LISTRIGHTS \"INBOX\" " + w; }},

    // quota
    {"quota", "getquota-root", Form::Quoted, true, false, &quotaRoot<GetQuotaJob>,
     [](const QByteArray &w) { return "GETQUOTA " + w; }},
    {"quota", "setquota-root", Form::Quoted, true, false, &quotaRoot<SetQuotaJob>,
     [](const QByteArray &w) { return "SETQUOTA " + w + " (STORAGE 1)"; }},
    {"quota", "setquota-resource", Form::Atom, false, false,
     [](Session *s, const QByteArray &v) -> Job * {
         // No root is set here, which is why the expected command has "" in its place.
         auto *job = new SetQuotaJob(s);
         // The value a[b is an atom and is expected as A[B, while a value that is no atom must be
         // refused.
         job->setQuota(v, 1);
         return job;
     },
     // Resource names go out in upper case.
     [](const QByteArray &w) { return "SETQUOTA \"\" (" + w.toUpper() + " 1)"; }},
    {"quota", "getquotaroot-mailbox", Form::Quoted, true, false, &onMailBox<GetQuotaRootJob>,
     [](const QByteArray &w) { return "GETQUOTAROOT " + w; }},

    // metadata
    {"metadata", "getmetadata-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return getMetaData(s, Metadata, text(v), "/shared/comment"); },
     [](const QByteArray &w) { return "GETMETADATA " + w + " (/shared/comment)"; }},
    {"metadata", "getmetadata-entry", Form::Atom, false, false,
     [](Session *s, const QByteArray &v) { return getMetaData(s, Metadata, inbox, v); },
     [](const QByteArray &w) { return "GETMETADATA \"INBOX\" (" + w + ')'; }},
    {"metadata", "getannotation-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return getMetaData(s, AnnotateMore, text(v), "/shared/comment"); },
     [](const QByteArray &w) { return "GETANNOTATION " + w + " \"/comment\" \"value.shared\""; }},
    // Without a /shared or /private prefix the name is the entry, with an empty attribute.
    {"metadata", "getannotation-entry", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) { return getMetaData(s, AnnotateMore, inbox, v); },
     [](const QByteArray &w) { return "GETANNOTATION \"INBOX\" " + w + " \"\""; }},
    {"metadata", "setmetadata-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return setMetaData(s, Metadata, text(v), "/shared/comment", "x"); },
     [](const QByteArray &w) { return "SETMETADATA " + w + " (\"/shared/comment\" \"x\")"; }},
    {"metadata", "setmetadata-name", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) { return setMetaData(s, Metadata, inbox, v, "x"); },
     [](const QByteArray &w) { return "SETMETADATA \"INBOX\" (" + w + " \"x\")"; }},
    {"metadata", "setmetadata-value", Form::MetadataValue, false, false,
     [](Session *s, const QByteArray &v) { return setMetaData(s, Metadata, inbox, "/shared/comment", v); },
     [](const QByteArray &w) { return "SETMETADATA \"INBOX\" (\"/shared/comment\" " + w + ')'; }},
    {"metadata", "setannotation-mailbox", Form::Quoted, true, false,
     [](Session *s, const QByteArray &v) { return setMetaData(s, AnnotateMore, text(v), "/shared/comment", "x"); },
     [](const QByteArray &w) { return "SETANNOTATION " + w + " \"/comment\" (\"value.shared\" \"x\")"; }},
    {"metadata", "setannotation-entry", Form::Quoted, false, false,
     [](Session *s, const QByteArray &v) { return setMetaData(s, AnnotateMore, inbox, "/shared" + v, "x"); },
     [](const QByteArray &w) { return "SETANNOTATION \"INBOX\" " + w + " (\"value.shared\" \"x\")"; }},
    {"metadata", "setannotation-value", Form::MetadataValue, false, false,
     [](Session *s, const QByteArray &v) { return setMetaData(s, AnnotateMore, inbox, "/shared/comment", v); },
     [](const QByteArray &w) { return "SETANNOTATION \"INBOX\" \"/comment\" (\"value.shared\" " + w + ')'; }},
};
// clang-format on

QByteArray literal(const QByteArray &value)
{
    // The count is in bytes and nothing is escaped: a, CR, b becomes {3}, CRLF and the same three
    // bytes. A line end inside the value does no harm, because the receiver reads by count.
    return '{' + QByteArray::number(value.size()) + "}\r\n" + value;
}

// The wire form of `hostile` in an input of `form`; empty when the job must refuse it.
QByteArray wireForm(Form form, const Hostile &hostile)
{
    // Empty can stand for a refusal because every form that is really sent has at least its
    // quotes, its literal header or the bytes of the value.
    const QByteArray &value = hostile.value;
    switch (form) {
    case Form::Quoted:
        // A quoted string can escape a quote or a backslash but has no way to hold CR, LF or NUL,
        // so those values leave only refusal.
        return hostile.endsLine ? QByteArray() : FakeServer::quoted(value);
    case Form::Atom:
        // An atom cannot be escaped, so the value goes out unchanged or not at all. In the table
        // a[b alone passes.
        return hostile.atom ? value : QByteArray();
    case Form::Label:
        // The wider rule for labels lets a]b through as well as a[b.
        return hostile.astringAtom ? value : QByteArray();
    case Form::HeaderName:
        // Three outcomes in this order: a line end is refused, an atom such as a[b stays bare, and
        // the rest, such as a]b, is quoted.
        return hostile.endsLine ? QByteArray() : hostile.atom ? value : FakeServer::quoted(value);
    case Form::Literal:
        // Message content is never refused, so even the NUL value has to arrive byte for byte.
        return literal(value);
    case Form::MetadataValue:
        // Tested first because the NUL value holds neither CR nor LF and would otherwise be
        // expected as a quoted string.
        if (value.contains('\0')) {
            return QByteArray();
        }
        // A line end changes the form here instead of causing a refusal: a, LF, b is expected as a
        // literal of 3 bytes, a"b as a quoted string.
        return value.contains('\r') || value.contains('\n') ? literal(value) : FakeServer::quoted(value);
    }
    // Each form returns from the switch above, so this line only gives the function a value on
    // every path.
    return QByteArray();
}

} // namespace

// Qt Test calls a _data() function before the test of the same name and then runs that test once
// for each row. The families differ only in the rows they get; checkRow() does the work for all of
// them.
class WireInputsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each row, so a row starts with a fresh fixture and a failure cannot spill over
    // into the next one.
    void cleanup()
    {
        // The report has to be taken from the server before the fixture is reset. noquote() prints
        // its quotes and line breaks as they are.
        if (QTest::currentTestFailed()) {
            qWarning().noquote() << m_fixture.server().report();
        }
        m_fixture.reset();
    }

    // A new family needs such a pair of functions, with the same string here as in its slots.
    void connection_data() { addRows("connection"); }
    void connection() { checkRow(); }
    void mailbox_data() { addRows("mailbox"); }
    void mailbox() { checkRow(); }
    void message_data() { addRows("message"); }
    void message() { checkRow(); }
    void acl_data() { addRows("acl"); }
    void acl() { checkRow(); }
    void quota_data() { addRows("quota"); }
    void quota() { checkRow(); }
    void metadata_data() { addRows("metadata"); }
    void metadata() { checkRow(); }

    void internalDate_data();
    void internalDate();

private:
    void addRows(const char *family);
    void checkRow();
    // Runs the job `make` creates on a session that greets with OK for a login (else PREAUTH) and
    // is in UTF-8 mode when asked; expects `command` from the job, or nothing when it is empty.
    void runJob(bool login, bool utf8, const std::function<Job *(Session *)> &make,
                const QByteArray &command);

    // Holds the scripted server and the session of the current row; runJob() opens it and
    // cleanup() resets it.
    JobFixture m_fixture;
};

// Crosses the slots of one family with all hostile values. The slot select and the value a(b, for
// example, give the row select-open-paren with the command SELECT "a(b".
void WireInputsTest::addRows(const char *family)
{
    // The row carries an index into inputs, because the function pointers of a Slot are not test
    // data. Column names and types have to match the QFETCH lines in checkRow().
    QTest::addColumn<int>("slot");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("command"); // without the tag; empty: refused

    for (int i = 0; i < int(std::size(inputs)); ++i) {
        const Slot &slot = inputs[i];
        if (qstrcmp(slot.family, family) != 0) {
            continue;
        }
        for (const Hostile &hostile : hostiles) {
            const QByteArray wire = wireForm(slot.form, hostile);
            // The scripted server reads " {5}" even inside a quoted string as a literal header (the
            // stream parser's command reading does not track quoted strings) and would answer it
            // with a continuation request: that value is only checked where it is refused or sent
            // as a literal.
            if (hostile.literalHeaderAfterSpace && wire.startsWith('"')) {
                continue;
            }
            // The command builder is not called for a refused value: it would wrap the empty form
            // into something like "CREATE ", which runJob() would then wait for.
            QTest::addRow("%s-%s", slot.name, hostile.name)
                << i << hostile.value << (wire.isEmpty() ? QByteArray() : slot.command(wire));
        }
    }
}

void WireInputsTest::checkRow()
{
    QFETCH(int, slot);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, command);

    const Slot &input = inputs[slot];
    // The lambda captures by reference, which is fine because runJob() calls it before it returns.
    runJob(
        input.login, input.utf8, [&](Session *session) { return input.make(session, value); }, command);
}

// Writes the whole script first, then opens the session and plays the job against it. A failing
// check returns from this function only, so callers do nothing after the call.
void WireInputsTest::runJob(bool login, bool utf8, const std::function<Job *(Session *)> &make,
                            const QByteArray &command)
{
    // Number of the next tag the script expects. In UTF-8 mode ENABLE takes 1, the job 2 and NOOP
    // 3; if the job must refuse its input, NOOP follows with 2 at once.
    int tag = 1;
    QList<QByteArray> steps;
    if (utf8) {
        steps << FakeServer::enableUtf8();
        ++tag;
    }
    if (!command.isEmpty()) {
        // "C: " is a line expected from the client and "S: " one the server sends. The command may
        // span lines: a literal brings its CRLF and content along.
        steps << "C: " + FakeServer::tag(tag) + ' ' + command << "S: " + FakeServer::tag(tag) + " OK done";
        ++tag;
    }
    steps << "C: " + FakeServer::tag(tag) + " NOOP"
          << "S: " + FakeServer::tag(tag) + " OK NOOP completed"
          << "E";
    // LOGIN belongs to a session that is not yet authenticated, so the login slots get the plain
    // greeting. The other jobs start authenticated through PREAUTH.
    Session *session = m_fixture.open(steps, login ? FakeServer::greeting() : FakeServer::preauth());
    if (utf8) {
        // Has to finish before the job is made and started, both for the tag order and so that the
        // mailbox name is handled in UTF-8 mode.
        auto *enable = new TestJob(session, {"ENABLE UTF8=ACCEPT"});
        QVERIFY(runToResult(enable, WaitMs));
        // Without the mode a mailbox name could be encoded on its way out, and the row would no
        // longer show what happens to a raw control character.
        QVERIFY(TestJob::sessionPrivate(session)->isUtf8Enabled());
    }

    // A job that refuses its input on a running session ends inside start().
    Job *job = make(session);
    // Keeps the job alive after its result, since its error and text are read below.
    job->setAutoDelete(false);
    QSignalSpy result(job, &Errand::result);
    job->start();
    // The order matters: wait() only counts a signal that is still to come, so for a job that
    // ended inside start() it would run into the time limit and fail the row.
    QVERIFY(!result.isEmpty() || result.wait(WaitMs));
    // A job must report once; a second result, such as a refusal followed by a reply, fails here.
    QCOMPARE(result.size(), 1);
    // The empty command separates the two outcomes: refusal with error 100 and some text, or
    // success with neither.
    if (command.isEmpty()) {
        QCOMPARE(job->error(), 100);
        QVERIFY(!job->errorText().isEmpty());
    } else {
        // The text is compared before the number, so a failure prints the reason and not just a
        // code.
        QCOMPARE(job->errorText(), QString());
        QCOMPARE(job->error(), 0);
    }
    QVERIFY(runToResult(new TestJob(session, {"NOOP"}), WaitMs));
    // Closing comes before the check, so that the script is judged over the whole conversation, up
    // to its last step.
    m_fixture.closeSession();
    verifyScenarioDone(m_fixture.server());
}

void WireInputsTest::internalDate_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QByteArray>("command"); // without the tag; empty: refused

    // 10:03:07 at an offset of 3600 seconds is 09:03:07 in UTC. The expected text has a two digit
    // day, an English month name and the offset +0000.
    QTest::newRow("converted-to-utc")
        << QDateTime(QDate(2024, 3, 5), QTime(10, 3, 7), QTimeZone(3600))
        << QByteArray("APPEND \"INBOX\" \"05-Mar-2024 09:03:07 +0000\" {5}\r\nhello");
    // February has no 30th day, so the QDateTime is invalid and there is nothing to write.
    QTest::newRow("invalid") << QDateTime(QDate(2024, 2, 30), QTime(9, 0)) << QByteArray();
    // An IMAP date has exactly four digits for the year, so this valid QDateTime still has to be
    // refused, as does the negative year in the next row.
    QTest::newRow("five-digit-year") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC) << QByteArray();
    QTest::newRow("year-before-1") << QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC) << QByteArray();
}

// The internal date is typed, but not every QDateTime has an IMAP form.
void WireInputsTest::internalDate()
{
    QFETCH(QDateTime, date);
    QFETCH(QByteArray, command);

    // A PREAUTH session without UTF-8 mode is enough here: the mailbox is plain ASCII, and the
    // date is the only input that varies.
    runJob(
        false, false,
        [&](Session *session) -> Job * {
            auto *job = new AppendJob(session);
            job->setMailBox(QStringLiteral("INBOX"));
            // Set even when the date is invalid: the job itself has to refuse it and must not fall
            // back to an APPEND without a date.
            job->setInternalDate(date);
            job->setContent("hello");
            return job;
        },
        command);
}

// Runs the tests under a core application, whose event loop the sessions and signal spies need; no
// GUI is involved.
QTEST_GUILESS_MAIN(WireInputsTest)
#include "tst_wireinputs.moc"
