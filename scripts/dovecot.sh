#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A private Dovecot IMAP server on loopback for Ostrel's integration tests.
#   scripts/dovecot.sh install      installs Dovecot when missing (never starts the system service)
#   scripts/dovecot.sh start DIR    writes a fresh configuration and mail store into DIR and starts a
#                                   server there; DIR/env (shell) and DIR/dovecot.ini (QSettings) tell
#                                   host, ports, CA certificate, users and the master's PID
#   scripts/dovecot.sh stop DIR     stops the server started in DIR, and no other
# start gives a fresh server each time: mail from an earlier run in DIR is removed, and a server still
# running there is stopped first.
set -euo pipefail

# Test users and their passwords (user:password, comma separated).
USERS="alice:alice-password,bob:bob-password,carol:carol-password"
# The mail store belongs to this system user (created when missing).
MAIL_USER=ostrel-vmail
# Login name that the ANONYMOUS mechanism maps to.
ANONYMOUS_USER=anonymous
# Seconds to wait for the greeting, and how many times to pick new ports when one was taken meanwhile.
START_TIMEOUT=20
START_ATTEMPTS=3

PACKAGES=(dovecot-core dovecot-imapd openssl)

die() {
    echo "dovecot.sh: $*" >&2
    exit 1
}

cmd_install() {
    local missing=() package
    for package in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0

    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}"
    # The system's own Dovecot must not start: a policy-rc.d that denies every start keeps the
    # package scripts from launching it (one that is already present is left as it is).
    local policy=/usr/sbin/policy-rc.d own_policy=
    if [[ ! -e $policy ]]; then
        printf '#!/bin/sh\n# Temporary, from Ostrel scripts/dovecot.sh: no service starts during install.\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        own_policy=1
    fi
    export DEBIAN_FRONTEND=noninteractive
    local status=0
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; } || status=$?
    [[ -n $own_policy ]] && rm -f "$policy"
    [[ $status -eq 0 ]] || exit "$status"
    # Nor should it start at the next boot; disabling works offline and stops nothing.
    if command -v systemctl >/dev/null; then
        systemctl disable --quiet dovecot.service dovecot.socket >/dev/null 2>&1 || true
    fi
}

# Prints two distinct free TCP ports on 127.0.0.1, chosen by the kernel. Both sockets are held
# open together so the two ports differ.
free_ports() {
    python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
'
}

# Waits until 127.0.0.1:$1 sends an IMAP greeting that contains $2 (our instance's own greeting, so
# that another server that took the port does not count), while PID $3 lives.
wait_for_greeting() {
    python3 - "$@" <<'EOF'
import socket, sys, time, os
port, marker, pid, timeout = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
deadline = time.monotonic() + timeout
while time.monotonic() < deadline:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        sys.exit(2)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.settimeout(2)
            line = s.makefile("rb").readline().decode("utf-8", "replace")
            if line.startswith("* OK") and marker in line:
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
EOF
}

# Prints the PID of the Dovecot master that runs DIR's configuration, if it lives. A PID is only
# taken when its command line names DIR/dovecot.conf, so a reused PID or another Dovecot is
# never touched.
server_pid() {
    local dir=$1 file pid
    for file in "$dir/dovecot.pid" "$dir/run/master.pid"; do
        [[ -r $file ]] || continue
        pid=$(head -n1 "$file" 2>/dev/null || true)
        [[ $pid =~ ^[0-9]+$ ]] || continue
        if [[ -r /proc/$pid/cmdline ]] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "-c $dir/dovecot.conf"; then
            echo "$pid"
            return 0
        fi
    done
    return 0
}

# True when Dovecot's users can reach $1: every existing parent must be enterable by others.
# (Parents that mkdir -p will create get root's usual 755.)
others_can_enter() {
    local path=$1 mode
    while [[ $path != / ]]; do
        path=$(dirname "$path")
        [[ -d $path ]] || continue
        mode=$(stat -c %a "$path")
        ((8#$mode & 1)) || return 1
    done
}

# Where the server of DIR really runs: DIR itself, or, when Dovecot's users cannot enter it (a
# build tree under a private mktemp -d, say), a directory of its own under /tmp. Short, too,
# which keeps the sockets' paths within their limit.
runtime_dir() {
    local dir=$1
    if others_can_enter "$dir" && [[ ${#dir} -le 70 ]]; then
        echo "$dir"
    else
        echo "/tmp/ostrel-dovecot-$(printf '%s' "$dir" | sha256sum | cut -c1-12)"
    fi
}

cmd_stop() {
    local dir
    dir=$(runtime_dir "$(realpath -m "$1")")
    local pid
    pid=$(server_pid "$dir")
    if [[ -n $pid ]]; then
        kill -TERM "$pid" 2>/dev/null || true
        local i
        for ((i = 0; i < 100; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "dovecot.sh: PID $pid did not stop in 10 s; killing its process group" >&2
            # It was started with setsid, so its group holds only this server's processes.
            kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
            for ((i = 0; i < 50; i++)); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
        fi
    fi
    rm -f "$dir/dovecot.pid"
}

show_diagnostics() {
    local dir=$1 file
    for file in "$dir/dovecot.out" "$dir/log/dovecot.log" "$dir/log/info.log"; do
        [[ -s $file ]] || continue
        echo "===== $file" >&2
        tail -n 100 "$file" >&2
    done
    echo "===== dovecot -n -c $dir/dovecot.conf" >&2
    dovecot -n -c "$dir/dovecot.conf" >&2 || true
}

write_config() {
    local dir=$1 port=$2 tls_port=$3 instance=$4 uid=$5
    local dh=
    # Debian ships DH parameters; without them Dovecot 2.3 cannot offer DHE ciphers.
    [[ -r /usr/share/dovecot/dh.pem ]] && dh="ssl_dh = </usr/share/dovecot/dh.pem"
    cat >"$dir/dovecot.conf" <<EOF
# Private Dovecot for Ostrel's tests, written by scripts/dovecot.sh: rewritten at every start.
instance_name = $instance
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/log/dovecot.log
info_log_path = $dir/log/info.log
# The greeting names the instance so the start script knows it reached this server.
login_greeting = Ostrel test server $instance ready.

protocols = imap
listen = 127.0.0.1
service imap-login {
  # Every connection has a login process of its own until it has logged in, and a TLS connection
  # keeps it for good as its proxy. At the default limit of 100 the load test's sessions
  # (tst_dovecot_load: 200 at once, half of them TLS) would be dropped while they log in. Beyond
  # about 890 the client_limit of 1000 of auth and anvil would be too low (Dovecot warns).
  process_limit = 500
  inet_listener imap {
    address = 127.0.0.1
    port = $port
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $tls_port
    ssl = yes
  }
}
# No per-IP auth penalty: after a wrong password anvil would hold the next attempts from
# 127.0.0.1, which every test shares, for 2, 4, 8... s (login_trusted_networks does not exempt it).
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
# The mail processes run as $MAIL_USER, which is not in Dovecot's internal group.
service stats {
  unix_listener stats-writer {
    mode = 0666
  }
}

ssl = yes
ssl_cert = <$dir/ssl/cert.pem
ssl_key = <$dir/ssl/key.pem
$dh

default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = $uid
last_valid_uid = $uid

# Tests exercise every mechanism, plaintext LOGIN on loopback and wrong passwords without delay.
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5 digest-md5 scram-sha-1 scram-sha-256 anonymous
auth_anonymous_username = $ANONYMOUS_USER
auth_failure_delay = 0
auth_verbose = yes
# Plain passwords, because CRAM-MD5, DIGEST-MD5 and SCRAM need them.
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $dir/passwd
}
userdb {
  driver = static
  args = uid=$MAIL_USER gid=$MAIL_USER home=$dir/mail/%n
}

mail_location = maildir:~/Maildir
mail_plugins = quota acl
namespace inbox {
  inbox = yes
  prefix =
  separator = /
  mailbox Drafts {
    special_use = \Drafts
  }
  mailbox Sent {
    special_use = \Sent
  }
  mailbox Trash {
    special_use = \Trash
  }
  mailbox Junk {
    special_use = \Junk
  }
  mailbox Archive {
    special_use = \Archive
  }
}
# Mailboxes that other users share with the logged-in user, as shared/OWNER/MAILBOX.
namespace shared {
  type = shared
  prefix = shared/%%n/
  separator = /
  location = maildir:%%h/Maildir:INDEXPVT=~/Maildir/shared/%%n
  subscriptions = no
  list = children
}
mail_attribute_dict = file:%h/Maildir/dovecot-attributes
mail_server_comment = Ostrel test server
mail_server_admin = mailto:postmaster@localhost

plugin {
  quota = count:User quota
  quota_vsizes = yes
  quota_rule = *:storage=4G:messages=1000000
  acl = vfile
  acl_anyone = allow
  acl_shared_dict = file:$dir/mail/shared-mailboxes.db
}

protocol imap {
  mail_plugins = \$mail_plugins imap_quota imap_acl
  imap_metadata = yes
  # The load test opens many connections per user, all from 127.0.0.1 (the default is 10).
  mail_max_userip_connections = 1000
}
EOF
}

cmd_start() {
    command -v dovecot >/dev/null || die "Dovecot is not installed; run: bash scripts/dovecot.sh install"
    [[ $(id -u) -eq 0 ]] || die "start needs root (the server switches to $MAIL_USER)"
    local requested dir
    requested=$(realpath -m "$1")
    dir=$(runtime_dir "$requested")

    cmd_stop "$dir"
    mkdir -p "$dir"
    # The mail user and Dovecot's own users must be able to enter DIR.
    chmod 755 "$dir"
    rm -rf "$dir/run" "$dir/state" "$dir/log" "$dir/mail" "$dir/ssl"
    mkdir -p "$dir/run" "$dir/state" "$dir/log" "$dir/mail" "$dir/ssl"
    rm -f "$dir/env" "$dir/dovecot.ini" "$dir/dovecot.out"

    if ! id -u "$MAIL_USER" >/dev/null 2>&1; then
        useradd --system --user-group --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$MAIL_USER"
    fi
    local uid
    uid=$(id -u "$MAIL_USER")

    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=127.0.0.1 \
        -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
        -addext "extendedKeyUsage=serverAuth" \
        -keyout "$dir/ssl/key.pem" -out "$dir/ssl/cert.pem" >/dev/null 2>&1 ||
        die "openssl could not make the certificate"
    chmod 600 "$dir/ssl/key.pem"

    # passwd-file lines: user:password (scheme PLAIN); the auth process reads it as user dovecot.
    local entry user entries
    : >"$dir/passwd"
    IFS=, read -ra entries <<<"$USERS"
    for entry in "${entries[@]}"; do
        echo "$entry" >>"$dir/passwd"
        user=${entry%%:*}
        # Homes exist from the start so tests can drop Maildir files in before the first login.
        mkdir -p "$dir/mail/$user/Maildir/"{cur,new,tmp}
    done
    chgrp dovecot "$dir/passwd"
    chmod 640 "$dir/passwd"
    chown -R "$MAIL_USER:$MAIL_USER" "$dir/mail"

    local instance attempt pid port tls_port status
    instance="ostrel-$(printf '%s' "$dir" | sha256sum | cut -c1-10)"
    for ((attempt = 1; attempt <= START_ATTEMPTS; attempt++)); do
        read -r port tls_port < <(free_ports)
        write_config "$dir" "$port" "$tls_port" "$instance" "$uid"
        : >"$dir/dovecot.out"
        # Its own session: no terminal, no signals from ctest's process group, and its output
        # does not hold the caller's pipes open.
        (exec setsid dovecot -F -c "$dir/dovecot.conf" </dev/null >>"$dir/dovecot.out" 2>&1) &
        pid=$!
        echo "$pid" >"$dir/dovecot.pid"
        status=0
        wait_for_greeting "$port" "$instance" "$pid" "$START_TIMEOUT" || status=$?
        if [[ $status -eq 0 ]]; then
            break
        fi
        if [[ $status -eq 2 ]] && grep -qs 'Address already in use' "$dir/dovecot.out" "$dir/log/dovecot.log" &&
            ((attempt < START_ATTEMPTS)); then
            echo "dovecot.sh: a port was taken meanwhile; retrying with new ports" >&2
            wait "$pid" 2>/dev/null || true
            continue
        fi
        if [[ $status -eq 2 ]]; then
            echo "dovecot.sh: the server in $dir exited before it greeted on 127.0.0.1:$port" >&2
        else
            echo "dovecot.sh: the server in $dir did not greet on 127.0.0.1:$port within ${START_TIMEOUT} s" >&2
        fi
        cmd_stop "$dir"
        show_diagnostics "$dir"
        exit 1
    done

    local ca=$dir/ssl/cert.pem
    cat >"$dir/env" <<EOF
OSTREL_DOVECOT_HOST=127.0.0.1
OSTREL_DOVECOT_PORT=$port
OSTREL_DOVECOT_TLS_PORT=$tls_port
OSTREL_DOVECOT_CA=$ca
OSTREL_DOVECOT_USERS=$USERS
OSTREL_DOVECOT_ANONYMOUS_USER=$ANONYMOUS_USER
OSTREL_DOVECOT_MAIL=$dir/mail
OSTREL_DOVECOT_MAIL_USER=$MAIL_USER
OSTREL_DOVECOT_PID=$pid
EOF
    # QSettings' INI format reads an unquoted comma-separated value as a list: quote the users.
    {
        echo "[General]"
        sed -e 's/^\(OSTREL_DOVECOT_USERS\)=\(.*\)$/\1="\2"/' "$dir/env"
    } >"$dir/dovecot.ini"
    if [[ $dir != "$requested" ]]; then
        mkdir -p "$requested"
        cp "$dir/env" "$dir/dovecot.ini" "$requested/"
    fi
    echo "Dovecot $instance: IMAP 127.0.0.1:$port (STARTTLS), IMAPS 127.0.0.1:$tls_port, PID $pid, in $dir"
}

usage() {
    echo "usage: $0 install | start DIR | stop DIR" >&2
    exit 2
}

case "${1:-}" in
install) [[ $# -eq 1 ]] || usage; cmd_install ;;
start) [[ $# -eq 2 ]] || usage; cmd_start "$2" ;;
stop) [[ $# -eq 2 ]] || usage; cmd_stop "$2" ;;
*) usage ;;
esac
