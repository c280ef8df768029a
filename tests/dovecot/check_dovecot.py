#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Smoke test of the private Dovecot that scripts/dovecot.sh started in DIR.

usage: check_dovecot.py DIR

Checks the greeting on the plain port, LOGIN and LOGOUT there, STARTTLS verified against DIR's CA,
the implicit TLS port, and that the capabilities after login include what the integration tests
rely on. Prints the capabilities once so a failing test's log shows what the server offered.
"""
import socket
import ssl
import sys

TIMEOUT = 10  # seconds for every connect and read: the server answers in milliseconds
NEEDED_AFTER_LOGIN = {"IMAP4REV1", "QUOTA", "ACL", "METADATA", "NAMESPACE", "IDLE", "UIDPLUS"}
NEEDED_BEFORE_LOGIN = {"STARTTLS", "AUTH=PLAIN", "AUTH=CRAM-MD5", "AUTH=SCRAM-SHA-256", "AUTH=ANONYMOUS"}


def fail(message):
    print(f"check_dovecot: FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def read_env(directory):
    env = {}
    try:
        with open(f"{directory}/env", encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.strip().partition("=")
                if sep:
                    env[key] = value
    except OSError as e:
        fail(f"cannot read {directory}/env ({e}); did scripts/dovecot.sh start run?")
    return env


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.file = sock.makefile("rb")

    def line(self):
        data = self.file.readline()
        if not data:
            fail("the server closed the connection")
        return data.decode("utf-8", "replace").rstrip("\r\n")

    def command(self, tag, text):
        """Sends one command; returns (untagged lines, tagged status line)."""
        self.sock.sendall(f"{tag} {text}\r\n".encode())
        untagged = []
        for _ in range(1000):
            line = self.line()
            if line.startswith(f"{tag} "):
                return untagged, line
            untagged.append(line)
        fail(f"no tagged answer to {tag} {text}")

    def expect_ok(self, tag, text):
        untagged, status = self.command(tag, text)
        if not status.startswith(f"{tag} OK"):
            fail(f"{tag} {text.split()[0]} answered: {status}")
        return untagged, status

    def close(self):
        self.file.close()
        self.sock.close()


def capabilities(lines, status):
    """Capability atoms, in the server's order, from a CAPABILITY answer or [CAPABILITY ...] code."""
    for line in lines + [status]:
        if line.startswith("* CAPABILITY "):
            return line[len("* CAPABILITY "):].split()
        start = line.find("[CAPABILITY ")
        if start >= 0:
            return line[start + len("[CAPABILITY "):line.index("]", start)].split()
    return []


def greet(conn, where):
    greeting = conn.line()
    if not greeting.startswith("* OK"):
        fail(f"{where} greeted with: {greeting}")
    return greeting


def login_logout(conn, user, password, where):
    conn.expect_ok("a", f'LOGIN {user} "{password}"')
    untagged, status = conn.expect_ok("c", "CAPABILITY")
    caps = capabilities(untagged, status)
    missing = NEEDED_AFTER_LOGIN - {c.upper() for c in caps}
    if missing:
        fail(f"{where}: capabilities after login lack {sorted(missing)}: {' '.join(caps)}")
    conn.expect_ok("b", "LOGOUT")
    return caps


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    env = read_env(sys.argv[1])
    host = env["OSTREL_DOVECOT_HOST"]
    port = int(env["OSTREL_DOVECOT_PORT"])
    tls_port = int(env["OSTREL_DOVECOT_TLS_PORT"])
    user, _, password = env["OSTREL_DOVECOT_USERS"].split(",")[0].partition(":")
    context = ssl.create_default_context(cafile=env["OSTREL_DOVECOT_CA"])

    # Plain port: greeting, mechanisms before login, LOGIN without TLS, LOGOUT.
    conn = Connection(socket.create_connection((host, port), timeout=TIMEOUT))
    greet(conn, "plain port")
    untagged, status = conn.expect_ok("c", "CAPABILITY")
    before = capabilities(untagged, status)
    missing = NEEDED_BEFORE_LOGIN - {c.upper() for c in before}
    if missing:
        fail(f"capabilities before login lack {sorted(missing)}: {' '.join(before)}")
    _, status = conn.command("w", f'LOGIN {user} "wrong-{password}"')
    if not status.startswith("w NO"):
        fail(f"a wrong password was not refused: {status}")
    caps = login_logout(conn, user, password, "plain port")
    conn.close()
    print("before login:", " ".join(before))
    print("after login:", " ".join(caps))

    # STARTTLS on the plain port, with the certificate checked against the CA and 127.0.0.1.
    conn = Connection(socket.create_connection((host, port), timeout=TIMEOUT))
    greet(conn, "plain port")
    conn.expect_ok("s", "STARTTLS")
    conn.file.close()
    tls = context.wrap_socket(conn.sock, server_hostname=host)
    conn = Connection(tls)
    print("STARTTLS:", tls.version(), tls.cipher()[0])
    login_logout(conn, user, password, "after STARTTLS")
    conn.close()

    # Implicit TLS port.
    tls = context.wrap_socket(socket.create_connection((host, tls_port), timeout=TIMEOUT), server_hostname=host)
    conn = Connection(tls)
    greet(conn, "TLS port")
    print("implicit TLS:", tls.version(), tls.cipher()[0])
    login_logout(conn, user, password, "TLS port")
    conn.close()
    print("check_dovecot: OK")


if __name__ == "__main__":
    try:
        main()
    except (OSError, ssl.SSLError) as e:
        fail(str(e))
