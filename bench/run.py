#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark's driver: runs every workload with every client, measures, and writes the tables.

    run.py measure --build-dir B --server-dir S --out B/results.json [--runs N] [--workloads ...]
    run.py report --results B/results.json [--parser B/parser.json] --markdown B/results.md

measure: warms the server up, records server output for the parser benchmark, prepares W5's flag
changes, then runs each (workload, client) N times as a process of its own, interleaved, and takes
client CPU (user+sys of all threads, from wait4 in bench/launch.cpp), wall time and peak RSS.
report: medians, W0 subtracted, the ratios ours/peer and ours/raw against the targets.
"""

import argparse
import datetime
import imaplib
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORKLOADS = ["W0", "W1", "W2", "W3", "W4", "W5"]
CLIENTS = ["ours", "imaplib", "imapflow", "raw", "floor", "floor-app", "floor-1t"]
# Clients that run only some workloads; the others run all of them.
CLIENT_WORKLOADS = {"floor": {"W0", "W1", "W2", "W3"}, "floor-app": {"W0", "W3"}, "floor-1t": {"W0", "W1"}}
TITLES = {
    "W0": "W0: process start, connect, login, logout",
    "W1": "W1: SELECT INBOX, UID FETCH 1:* (FLAGS UID)",
    "W2": "W2: UID FETCH 1:* of size, date, header fields, flags; subject and sender read",
    "W3": "W3: SELECT Big, UID FETCH 1:* BODY.PEEK[], bytes handed over and dropped",
    "W4": 'W4: LIST "" * of the mailbox tree',
    "W5": "W5: SELECT INBOX (QRESYNC ...) after the flag changes",
}
# (workload, peer, largest ratio ours/peer of net CPU) - the targets of issue 11.
CPU_TARGETS = [
    ("W1", "imaplib", 1 / 10), ("W1", "imapflow", 1 / 25), ("W1", "raw", 8.0),
    ("W2", "imaplib", 1 / 8),
    ("W3", "imaplib", 1 / 2),
    ("W4", "imaplib", 1.0),
]
WALL_TARGET = 1.3  # W1-W3: net wall time at most this times the raw baseline's
RSS_TARGET_MB = 40  # W3
W5_KEYWORD = "$BenchW5"


def read_server_env(server_dir):
    env = {}
    with open(os.path.join(server_dir, "env")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            env[key] = value
    return env


def client_command(client, workload, build_dir, conn, w5):
    common = ["--host", conn["host"], "--port", str(conn["port"]), "--user", conn["user"],
              "--password", conn["password"]]
    if workload == "W5":
        common += ["--uidvalidity", str(w5["uidvalidity"]), "--modseq", str(w5["modseq"])]
    if client == "ours":
        return [os.path.join(build_dir, "bench", "ostrel-bench"), workload] + common
    if client == "raw":
        return [os.path.join(build_dir, "bench", "ostrel-raw-bench"), workload] + common
    if client == "floor":
        return [os.path.join(build_dir, "bench", "ostrel-floor-bench"), workload] + common
    if client == "floor-app":
        return [os.path.join(build_dir, "bench", "ostrel-floor-bench"), workload, "--bodies-in-app"] + common
    if client == "floor-1t":
        return [os.path.join(build_dir, "bench", "ostrel-floor-bench"), workload, "--one-thread"] + common
    if client == "imaplib":
        return [sys.executable, os.path.join(ROOT, "bench", "peers", "imaplib_bench.py"), workload] + common
    if client == "imapflow":
        return ["node", os.path.join(ROOT, "bench", "peers", "imapflow_bench.mjs"), workload] + common
    raise ValueError(client)


CLIENT_CPUS = None  # set from --client-cpus: the CPUs every client runs on


def core_round_trip(build_dir):
    """A cache line's round trip between the client CPUs in ns, or None unless --client-cpus names two."""
    pair = (CLIENT_CPUS or "").split(",")
    if len(pair) != 2 or not all(cpu.isdigit() for cpu in pair):
        return None
    probe = subprocess.run([os.path.join(build_dir, "bench", "ostrel-core-probe")] + pair,
                           capture_output=True, text=True, timeout=60)
    if probe.returncode != 0:
        raise RuntimeError("ostrel-core-probe failed: " + probe.stderr.strip())
    return json.loads(probe.stdout)["round_trip_ns"]


def run_once(command, timeout, build_dir):
    """Runs one process to its end under the launcher; returns CPU, wall, peak RSS and its JSON line."""
    launcher = os.path.join(build_dir, "bench", "ostrel-bench-launch")
    if CLIENT_CPUS:
        # taskset execs the client: the launcher's wait4 still sees only the client.
        command = ["taskset", "-c", CLIENT_CPUS] + command
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(suffix=".json") as report:
        process = subprocess.Popen([launcher, report.name] + command, stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            code = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            # Its own session: the launcher and the client go together.
            os.killpg(process.pid, 9)
            process.wait()
            raise RuntimeError("%s took longer than %d s" % (" ".join(command[:2]), timeout))
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read().decode(errors="replace"), err.read().decode(errors="replace")
        report.seek(0)
        text = report.read().decode()
    if code != 0 or not text:
        raise RuntimeError("%s exited with %d:\n%s%s" % (" ".join(command[:2]), code, stdout, stderr))
    cost = json.loads(text)
    lines = [line for line in stdout.splitlines() if line.startswith("{")]
    return {
        "cpu": cost["user"] + cost["sys"],
        "user": cost["user"],
        "sys": cost["sys"],
        "wall": cost["wall"],
        "rss_mb": cost["maxrss_kb"] / 1024.0,
        "result": json.loads(lines[-1]) if lines else {},
    }


def imap(conn):
    m = imaplib.IMAP4(conn["host"], conn["port"])
    m.login(conn["user"], conn["password"])
    return m


def prepare_w5(conn, changes):
    """Flags `changes` messages spread over INBOX; returns the state a client knew before."""
    m = imap(conn)
    m.enable("CONDSTORE")
    typ, _ = m._simple_command("SELECT", "INBOX (CONDSTORE)")
    if typ != "OK":
        raise RuntimeError("SELECT INBOX (CONDSTORE) failed")
    m.state = "SELECTED"
    uidvalidity = int(m.untagged_responses["UIDVALIDITY"][-1])
    modseq = int(m.untagged_responses["HIGHESTMODSEQ"][-1])
    typ, data = m.uid("SEARCH", "ALL")
    uids = data[0].split()
    step = max(1, len(uids) // max(1, changes))
    chosen = uids[::step][:changes]
    for i in range(0, len(chosen), 1000):
        typ, _ = m.uid("STORE", b",".join(chosen[i:i + 1000]).decode(), "+FLAGS.SILENT", "(%s)" % W5_KEYWORD)
        if typ != "OK":
            raise RuntimeError("STORE failed")
    m.logout()
    return {"uidvalidity": uidvalidity, "modseq": modseq, "changes": len(chosen), "step": step}


def undo_w5(conn):
    m = imap(conn)
    m.select("INBOX")
    m.uid("STORE", "1:*", "-FLAGS.SILENT", "(%s)" % W5_KEYWORD)
    m.logout()


def cmd_measure(a):
    global CLIENT_CPUS
    CLIENT_CPUS = a.client_cpus or None
    env = read_server_env(a.server_dir)
    users = dict(entry.split(":", 1) for entry in env["OSTREL_DOVECOT_USERS"].split(","))
    conn = {"host": env["OSTREL_DOVECOT_HOST"], "port": int(env["OSTREL_DOVECOT_PORT"]), "user": a.user,
            "password": users[a.user]}
    workloads = a.workloads.split(",")
    clients = a.clients.split(",")
    w5 = {"uidvalidity": 0, "modseq": 0, "changes": 0}

    # Modification sequences are switched on for INBOX before anything is measured, so that the
    # first W5 preparation does not change the mailbox under the other workloads.
    m = imap(conn)
    m.enable("CONDSTORE")
    m._simple_command("SELECT", "INBOX (CONDSTORE)")
    m.logout()

    # The first runs index the Maildir files and fill Dovecot's cache (the header fields are
    # cached only once a client has asked for them); the page cache fills too.
    print("warming up", flush=True)
    for _ in range(a.warmup):
        for workload in ["W1", "W2", "W3", "W4"]:
            run_once(client_command("raw", workload, a.build_dir, conn, w5), a.timeout, a.build_dir)
    if a.recordings:
        os.makedirs(a.recordings, exist_ok=True)
        for workload in ["W1", "W2", "W3"]:
            path = os.path.join(a.recordings, workload.lower() + ".imap")
            run_once(client_command("raw", workload, a.build_dir, conn, w5) + ["--record", path], a.timeout, a.build_dir)

    samples = {}
    try:
        for workload in workloads:
            if workload == "W5":
                w5 = prepare_w5(conn, a.w5_changes)
            for r in range(a.runs):
                # A different client goes first in each round, so that no one always follows the same.
                order = clients[r % len(clients):] + clients[:r % len(clients)]
                for client in order:
                    if workload not in CLIENT_WORKLOADS.get(client, {workload}):
                        continue
                    # Taken right before and after the run: the host may move the virtual CPUs.
                    before = core_round_trip(a.build_dir)
                    sample = run_once(client_command(client, workload, a.build_dir, conn, w5), a.timeout, a.build_dir)
                    after = core_round_trip(a.build_dir)
                    if before is not None:
                        sample["round_trip_ns"] = [before, after]
                    samples.setdefault(workload, {}).setdefault(client, []).append(sample)
                    print("%s %-8s run %d: cpu %.3f s wall %.3f s rss %.1f MB%s %s" % (
                        workload, client, r + 1, sample["cpu"], sample["wall"], sample["rss_mb"],
                        "" if before is None else " round trip %d/%d ns" % (before, after),
                        json.dumps(sample["result"])), flush=True)
    finally:
        if w5["changes"]:
            undo_w5(conn)

    if a.profile:
        profile(a, conn)

    versions = {"python": platform.python_version()}
    try:
        versions["node"] = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
        with open(os.path.join(ROOT, "bench", "peers", "node_modules", "imapflow", "package.json")) as f:
            versions["imapflow"] = json.load(f)["version"]
    except (OSError, ValueError, KeyError):
        pass
    with open(a.out, "w") as f:
        json.dump({"date": datetime.datetime.now().isoformat(timespec="seconds"), "runs": a.runs,
                   "data": a.data, "w5": w5, "versions": versions, "cpus": os.cpu_count(),
                   "client_cpus": a.client_cpus,
                   "samples": samples}, f, indent=1)


def profile(a, conn):
    """Runs our client once per workload under callgrind and keeps the data and the top costs."""
    out_dir = os.path.join(a.build_dir, "profile")
    os.makedirs(out_dir, exist_ok=True)
    for workload in a.profile.split(","):
        if workload == "W5":
            print("profile: W5 needs its flag changes; profile W0-W4", flush=True)
            continue
        data = os.path.join(out_dir, "callgrind.%s.out" % workload)
        command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + data]
        command += client_command("ours", workload, a.build_dir, conn, None)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for inclusive in ("no", "yes"):
            text = subprocess.run(["callgrind_annotate", "--inclusive=" + inclusive, data],
                                  capture_output=True, text=True).stdout
            path = os.path.join(out_dir, "%s.%s.txt" % (workload, "inclusive" if inclusive == "yes" else "self"))
            with open(path, "w") as f:
                f.write("\n".join(text.splitlines()[:80]) + "\n")
        print("profile: %s in %s" % (workload, out_dir), flush=True)


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    if b is None or a is None or b <= 0:
        return None
    return a / b


def fmt_ratio(r):
    return "n/a" if r is None else ("%.3f" % r if r < 10 else "%.1f" % r)


def cmd_report(a):
    with open(a.results) as f:
        results = json.load(f)
    samples = results["samples"]
    med = {}
    for workload, by_client in samples.items():
        for client, runs in by_client.items():
            med[(workload, client)] = {
                key: median([s[key] for s in runs]) for key in ("cpu", "user", "sys", "wall", "rss_mb")
            }
            med[(workload, client)]["records"] = runs[-1]["result"].get("records")

    def net(workload, client, key):
        if (workload, client) not in med:
            return None
        value = med[(workload, client)][key]
        if workload != "W0" and ("W0", client) in med:
            value -= med[("W0", client)][key]
        return value

    out = []
    out.append("# Benchmark results")
    out.append("")
    pinned = results.get("client_cpus")
    out.append("Run %s on %d CPUs%s; %s; median of %d runs per client. %s" % (
        results["date"], results.get("cpus", 0),
        " (clients on CPUs %s, the server on the others)" % pinned if pinned else "",
        results.get("data", ""), results["runs"],
        ", ".join("%s %s" % kv for kv in results.get("versions", {}).items())))
    out.append("")
    out.append("CPU is the client's user+sys time of all threads (wait4). \"net\" subtracts the same client's "
               "W0 median (process start, connect, login, logout). Ratios are ours/other of net CPU and "
               "net wall time.")
    if results.get("w5", {}).get("changes"):
        out.append("W5 reselects after %d flag changes (a keyword set on every %d. message of INBOX)." % (
            results["w5"]["changes"], results["w5"].get("step", 1)))
    out.append("")
    order = [w for w in WORKLOADS if w in samples]
    for workload in order:
        out.append("## " + TITLES[workload])
        out.append("")
        out.append("| client | records | CPU s | net CPU s | wall s | net wall s | peak RSS MB | "
                   "ours/this CPU | ours/this wall |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for client in CLIENTS:
            if (workload, client) not in med:
                continue
            m = med[(workload, client)]
            cpu_net, wall_net = net(workload, client, "cpu"), net(workload, client, "wall")
            r_cpu = ratio(net(workload, "ours", "cpu"), cpu_net) if client != "ours" else None
            r_wall = ratio(net(workload, "ours", "wall"), wall_net) if client != "ours" else None
            records = m["records"]
            out.append("| %s | %s | %.3f | %s | %.3f | %s | %.1f | %s | %s |" % (
                client, "-" if records is None or records < 0 else records, m["cpu"],
                "-" if workload == "W0" else "%.3f" % cpu_net, m["wall"],
                "-" if workload == "W0" else "%.3f" % wall_net, m["rss_mb"],
                "" if client == "ours" else fmt_ratio(r_cpu), "" if client == "ours" else fmt_ratio(r_wall)))
        counts = {c: med[(workload, c)]["records"] for c in CLIENTS
                  if (workload, c) in med and (med[(workload, c)]["records"] or -1) >= 0}
        if len(set(counts.values())) > 1:
            out.append("")
            out.append("**Record counts differ:** %s" % counts)
        out.append("")

    out.append("## Targets")
    out.append("")
    out.append("| target | measured | holds |")
    out.append("|---|---:|:---:|")

    def row(text, value, ok):
        out.append("| %s | %s | %s |" % (text, value, "n/a" if ok is None else ("yes" if ok else "**no**")))

    for workload, peer, limit in CPU_TARGETS:
        ours, other = net(workload, "ours", "cpu"), net(workload, peer, "cpu")
        r = ratio(ours, other)
        if (workload, "ours") in med and (workload, peer) in med:
            # A peer's net CPU at or below zero is W0's noise, not a cost: the ratio has no meaning,
            # so both figures are shown instead.
            shown = fmt_ratio(r) if r is not None or ours is None or other is None else \
                "n/a: %.3f s vs %.3f s" % (ours, other)
            row("%s net CPU ours/%s <= %s" % (workload, peer, fmt_ratio(limit)), shown,
                None if r is None else r <= limit)
    if ("W0", "ours") in med and ("W0", "imaplib") in med:
        r = ratio(med[("W0", "ours")]["cpu"], med[("W0", "imaplib")]["cpu"])
        row("W0 CPU ours/imaplib <= 1", fmt_ratio(r), None if r is None else r <= 1)
    for workload in ["W1", "W2", "W3"]:
        if (workload, "ours") in med and (workload, "raw") in med:
            r = ratio(net(workload, "ours", "wall"), net(workload, "raw", "wall"))
            row("%s net wall ours/raw <= %.1f" % (workload, WALL_TARGET), fmt_ratio(r),
                None if r is None else r <= WALL_TARGET)
    if ("W3", "ours") in med:
        rss = med[("W3", "ours")]["rss_mb"]
        row("W3 peak RSS of ours < %d MB" % RSS_TARGET_MB, "%.1f MB" % rss, rss < RSS_TARGET_MB)
    out.append("")

    # The floor is no target: it shows how much of a target the shape itself takes up.
    floor_rows = [(w, x, y) for w, x, y in [("W1", "floor", "raw"), ("W1", "floor-1t", "raw"),
                                            ("W1", "floor", "floor-1t"), ("W1", "ours", "floor"),
                                            ("W2", "floor", "imaplib"), ("W2", "ours", "floor"),
                                            ("W3", "floor", "imaplib"), ("W3", "raw", "imaplib"),
                                            ("W3", "ours", "floor"), ("W3", "floor-app", "imaplib"),
                                            ("W3", "ours", "floor-app")]
                  if (w, x) in med and (w, y) in med]
    if floor_rows:
        out.append("## The floor of the shape")
        out.append("")
        out.append("floor: a worker thread that owns a QSslSocket, Dovecot's replies read by position, "
                   "records handed over as QMap<qint64, Message> batches, bodies converted and parsed, W2's "
                   "header blocks parsed in the application thread (bench/floor_bench.cpp). floor-app: the "
                   "same, with the bodies converted and parsed in the application thread, where FetchJob "
                   "does it. floor-1t: the floor in one thread, nothing handed between threads. Ratios of net "
                   "CPU.")
        out.append("")
        out.append("| ratio | measured |")
        out.append("|---|---:|")
        for workload, x, y in floor_rows:
            out.append("| %s net CPU %s/%s | %s |" % (
                workload, x, y, fmt_ratio(ratio(net(workload, x, "cpu"), net(workload, y, "cpu")))))
        out.append("")

    out.extend(client_cpu_section(samples, med, net))

    if a.parser and os.path.exists(a.parser):
        with open(a.parser) as f:
            parser = json.load(f)
        out.append("## Parser benchmark (the reader from memory)")
        out.append("")
        out.append("Reader: one read holds the whole corpus. Chunk: reads of the given size (the amount "
                   "buffered at once). Session: SessionThread on a loopback socket fed from memory (wall "
                   "time). Cost per byte must stay flat as the read size grows.")
        out.append("")
        out.append("| benchmark | corpus | MB/s | messages/s | ns/byte |")
        out.append("|---|---|---:|---:|---:|")
        for b in parser.get("benchmarks", []):
            if b.get("run_type") == "aggregate" or "bytes_per_second" not in b:
                continue
            bps = b["bytes_per_second"]
            out.append("| %s | %s | %.0f | %.0f | %.2f |" % (
                b["name"], b.get("label", ""), bps / 1e6, b.get("items_per_second", 0), 1e9 / bps if bps else 0))
        out.append("")

    text = "\n".join(out)
    print(text)
    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write(text + "\n")


def client_cpu_section(samples, med, net):
    """How the clients with a worker thread fared with the client CPUs near each other and far apart."""
    trips = [t for runs in samples.values() for runs_of in runs.values() for s in runs_of
             for t in s.get("round_trip_ns", [])]
    if not trips:
        return []
    low, high = min(trips), max(trips)
    out = ["## The client CPUs", "",
           "A cache line's round trip between the two client CPUs (ostrel-core-probe, taken before and "
           "after each run): %d ns at least, %d ns median, %d ns at most. On a virtual machine it follows "
           "where the host runs the two virtual CPUs at the time. The clients with a worker thread (ours and "
           "the floors) pay it for the lines the worker writes and the application thread reads; the others "
           "run in one thread." % (low, median(trips), high), ""]
    if high < 2 * low:
        return out
    # Two placements: split between them, at the geometric mean. A run whose two probes fall on
    # different sides saw both and counts in neither group.
    split = (low * high) ** 0.5

    def side(sample):
        near = [t < split for t in sample.get("round_trip_ns", [])]
        return None if not near or len(set(near)) > 1 else near[0]

    out.append("A run is near when both its probes are under %d ns, far when both are over. Net CPU is "
               "the group's median minus the client's W0 median; /imaplib divides it by imaplib's net CPU "
               "(median of all its runs)." % split)
    out.append("")
    out.append("| workload | client | near runs | near net CPU s | near /imaplib | far runs | "
               "far net CPU s | far /imaplib | runs that saw both |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for workload in [w for w in WORKLOADS if w != "W0" and w in samples]:
        for client in ("ours", "floor", "floor-app"):
            runs = samples[workload].get(client, [])
            if not runs or ("W0", client) not in med:
                continue
            w0 = med[("W0", client)]["cpu"]
            imaplib = net(workload, "imaplib", "cpu")
            cells = []
            for near in (True, False):
                group = [s["cpu"] for s in runs if side(s) is near]
                value = median(group) - w0 if group else None
                cells += [str(len(group)), "-" if value is None else "%.3f" % value,
                          fmt_ratio(ratio(value, imaplib))]
            cells.append(str(sum(1 for s in runs if "round_trip_ns" in s and side(s) is None)))
            out.append("| %s | %s | %s |" % (workload, client, " | ".join(cells)))
    out.append("")
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    m = sub.add_parser("measure")
    m.add_argument("--build-dir", required=True)
    m.add_argument("--server-dir", required=True)
    m.add_argument("--out", required=True)
    m.add_argument("--runs", type=int, default=5)
    m.add_argument("--workloads", default=",".join(WORKLOADS))
    m.add_argument("--clients", default=",".join(CLIENTS))
    m.add_argument("--user", default="bob")
    m.add_argument("--w5-changes", type=int, default=10000)
    m.add_argument("--warmup", type=int, default=2)
    m.add_argument("--timeout", type=float, default=600)
    m.add_argument("--recordings", help="write the raw replies of W1-W3 here for the parser benchmark")
    m.add_argument("--data", default="", help="a description of the data, for the report")
    m.add_argument("--profile", default="", help="workloads to run once more under callgrind (ours)")
    m.add_argument("--client-cpus", default="", help="CPUs every client is pinned to (taskset list)")
    r = sub.add_parser("report")
    r.add_argument("--results", required=True)
    r.add_argument("--parser")
    r.add_argument("--markdown")
    a = p.parse_args()
    if a.command == "measure":
        cmd_measure(a)
    else:
        cmd_report(a)


if __name__ == "__main__":
    main()
