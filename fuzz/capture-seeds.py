#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of every fuzz target from a real server's replies.

    bash scripts/dovecot.sh start /tmp/dc
    python3 fuzz/capture-seeds.py /tmp/dc/dovecot.ini fuzz/corpus
    bash scripts/dovecot.sh stop /tmp/dc

It plays the commands each job sends to the private Dovecot, as user alice, and stores what the
server answered, in the input format of each target (see the header comment of fuzz_<what>.cpp).
Commands that need a logged-in session run after a login under a tag of their own, and their seed
gets a PREAUTH greeting, so that in the fuzz target the job's own first tag is A000001 again.
"""
import base64
import configparser
import hashlib
import hmac
import re
import socket
import sys
from pathlib import Path

USER, PASSWORD = b"alice", b"alice-password"

MULTIPART = (
    b"From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
    b"Date: Tue, 5 Mar 2024 09:03:07 +0000\r\nMessage-ID: <m1@example.org>\r\nMIME-Version: 1.0\r\n"
    b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    b"--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
    b"--b2\r\nContent-Type: text/plain; charset=utf-8; format=flowed\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    b"Hallo \xc3\xbc\r\n--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hallo</p>\r\n--b2--\r\n"
    b"--b1\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; "
    b"filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\nContent-Description: Report\r\n\r\n"
    b"JVBERi0xLjQK\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n"
    b"From: Carol <carol@example.org>\r\nSubject: Inner\r\nContent-Type: text/plain\r\n\r\nInner body\r\n"
    b"--b1--\r\n")
PLAIN = (b"From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: plain\r\n"
         b"Date: Wed, 6 Mar 2024 10:00:00 +0100\r\n\r\nJust text.\r\n")


class Connection:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.buffer = b""
        self.received = b""  # every byte the server sent
        self.sent = b""      # every byte we sent
        self.greeting = self.line()

    def send(self, data):
        self.sent += data
        self.sock.sendall(data)

    def line(self):
        """One server line with the literals it announces, CRLF included."""
        out = b""
        while True:
            while b"\r\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise EOFError(out + self.buffer)
                self.buffer += chunk
            end = self.buffer.index(b"\r\n") + 2
            part, self.buffer = self.buffer[:end], self.buffer[end:]
            out += part
            literal = re.search(rb"~?\{(\d+)\}\r\n$", part)
            if not literal:
                break
            size = int(literal.group(1))
            while len(self.buffer) < size:
                self.buffer += self.sock.recv(65536)
            out += self.buffer[:size]
            self.buffer = self.buffer[size:]
        self.received += out
        return out

    def command(self, tag, text, continuations=()):
        """Sends one command; answers each continuation request with the next item of
        `continuations` (bytes, or a function of the request's bytes). Returns the server's bytes."""
        self.send(tag + b" " + text + b"\r\n")
        replies = b""
        answers = list(continuations)
        while True:
            line = self.line()
            replies += line
            if line.startswith(b"+"):
                answer = answers.pop(0) if answers else b"*"
                if callable(answer):
                    answer = answer(line)
                self.send(answer + b"\r\n")
                continue
            if line.startswith(tag + b" "):
                return replies

    def append(self, tag, mailbox, message):
        self.send(tag + b" APPEND " + mailbox + b" {%d}\r\n" % len(message))
        replies = self.line()
        self.send(message + b"\r\n")
        while not replies.endswith(b"\r\n") or not re.search(rb"(^|\n)" + tag + rb" ", replies):
            replies += self.line()
        return replies

    def close(self):
        self.sock.close()


def balanced_after(keyword, data):
    """Every parenthesized group right after `keyword`, quoted strings respected."""
    groups = []
    start = data.find(keyword)
    while start >= 0:
        i = start + len(keyword)
        depth, quoted, j = 0, False, i
        while j < len(data):
            ch = data[j:j + 1]
            if quoted:
                if ch == b"\\":
                    j += 1
                elif ch == b'"':
                    quoted = False
            elif ch == b'"':
                quoted = True
            elif ch == b"(":
                depth += 1
            elif ch == b")":
                depth -= 1
                if depth == 0:
                    groups.append(data[i:j + 1])
                    break
            j += 1
        start = data.find(keyword, j)
    return groups


def b64(data):
    return base64.b64encode(data)


def cram_md5(request):
    challenge = base64.b64decode(request[2:].strip())
    return b64(USER + b" " + hmac.new(PASSWORD, challenge, hashlib.md5).hexdigest().encode())


def preauth(greeting):
    return re.sub(rb"^\* OK", b"* PREAUTH", greeting)


def main():
    ini = configparser.ConfigParser()
    ini.read(sys.argv[1])
    host = ini["General"]["OSTREL_DOVECOT_HOST"]
    port = int(ini["General"]["OSTREL_DOVECOT_PORT"])
    out = Path(sys.argv[2])
    seeds = {}

    def seed(target, name, data):
        seeds.setdefault(target, {})[name] = data

    def fresh():
        return Connection(host, port)

    def logged_in():
        c = fresh()
        c.command(b"L1", b"LOGIN alice alice-password")
        return c

    # The job target: one byte for the job (its index in fuzz_jobs.cpp), then the server's bytes.
    jobs = {}
    c = fresh()
    jobs["capabilities"] = (0, c.greeting + c.command(b"A000001", b"CAPABILITY"))
    c.close()
    c = fresh()
    jobs["id"] = (1, c.greeting + c.command(b"A000001", b'ID ("name" "Ostrel" "version" "0.1")'))
    c.close()
    c = logged_in()
    jobs["enable"] = (2, preauth(c.greeting) + c.command(b"A000001", b"ENABLE QRESYNC UTF8=ACCEPT"))
    c.close()
    c = logged_in()
    jobs["logout"] = (3, preauth(c.greeting) + c.command(b"A000001", b"LOGOUT"))
    c.close()
    c = fresh()
    jobs["login-cleartext"] = (4, c.greeting + c.command(b"A000001", b'LOGIN "alice" "alice-password"'))
    c.close()
    c = fresh()
    jobs["login-plain"] = (5, c.greeting + c.command(b"A000001", b"AUTHENTICATE PLAIN",
                                                     [b64(b"\0" + USER + b"\0" + PASSWORD)]))
    c.close()
    c = fresh()
    jobs["login-plain-after-capability"] = (5, c.greeting + c.command(b"A000001", b"CAPABILITY") +
                                            c.command(b"A000002", b"AUTHENTICATE PLAIN " +
                                                      b64(b"\0" + USER + b"\0" + PASSWORD)))
    c.close()
    c = fresh()
    jobs["login-login"] = (6, c.greeting + c.command(b"A000001", b"AUTHENTICATE LOGIN",
                                                     [b64(USER), b64(PASSWORD)]))
    c.close()
    c = fresh()
    jobs["login-cram-md5"] = (7, c.greeting + c.command(b"A000001", b"AUTHENTICATE CRAM-MD5", [cram_md5]))
    c.close()
    c = fresh()
    jobs["login-starttls"] = (8, c.greeting + c.command(b"A000001", b"CAPABILITY") +
                              c.command(b"A000002", b"STARTTLS"))
    c.close()
    c = logged_in()
    jobs["namespace"] = (9, preauth(c.greeting) + c.command(b"A000001", b"NAMESPACE"))
    c.close()
    c = fresh()
    jobs["login-refused"] = (4, c.greeting + c.command(b"A000001", b'LOGIN "alice" "wrong"'))
    c.close()

    # A longer conversation for the reader, the parser and the value targets.
    c = logged_in()
    conversation = []
    conversation.append(c.command(b"A1", b'CREATE "Entw&APw-rfe"'))
    conversation.append(c.command(b"A2", b'CREATE "Archiv/2024 &ZeVnLIqe-"'))
    conversation.append(c.append(b"A3", b"INBOX", MULTIPART))
    conversation.append(c.append(b"A4", b"INBOX", PLAIN))
    conversation.append(c.command(b"A5", b"SELECT INBOX (CONDSTORE)"))
    fetch = c.command(b"A6", b"FETCH 1:* (UID FLAGS RFC822.SIZE INTERNALDATE ENVELOPE BODYSTRUCTURE MODSEQ)")
    conversation.append(fetch)
    conversation.append(c.command(b"A7", b"FETCH 1:* (BODY.PEEK[HEADER] BODY.PEEK[1.1] BINARY.PEEK[2])"))
    conversation.append(c.command(b"A8", b"UID FETCH 1:* (FLAGS) (CHANGEDSINCE 1)"))
    conversation.append(c.command(b"A9", b'LIST "" "*" RETURN (CHILDREN SPECIAL-USE STATUS (MESSAGES UNSEEN))'))
    conversation.append(c.command(b"A10", b'LSUB "" "*"'))
    conversation.append(c.command(b"A11", b'STATUS "Entw&APw-rfe" (MESSAGES UIDNEXT UIDVALIDITY SIZE)'))
    esearch = c.command(b"A12", b"UID SEARCH RETURN (ALL COUNT MIN MAX) ALL")
    conversation.append(esearch)
    copy = c.command(b"A13", b'UID COPY 1:* "Entw&APw-rfe"')
    conversation.append(copy)
    conversation.append(c.command(b"A14", b"STORE 1 +FLAGS (\\Flagged $Label1)"))
    conversation.append(c.command(b"A15", b"GETQUOTAROOT INBOX"))
    conversation.append(c.command(b"A16", b"GETACL INBOX"))
    conversation.append(c.command(b"A17", b"MYRIGHTS INBOX"))
    conversation.append(c.command(b"A18", b'GETMETADATA "" (/shared/comment /private/comment)'))
    conversation.append(c.command(b"A19", b"SEARCH UNSEEN"))
    conversation.append(c.command(b"A20", b"UID MOVE 2 \"Entw&APw-rfe\""))
    conversation.append(c.command(b"A21", b"EXPUNGE"))
    conversation.append(c.command(b"A22", b'DELETE "Archiv/2024 &ZeVnLIqe-"'))
    conversation.append(c.command(b"A23", b'DELETE "Entw&APw-rfe"'))
    conversation.append(c.command(b"A24", b"LOGOUT"))
    client_bytes = c.sent
    server_bytes = c.received
    c.close()

    # The jobs after login, each with the configuration of its line in fuzz_jobs.cpp. Preparation
    # runs under tags of its own ("P..."), and only the job's own commands go into its seed.
    def after_login(index, commands, prepare=(), enable=None):
        c = logged_in()
        if enable:
            c.command(b"P0", b"ENABLE " + enable)
        for i, command in enumerate(prepare):
            c.command(b"P%d" % (i + 1), command)
        data = preauth(c.greeting)
        for i, command in enumerate(commands):
            tag = b"A%06d" % (i + 1)
            if isinstance(command, tuple):
                data += c.command(tag, command[0], command[1])
            else:
                data += c.command(tag, command)
        c.close()
        return (index, data)

    select_inbox = [b"SELECT INBOX"]
    header_fields = b"BODY.PEEK[HEADER.FIELDS (TO FROM MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)]"
    setup = logged_in()
    setup.command(b"P1", b'CREATE "Archive/2024"')
    setup.command(b"P2", b'CREATE "Old"')
    setup.append(b"P3", b"INBOX", MULTIPART)
    setup.append(b"P4", b"INBOX", PLAIN)
    setup.command(b"P5", b'SETMETADATA INBOX (/private/comment "seed")')
    setup.close()

    jobs["select-condstore"] = after_login(10, [b'SELECT "INBOX" (CONDSTORE)'])
    jobs["examine"] = after_login(11, [b'EXAMINE "INBOX" (CONDSTORE)'])
    c = logged_in()
    c.command(b"P0", b"ENABLE QRESYNC")
    modseq = re.search(rb"HIGHESTMODSEQ (\d+)", c.command(b"P1", b"SELECT INBOX (CONDSTORE)")).group(1)
    validity = re.search(rb"UIDVALIDITY (\d+)", c.received).group(1)
    c.command(b"P2", b"UID STORE 1 +FLAGS (\\Seen)")
    c.command(b"P3", b"UNSELECT")
    jobs["select-qresync"] = (12, preauth(c.greeting) +
                              c.command(b"A000001", b'SELECT "INBOX" (QRESYNC (' + validity + b" " + modseq +
                                        b" 1:100))"))
    c.close()
    jobs["list-extended"] = after_login(
        13, [b'LIST "" * RETURN (CHILDREN STATUS (MESSAGES UNSEEN))'])
    jobs["list-lsub"] = after_login(14, [b'LSUB "" "*"', b'LSUB "" "shared"', b'LSUB "" "shared/*"'],
                                    [b'SUBSCRIBE "Archive/2024"'])
    jobs["status"] = after_login(
        15, [b'STATUS "INBOX" (MESSAGES UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)'])
    jobs["create"] = after_login(16, [b'CREATE "Archive/2025"'])
    jobs["create-exists"] = after_login(16, [b'CREATE "Archive/2024"'])
    jobs["delete"] = after_login(17, [b'DELETE "Archive/2025"'])
    jobs["delete-nonexistent"] = after_login(17, [b'DELETE "Archive/2025"'])
    jobs["rename"] = after_login(18, [b'RENAME "Old" "Archive/Old"'])
    jobs["subscribe"] = after_login(19, [b'SUBSCRIBE "Archive/2024"'])
    jobs["unsubscribe"] = after_login(20, [b'UNSUBSCRIBE "Archive/2024"'])
    jobs["close"] = after_login(21, [b"CLOSE"], select_inbox)
    jobs["close-not-selected"] = after_login(21, [b"CLOSE"])
    jobs["expunge"] = after_login(22, [b"EXPUNGE"],
                                  select_inbox + [b"APPEND INBOX {3+}\r\nx\r\n", b"STORE 3 +FLAGS (\\Deleted)"],
                                  b"QRESYNC")

    # IDLE: new mail from a second connection, then DONE.
    c = logged_in()
    c.command(b"P1", b"SELECT INBOX")
    data = preauth(c.greeting)
    c.send(b"A000001 IDLE\r\n")
    data += c.line()
    other = logged_in()
    other.append(b"O1", b"INBOX", PLAIN)
    other.close()
    while True:
        line = c.line()
        data += line
        if b"EXISTS" in line or b"RECENT" in line:
            break
    c.send(b"DONE\r\n")
    while not line.startswith(b"A000001 "):
        line = c.line()
        data += line
    c.close()
    jobs["idle"] = (23, data)

    def fetch_job(index, items):
        return after_login(index, [b"UID FETCH 1:* " + items], select_inbox)

    jobs["fetch-header-fields"] = fetch_job(24, b"(RFC822.SIZE INTERNALDATE " + header_fields + b" FLAGS UID)")
    jobs["fetch-flags"] = fetch_job(25, b"(FLAGS UID)")
    jobs["fetch-structure"] = fetch_job(26, b"(BODYSTRUCTURE UID)")
    jobs["fetch-body-parts"] = fetch_job(
        27, b"(BODY.PEEK[1] BODY.PEEK[1.2] BODY.PEEK[HEADER] BODY.PEEK[2.TEXT] UID)")
    jobs["fetch-whole-message"] = fetch_job(28, b"(RFC822.SIZE INTERNALDATE BODY.PEEK[] FLAGS UID)")
    jobs["fetch-header-fields-and-body"] = fetch_job(
        29, b"(" + header_fields + b" BODY.PEEK[1.MIME] BODY.PEEK[1] BODY.PEEK[2.MIME] BODY.PEEK[2] FLAGS UID)")
    jobs["fetch-whole-header"] = fetch_job(30, b"(RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER] FLAGS UID)")
    jobs["fetch-binary"] = fetch_job(
        31, b"(" + header_fields + b" BODY.PEEK[1.1.MIME] BINARY.PEEK[1.1] BODY.PEEK[2.MIME] BINARY.PEEK[2] "
        b"FLAGS UID)")
    # Dovecot has no X-GM-EXT-1: the seed asks without those items.
    c = logged_in()
    c.command(b"P0", b"ENABLE QRESYNC")
    c.command(b"P1", b"SELECT INBOX")
    c.command(b"P2", b"UID STORE 1 -FLAGS (\\Seen)")
    jobs["fetch-changed-since"] = (32, preauth(c.greeting) +
                                   c.command(b"A000001", b"UID FETCH 1:* (FLAGS UID) (CHANGEDSINCE 1 VANISHED)"))
    c.close()
    jobs["search"] = after_login(33, [b'UID SEARCH OR SUBJECT "report" NOT SEEN'], select_inbox)
    jobs["search-charset"] = after_login(
        34, [b'SEARCH CHARSET UTF-8 SINCE "5-Mar-2024" LARGER 1000'], select_inbox)
    jobs["store"] = after_login(
        35, [b"UID STORE 1:* (UNCHANGEDSINCE 20010715194032001) +FLAGS (\\Seen $Forwarded)"], select_inbox)
    # Without X-GM-LABELS the server refuses the item, as a server without the extension does.
    jobs["store-labels"] = after_login(36, [b'STORE 1:3 X-GM-LABELS (\\Important "Work Items")'],
                                       select_inbox)
    content = b"From: alice@example.org\r\nSubject: fuzz\r\n\r\nbody\r\n"
    jobs["append"] = after_login(
        37, [(b'APPEND "INBOX" (\\Seen) "05-Mar-2024 09:03:07 +0000" {%d}' % len(content), [content])])
    jobs["copy"] = after_login(38, [b'UID COPY 1:* "Archive"'], select_inbox + [b'CREATE "Archive"'])
    jobs["move"] = after_login(39, [b'UID MOVE 1:* "Archive"'], select_inbox + [b'CREATE "Archive"'])
    jobs["getacl"] = after_login(40, [b'GETACL "INBOX"'])
    jobs["setacl"] = after_login(41, [b'SETACL "INBOX" "bob" "+lr"'])
    jobs["deleteacl"] = after_login(42, [b'DELETEACL "INBOX" "bob"'])
    jobs["listrights"] = after_login(43, [b'LISTRIGHTS "INBOX" "bob"'])
    jobs["myrights"] = after_login(44, [b'MYRIGHTS "INBOX"'])
    jobs["getquota"] = after_login(45, [b'GETQUOTA "User quota"'])
    jobs["setquota"] = after_login(46, [b'SETQUOTA "User quota" (MESSAGE 1000 STORAGE 512)'])
    jobs["getquotaroot"] = after_login(47, [b'GETQUOTAROOT "Archive/2024"'])
    jobs["getmetadata"] = after_login(
        48, [b'GETMETADATA (DEPTH infinity MAXSIZE 1024) "INBOX" (/private/comment /shared/comment)'])
    # Without ANNOTATEMORE the server refuses the command, as such a server does.
    jobs["getannotation"] = after_login(
        49, [b'GETANNOTATION "INBOX" "/comment" ("value.priv" "value.shared")'])
    jobs["setmetadata"] = after_login(
        50, [(b'SETMETADATA "INBOX" ("/private/comment" {10}',
              [b'two\r\nlines "/shared/comment" NIL)'])])
    jobs["setannotation"] = after_login(
        51, [(b'SETANNOTATION "INBOX" "/comment" ("value.priv" {10}', [b'two\r\nlines "value.shared" NIL)'])])

    for name, (index, data) in jobs.items():
        seed("jobs", name, bytes([index]) + data)

    seed("messagereader", "conversation", server_bytes)
    for name, (_, data) in jobs.items():
        seed("messagereader", "job-" + name, data)
    for i, reply in enumerate(conversation):
        seed("messagereader", "reply-%02d" % i, reply)

    # The parser: flags byte (bit 0 server mode, bits 1..4 chunk size, 0 = setData) and no operations.
    for i, reply in enumerate(conversation[:12]):
        seed("streamparser", "client-%02d" % i, b"\x00\x00" + reply)
        seed("streamparser", "client-chunks-%02d" % i, bytes([7 << 1]) + b"\x00" + reply)
    seed("streamparser", "client-bytewise-fetch", bytes([1 << 1]) + b"\x00" + fetch)
    seed("streamparser", "server-commands", b"\x01\x00" + client_bytes)
    seed("streamparser", "server-commands-bytewise", bytes([1 | (1 << 1)]) + b"\x00" + client_bytes)
    seed("streamparser", "client-ops", b"\x00\x08" + bytes([0, 1, 8, 9, 10, 11, 12, 4]) + conversation[5])

    for i, value in enumerate(balanced_after(b"BODYSTRUCTURE ", fetch)):
        seed("bodystructure", "dovecot-%d" % i, value)

    names = set(re.findall(rb'^\* (?:LIST|LSUB) \([^)]*\) "[^"]*" "?([^"\r\n]*)"?\r\n', server_bytes, re.M))
    for i, name in enumerate(sorted(names)):
        seed("mailboxname", "utf7-%d" % i, b"\x00" + name)
        seed("mailboxname", "utf8-%d" % i, b"\x01" + name.replace(b"&APw-", "ü".encode()))

    sets = set(re.findall(rb"(?:ALL|COPYUID \d+|UID FETCH|STORE|MOVE|VANISHED) ([0-9][0-9:*,]*)",
                          esearch + copy + client_bytes + server_bytes))
    for i, text in enumerate(sorted(sets)):
        seed("imapset", "dovecot-%d" % i, text)

    namespace = jobs["namespace"][1]
    match = re.search(rb"^\* NAMESPACE (.*)\r\n", namespace, re.M)
    seed("namespace", "dovecot", b"\x00" + match.group(1))
    seed("namespace", "dovecot-utf8", b"\x01" + match.group(1))

    for target, files in seeds.items():
        directory = out / target
        directory.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (directory / name).write_bytes(data)
        print("%-14s %3d seeds" % (target, len(files)))


if __name__ == "__main__":
    main()
