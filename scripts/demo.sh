#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up and runs the demo: the private Dovecot of the tests on 127.0.0.1, with a
# generated mailbox of a few hundred messages, and a short tour of the ostrel client against it.
# The server is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
    echo "The demo runs a private Dovecot, which needs root to switch to its mail user:" >&2
    echo "  sudo bash scripts/demo.sh" >&2
    exit 1
fi
bash scripts/deps.sh
# The server's scripts and the sample mail need Python; Dovecot has its own installer, which never
# starts the system's service.
if ! dpkg-query -W -f='${Status}' python3 2>/dev/null | grep -q 'install ok installed'; then
    echo "Installing python3"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3 >/dev/null
fi
bash scripts/dovecot.sh install
bash scripts/build.sh >/dev/null

build=${OSTREL_BUILD_DIR:-build}
server=$build/demo-server
work=$(mktemp -d)
cleanup() {
    bash scripts/dovecot.sh stop "$server" || true
    rm -rf "$work"
}
trap cleanup EXIT
bash scripts/dovecot.sh start "$server" >/dev/null
# shellcheck disable=SC1091
source "$server/env"

# Sample mail for alice, written as Maildir files before her first login: mailboxes in a small
# tree, messages from the last year with non-ASCII names and subjects, some with attachments.
python3 - "$OSTREL_DOVECOT_MAIL/alice/Maildir" "$work/new.eml" <<'EOF'
import base64, os, random, sys
from datetime import datetime, timedelta, timezone
from email.header import Header
from email.utils import format_datetime
from urllib.parse import quote

maildir, new_message = sys.argv[1], sys.argv[2]
rng = random.Random(20240305)

def mutf7(name):
    """A mailbox name as IMAP's modified UTF-7, which Maildir folder names use."""
    out, pending = [], ''
    def flush():
        nonlocal pending
        if pending:
            encoded = base64.b64encode(pending.encode('utf-16-be')).decode().rstrip('=').replace('/', ',')
            out.append('&' + encoded + '-')
            pending = ''
    for c in name:
        if 0x20 <= ord(c) <= 0x7e:
            flush()
            out.append('&-' if c == '&' else c)
        else:
            pending += c
    flush()
    return ''.join(out)

def words(text):
    return Header(text, 'utf-8').encode() if any(ord(c) > 127 for c in text) else text

people = [('Bob Baumann', 'bob@example.org'), ('Carol Chevalier', 'carol@example.org'),
          ('Dmitri Volkov', 'dmitri@example.net'), ('Émilie Dubois', 'emilie@example.fr'),
          ('佐藤 花子', 'hanako@example.jp'), ('Jörg Müller', 'joerg@example.de'),
          ('Newsletter', 'news@lists.example.com'), ('Olga Nováková', 'olga@example.cz')]
subjects = ['Grüße aus München', 'Réunion de lundi', 'Quarterly report', 'Übersicht der Termine',
            '会議の議事録', 'Photos from the trip 📷', 'Re: Budget 2024', 'Einladung zum Sommerfest',
            'Your order has shipped', 'Погода на выходные', 'Fwd: Zugfahrkarten', 'Lunch on Friday?',
            'Draft: proposal', 'Škoda servis', 'Release notes 0.1']
bodies = ['Hallo Alice,\n\nanbei die Unterlagen.\n\nSchöne Grüße\n',
          'Bonjour Alice,\n\nvoici le compte rendu de la réunion.\n\nÀ bientôt\n',
          'Hi Alice,\n\nplease find the numbers attached.\nFrom my side everything is ready.\n',
          'こんにちは。\n\n資料を添付します。\n', 'Привет, Алиса!\n\nКак дела?\n']
start = datetime(2023, 1, 1, 8, tzinfo=timezone.utc)

def attachment(n):
    kind, name, data = rng.choice([
        ('text/csv', 'Zahlen-Übersicht.csv',
         ('Monat;Betrag\n' + ''.join(f'{m};{rng.randrange(100, 999)}\n' for m in range(1, 13))).encode()),
        ('application/pdf', 'report.pdf', b'%PDF-1.4\n' + bytes(rng.randrange(256) for _ in range(3000))),
        ('image/png', 'photo.png', b'\x89PNG\r\n\x1a\n' + bytes(rng.randrange(256) for _ in range(6000)))])
    filename = f"filename*=UTF-8''{quote(name)}" if any(ord(c) > 127 for c in name) else f'filename="{name}"'
    return (f'Content-Type: {kind}\nContent-Disposition: attachment; {filename}\n'
            f'Content-Transfer-Encoding: base64\n\n{base64.encodebytes(data).decode()}')

def message(folder, n, when, sender=None, subject=None, body=None, attach=None):
    name, address = sender or rng.choice(people)
    subject = subject or rng.choice(subjects)
    body = body or rng.choice(bodies)
    head = [f'From: {words(name)} <{address}>', 'To: Alice <alice@example.org>',
            f'Subject: {words(subject)}', f'Date: {format_datetime(when)}',
            f'Message-ID: <demo-{quote(folder)}-{n}@example.org>', 'MIME-Version: 1.0']
    if attach if attach is not None else rng.random() < 0.3:
        boundary = f'=_demo_{n}'
        head.append(f'Content-Type: multipart/mixed; boundary="{boundary}"')
        text = (f'--{boundary}\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n'
                f'{body}\n--{boundary}\n{attachment(n)}--{boundary}--\n')
    else:
        head += ['Content-Type: text/plain; charset=utf-8', 'Content-Transfer-Encoding: 8bit']
        text = body
    return ('\n'.join(head) + '\n\n' + text).encode()

# Mailbox -> number of messages; the empty name is INBOX.
folders = {'': 260, 'Archive': 0, 'Archive/2023': 40, 'Archive/2024': 30, 'Projects': 0,
           'Projects/Ostrel': 20, 'Reisen': 0, 'Reisen/Übersee': 8, 'Sent': 15, 'Drafts': 2, 'Trash': 0}
for folder, count in folders.items():
    path = os.path.join(maildir, '.' + mutf7(folder).replace('/', '.')) if folder else maildir
    for sub in ('cur', 'new', 'tmp'):
        os.makedirs(os.path.join(path, sub), exist_ok=True)
    times = sorted(start + timedelta(minutes=rng.randrange(0, 60 * 24 * 420)) for _ in range(count))
    for n, when in enumerate(times):
        data = message(folder or 'INBOX', n, when)
        flags = ''.join(f for f, p in (('F', 0.08), ('R', 0.2), ('S', 0.75)) if rng.random() < p)
        # The names sort by time, which gives the UIDs; the file time is the arrival time.
        base = f'{int(when.timestamp())}.M{n:04d}.demo'
        file = os.path.join(path, 'cur', f'{base}:2,{flags}') if 'S' in flags else os.path.join(path, 'new', base)
        with open(file, 'wb') as f:
            f.write(data)
        os.utime(file, (when.timestamp(), when.timestamp()))

# The message that arrives during the tour.
with open(new_message, 'wb') as f:
    f.write(message('new', 0, datetime.now(timezone.utc), ('Jörg Müller', 'joerg@example.de'),
                    'Frische Brezn für alle 🥨', 'Servus Alice,\n\nin der Küche stehen Brezn.\n', False))
EOF
chown -R "$OSTREL_DOVECOT_MAIL_USER:$OSTREL_DOVECOT_MAIL_USER" "$OSTREL_DOVECOT_MAIL"

# The tour. Every step shows the command it runs; the connection options come from here.
fingerprint=$(openssl x509 -in "$OSTREL_DOVECOT_CA" -noout -fingerprint -sha256 | cut -d= -f2)
export OSTREL_HOST=$OSTREL_DOVECOT_HOST OSTREL_USER=alice OSTREL_PASSWORD=alice-password
tool=$build/tools/ostrel/ostrel
ostrel() { "$tool" --port "$OSTREL_DOVECOT_PORT" --trust-fingerprint "$fingerprint" "$@"; }
if [[ -t 1 ]]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
say() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
show() { printf '%s$ %s%s\n' "$bold" "$*" "$plain"; }
# Shows a command line, then runs it as written (quotes, pipes and all).
step() {
    show "$1"
    eval "$1"
}

say "A private Dovecot on $OSTREL_HOST:$OSTREL_DOVECOT_PORT with a self-signed certificate, as alice"
echo "(the tour runs ostrel with OSTREL_HOST, OSTREL_USER and OSTREL_PASSWORD set and --port $OSTREL_DOVECOT_PORT)"
show "ostrel capabilities      # STARTTLS, but the certificate is unknown: shown and refused"
"$tool" --port "$OSTREL_DOVECOT_PORT" capabilities || echo "(exit code $?: connection or TLS failure)"

say "With the fingerprint checked, every command adds --trust-fingerprint $fingerprint"
step "ostrel capabilities | paste -sd ' ' | fold -s -w 100"

say "The mailboxes, with their counts"
step "ostrel list --status"

say "The newest messages"
step "ostrel fetch INBOX --last 8"

say "One message with an attachment, and the attachment saved"
uid=$(ostrel search INBOX larger:4K --uids | grep -o '^[0-9]*')
step "ostrel show INBOX $uid"
step "ostrel save INBOX $uid 2 $work/"

say "Searching: a small query language on top of IMAP SEARCH"
step "ostrel search INBOX 'subject:\"aus München\" since:2023-06-01 unseen'"
step "ostrel search INBOX 'from:hanako or from:olga' larger:4K --uids"

say "Flags"
step "ostrel flag INBOX $uid '+\\Flagged' '-\\Seen'"

say "Waiting for news with IDLE, while a second ostrel delivers a message"
show "ostrel idle INBOX &"
log=$work/idle.log
# The program itself, not the shell function, so that $! is its process.
"$tool" --port "$OSTREL_DOVECOT_PORT" --trust-fingerprint "$fingerprint" idle INBOX > >(tee "$log") 2>&1 &
idle=$!
for _ in $(seq 100); do grep -q Watching "$log" 2>/dev/null && break; sleep 0.1; done
step "ostrel append INBOX $work/new.eml"
for _ in $(seq 100); do grep -q '^new' "$log" 2>/dev/null && break; sleep 0.1; done
show "kill -INT %1             # Ctrl-C"
kill -INT "$idle"
wait "$idle"

say "Export to mbox with progress; a second run resumes by UID and finds nothing new"
step "ostrel export INBOX $work/inbox.mbox"
step "ostrel export INBOX $work/inbox.mbox"
step "grep -c '^From ' $work/inbox.mbox"

say "Done. To point ostrel at your own account:"
cat <<EOF
  export OSTREL_HOST=imap.example.org OSTREL_USER=you@example.org
  $tool list --status       # asks for the password
More in README.md, and in "ostrel --help".
EOF
