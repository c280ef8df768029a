// SPDX-License-Identifier: MIT
// Every job type against arbitrary server replies. The first input byte picks the job from the
// table below (modulo its size); the rest is all the server sends, greeting included, before it
// closes. Tags are predictable: the job's first command is A000001, its second A000002.
//
// To cover a new job type add one line to `jobKinds`: a name and a function that creates the job on
// the session and configures it as a typical caller would. Append at the end, so that the first
// byte of existing corpus files keeps choosing the same job.
#include "sessionharness.h"

#include <Ostrel/appendjob.h>
#include <Ostrel/capabilitiesjob.h>
#include <Ostrel/closejob.h>
#include <Ostrel/copyjob.h>
#include <Ostrel/createjob.h>
#include <Ostrel/deleteacljob.h>
#include <Ostrel/deletejob.h>
#include <Ostrel/enablejob.h>
#include <Ostrel/expungejob.h>
#include <Ostrel/fetchjob.h>
#include <Ostrel/getacljob.h>
#include <Ostrel/getmetadatajob.h>
#include <Ostrel/getquotajob.h>
#include <Ostrel/getquotarootjob.h>
#include <Ostrel/idjob.h>
#include <Ostrel/idlejob.h>
#include <Ostrel/listjob.h>
#include <Ostrel/listrightsjob.h>
#include <Ostrel/loginjob.h>
#include <Ostrel/logoutjob.h>
#include <Ostrel/movejob.h>
#include <Ostrel/myrightsjob.h>
#include <Ostrel/namespacejob.h>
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

#include <cstddef>
#include <cstdint>
#include <iterator>

using namespace Ostrel;
using namespace OstrelFuzz;

namespace {

// Shared by the five login entries of the table, which differ only in these two arguments. The job
// comes back configured but not started. The credentials are constants, so what the client sends
// varies with the chosen entry and the server's bytes alone.
LoginJob *login(Session *session, LoginJob::EncryptionMode encryption, LoginJob::AuthenticationMode mode)
{
    auto *job = new LoginJob(session);
    job->setUserName(QStringLiteral("alice"));
    job->setPassword(QStringLiteral("alice-password"));
    job->setEncryptionMode(encryption);
    job->setAuthenticationMode(mode);
    return job;
}

// The jobs that take one mailbox name and nothing else.
template<typename T>
Job *onMailBox(Session *session)
{
    // T needs a constructor taking a Session and a setMailBox(). The result is typed Job * rather
    // than T *, because a pointer to a function returning CreateJob * would not convert to the
    // type of JobKind::make, and the table takes &onMailBox<CreateJob> directly.
    auto *job = new T(session);
    job->setMailBox(QStringLiteral("Archive/2024"));
    return job;
}

// Returns the concrete type so that the select-qresync entry can add its own settings. CONDSTORE
// is requested in both modes, so the examine entry carries it too.
SelectJob *select(Session *session, bool readOnly)
{
    auto *job = new SelectJob(session);
    job->setMailBox(QStringLiteral("INBOX"));
    job->setOpenReadOnly(readOnly);
    job->setCondstoreEnabled(true);
    return job;
}

ListJob *list(Session *session, ListJob::Option option, bool extended)
{
    auto *job = new ListJob(session);
    job->setOption(option);
    job->setListExtendedEnabled(extended);
    // Return options belong to the extended form of LIST, so the plain listing of list-lsub goes
    // without them. The extended one asks for two kinds at once: child information, and a status
    // with message and unseen counts.
    if (extended) {
        job->setReturnOption(ListReturnOptions::Children());
        ListReturnOptions::Status status;
        status.messages = true;
        status.unseen = true;
        job->setReturnOption(status);
    }
    return job;
}

// Modes that name no body parts leave the list empty; the body and binary entries pass section
// numbers.
FetchJob *fetch(Session *session, FetchJob::FetchScope::Mode mode, const QList<QByteArray> &parts = {})
{
    auto *job = new FetchJob(session);
    // An end of 0 leaves the interval open, so this is "1:*". As the job is UID based, it means
    // every UID and not every sequence number.
    job->setSequenceSet(ImapSet(1, 0));
    job->setUidBased(true);
    FetchJob::FetchScope scope;
    scope.mode = mode;
    scope.parts = parts;
    job->setScope(scope);
    return job;
}

// COPY and MOVE take the same three settings: a target mailbox, a set and the UID switch. Like
// onMailBox() it returns Job *, so its instances can stand in the table without a lambda around
// them.
template<typename T>
Job *transfer(Session *session)
{
    auto *job = new T(session);
    job->setMailBox(QStringLiteral("Archive"));
    job->setSequenceSet(ImapSet(1, 0));
    job->setUidBased(true);
    return job;
}

// Unlike transfer() this returns T *, since most callers go on to set an identifier or rights that
// Job does not have. That is why the ACL entries wrap it in lambdas instead of naming it directly.
template<typename T>
T *acl(Session *session)
{
    auto *job = new T(session);
    job->setMailBox(QStringLiteral("INBOX"));
    return job;
}

GetMetaDataJob *getMetaData(Session *session, MetaDataJobBase::ServerCapability capability)
{
    auto *job = new GetMetaDataJob(session);
    job->setServerCapability(capability);
    job->setMailBox(QStringLiteral("INBOX"));
    job->addRequestedEntry("/shared/comment");
    job->addRequestedEntry("/private/comment");
    // Depth and maximum size are options of the METADATA extension's command. The older
    // ANNOTATEMORE form is left with the two requested entries alone.
    if (capability == MetaDataJobBase::MetadataCapability) {
        job->setDepth(GetMetaDataJob::DepthInfinity);
        job->setMaximumSize(1024);
    }
    return job;
}

SetMetaDataJob *setMetaData(Session *session, MetaDataJobBase::ServerCapability capability)
{
    auto *job = new SetMetaDataJob(session);
    job->setServerCapability(capability);
    job->setMailBox(QStringLiteral("INBOX"));
    // A line break makes the value go as a literal, which waits for the server's continuation.
    job->addMetaData("/private/comment", "two\r\nlines");
    // A null value beside the literal one, so a single job has to write both an entry with content
    // and one without.
    job->addMetaData("/shared/comment", QByteArray());
    return job;
}

// One line of the table. An entry is chosen by its position, so renaming one changes nothing,
// while moving one changes which job an input drives.
struct JobKind
{
    const char *name;
    // A plain function pointer: the lambdas in the table must capture nothing to convert to it.
    // They spell out "-> Job *" because a deduced type such as IdJob * would give a pointer of
    // another type.
    Job *(*make)(Session *session);
};

// There are 52 entries, so bytes 3 and 55 both choose "logout". Appending an entry keeps the job
// of every first byte below the old size; a higher byte may move, as byte 52 does from
// "capabilities" to the new entry. One byte can reach 256 entries at most.
const JobKind jobKinds[] = {
    {"capabilities", [](Session *s) -> Job * { return new CapabilitiesJob(s); }},
    {"id",
     [](Session *s) -> Job * {
         auto *job = new IdJob(s);
         job->setField("name", "Ostrel");
         job->setField("version", "0.1");
         return job;
     }},
    {"enable",
     [](Session *s) -> Job * {
         auto *job = new EnableJob(s);
         job->setCapabilities({QStringLiteral("QRESYNC"), QStringLiteral("UTF8=ACCEPT")});
         return job;
     }},
    {"logout", [](Session *s) -> Job * { return new LogoutJob(s); }},
    {"login-cleartext",
     [](Session *s) -> Job * { return login(s, LoginJob::Unencrypted, LoginJob::ClearText); }},
    {"login-plain", [](Session *s) -> Job * { return login(s, LoginJob::Unencrypted, LoginJob::Plain); }},
    {"login-login", [](Session *s) -> Job * { return login(s, LoginJob::Unencrypted, LoginJob::Login); }},
    {"login-cram-md5",
     [](Session *s) -> Job * { return login(s, LoginJob::Unencrypted, LoginJob::CramMD5); }},
    {"login-starttls", [](Session *s) -> Job * { return login(s, LoginJob::STARTTLS, LoginJob::ClearText); }},
    {"namespace", [](Session *s) -> Job * { return new NamespaceJob(s); }},
    {"select-condstore", [](Session *s) -> Job * { return select(s, false); }},
    {"examine", [](Session *s) -> Job * { return select(s, true); }},
    {"select-qresync",
     [](Session *s) -> Job * {
         SelectJob *job = select(s, false);
         // Comes on top of the CONDSTORE request made by select(). The arguments are the
         // remembered UIDVALIDITY, the mod-sequence and the known UIDs, here 1 to 100.
         job->setQResync(3857529045, 20010715194032001, ImapSet(1, 100));
         return job;
     }},
    {"list-extended", [](Session *s) -> Job * { return list(s, ListJob::AllMailBoxes, true); }},
    {"list-lsub",
     [](Session *s) -> Job * {
         ListJob *job = list(s, ListJob::SubscribedOnly, false);
         job->setQueriedNamespaces(
             {{QString(), QLatin1Char('/')}, {QStringLiteral("shared/"), QLatin1Char('/')}});
         return job;
     }},
    {"status",
     [](Session *s) -> Job * {
         auto *job = new StatusJob(s);
         job->setMailBox(QStringLiteral("INBOX"));
         job->setDataItems({"MESSAGES", "UIDNEXT", "UIDVALIDITY", "UNSEEN", "HIGHESTMODSEQ"});
         return job;
     }},
    {"create", &onMailBox<CreateJob>},
    {"delete", &onMailBox<DeleteJob>},
    {"rename",
     [](Session *s) -> Job * {
         auto *job = new RenameJob(s);
         job->setSourceMailBox(QStringLiteral("Archive"));
         job->setDestinationMailBox(QStringLiteral("Archive/2024"));
         return job;
     }},
    {"subscribe", &onMailBox<SubscribeJob>},
    {"unsubscribe", &onMailBox<UnsubscribeJob>},
    {"close", [](Session *s) -> Job * { return new CloseJob(s); }},
    {"expunge", [](Session *s) -> Job * { return new ExpungeJob(s); }},
    {"idle",
     [](Session *s) -> Job * {
         // stop() is called from inside the signal, and again for each further count the server
         // reports. Input without any count leaves the job idling until the server's answer or the
         // closed connection ends it.
         auto *job = new IdleJob(s);
         // As a caller that stops idling once it has heard of new mail.
         QObject::connect(job, &IdleJob::mailBoxStats, job, [job] { job->stop(); });
         return job;
     }},
    {"fetch-header-fields", [](Session *s) -> Job * { return fetch(s, FetchJob::FetchScope::HeaderFields); }},
    {"fetch-flags", [](Session *s) -> Job * { return fetch(s, FetchJob::FetchScope::FlagsOnly); }},
    {"fetch-structure", [](Session *s) -> Job * { return fetch(s, FetchJob::FetchScope::StructureOnly); }},
    {"fetch-body-parts",
     [](Session *s) -> Job * {
         // Covers the shapes a section name can take: a top-level part, a nested part, the header
         // of the whole message and the text of an enclosed one.
         return fetch(s, FetchJob::FetchScope::BodyOnly, {"1", "1.2", "HEADER", "2.TEXT"});
     }},
    {"fetch-whole-message", [](Session *s) -> Job * { return fetch(s, FetchJob::FetchScope::WholeMessage); }},
    {"fetch-header-fields-and-body",
     [](Session *s) -> Job * {
         return fetch(s, FetchJob::FetchScope::HeaderFieldsAndBody, {"1", "2"});
     }},
    {"fetch-whole-header", [](Session *s) -> Job * { return fetch(s, FetchJob::FetchScope::WholeHeader); }},
    {"fetch-binary",
     [](Session *s) -> Job * {
         return fetch(s, FetchJob::FetchScope::HeaderFieldsAndBinary, {"1.1", "2"});
     }},
    {"fetch-changed-since",
     [](Session *s) -> Job * {
         FetchJob *job = fetch(s, FetchJob::FetchScope::FlagsOnly);
         // setScope() takes a whole scope, so the one fetch() made is read back and extended; a
         // fresh one would lose the mode. QRESYNC reports vanished UIDs only to a UID FETCH with
         // CHANGEDSINCE, and fetch() has already made the job UID based.
         FetchJob::FetchScope scope = job->scope();
         scope.changedSince = 20010715194032001;
         scope.qresync = true;
         job->setScope(scope);
         job->setGmailExtensionsEnabled(true);
         return job;
     }},
    {"search",
     [](Session *s) -> Job * {
         auto *job = new SearchJob(s);
         job->setUidBased(true);
         // A negated term nested in an OR: the subject contains "report", or the message is not
         // seen.
         job->setTerm(Term(
             Term::Or, {Term(Term::Subject, QStringLiteral("report")), Term(Term::Seen).setNegated(true)}));
         return job;
     }},
    {"search-charset",
     [](Session *s) -> Job * {
         auto *job = new SearchJob(s);
         job->setCharset("UTF-8");
         job->setTerm(Term(Term::And, {Term(Term::Since, QDate(2024, 3, 5)), Term(Term::Larger, 1000)}));
         return job;
     }},
    {"store",
     [](Session *s) -> Job * {
         auto *job = new StoreJob(s);
         job->setSequenceSet(ImapSet(1, 0));
         job->setUidBased(true);
         job->setMode(StoreJob::AddFlags);
         job->setFlags({"\\Seen", "$Forwarded"});
         job->setLastModSeq(20010715194032001);
         return job;
     }},
    {"store-labels",
     [](Session *s) -> Job * {
         auto *job = new StoreJob(s);
         // A closed range of sequence numbers, 1:3, where the "store" entry uses an open range of
         // UIDs.
         job->setSequenceSet(ImapSet(1, 3));
         job->setMode(StoreJob::ReplaceFlags);
         // The inner quotation marks are part of the second label's bytes: a label with a space is
         // handed over already quoted.
         job->setGMLabels({"\\Important", "\"Work Items\""});
         return job;
     }},
    {"append",
     [](Session *s) -> Job * {
         auto *job = new AppendJob(s);
         job->setMailBox(QStringLiteral("INBOX"));
         job->setFlags({"\\Seen"});
         // A fixed time in UTC keeps the command independent of the clock and time zone of the
         // machine, so an input replays alike everywhere. Day, hour, minute and second have one
         // digit each, which exercises the padding.
         job->setInternalDate(QDateTime(QDate(2024, 3, 5), QTime(9, 3, 7), Qt::UTC));
         job->setContent("From: alice@example.org\r\nSubject: fuzz\r\n\r\nbody\r\n");
         return job;
     }},
    {"copy", &transfer<CopyJob>},
    {"move", &transfer<MoveJob>},
    {"getacl", [](Session *s) -> Job * { return acl<GetAclJob>(s); }},
    {"setacl",
     [](Session *s) -> Job * {
         auto *job = acl<SetAclJob>(s);
         job->setIdentifier("bob");
         job->setRights(AclJobBase::Add, Acl::Lookup | Acl::Read);
         return job;
     }},
    {"deleteacl",
     [](Session *s) -> Job * {
         auto *job = acl<DeleteAclJob>(s);
         job->setIdentifier("bob");
         return job;
     }},
    {"listrights",
     [](Session *s) -> Job * {
         auto *job = acl<ListRightsJob>(s);
         job->setIdentifier("bob");
         return job;
     }},
    {"myrights", [](Session *s) -> Job * { return acl<MyRightsJob>(s); }},
    {"getquota",
     [](Session *s) -> Job * {
         auto *job = new GetQuotaJob(s);
         job->setRoot(QStringLiteral("User quota"));
         return job;
     }},
    {"setquota",
     [](Session *s) -> Job * {
         auto *job = new SetQuotaJob(s);
         job->setRoot(QStringLiteral("User quota"));
         // Two resources in one job, so the limits have to be written as a list.
         job->setQuota("STORAGE", 512);
         job->setQuota("MESSAGE", 1000);
         return job;
     }},
    {"getquotaroot", &onMailBox<GetQuotaRootJob>},
    {"getmetadata", [](Session *s) -> Job * { return getMetaData(s, MetaDataJobBase::MetadataCapability); }},
    {"getannotation",
     [](Session *s) -> Job * { return getMetaData(s, MetaDataJobBase::AnnotateMoreCapability); }},
    {"setmetadata", [](Session *s) -> Job * { return setMetaData(s, MetaDataJobBase::MetadataCapability); }},
    {"setannotation",
     [](Session *s) -> Job * { return setMetaData(s, MetaDataJobBase::AnnotateMoreCapability); }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is no job to pick, and size - 1 below would wrap around.
    if (size < 1) {
        return 0;
    }
    const JobKind &kind = jobKinds[data[0] % std::size(jobKinds)];
    // The bytes are copied out of the fuzzer's buffer. An input of one byte is valid: byte 3 alone
    // runs "logout" against a server that sends nothing, while byte 3 followed by "* BYE" and a
    // line end gives it that line as the greeting.
    runJob(QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)), kind.make);
    return 0;
}
