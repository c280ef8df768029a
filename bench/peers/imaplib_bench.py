#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark's workloads written with Python's imaplib, as its users would write them.

    imaplib_bench.py W0..W5 --host H --port P --user U --password S [--uidvalidity V --modseq M]

Prints one JSON line of what the caller received, in the fields of ostrel-bench.
"""

import argparse
import email.header
import email.parser
import imaplib
import json
import re
import sys

HEADER_ITEMS = ("(RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (TO FROM MESSAGE-ID REFERENCES "
                "IN-REPLY-TO SUBJECT DATE)] FLAGS UID)")
UID_RE = re.compile(rb"UID (\d+)")
SIZE_RE = re.compile(rb"RFC822\.SIZE (\d+)")
LIST_RE = re.compile(rb'\((?P<flags>[^)]*)\) (?P<delimiter>"[^"]*"|NIL) (?P<name>.+)')


def decoded(value):
    """A header value as text: encoded words decoded, the way imaplib users do it."""
    if value is None:
        return ""
    return str(email.header.make_header(email.header.decode_header(value)))


def check(result, what):
    typ, data = result
    if typ != "OK":
        sys.exit("imaplib_bench: %s answered %s %r" % (what, typ, data))
    return data


def main():
    p = argparse.ArgumentParser()
    p.add_argument("workload", choices=["W0", "W1", "W2", "W3", "W4", "W5"])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=143)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--uidvalidity", type=int)
    p.add_argument("--modseq", type=int)
    a = p.parse_args()
    tally = {"records": 0, "bytes": 0, "flags": 0, "subject_chars": 0, "from_chars": 0}

    m = imaplib.IMAP4(a.host, a.port)
    check(m.login(a.user, a.password), "LOGIN")
    w = a.workload
    if w == "W1":
        check(m.select("INBOX"), "SELECT")
        for line in check(m.uid("FETCH", "1:*", "(FLAGS UID)"), "FETCH"):
            int(UID_RE.search(line).group(1))  # the UID, read as a caller would
            tally["records"] += 1
            tally["flags"] += len(imaplib.ParseFlags(line))
    elif w == "W2":
        check(m.select("INBOX"), "SELECT")
        parser = email.parser.BytesHeaderParser()
        for item in check(m.uid("FETCH", "1:*", HEADER_ITEMS), "FETCH"):
            # A record is (envelope line with the literal's announcement, literal), then b")".
            if not isinstance(item, tuple):
                continue
            meta, header = item
            headers = parser.parsebytes(header)
            tally["records"] += 1
            tally["flags"] += len(imaplib.ParseFlags(meta))
            tally["bytes"] += int(SIZE_RE.search(meta).group(1))
            tally["subject_chars"] += len(decoded(headers["Subject"]))
            tally["from_chars"] += len(decoded(headers["From"]))
    elif w == "W3":
        check(m.select("Big"), "SELECT")
        for item in check(m.uid("FETCH", "1:*", "(BODY.PEEK[] UID)"), "FETCH"):
            if isinstance(item, tuple):
                tally["records"] += 1
                tally["bytes"] += len(item[1])
    elif w == "W4":
        for line in check(m.list('""', "*"), "LIST"):
            match = LIST_RE.match(line)
            tally["records"] += 1
            tally["flags"] += len(match.group("flags").split())
    elif w == "W5":
        if a.uidvalidity is None or a.modseq is None:
            sys.exit("imaplib_bench: W5 needs --uidvalidity and --modseq")
        check(m.enable("QRESYNC"), "ENABLE")
        # imaplib's select() takes no parameters: the command goes out as imaplib sends any other.
        check(m._simple_command("SELECT", "INBOX (QRESYNC (%d %d))" % (a.uidvalidity, a.modseq)), "SELECT")
        m.state = "SELECTED"
        _, changes = m.response("FETCH")
        for line in changes or []:
            if line is None:
                continue
            tally["records"] += 1
            tally["flags"] += len(imaplib.ParseFlags(line))
    m.logout()
    print(json.dumps(tally))


if __name__ == "__main__":
    main()
