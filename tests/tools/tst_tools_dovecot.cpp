// SPDX-License-Identifier: MIT
// The built ostrel against the private Dovecot of the test fixture, as alice, in mailboxes named
// CliTest<pid>/...: every command's output and exit code, idle until SIGINT, and an export that is
// interrupted and resumed and then holds exactly what the server holds.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Bound of every wait; the server answers in milliseconds.
constexpr int WaitMs = 30000;

// What one run of the tool left behind. The defaults describe a run that did not end properly, so
// a check for an exit code fails unless finish() has filled them in.
struct Result
{
    bool finished = false;
    // Stays at -1 for a process that crashed or was killed, a value that no check expects.
    int exitCode = -1;
    QString out;
    QString err;

    QByteArray describe() const
    {
        // The last three texts go into one call of arg(), which fills their places in a single
        // pass. With one call for each, a "%4" in the tool's own output would be taken for a place
        // to fill.
        return (u"exit code %1%2\n--- stdout:\n%3--- stderr:\n%4"_s)
            .arg(exitCode)
            .arg(finished ? QString() : u" (did not finish)"_s, out, err)
            .toUtf8();
    }
};

// A message as a mail program writes it to a file: LF line ends.
QByteArray exportMessage(int n)
{
    // The text depends on n alone, so a test can compare what comes back byte by byte. The minute
    // is 10 + n % 50 and stays between 10 and 59: n = 1 gives 09:11, n = 50 gives 09:10.
    QByteArray text = "From: Sender " + QByteArray::number(n) + " <sender" + QByteArray::number(n) +
                      "@example.org>\nTo: alice@example.org\nSubject: =?UTF-8?Q?Nachricht_=C3=BCber?= " +
                      QByteArray::number(n) + "\nDate: Tue, 05 Mar 2024 09:" +
                      QByteArray::number(10 + n % 50).rightJustified(2, '0') +
                      ":00 +0100\nMessage-ID: <export-" + QByteArray::number(n) + "@example.org>\n";
    // Every fifth message carries an attachment of 100 * (n % 60) bytes: 500 bytes of "f" for n =
    // 5, and none at all for n = 60. The base64 text is one long line, 668 characters for n = 5.
    if (n % 5 == 0) {
        text += "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
                "text/plain\n\n"
                "Attached.\n--b\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
                "Content-Transfer-Encoding: base64\n\n" +
                QByteArray(100 * (n % 60), char('a' + n % 26)).toBase64() + "\n--b--\n";
    } else {
        // Lines that mbox must quote, and one that is quoted already.
        text += "\nLine one of " + QByteArray::number(n) +
                ".\nFrom the start of a line.\n>From quoted already.\n" +
                QByteArray(64, char('a' + n % 26)).append('\n').repeated(n % 40);
    }
    return text;
}

// The messages of an mbox that ostrel wrote: without the "From " line, the X-UIDValidity and X-UID
// headers and the separating empty line, with the mboxrd quoting undone.
QList<QByteArray> mboxMessages(const QByteArray &mbox, QList<qint64> *uids)
{
    // Works on bytes and lines: a "From " line after an empty line, or at the very start, opens a
    // message, and the lines up to the next one are collected in `current`. The UIDs are appended
    // to `uids` in the same order, so both lists share their indexes. `uids` is not cleared first.
    QList<QByteArray> messages;
    const QList<QByteArray> lines = mbox.split('\n');
    QByteArray current;
    bool inMessage = false;
    // Counts the start of the file as following an empty line, so that the first "From " line is
    // recognized.
    bool previousBlank = true;
    // The file ends with a line end, after which split() finds one more, empty line.
    const qsizetype count = lines.isEmpty() || !lines.last().isEmpty() ? lines.size() : lines.size() - 1;
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray &line = lines.at(i);
        if (previousBlank && line.startsWith("From ")) {
            if (inMessage) {
                // The lines were joined with a line end each, so the separating empty line added
                // exactly one: "text\n\n" becomes "text\n" again, the form that exportMessage()
                // produces.
                current.chop(1); // the separator
                messages.append(current);
            }
            current.clear();
            // The UID is taken from the second line after "From ". Seven characters are cut off
            // its front, the length of "X-UID: ", so "X-UID: 42" gives 42.
            inMessage = true;
            // X-UIDValidity and X-UID follow.
            uids->append(lines.value(i + 2).sliced(7).toLongLong());
            // Together with the loop's own step this jumps over the "From " line and both added
            // headers, none of which belong to the message.
            i += 2;
            previousBlank = false;
            continue;
        }
        QByteArray unquoted = line;
        // One or more ">" before "From ": the writer added one, so one is removed. ">From "
        // becomes "From ", and ">>From " becomes ">From ", which was quoted before the export.
        static const QRegularExpression quotedFrom(u"^>+From "_s);
        // Latin-1 turns each byte into one character, so the match works on any content. The
        // message itself is put together from the bytes, not from this text.
        if (quotedFrom.match(QString::fromLatin1(line)).hasMatch()) {
            unquoted.remove(0, 1);
        }
        current += unquoted + '\n';
        previousBlank = line.isEmpty();
    }
    // No further "From " line closes the last message, so it is stored here, also without its
    // separator.
    if (inMessage) {
        current.chop(1);
        messages.append(current);
    }
    return messages;
}

qsizetype countFromLines(const QByteArray &mbox)
{
    // Each message but the first has an empty line before its "From " line; the first is at the
    // start of the file and is counted on its own. Ten messages give 9 + 1. Unlike mboxMessages()
    // this reads no headers.
    return mbox.count("\n\nFrom ") + (mbox.startsWith("From ") ? 1 : 0);
}

} // namespace

// Qt Test runs the slots in the order of their declaration, and they build on each other.
// initTestCase() finds the server and writes the messages, server() creates the root mailbox,
// messages() fills Box, and exportResume() uses Box at its end. The rows of a table also depend on
// the rows before them, so moving or removing one can break later ones.
class TestToolsDovecot : public QObject
{
    Q_OBJECT

private:
    QString m_host;
    // Serves both STARTTLS and plain text; implicit TLS has a port of its own.
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    // Handed to the tool through its environment, not as an argument. The table-driven checks
    // demand that it shows up in neither output.
    QString m_password;
    QString m_fingerprint; // hex pairs with ":"
    // Empty until initTestCase() has found the server, which cleanupTestCase() takes as the sign
    // that there is nothing to delete.
    QString m_root;        // CliTest<pid>
    // Holds the messages to append, the saved attachments and the mbox; it is removed together
    // with the test object.
    QTemporaryDir m_files;

    // The options shared by the commands that go through start(). The slot of the same name tests
    // these options themselves and builds its own list.
    QStringList connection(const QString &tls = u"starttls"_s) const
    {
        return {u"--host"_s,
                m_host,
                u"--port"_s,
                QString::number(tls == u"implicit" ? m_tlsPort : m_port),
                u"--user"_s,
                u"alice"_s,
                u"--tls"_s,
                tls,
                u"--trust-fingerprint"_s,
                m_fingerprint};
    }

    QProcessEnvironment environment(const QString &password) const
    {
        // Starts from the environment of the test, so that the tool finds its libraries and
        // settings, but without the variables that could supply a host, user or password the test
        // did not choose.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"OSTREL_HOST"_s);
        environment.remove(u"OSTREL_USER"_s);
        environment.remove(u"OSTREL_PASSWORD"_s);
        // A null string leaves the variable unset, while an empty one would set it to an empty
        // value. The "no-password" row needs the first.
        if (!password.isNull()) {
            environment.insert(u"OSTREL_PASSWORD"_s, password);
        }
        return environment;
    }

    // "%R" stands for the test's root mailbox, "%T" for its directory of files.
    QStringList expand(const QStringList &arguments) const
    {
        QStringList expanded;
        // Taken by value, because replace() changes the string in place. With the root
        // CliTest4711, "%R/Box" becomes "CliTest4711/Box".
        for (QString argument : arguments) {
            expanded.append(argument.replace(u"%R"_s, m_root).replace(u"%T"_s, m_files.path()));
        }
        return expanded;
    }

    // Leaves standard input open, as idle() needs for a process that goes on running; run() closes
    // it.
    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment(m_password));
        // In a const method connection() can only mean the overload that returns the options,
        // since the test slot is not const.
        process.start(QStringLiteral(OSTREL_TOOL), connection() + expand(arguments));
        process.waitForStarted(WaitMs);
    }

    // Collects what is left of the output after the process has ended. Text that the caller read
    // earlier is missing from the result: exportResume() puts it back, and idle() keeps its own
    // copy.
    Result finish(QProcess &process) const
    {
        Result result;
        result.finished = process.waitForFinished(WaitMs);
        if (!result.finished) {
            // A tool that hangs is killed and waited for, so that it neither blocks the test for
            // good nor is still running when its QProcess is destroyed.
            process.kill();
            process.waitForFinished(WaitMs);
        }
        // The exit code means something only after a normal exit; after a crash or the kill above
        // -1 stands in for it.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // One complete run with the default connection. `input` becomes the whole of standard input
    // and matters to commands that are given "-" as a file.
    Result run(const QStringList &arguments, const QByteArray &input = QByteArray()) const
    {
        QProcess process;
        start(process, arguments);
        process.write(input);
        // Sends end of file, without which a command that reads a message from standard input
        // would wait for more.
        process.closeWriteChannel();
        return finish(process);
    }

    // Reads standard output until `pattern` shows up in it; false after WaitMs.
    static bool waitForOutput(QProcess &process, const QRegularExpression &pattern, QString *seen)
    {
        // One deadline covers the whole wait, so output that trickles in does not prolong it.
        QDeadlineTimer deadline(WaitMs);
        // The pattern is tried on all the text gathered so far, before any reading. `seen` carries
        // over from call to call, so a line that arrived together with an earlier one is still
        // found. A pattern must therefore not fit something that was printed before.
        while (!pattern.match(*seen).hasMatch()) {
            // Gives up as soon as the process has ended, instead of waiting out the time for
            // output that cannot come.
            if (deadline.hasExpired() || process.state() != QProcess::Running) {
                return false;
            }
            process.waitForReadyRead(int(deadline.remainingTime()));
            *seen += QString::fromUtf8(process.readAllStandardOutput());
        }
        return true;
    }

    // Returns the path, or an empty string if the file could not be opened or written in full;
    // initTestCase() checks for that.
    QString writeFile(const QString &name, const QByteArray &content) const
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            return QString();
        }
        return path;
    }

    // The table-driven groups: each row runs ostrel once and checks its exit code and output.
    void commandColumns()
    {
        // The order of these columns is the order in which addCommand() streams its values, and
        // the names are those that checkCommand() fetches.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");    // a regular expression that standard output matches
        QTest::addColumn<QString>("err");    // one for standard error
        QTest::addColumn<QString>("absent"); // not in standard output
    }

    // Adds one row. An empty `err` accepts any standard error, and an empty `absent` rules nothing
    // out. `out` and `err` are regular expressions, so dots, plus signs and dollar signs that are
    // meant literally need a backslash; `absent` is plain text.
    void addCommand(const char *name, const QStringList &arguments, int exitCode, const QString &out,
                    const QString &err = QString(), const QString &absent = QString(),
                    const QByteArray &input = QByteArray())
    {
        // Streams in the order of the columns, which differs from that of the parameters: `input`
        // is the last parameter but the second column.
        QTest::newRow(name) << arguments << input << exitCode << out << err << absent;
    }

    void checkCommand()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, absent);
        // The arguments are expanded by start(), the expectations here. The root mailbox is made
        // of letters and digits only, so it can go into a regular expression without escaping.
        // "%T" is not replaced in expectations.
        out.replace(u"%R"_s, m_root);
        err.replace(u"%R"_s, m_root);
        absent.replace(u"%R"_s, m_root);
        const Result result = run(arguments, input);
        QVERIFY2(result.finished && result.exitCode == exitCode, result.describe());
        // In multiline mode "^" and "$" match at each line, so a pattern can pick out one line of
        // a longer output.
        QVERIFY2(QRegularExpression(out, QRegularExpression::MultilineOption).match(result.out).hasMatch(),
                 result.describe());
        QVERIFY2(QRegularExpression(err, QRegularExpression::MultilineOption).match(result.err).hasMatch(),
                 result.describe());
        // The test for an empty `absent` comes first because every string contains the empty one.
        QVERIFY2(absent.isEmpty() || !result.out.contains(absent), result.describe());
        // Checked after each command, whatever the row is about. It relies on initTestCase()
        // having refused an empty password, since an empty string would be found in any output.
        QVERIFY2(!result.out.contains(m_password) && !result.err.contains(m_password), result.describe());
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString dir = qEnvironmentVariable("OSTREL_DOVECOT_DIR");
        if (dir.isEmpty()) {
            // Skipping here skips all the tests, so the program can be started without the server.
            QSKIP("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture");
        }
        const QSettings settings(dir + u"/dovecot.ini"_s, QSettings::IniFormat);
        m_host = settings.value(u"OSTREL_DOVECOT_HOST"_s).toString();
        m_port = quint16(settings.value(u"OSTREL_DOVECOT_PORT"_s).toUInt());
        m_tlsPort = quint16(settings.value(u"OSTREL_DOVECOT_TLS_PORT"_s).toUInt());
        const QStringList users = settings.value(u"OSTREL_DOVECOT_USERS"_s).toStringList();
        // QSettings reads a value with bare commas as a list and a quoted one as a single string.
        // Joining and splitting again gives one "name:password" entry per user in both cases.
        for (const QString &entry : users.join(u',').split(u',')) {
            if (entry.section(u':', 0, 0) == u"alice") {
                // Takes all that follows the first colon, so a password may contain colons:
                // "alice:a:b" gives "a:b".
                m_password = entry.section(u':', 1);
            }
        }
        QVERIFY2(!m_host.isEmpty() && m_port != 0 && !m_password.isEmpty(), qPrintable(dir));
        const QList<QSslCertificate> ca =
            QSslCertificate::fromPath(settings.value(u"OSTREL_DOVECOT_CA"_s).toString());
        QVERIFY(!ca.isEmpty());
        // The fingerprint that the tool is told to trust is the SHA-256 digest of the first
        // certificate found. Its 32 bytes give 64 hex digits.
        const QByteArray digest = ca.first().digest(QCryptographicHash::Sha256).toHex().toUpper();
        QStringList pairs;
        // Two digits at a time, "AB12" becoming "AB:12". The upper case and the colons matter, as
        // the "self-signed-refused" row looks for this exact form in the tool's output.
        for (qsizetype i = 0; i < digest.size(); i += 2) {
            pairs.append(QString::fromLatin1(digest.mid(i, 2)));
        }
        m_fingerprint = pairs.join(u':');
        // The process ID keeps apart the mailboxes of test runs that share a server.
        m_root = u"CliTest%1"_s.arg(QCoreApplication::applicationPid());
        QVERIFY(m_files.isValid());

        // A message with an encoded subject, a quoted-printable text and an attachment, for the
        // fetch, show, save and search rows. The attachment decodes to "Zahlen: 1, 2, 3" and a
        // line end, 16 bytes, the size those rows expect.
        QVERIFY(
            !writeFile(
                 u"m1.eml"_s,
                 "From: Bob Example <bob@example.org>\nTo: Alice <alice@example.org>\n"
                 "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus Berlin\nDate: Tue, 05 Mar 2024 09:03:07 +0100\n"
                 "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
                 "--XYZ\nContent-Type: text/plain; charset=utf-8\n"
                 "Content-Transfer-Encoding: quoted-printable\n\nLiebe Alice, sch=C3=B6ne Gr=C3=BC=C3=9Fe.\n"
                 "--XYZ\nContent-Type: text/plain; name=\"bericht.txt\"\n"
                 "Content-Disposition: attachment; filename=\"bericht.txt\"\n"
                 "Content-Transfer-Encoding: base64\n\nWmFobGVuOiAxLCAyLCAzCg==\n--XYZ--\n")
                 .isEmpty());
        // The 3000 characters make it the only message above 2 KiB, which "search-larger" needs.
        // With its headers it has a little over 3100 bytes, shown as 3.0 KiB.
        QVERIFY(
            !writeFile(u"m2.eml"_s, "From: carol@example.org\nTo: alice@example.org\nSubject: Plain note\n"
                                    "Date: Wed, 06 Mar 2024 10:00:00 +0000\n\n" +
                                        QByteArray(3000, 'x') + "\n")
                 .isEmpty());
        // The message that is already in the mailbox when idle() starts to watch it.
        QVERIFY(!writeFile(u"m3.eml"_s,
                           "From: Dmitri <dmitri@example.net>\nTo: alice@example.org\nSubject: Lunch\n"
                           "Date: Thu, 07 Mar 2024 12:00:00 +0000\n\nFriday?\n")
                     .isEmpty());
    }

    void cleanupTestCase()
    {
        if (m_root.isEmpty()) {
            return;
        }
        // Children come before their parents and the root mailbox, the empty name, comes last.
        // Both Tree and Grove are listed because the rename row may or may not have run.
        for (const char *mailbox :
             {"Box", "Other", "Idle", "Export", "Tree/Leaf", "Tree", "Grove/Leaf", "Grove", "Ünïcode", ""}) {
            const QString name = *mailbox ? m_root + u'/' + QString::fromUtf8(mailbox) : m_root;
            // The result is ignored: some of these mailboxes were deleted by the tests or not
            // created at all.
            run({u"delete"_s, name});
        }
    }

    void connection_data()
    {
        QTest::addColumn<QString>("tls");
        QTest::addColumn<QString>("trust");    // fingerprint, none, other or insecure
        QTest::addColumn<QString>("password"); // null: none given
        QTest::addColumn<int>("port");         // 0: the server's
        QTest::addColumn<QStringList>("extra");
        // The rows use 0 for success, 1 for a command that the server refused, 2 for a command
        // line or setup that the tool cannot use, and 3 for a connection that could not be made or
        // was not trusted.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        // A mark that connection() replaces with the real password. Any other text is passed on as
        // it is, and a null string leaves the password out.
        const QString right = u"right"_s;
        QTest::newRow("starttls-with-its-fingerprint") << u"starttls"_s << u"fingerprint"_s << right << 0
                                                       << QStringList() << 0 << u"^IMAP4REV1$"_s << u"^$"_s;
        QTest::newRow("implicit-tls-with-its-fingerprint")
            << u"implicit"_s << u"fingerprint"_s << right << 0 << QStringList() << 0 << u"^IMAP4REV1$"_s
            << u"^$"_s;
        // Without a fingerprint the tool has to refuse the certificate, show its digest and name
        // the option that would accept it. "%F" stands for the fingerprint.
        QTest::newRow("self-signed-refused")
            << u"starttls"_s << u"none"_s << right << 0 << QStringList() << 3 << u"^$"_s
            << u"SHA-256: +%F\\n(.|\\n)*problem: (.|\\n)*--trust-fingerprint %F"_s;
        QTest::newRow("implicit-self-signed-refused")
            << u"implicit"_s << u"none"_s << right << 0 << QStringList() << 3 << u"^$"_s
            << u"issuer: +127.0.0.1"_s;
        QTest::newRow("other-fingerprint-refused")
            << u"starttls"_s << u"other"_s << right << 0 << QStringList() << 3 << u"^$"_s
            << u"not the one --trust-fingerprint names"_s;
        // The same certificate is accepted here, but its details and a warning must still appear
        // on standard error.
        QTest::newRow("insecure-goes-on")
            << u"starttls"_s << u"insecure"_s << right << 0 << QStringList() << 0 << u"^IMAP4REV1$"_s
            << u"subject: +127.0.0.1(.|\\n)*Going on anyway"_s;
        QTest::newRow("plain-text-when-asked")
            << u"none"_s << u"none"_s << right << 0 << QStringList() << 0 << u"^IMAP4REV1$"_s << u"^$"_s;
        QTest::newRow("wrong-password")
            << u"starttls"_s << u"fingerprint"_s << u"not-the-password"_s << 0 << QStringList() << 1
            << u"^$"_s << u"^ostrel: Login failed, server replied: .*NO"_s;
        // Uses port 1 in place of the server's, where no server is expected to listen.
        QTest::newRow("no-server") << u"none"_s << u"none"_s << right << 1 << QStringList() << 3 << u"^$"_s
                                   << u"^ostrel: "_s;
        QTest::newRow("no-password") << u"starttls"_s << u"fingerprint"_s << QString() << 0 << QStringList()
                                     << 2 << u"^$"_s << u"OSTREL_PASSWORD"_s;
        QTest::newRow("unknown-tls-mode") << u"sometimes"_s << u"fingerprint"_s << right << 0 << QStringList()
                                          << 2 << u"^$"_s << u"--tls takes starttls, implicit or none"_s;
        QTest::newRow("unknown-option")
            << u"starttls"_s << u"fingerprint"_s << right << 0 << QStringList{u"--frobnicate"_s} << 2
            << u"^$"_s << u"unknown option --frobnicate"_s;
        QTest::newRow("json") << u"starttls"_s << u"fingerprint"_s << right << 0 << QStringList{u"--json"_s}
                              << 0 << u"^\\[\\n +\"IMAP4REV1\","_s << u"^$"_s;
        // The log goes to standard error and leaves standard output as it was. That the password
        // is not in it is checked at the end of connection().
        QTest::newRow("verbose-logs-without-password")
            << u"starttls"_s << u"fingerprint"_s << right << 0 << QStringList{u"--verbose"_s} << 0
            << u"^IMAP4REV1$"_s << u"^\\[ostrel\\] "_s;
    }

    void connection()
    {
        QFETCH(QString, tls);
        QFETCH(QString, trust);
        QFETCH(QString, password);
        QFETCH(int, port);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        // Put together by hand, because the helper for the common options adds the right
        // fingerprint in each case, which would spoil the rows about trust.
        QStringList arguments{
            u"--host"_s, m_host,
            u"--user"_s, u"alice"_s,
            u"--tls"_s,  tls,
            u"--port"_s, QString::number(port ? port : tls == u"implicit" ? m_tlsPort : m_port)};
        if (trust == u"fingerprint") {
            arguments << u"--trust-fingerprint"_s << m_fingerprint;
        } else if (trust == u"other") {
            // Has the 64 hex digits of a SHA-256 digest, so the tool has to turn it down for not
            // matching and not for its form.
            arguments << u"--trust-fingerprint"_s << QString(64, u'a');
        } else if (trust == u"insecure") {
            arguments << u"--insecure"_s;
        }
        // A command that needs no mailbox, so these rows work before any has been created.
        arguments << extra << u"capabilities"_s;
        QProcess process;
        process.setProcessEnvironment(environment(password == u"right" ? m_password : password));
        process.start(QStringLiteral(OSTREL_TOOL), arguments);
        // Without input the tool cannot sit waiting for an answer and has to decide by its options
        // alone.
        process.closeWriteChannel();
        const Result result = finish(process);
        err.replace(u"%F"_s, m_fingerprint);
        QVERIFY2(result.finished && result.exitCode == exitCode, result.describe());
        QVERIFY2(QRegularExpression(out, QRegularExpression::MultilineOption).match(result.out).hasMatch(),
                 result.describe());
        QVERIFY2(QRegularExpression(err, QRegularExpression::MultilineOption).match(result.err).hasMatch(),
                 result.describe());
        QVERIFY2(!result.out.contains(m_password) && !result.err.contains(m_password), result.describe());
    }

    // Rows for the commands about the server, rights and metadata. They run from top to bottom and
    // each group changes the state that its next rows read.
    void server_data()
    {
        commandColumns();
        // The mailbox the ACL and metadata rows work on.
        addCommand("setup-create", {u"create"_s, u"%R"_s}, 0, u"^Created %R\\.$"_s);
        addCommand("capabilities", {u"capabilities"_s}, 0, u"^IDLE$"_s);
        addCommand("namespaces", {u"namespaces"_s}, 0, u"^personal +\\(none\\) +/$"_s);
        // The JSON option stands before the command here and after it in "quota-json": both places
        // have to work.
        addCommand("namespaces-json", {u"--json"_s, u"namespaces"_s}, 0, u"\"kind\": \"personal\""_s);
        addCommand("quota", {u"quota"_s}, 0, u"^User quota +STORAGE +.* +4\\.0 GiB +\\d+%$"_s);
        // The limit is in units of 1024 bytes: 4194304 * 1024 bytes are the 4.0 GiB of the row
        // above.
        addCommand("quota-json", {u"quota"_s, u"INBOX"_s, u"--json"_s}, 0, u"\"limit\": 4194304,"_s);
        addCommand("acl-mine", {u"acl"_s, u"%R"_s, u"mine"_s}, 0, u"^lrs\\w*a\\w*$"_s);
        addCommand("acl-set", {u"acl"_s, u"%R"_s, u"set"_s, u"bob"_s, u"+lr"_s}, 0,
                   u"^Set \\+lr for bob on %R\\.$"_s);
        addCommand("acl-get", {u"acl"_s, u"%R"_s}, 0, u"^bob +lr$"_s);
        addCommand("acl-get-json", {u"acl"_s, u"%R"_s, u"get"_s, u"--json"_s}, 0, u"\"bob\": \"lr\""_s);
        // Follows the rights of bob through the next rows: "lr" is replaced by "lrsw", then "-sw"
        // takes two away, so that "acl-after-changes" finds "lr" again.
        addCommand("acl-replace", {u"acl"_s, u"%R"_s, u"set"_s, u"bob"_s, u"lrsw"_s}, 0, u"^Set lrsw"_s);
        addCommand("acl-remove-some", {u"acl"_s, u"%R"_s, u"set"_s, u"bob"_s, u"-sw"_s}, 0, u"^Set -sw"_s);
        addCommand("acl-after-changes", {u"acl"_s, u"%R"_s}, 0, u"^bob +lr$"_s);
        addCommand("acl-delete", {u"acl"_s, u"%R"_s, u"delete"_s, u"bob"_s}, 0,
                   u"^Removed the rights of bob"_s);
        // The heading of the table must still be there, so that the missing name is not just the
        // result of an empty output.
        addCommand("acl-after-delete", {u"acl"_s, u"%R"_s}, 0, u"^Identifier"_s, QString(), u"bob"_s);
        addCommand("acl-unknown-action", {u"acl"_s, u"%R"_s, u"grant"_s}, 2, u"^$"_s,
                   u"acl takes get, set"_s);
        addCommand("acl-bad-rights", {u"acl"_s, u"%R"_s, u"set"_s, u"bob"_s, u"+LR"_s}, 2, u"^$"_s,
                   u"are no rights"_s);
        addCommand("acl-missing-mailbox", {u"acl"_s, u"%R/Nope"_s}, 1, u"^$"_s,
                   u"^ostrel: .*failed, server replied: .*NO"_s);
        addCommand("metadata-set",
                   {u"metadata"_s, u"%R"_s, u"set"_s, u"/private/comment"_s, u"Notizen für März"_s}, 0,
                   u"^Set /private/comment\\.$"_s);
        addCommand("metadata-get", {u"metadata"_s, u"%R"_s, u"get"_s, u"/private/comment"_s}, 0,
                   u"^Notizen für März$"_s);
        // Asks for one entry that is set and one that is not; the second must come out as null and
        // not be left out.
        addCommand(
            "metadata-get-json",
            {u"--json"_s, u"metadata"_s, u"%R"_s, u"get"_s, u"/private/comment"_s, u"/shared/comment"_s}, 0,
            u"\"/private/comment\": \"Notizen für März\",\\n +\"/shared/comment\": null"_s);
        // Setting an entry without giving a value removes it.
        addCommand("metadata-remove", {u"metadata"_s, u"%R"_s, u"set"_s, u"/private/comment"_s}, 0,
                   u"^Removed /private/comment\\.$"_s);
        // An entry that is not set is no error: the exit code is 0, standard output stays empty
        // and the remark goes to standard error.
        addCommand("metadata-get-unset", {u"metadata"_s, u"%R"_s, u"get"_s, u"/private/comment"_s}, 0,
                   u"^$"_s, u"^/private/comment is not set\\.$"_s);
        // An empty mailbox name addresses the entries of the server itself.
        addCommand("metadata-server", {u"metadata"_s, u""_s, u"get"_s, u"/shared/comment"_s}, 0,
                   u"^Ostrel test server$"_s);
        addCommand("metadata-bad-entry", {u"metadata"_s, u"%R"_s, u"get"_s, u"comment"_s}, 2, u"^$"_s,
                   u"is no entry name"_s);
    }

    void server() { checkCommand(); }

    // Takes a small tree through creating, listing, subscribing, renaming and deleting. The root
    // mailbox from server_data() must exist, as "list-tree" expects it on the first line.
    void mailboxes_data()
    {
        commandColumns();
        // Only the leaf is created by name; the row "list-tree" then expects its parent in the
        // listing too.
        addCommand("create", {u"create"_s, u"%R/Tree/Leaf"_s}, 0, u"^Created %R/Tree/Leaf\\.$"_s);
        addCommand("create-non-ascii", {u"create"_s, u"%R/Ünïcode"_s}, 0, u"^Created %R/Ünïcode\\.$"_s);
        addCommand("list-tree", {u"list"_s}, 0, u"^%R\\n +Tree\\b.*\\n +Leaf\\n +Ünïcode$"_s);
        addCommand("list-status", {u"list"_s, u"--status"_s}, 0,
                   u"^Mailbox +Messages +Unseen(.|\\n)*^ +Leaf +0 +0"_s);
        addCommand("list-json", {u"list"_s, u"--json"_s}, 0,
                   u"\"name\": \"%R/Ünïcode\",\\n +\"separator\": \"/\""_s);
        addCommand("list-json-status", {u"list"_s, u"--status"_s, u"--json"_s}, 0, u"\"MESSAGES\": 0"_s);
        // A new mailbox is empty and will give its first message the UID 1.
        addCommand("status", {u"status"_s, u"%R/Tree/Leaf"_s}, 0,
                   u"^Messages: +0\\n(.|\\n)*^Next UID: +1\\n(.|\\n)*^UID validity: +\\d+$"_s);
        addCommand("status-json", {u"status"_s, u"%R/Ünïcode"_s, u"--json"_s}, 0, u"\"UIDNEXT\": 1,"_s);
        addCommand("subscribe", {u"subscribe"_s, u"%R/Tree/Leaf"_s}, 0, u"^Subscribed to %R/Tree/Leaf\\.$"_s);
        addCommand("list-subscribed", {u"list"_s, u"--subscribed"_s, u"--json"_s}, 0,
                   u"\"name\": \"%R/Tree/Leaf\""_s);
        addCommand("unsubscribe", {u"unsubscribe"_s, u"%R/Tree/Leaf"_s}, 0,
                   u"^Unsubscribed from %R/Tree/Leaf\\.$"_s);
        addCommand("list-unsubscribed", {u"list"_s, u"--subscribed"_s, u"--json"_s}, 0, u"^\\["_s, QString(),
                   u"%R/Tree/Leaf"_s);
        // Renaming the parent has to take the leaf along, which the next row checks by finding
        // Grove/Leaf and no Tree.
        addCommand("rename", {u"rename"_s, u"%R/Tree"_s, u"%R/Grove"_s}, 0,
                   u"^Renamed %R/Tree to %R/Grove\\.$"_s);
        addCommand("list-renamed", {u"list"_s, u"--json"_s}, 0, u"\"name\": \"%R/Grove/Leaf\""_s, QString(),
                   u"%R/Tree"_s);
        addCommand("status-missing", {u"status"_s, u"%R/Nope"_s}, 1, u"^$"_s,
                   u"^ostrel: .*failed, server replied: .*NO"_s);
        addCommand("status-no-argument", {u"status"_s}, 2, u"^$"_s,
                   u"^ostrel: usage: ostrel status MAILBOX$"_s);
        // Grove itself is left for cleanupTestCase() to delete.
        addCommand("delete-leaf", {u"delete"_s, u"%R/Grove/Leaf"_s}, 0, u"^Deleted %R/Grove/Leaf\\.$"_s);
        addCommand("delete-non-ascii", {u"delete"_s, u"%R/Ünïcode"_s}, 0, u"^Deleted %R/Ünïcode\\.$"_s);
        addCommand("list-after-delete", {u"list"_s, u"--json"_s}, 0, u"^\\["_s, QString(), u"Ünïcode"_s);
    }

    void mailboxes() { checkCommand(); }

    // The UIDs in these rows follow from the order of the rows: Box is new, so the two files and
    // the message from standard input become 1, 2 and 3. An append added in between would shift
    // the numbers below.
    void messages_data()
    {
        commandColumns();
        addCommand("create", {u"create"_s, u"%R/Box"_s}, 0, u"^Created"_s);
        addCommand("append-files", {u"append"_s, u"%R/Box"_s, u"%T/m1.eml"_s, u"%T/m2.eml"_s}, 0,
                   u"^Appended .*m1.eml to %R/Box as UID 1\\.\\nAppended .*m2.eml to %R/Box as UID 2\\.$"_s);
        addCommand("append-stdin", {u"append"_s, u"%R/Box"_s, u"-"_s}, 0,
                   u"^Appended - to %R/Box as UID 3\\.$"_s, QString(), QString(),
                   "From: Dmitri <dmitri@example.net>\nTo: alice@example.org\nSubject: Lunch\n"
                   "Date: Thu, 07 Mar 2024 12:00:00 +0000\n\nFriday?\n");
        addCommand("fetch", {u"fetch"_s, u"%R/Box"_s}, 0,
                   u"^UID +Flags +Date +From +Subject +Size\\n +1 +\\S+ \\S+ +Bob Example +Grüße aus Berlin "
                   u"+\\d+ B\\n"
                   " +2 +\\S+ \\S+ +carol@example.org +Plain note +3\\.\\d KiB\\n +3 .* Dmitri +Lunch"_s);
        // Starts at UID 2 and goes to the end, so the first message must be missing from the
        // output.
        addCommand("fetch-set", {u"fetch"_s, u"%R/Box"_s, u"2:*"_s}, 0, u"Plain note"_s, QString(),
                   u"Grüße"_s);
        addCommand("fetch-last", {u"fetch"_s, u"%R/Box"_s, u"--last"_s, u"1"_s}, 0, u"Lunch"_s, QString(),
                   u"Plain note"_s);
        addCommand(
            "fetch-json", {u"fetch"_s, u"%R/Box"_s, u"1"_s, u"--json"_s}, 0,
            u"\"from\": \"Bob Example <bob@example.org>\",\\n +\"size\": \\d+,\\n +\"subject\": \"Grüße aus "
            "Berlin\",\\n +\"uid\": 1"_s);
        addCommand("fetch-bad-set", {u"fetch"_s, u"%R/Box"_s, u"1-3"_s}, 2, u"^$"_s, u"is no UID set"_s);
        addCommand("show", {u"show"_s, u"%R/Box"_s, u"1"_s}, 0,
                   u"^From: +Bob Example <bob@example.org>\\n(.|\\n)*^Subject: Grüße aus Berlin\\n(.|\\n)*"
                   "^1 +text/plain +\\d+ B\\n^2 +text/plain +bericht.txt +16 B +attachment\\n\\n"
                   "Liebe Alice, schöne Grüße\\.$"_s);
        addCommand("show-json", {u"show"_s, u"%R/Box"_s, u"1"_s, u"--json"_s}, 0,
                   u"\"name\": \"bericht.txt\",\\n +\"part\": \"2\""_s);
        // Raw output keeps the attachment in base64, while "save-stdout" below expects it decoded.
        addCommand("show-raw", {u"show"_s, u"%R/Box"_s, u"1"_s, u"--raw"_s}, 0,
                   u"^Content-Transfer-Encoding: base64\\n\\nWmFobGVuOiAxLCAyLCAzCg==$"_s);
        addCommand("show-missing", {u"show"_s, u"%R/Box"_s, u"99"_s}, 1, u"^$"_s,
                   u"^ostrel: %R/Box has no message with UID 99$"_s);
        // The rows before have fetched and shown messages. None may carry the Seen flag for it,
        // and the flag rows further down count on that as well.
        addCommand("show-not-seen", {u"search"_s, u"%R/Box"_s, u"seen"_s, u"--uids"_s}, 0, u"^$"_s);
        addCommand("save", {u"save"_s, u"%R/Box"_s, u"1"_s, u"2"_s, u"%T/saved.txt"_s}, 0,
                   u"^Saved part 2 \\(text/plain, 16 B\\) to .*saved.txt\\.$"_s);
        addCommand("save-stdout", {u"save"_s, u"%R/Box"_s, u"1"_s, u"2"_s, u"-"_s}, 0,
                   u"^Zahlen: 1, 2, 3\\n$"_s);
        // Given a directory, the tool takes the name from the attachment.
        addCommand("save-into-directory", {u"save"_s, u"%R/Box"_s, u"1"_s, u"2"_s, u"%T"_s}, 0,
                   u"to .*/bericht.txt\\.$"_s);
        addCommand("save-missing-part", {u"save"_s, u"%R/Box"_s, u"1"_s, u"7"_s, u"-"_s}, 1, u"^$"_s,
                   u"has no part 7"_s);
        addCommand("save-bad-part", {u"save"_s, u"%R/Box"_s, u"1"_s, u"x"_s, u"-"_s}, 2, u"^$"_s,
                   u"is no part number"_s);
        addCommand("search", {u"search"_s, u"%R/Box"_s, u"from:bob"_s}, 0, u"^ +1 .*Grüße aus Berlin"_s,
                   QString(), u"Lunch"_s);
        // All three messages are unseen, and neighbouring UIDs are printed as a range.
        addCommand("search-uids", {u"search"_s, u"%R/Box"_s, u"unseen"_s, u"--uids"_s}, 0, u"^1:3$"_s);
        addCommand("search-or", {u"search"_s, u"%R/Box"_s, u"from:carol or from:dmitri"_s, u"--uids"_s}, 0,
                   u"^2:3$"_s);
        addCommand("search-larger", {u"search"_s, u"%R/Box"_s, u"larger:2K"_s, u"--uids"_s}, 0, u"^2$"_s);
        addCommand("search-non-ascii", {u"search"_s, u"%R/Box"_s, u"subject:Grüße"_s, u"--uids"_s}, 0,
                   u"^1$"_s);
        addCommand("search-quoted-phrase",
                   {u"search"_s, u"%R/Box"_s, u"subject:\"aus Berlin\" since:2024-03-01"_s, u"--json"_s}, 0,
                   u"\"uid\": 1\\n"_s);
        addCommand("search-nothing", {u"search"_s, u"%R/Box"_s, u"subject:nowhere-to-be-found"_s}, 0,
                   u"^No messages match\\.$"_s);
        addCommand("search-bad-syntax", {u"search"_s, u"%R/Box"_s, u"since:soon"_s}, 2, u"^$"_s,
                   u"cannot read the search: \"soon\" is no date"_s);
        addCommand("flag-add", {u"flag"_s, u"%R/Box"_s, u"1:2"_s, u"+\\Seen"_s}, 0,
                   u"^ +1 +Seen\\n +2 +Seen$"_s);
        // The changes add up: UID 1 had Seen from the row before, loses it and gets Flagged. UID 2
        // keeps Seen.
        addCommand("flag-add-and-remove", {u"flag"_s, u"%R/Box"_s, u"1"_s, u"-\\Seen"_s, u"+\\Flagged"_s}, 0,
                   u"^ +1 +Flagged$"_s);
        // Flags without a sign replace the whole set; with a sign they add or remove. The next row
        // makes sure that the two forms cannot be mixed.
        addCommand("flag-replace", {u"flag"_s, u"%R/Box"_s, u"3"_s, u"\\Answered"_s, u"$Work"_s}, 0,
                   u"^ +3 +Answered \\$Work$"_s);
        addCommand("flag-mixed", {u"flag"_s, u"%R/Box"_s, u"3"_s, u"\\Seen"_s, u"+x"_s}, 2, u"^$"_s,
                   u"either flags to add"_s);
        addCommand("flag-bad", {u"flag"_s, u"%R/Box"_s, u"3"_s, u"+(x)"_s}, 2, u"^$"_s, u"is no flag"_s);
        // UID 1 is flagged and UID 2 is seen. UID 3 has only Answered and $Work and must not be
        // found.
        addCommand("search-after-flags", {u"search"_s, u"%R/Box"_s, u"seen or flagged"_s, u"--uids"_s}, 0,
                   u"^1:2$"_s);
        addCommand("create-other", {u"create"_s, u"%R/Other"_s}, 0, u"^Created"_s);
        addCommand("copy", {u"copy"_s, u"%R/Box"_s, u"1:2"_s, u"%R/Other"_s}, 0,
                   u"^Copied 1:2 to %R/Other, where the new UIDs are 1:2\\.$"_s);
        // Box has handed out the UIDs 1 to 3, so the moved message becomes 4. Other is left with
        // UID 2.
        addCommand("move", {u"move"_s, u"%R/Other"_s, u"1"_s, u"%R/Box"_s}, 0,
                   u"^Moved 1 to %R/Box, where the new UIDs are 4\\.$"_s);
        addCommand("fetch-after-move", {u"fetch"_s, u"%R/Other"_s}, 0, u"Plain note"_s, QString(),
                   u"Grüße"_s);
        // The copy becomes UID 3 in Other, as the UID 1 that the move set free is not used again.
        // The two flagged as deleted below are therefore 2:3.
        addCommand("copy-json", {u"copy"_s, u"%R/Box"_s, u"3"_s, u"%R/Other"_s, u"--json"_s}, 0,
                   u"\"uids\": \"3\""_s);
        addCommand("copy-to-missing", {u"copy"_s, u"%R/Box"_s, u"1"_s, u"%R/Nope"_s}, 1, u"^$"_s,
                   u"^ostrel: .*failed, server replied: .*NO"_s);
        addCommand("flag-deleted", {u"flag"_s, u"%R/Other"_s, u"2:3"_s, u"+\\Deleted"_s}, 0, u"Deleted"_s);
        addCommand("expunge", {u"expunge"_s, u"%R/Other"_s}, 0, u"^Expunged 2 messages from %R/Other\\.$"_s);
        // The row before removed both messages, so a second expunge has nothing to do and still
        // succeeds.
        addCommand("expunge-nothing", {u"expunge"_s, u"%R/Other"_s}, 0,
                   u"^No message in %R/Other was flagged"_s);
        addCommand("fetch-empty", {u"fetch"_s, u"%R/Other"_s}, 0, u"^%R/Other is empty\\.$"_s);
    }

    void messages()
    {
        checkCommand();
        // Compares the text of the row's name. For this one row the saved file is read back too,
        // because the tool's output tells only where it went.
        if (QByteArrayView(QTest::currentDataTag()) == "save") {
            QFile saved(m_files.filePath(u"saved.txt"_s));
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), "Zahlen: 1, 2, 3\n"_ba);
        }
    }

    // One process watches the mailbox while others change it, and each change must be reported
    // before the next is made. The patterns contain the root mailbox directly, because
    // waitForOutput() does not replace "%R".
    void idle()
    {
        Result created = run({u"create"_s, u"%R/Idle"_s});
        QVERIFY2(created.exitCode == 0, created.describe());
        created = run({u"append"_s, u"%R/Idle"_s, u"%T/m3.eml"_s});
        QVERIFY2(created.exitCode == 0, created.describe());

        QProcess idle;
        // Runs until it is interrupted, so finish() is called only after the signal has been sent.
        start(idle, {u"idle"_s, u"%R/Idle"_s, u"--poll"_s, u"1"_s});
        QString seen;
        // The changes may begin only once the tool says that it is watching; anything earlier
        // would belong to the state it starts from and not be reported as new.
        QVERIFY2(waitForOutput(
                     idle,
                     QRegularExpression(u"^Watching %1/Idle \\(1 message\\)\\. Press Ctrl-C"_s.arg(m_root)),
                     &seen),
                 qPrintable(seen));

        // New mail from a second client.
        Result other = run({u"append"_s, u"%R/Idle"_s, u"%T/m2.eml"_s});
        QVERIFY2(other.exitCode == 0, other.describe());
        QVERIFY2(waitForOutput(idle,
                               QRegularExpression(
                                   u"^new +2  \\S+ \\S+  carol@example.org  Plain note  \\(3\\.\\d KiB\\)$"_s,
                                   QRegularExpression::MultilineOption),
                               &seen),
                 qPrintable(seen));

        // UID 1 is the message that was there at the start, UID 2 the one just appended.
        other = run({u"flag"_s, u"%R/Idle"_s, u"1"_s, u"+\\Flagged"_s, u"+$Later"_s});
        QVERIFY2(other.exitCode == 0, other.describe());
        QVERIFY2(waitForOutput(idle,
                               QRegularExpression(u"^flags +1  Flagged \\$Later$"_s,
                                                  QRegularExpression::MultilineOption),
                               &seen),
                 qPrintable(seen));

        // Setting the flag only marks the message; the report waited for below comes from the
        // expunge in a second run.
        other = run({u"flag"_s, u"%R/Idle"_s, u"2"_s, u"+\\Deleted"_s});
        QVERIFY2(other.exitCode == 0, other.describe());
        other = run({u"expunge"_s, u"%R/Idle"_s});
        QVERIFY2(other.exitCode == 0, other.describe());
        QVERIFY2(waitForOutput(idle,
                               QRegularExpression(u"^expunged +2$"_s, QRegularExpression::MultilineOption),
                               &seen),
                 qPrintable(seen));

        // Ctrl-C ends IDLE with DONE and logs out.
        ::kill(pid_t(idle.processId()), SIGINT);
        const Result stopped = finish(idle);
        QVERIFY2(stopped.finished && stopped.exitCode == 0, stopped.describe());
        // Compared as a whole, so any other remark on standard error during the watch makes the
        // test fail.
        QCOMPARE(stopped.err, u"Stopped watching %1/Idle.\n"_s.arg(m_root));
    }

    void exportResume()
    {
        // Enough messages that an export takes a while and can be interrupted, and that each size
        // from exportMessage() occurs.
        constexpr int count = 150;
        QVERIFY(run({u"create"_s, u"%R/Export"_s}).exitCode == 0);
        QStringList append{u"append"_s, u"%R/Export"_s};
        QList<QByteArray> originals;
        // All are appended by a single command in this order to a new mailbox, so message n gets
        // the UID n. The comparison at the end depends on that.
        for (int n = 1; n <= count; ++n) {
            originals.append(exportMessage(n));
            append.append(writeFile(u"export-%1.eml"_s.arg(n), originals.last()));
        }
        Result result = run(append);
        QVERIFY2(result.exitCode == 0, result.describe());
        const QString path = m_files.filePath(u"export.mbox"_s);

        // A first run that stops early.
        result = run({u"export"_s, u"%R/Export"_s, path, u"--limit"_s, u"10"_s});
        QVERIFY2(result.exitCode == 0, result.describe());
        QVERIFY2(result.out.contains(u"Exported 10 messages of %1/Export"_s.arg(m_root)), result.describe());
        QVERIFY2(result.out.contains(u"--limit"_s), result.describe());
        QVERIFY2(result.err.contains(u"Exporting %1/Export: 10/10 messages"_s.arg(m_root)),
                 result.describe());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray mbox = file.readAll();
        // Checks the starting point for the cut below: the limit was kept to the message.
        QCOMPARE(countFromLines(mbox), 10);

        // As if the run had been killed while it wrote the tenth message.
        const qsizetype lastMessage = mbox.lastIndexOf("\n\nFrom ") + 2;
        // Keeps nine whole messages and half of the tenth: if that begins at 9000 in a file of
        // 10000 bytes, the file is cut to 9500. The next run has to notice the torn message and
        // write it again.
        QVERIFY(file.resize(lastMessage + (mbox.size() - lastMessage) / 2));
        file.close();

        // Runs interrupted with SIGINT soon after they began: stopped at once, so that they cannot
        // finish meanwhile, then interrupted and let go. Each resumes where the one before ended.
        bool interrupted = false;
        // Up to five tries, ending with the first that was really interrupted.
        for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
            QProcess process;
            start(process, {u"export"_s, u"%R/Export"_s, path});
            // The progress goes to standard error.
            process.setReadChannel(QProcess::StandardError);
            QDeadlineTimer deadline(WaitMs);
            QByteArray progress;
            // The first progress line shows that the export is under way; a signal sent before it
            // might hit the tool while it is still connecting.
            while (!progress.contains("Exporting") && process.state() == QProcess::Running &&
                   !deadline.hasExpired()) {
                process.waitForReadyRead(int(deadline.remainingTime()));
                progress += process.readAllStandardError();
            }
            ::kill(pid_t(process.processId()), SIGSTOP);
            ::kill(pid_t(process.processId()), SIGINT);
            ::kill(pid_t(process.processId()), SIGCONT);
            result = finish(process);
            // The loop has taken this part out of the process already, so finish() could not see
            // it.
            result.err.prepend(QString::fromUtf8(progress));
            // A fast server may have delivered everything before the signal.
            QVERIFY2(result.exitCode == 130 || result.exitCode == 0, result.describe());
            // 130 is 128 plus 2, the number of SIGINT, the usual code for a program ended by
            // Ctrl-C.
            if (result.exitCode == 130) {
                QVERIFY2(result.err.contains(u"ostrel: interrupted after"_s), result.describe());
                interrupted = true;
            } else {
                // Start over from the state after the first run.
                QVERIFY(file.open(QIODevice::ReadWrite));
                // Cuts the file back to its nine whole messages, so that the next try again has
                // most of the mailbox to fetch.
                QVERIFY(file.resize(lastMessage));
                file.close();
            }
        }
        // Without an interrupted run the rest would pass too, but would say nothing about
        // resuming.
        QVERIFY2(interrupted, "no run could be interrupted before it completed");

        // The run that completes it.
        result = run({u"export"_s, u"%R/Export"_s, path});
        QVERIFY2(result.exitCode == 0, result.describe());
        QVERIFY2(result.out.contains(u"it holds %1 now"_s.arg(count)), result.describe());

        QVERIFY(file.open(QIODevice::ReadOnly));
        mbox = file.readAll();
        file.close();
        QList<qint64> uids;
        const QList<QByteArray> exported = mboxMessages(mbox, &uids);
        // Too few would mean that messages were lost at a seam between two runs, too many that
        // some were written twice.
        QCOMPARE(exported.size(), count);
        for (int n = 0; n < count; ++n) {
            // The UIDs have to be 1 to 150 without a gap and in order, whatever number of runs
            // wrote them.
            QCOMPARE(uids.at(n), qint64(n + 1));
            // Byte for byte, including the line ends, the quoted "From " lines and the
            // attachments.
            QCOMPARE(exported.at(n), originals.at(n));
        }

        // Once complete, a rerun finds nothing new; after new mail it adds just that.
        result = run({u"export"_s, u"%R/Export"_s, path});
        QVERIFY2(
            result.out.contains(
                u"Nothing new: %1 holds all %2 messages of %3/Export."_s.arg(path).arg(count).arg(m_root)),
            result.describe());
        // The new message goes in through standard input and becomes UID 151.
        originals.append(exportMessage(count + 1));
        result = run({u"append"_s, u"%R/Export"_s, u"-"_s}, originals.last());
        QVERIFY2(result.exitCode == 0, result.describe());
        result = run({u"export"_s, u"%R/Export"_s, path, u"--json"_s});
        QVERIFY2(result.out.contains(u"\"exported\": 1,"_s) &&
                     result.out.contains(u"\"messages\": %1"_s.arg(count + 1)),
                 result.describe());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // mboxMessages() only appends, so the 150 UIDs from before have to go first.
        uids.clear();
        const QList<QByteArray> updated = mboxMessages(file.readAll(), &uids);
        QCOMPARE(updated, originals);
        QCOMPARE(uids.last(), qint64(count + 1));

        // Another mailbox's export is no place to resume from.
        result = run({u"export"_s, u"%R/Box"_s, path});
        QVERIFY2(result.exitCode == 1 && result.err.contains(u"UIDs are no longer valid"_s),
                 result.describe());
    }
};

QTEST_GUILESS_MAIN(TestToolsDovecot)
#include "tst_tools_dovecot.moc"
