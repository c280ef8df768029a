#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the benchmark's mail store as Maildir++ files, reproducibly from a seed.

    gen_maildir.py --out DIR/Maildir [--inbox N] [--inbox-size BYTES] [--big N] [--big-size BYTES]
                   [--boxes N] [--seed S]

INBOX: N text messages of about --inbox-size bytes with realistic headers, some subjects and
senders as RFC 2047 encoded words, flags in the Maildir info. "Big": multipart messages of about
--big-size bytes with a base64 attachment. A tree of --boxes empty mailboxes three levels deep.

Files are written straight into cur/ (no APPEND round trips); Dovecot indexes them on the first
SELECT. The same parameters always give the same bytes, file names and dates.
"""

import argparse
import base64
import json
import os
import random
import sys

# 2021-01-01 00:00 UTC: the dates of the messages count up from here.
BASE_TIME = 1609459200

FIRST_NAMES = ["Anna", "Ben", "Clara", "David", "Eva", "Felix", "Greta", "Hugo", "Ida", "Jonas",
               "Karla", "Leon", "Mia", "Noah", "Olga", "Paul", "Rita", "Sven", "Tara", "Uwe"]
LAST_NAMES = ["Adler", "Berger", "Conrad", "Dietz", "Engel", "Fischer", "Graf", "Hahn", "Imhof",
              "Jung", "Keller", "Lang", "Maier", "Neumann", "Otto", "Peters", "Roth", "Schulz"]
# Names and subjects that need encoded words: Latin-1 and beyond, in UTF-8 or ISO-8859-1.
INTL_NAMES = ["Jürgen Müller", "Zoë Lefèvre", "Søren Kierkegård", "José Núñez", "Łukasz Żak",
              "Ærøskøbing Ferry", "Ἀθηνᾶ Παλλάς", "Дмитрий Иванов"]
DOMAINS = ["example.com", "example.org", "example.net", "mail.example.com", "lists.example.org"]
WORDS = ("report meeting budget review draft release update plan schedule invoice contract "
         "question status notes agenda follow-up proposal summary feedback minutes deadline "
         "server backup migration ticket customer order shipment design test build").split()
INTL_SUBJECTS = ["Grüße aus München", "Réunion de l'équipe à 15h", "Ånd og ære", "Año nuevo, vida nueva",
                 "Приглашение на встречу", "会議の議事録", "Überprüfung der Änderungen", "Çay saati"]
MAILERS = ["Ostrel Bench Mailer 1.0", "Mutt/2.2.9", "Roundcube Webmail/1.6", "Evolution 3.46"]
LOREM = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
         "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure "
         "dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla pariatur. "
         "Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt "
         "mollit anim id est laborum.").split()
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def rfc2822_date(t):
    import time
    tm = time.gmtime(t)
    return "%s, %02d %s %04d %02d:%02d:%02d +0000" % (
        DAYS[tm.tm_wday], tm.tm_mday, MONTHS[tm.tm_mon - 1], tm.tm_year, tm.tm_hour, tm.tm_min, tm.tm_sec)


def encoded_word(text, rng):
    """RFC 2047: B in UTF-8 or, where Latin-1 can hold the text, Q in ISO-8859-1."""
    try:
        latin = text.encode("iso-8859-1")
        if rng.random() < 0.5:
            q = "".join(chr(b) if (0x21 <= b <= 0x7E and b not in b"=?_") else
                        ("_" if b == 0x20 else "=%02X" % b) for b in latin)
            return "=?ISO-8859-1?Q?%s?=" % q
    except UnicodeEncodeError:
        pass
    return "=?UTF-8?B?%s?=" % base64.b64encode(text.encode("utf-8")).decode("ascii")


def mutf7(name):
    """A mailbox name in modified UTF-7 (RFC 3501, 5.1.3), as Dovecot keeps it on disk."""
    out, pending = [], []

    def flush():
        if pending:
            raw = "".join(pending).encode("utf-16-be")
            out.append("&" + base64.b64encode(raw).decode("ascii").rstrip("=").replace("/", ",") + "-")
            pending.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7E:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            pending.append(ch)
    flush()
    return "".join(out)


def person(rng):
    if rng.random() < 0.15:
        name = rng.choice(INTL_NAMES)
        local = "user%d" % rng.randrange(1000)
        return '%s <%s@%s>' % (encoded_word(name, rng), local, rng.choice(DOMAINS))
    first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
    return '"%s %s" <%s.%s@%s>' % (first, last, first.lower(), last.lower(), rng.choice(DOMAINS))


def subject(rng):
    if rng.random() < 0.2:
        return encoded_word(rng.choice(INTL_SUBJECTS) + " #%d" % rng.randrange(10000), rng)
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 7)))
    prefix = rng.choice(["", "", "", "Re: ", "Fwd: ", "Re: Re: "])
    return prefix + words[:1].upper() + words[1:]


def paragraphs(rng, size):
    """Plain text of about `size` bytes in lines of at most 72 characters."""
    lines, line, total = [], [], 0
    while total < size:
        word = rng.choice(LOREM)
        if len(" ".join(line + [word])) > 72:
            lines.append(" ".join(line))
            total += len(lines[-1]) + 1
            line = []
            if rng.random() < 0.15:
                lines.append("")
                total += 1
        line.append(word)
    if line:
        lines.append(" ".join(line))
    return "\n".join(lines) + "\n"


def common_headers(rng, uid, t, folder):
    msgid = "<%d.%d.%s@bench.example.com>" % (t, uid, folder.lower())
    h = [
        "Return-Path: <bounce-%d@%s>" % (uid, rng.choice(DOMAINS)),
        "Received: from mx%d.example.net (mx%d.example.net [192.0.2.%d])\n\tby mail.example.com "
        "(Postfix) with ESMTPS id %08X\n\tfor <bob@example.com>; %s" % (
            uid % 7, uid % 7, uid % 250 + 1, rng.getrandbits(32), rfc2822_date(t + 2)),
        "Received: from [198.51.100.%d] by mx%d.example.net with ESMTPSA;\n\t%s" % (
            uid % 250 + 1, uid % 7, rfc2822_date(t + 1)),
        "Date: " + rfc2822_date(t),
        "From: " + person(rng),
        "To: " + ", ".join(person(rng) for _ in range(rng.randint(1, 3))),
    ]
    if rng.random() < 0.3:
        h.append("Cc: " + person(rng))
    h.append("Subject: " + subject(rng))
    h.append("Message-ID: " + msgid)
    if uid > 1 and rng.random() < 0.4:
        parent = "<%d.%d.%s@bench.example.com>" % (t - 600, rng.randrange(1, uid), folder.lower())
        h.append("In-Reply-To: " + parent)
        h.append("References: " + parent)
    h.append("X-Mailer: " + rng.choice(MAILERS))
    h.append("MIME-Version: 1.0")
    return h


def maildir_flags(rng):
    flags = ""
    if rng.random() < 0.02:
        flags += "D"
    if rng.random() < 0.05:
        flags += "F"
    if rng.random() < 0.10:
        flags += "R"
    if rng.random() < 0.70:
        flags += "S"
    return flags


def write_message(cur, uid, t, data, flags, folder, stats):
    # S= and W= (the size with CRLF line ends) spare Dovecot a stat and a read per message.
    vsize = len(data) + data.count(b"\n")
    name = "%d.M%dP1.bench-%s,S=%d,W=%d:2,%s" % (t, uid, folder, len(data), vsize, flags)
    path = os.path.join(cur, name)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (t, t))
    stats["files"] += 1
    stats["bytes"] += len(data)


def make_dirs(path):
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(path, sub), exist_ok=True)


def folder_dir(maildir, name):
    """Maildir++ keeps every mailbox but INBOX in a dot-directory: "a/b" is ".a.b"."""
    path = os.path.join(maildir, "." + ".".join(mutf7(p) for p in name.split("/")))
    make_dirs(path)
    # Marks a Maildir++ subfolder.
    open(os.path.join(path, "maildirfolder"), "a").close()
    return path


def gen_inbox(maildir, count, size, rng, stats):
    cur = os.path.join(maildir, "cur")
    for uid in range(1, count + 1):
        t = BASE_TIME + uid * 300 + rng.randrange(300)
        h = common_headers(rng, uid, t, "INBOX")
        h.append("Content-Type: text/plain; charset=utf-8; format=flowed")
        h.append("Content-Transfer-Encoding: 8bit")
        head = "\n".join(h) + "\n\n"
        body = paragraphs(rng, max(64, size - len(head)))
        write_message(cur, uid, t, (head + body).encode("utf-8"), maildir_flags(rng), "INBOX", stats)


def gen_big(maildir, count, size, rng, stats):
    cur = os.path.join(folder_dir(maildir, "Big"), "cur")
    for uid in range(1, count + 1):
        t = BASE_TIME + uid * 3600 + rng.randrange(3600)
        boundary = "=_bench_%016x" % rng.getrandbits(64)
        h = common_headers(rng, uid, t, "Big")
        h.append('Content-Type: multipart/mixed; boundary="%s"' % boundary)
        text = paragraphs(rng, 1500)
        # The attachment takes what the header and the text leave: base64 grows by 4/3 plus line ends.
        fixed = len("\n".join(h)) + len(text) + 600
        raw = rng.randbytes(max(256, (size - fixed) * 57 // 78))
        attachment = base64.encodebytes(raw).decode("ascii")
        filename = "scan-%05d.pdf" % uid
        parts = [
            "\n".join(h),
            "",
            "This is a multi-part message in MIME format.",
            "",
            "--" + boundary,
            "Content-Type: text/plain; charset=utf-8",
            "Content-Transfer-Encoding: 8bit",
            "",
            text,
            "--" + boundary,
            'Content-Type: application/pdf; name="%s"' % filename,
            "Content-Transfer-Encoding: base64",
            'Content-Disposition: attachment; filename="%s"' % filename,
            "",
            attachment,
            "--" + boundary + "--",
            "",
        ]
        write_message(cur, uid, t, "\n".join(parts).encode("utf-8"), maildir_flags(rng), "Big", stats)


def tree_names(count):
    """Three levels: tops of 9 children with 10 leaves each (100 mailboxes per top), ASCII and not."""
    tops = ["Projects", "Customers", "Archive-Lists", "Teams", "Reports", "Vendors", "Travel",
            "Ünterlagen", "Événements", "Research"]
    names = []
    t = 0
    while len(names) < count:
        top = tops[t % len(tops)] + ("" if t < len(tops) else "-%d" % (t // len(tops)))
        names.append(top)
        for c in range(9):
            if len(names) >= count:
                break
            child = "%s/%s-%02d" % (top, "Year" if c % 2 else "Group", 2015 + c)
            names.append(child)
            for leaf in range(10):
                if len(names) >= count:
                    break
                names.append("%s/%s %d" % (child, "Thread" if leaf % 3 else "Sujet à revoir", leaf))
        t += 1
    return names


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, help="the Maildir directory to create (must not exist)")
    p.add_argument("--inbox", type=int, default=100000)
    p.add_argument("--inbox-size", type=int, default=2048)
    p.add_argument("--big", type=int, default=2000)
    p.add_argument("--big-size", type=int, default=51200)
    p.add_argument("--boxes", type=int, default=1000)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    if os.path.exists(a.out):
        sys.exit("gen_maildir.py: %s exists; remove it first" % a.out)

    stats = {"files": 0, "bytes": 0}
    make_dirs(a.out)
    # Separate streams, so that changing one size leaves the other mailboxes as they were.
    gen_inbox(a.out, a.inbox, a.inbox_size, random.Random("inbox-%d" % a.seed), stats)
    gen_big(a.out, a.big, a.big_size, random.Random("big-%d" % a.seed), stats)
    for name in tree_names(a.boxes):
        folder_dir(a.out, name)
    print(json.dumps({"messages": stats["files"], "bytes": stats["bytes"], "mailboxes": a.boxes + 2}))


if __name__ == "__main__":
    main()
