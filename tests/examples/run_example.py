#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs one example program against the private Dovecot and checks what it prints.

usage: run_example.py SCENARIO PROGRAM

SCENARIO is the example's name (list-mailboxes, newest-subjects, resync, watch, upload). The server
comes from $OSTREL_DOVECOT_DIR/dovecot.ini (the CTest fixture "dovecot"). Each scenario prepares
mailboxes of carol's named "ExampleTest-..." over a plain IMAP connection, runs PROGRAM as a user
would (STARTTLS, the password in OSTREL_PASSWORD) and compares its output with what the mailboxes
hold. On failure it prints the command, the exit status and both output streams.
"""
import configparser
import hashlib
import os
import socket
import ssl
import subprocess
import sys
import tempfile

TIMEOUT = 20  # seconds for every socket read; the server answers in milliseconds
RUN_TIMEOUT = 60  # seconds for one run of an example
USER = "carol"


def fail(message):
    print(f"run_example: FAIL: {message}", file=sys.stderr)
    sys.exit(1)


class Server:
    """Host, port, CA and carol's password from the fixture's dovecot.ini."""

    def __init__(self):
        directory = os.environ.get("OSTREL_DOVECOT_DIR")
        if not directory:
            fail("OSTREL_DOVECOT_DIR is not set: run through ctest with the dovecot fixture")
        ini = configparser.ConfigParser(interpolation=None)
        ini.optionxform = str
        if not ini.read(os.path.join(directory, "dovecot.ini")):
            fail(f"cannot read {directory}/dovecot.ini; did the dovecot-start test run?")
        settings = {key: value.strip('"') for key, value in ini["General"].items()}
        self.host = settings["OSTREL_DOVECOT_HOST"]
        self.port = int(settings["OSTREL_DOVECOT_PORT"])
        self.ca = settings["OSTREL_DOVECOT_CA"]
        users = dict(entry.split(":", 1) for entry in settings["OSTREL_DOVECOT_USERS"].split(","))
        self.password = users[USER]

    def fingerprint(self):
        """The SHA-256 fingerprint of the server certificate (the fixture's CA is self-signed)."""
        with open(self.ca, encoding="ascii") as f:
            return hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()


class Imap:
    """Just enough IMAP to prepare and change mailboxes: one command at a time, literals for APPEND."""

    def __init__(self, server):
        self.sock = socket.create_connection((server.host, server.port), timeout=TIMEOUT)
        self.file = self.sock.makefile("rb")
        self.count = 0
        self.line()  # the greeting
        self.ok(f'LOGIN {USER} "{server.password}"')

    def line(self):
        data = self.file.readline()
        if not data:
            fail("the server closed the preparing connection")
        return data.decode("utf-8", "replace").rstrip("\r\n")

    def ok(self, command, literal=None):
        """Sends the command (with a synchronizing literal after it); returns the untagged lines."""
        self.count += 1
        tag = f"p{self.count}"
        if literal is None:
            self.sock.sendall(f"{tag} {command}\r\n".encode())
        else:
            self.sock.sendall(f"{tag} {command} {{{len(literal)}}}\r\n".encode())
            if not self.line().startswith("+"):
                fail(f"no continuation request for {command}")
            self.sock.sendall(literal + b"\r\n")
        untagged = []
        while True:
            line = self.line()
            if line.startswith(f"{tag} "):
                if not line.startswith(f"{tag} OK"):
                    fail(f"preparing: {command.split()[0]} answered {line}")
                return untagged
            untagged.append(line)

    def append(self, mailbox, number, flags=""):
        message = (f"From: Alice Example <alice@example.org>\r\nTo: carol@example.org\r\n"
                   f"Date: Mon, 3 Mar 2025 10:{number:02d}:00 +0000\r\nSubject: Message {number}\r\n"
                   f"Message-ID: <example-{number}@example.org>\r\n\r\nBody {number}\r\n").encode()
        self.ok(f'APPEND "{mailbox}" ({flags})', message)

    def close(self):
        self.ok("LOGOUT")
        self.file.close()
        self.sock.close()


def mailbox_name(scenario):
    return f"ExampleTest-{scenario}-{os.getpid()}"


def run(server, program, arguments, trust="ca", expect_status=0):
    """Runs the example and returns its standard output; checks the exit status."""
    command = [program, server.host, str(server.port), USER, *arguments, "--tls", "starttls"]
    if trust == "ca":
        command += ["--ca", server.ca]
    elif trust == "fingerprint":
        command += ["--fingerprint", server.fingerprint()]
    environment = dict(os.environ, OSTREL_PASSWORD=server.password)
    try:
        result = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        fail(f"{' '.join(command)} did not end within {RUN_TIMEOUT} s; it printed:\n{e.stdout}\n{e.stderr}")
    print(f"$ {' '.join(command)}\n{result.stdout}{result.stderr}(exit status {result.returncode})")
    if result.returncode != expect_status:
        fail(f"exit status {result.returncode}, expected {expect_status}")
    return result.stdout, result.stderr


def expect_lines(output, expected):
    lines = output.splitlines()
    for line in expected:
        if line not in lines:
            fail(f"the output lacks the line {line!r}")


def scenario_list_mailboxes(server, program):
    mailbox = mailbox_name("List")
    imap = Imap(server)
    imap.ok(f'CREATE "{mailbox}"')
    imap.append(mailbox, 1, "\\Seen")
    imap.append(mailbox, 2)
    imap.append(mailbox, 3, "\\Seen \\Flagged")
    imap.close()
    output, _ = run(server, program, [])
    expect_lines(output, [f"{mailbox}: 3 messages, 1 unseen"])
    if not any(line.startswith("INBOX: ") for line in output.splitlines()):
        fail("INBOX is not listed")


def scenario_newest_subjects(server, program):
    mailbox = mailbox_name("Newest")
    imap = Imap(server)
    imap.ok(f'CREATE "{mailbox}"')
    for number in range(1, 13):
        imap.append(mailbox, number)
    imap.close()
    # No CA and no fingerprint: the certificate is refused and nothing is sent.
    _, errors = run(server, program, [mailbox], trust=None, expect_status=1)
    if "Refused" not in errors:
        fail("an untrusted certificate was not refused")
    # The certificate accepted by its fingerprint, through the session's UI proxy.
    output, _ = run(server, program, [mailbox], trust="fingerprint")
    lines = output.splitlines()
    expected = [f"{n}  2025-03-03 10:{n:02d}  Alice Example <alice@example.org>  Message {n}" for n in range(12, 2, -1)]
    if lines != expected:
        fail("expected the lines\n" + "\n".join(expected))


def scenario_resync(server, program):
    mailbox = mailbox_name("Resync")
    imap = Imap(server)
    imap.ok(f'CREATE "{mailbox}"')
    for number in range(1, 5):
        imap.append(mailbox, number, "\\Seen" if number == 1 else "")
    with tempfile.TemporaryDirectory() as directory:
        state = os.path.join(directory, "state")
        output, _ = run(server, program, [mailbox, state])
        expect_lines(output, ["fetched the flags of 4 messages"])
        output, _ = run(server, program, [mailbox, state])
        expect_lines(output, ["no changes"])

        # Another client changes the mailbox: a flag, an expunge, a new message.
        imap.ok(f'SELECT "{mailbox}"')
        imap.ok("UID STORE 2 +FLAGS.SILENT (\\Flagged)")
        imap.ok("UID STORE 3 +FLAGS.SILENT (\\Deleted)")
        imap.ok("EXPUNGE")
        imap.ok("CLOSE")
        imap.append(mailbox, 5, "\\Answered")
        output, _ = run(server, program, [mailbox, state])
        expect_lines(output, ["vanished: UID 3", "changed: UID 2 flags \\Flagged", "new: UID 5 flags \\Answered"])
        with open(state, encoding="utf-8") as f:
            kept = [line.split()[0] for line in f.read().splitlines() if line[:1].isdigit()]
        if kept != ["1", "2", "4", "5"]:
            fail(f"the state file holds the UIDs {kept}, expected 1, 2, 4 and 5")
        output, _ = run(server, program, [mailbox, state])
        expect_lines(output, ["no changes"])
    imap.close()


def scenario_watch(server, program):
    mailbox = mailbox_name("Watch")
    imap = Imap(server)
    imap.ok(f'CREATE "{mailbox}"')
    imap.append(mailbox, 1)
    # The example idles for a few seconds, then stops IDLE itself and logs out.
    command = [program, server.host, str(server.port), USER, mailbox, "--seconds", "5", "--tls", "starttls",
               "--ca", server.ca]
    environment = dict(os.environ, OSTREL_PASSWORD=server.password)
    print(f"$ {' '.join(command)}")
    process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = []
        while not any(line.startswith("watching ") for line in lines):
            line = process.stdout.readline()
            if not line:
                fail("the example ended before it started watching")
            print(line, end="")
            lines.append(line.rstrip("\n"))
        # Another client changes the mailbox while the example idles.
        imap.ok(f'SELECT "{mailbox}"')
        imap.ok("STORE 1 +FLAGS.SILENT (\\Flagged)")
        imap.ok("CLOSE")
        imap.append(mailbox, 2)
        rest, errors = process.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        fail(f"the example did not end within {RUN_TIMEOUT} s")
    print(rest + errors + f"(exit status {process.returncode})")
    if process.returncode != 0:
        fail(f"exit status {process.returncode}")
    lines += rest.splitlines()
    if f"1 messages in {mailbox}" not in lines:
        fail("the selected mailbox's count is missing")
    if not any(line.startswith("2 messages") for line in lines):
        fail("the new message was not reported")
    if "flags of message 1 changed" not in lines:
        fail("the flag change was not reported")
    imap.close()


def scenario_upload(server, program):
    mailbox = mailbox_name("Upload")
    imap = Imap(server)
    imap.ok(f'CREATE "{mailbox}"')
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "message.eml")
        with open(path, "wb") as f:
            f.write(b"From: Carol <carol@example.org>\nTo: bob@example.org\nSubject: Uploaded\n\nHello Bob\n")
        output, _ = run(server, program, [mailbox, path, "--flag", "\\Seen"])
    expect_lines(output, [f"uploaded as UID 1 of {mailbox}"])
    imap.ok(f'EXAMINE "{mailbox}"')
    fetched = " ".join(imap.ok("UID FETCH 1 (FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])"))
    if "\\Seen" not in fetched or "Subject: Uploaded" not in fetched:
        fail(f"the mailbox does not hold the message with \\Seen: {fetched}")
    imap.close()


SCENARIOS = {
    "list-mailboxes": scenario_list_mailboxes,
    "newest-subjects": scenario_newest_subjects,
    "resync": scenario_resync,
    "watch": scenario_watch,
    "upload": scenario_upload,
}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    SCENARIOS[sys.argv[1]](Server(), sys.argv[2])
    print(f"run_example: {sys.argv[1]} passed")


if __name__ == "__main__":
    main()
