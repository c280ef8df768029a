#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Dovecot integration tests (ctest -L dovecot) under valgrind's memcheck, in the normal build
# (${OSTREL_BUILD_DIR:-build}, built when needed). Fails when a leak (definitely or indirectly
# lost) or a memory error belongs to the library, that is to libostrel or one of our platform
# libraries, or when a test crashes or times out; everything else is counted and shown, but does
# not fail. Nor does a test that fails: forty times slower, a test that waits for another process
# may miss its moment, and the normal stage judges the tests themselves.
#
#   scripts/valgrind.sh [REGEX]     only the tests whose names match (the fixture's always run)
#
# - The fixture's own tests (dovecot-start, dovecot-stop) run as they are; every other test runs
#   with its CTest command, environment and working directory under valgrind, its child processes
#   too (the client under tst_tools_dovecot). Where a test's command is an interpreter (the Python
#   drivers of the examples), the program of ours among its arguments runs under valgrind instead.
# - scripts/valgrind.supp holds the suppressions, for third-party code only: glibc's thread TLS and
#   Qt's waitid(), which valgrind misjudges. Qt, OpenSSL, Cyrus SASL and glib leave nothing lost at
#   exit here; an allocation of theirs that does belongs in that file, narrowly, never one of ours.
# - The load test runs at OSTREL_LOAD_SESSIONS x OSTREL_LOAD_JOBS = 4 x 20 unless set otherwise:
#   valgrind runs one thread of a process at a time, and each many times slower.
# - Two lanes, as on a two-core machine: the tests that take the server's RESOURCE_LOCK one after
#   another, and beside them those that do not (tst_tools_dovecot, most of the ~8 minutes).
# - One XML report per process lands in BUILD/valgrind/; a leak is the library's when the innermost
#   frame of its allocation in our own code is in one of our libraries, an error when any frame is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
command -v valgrind >/dev/null || {
    echo "valgrind.sh: valgrind is missing; install it with: apt-get install -y valgrind" >&2
    exit 1
}
bash scripts/build.sh >/dev/null
build_dir=$(realpath "${OSTREL_BUILD_DIR:-build}")

export OSTREL_SANITIZED=1 # the tests that cannot run under an instrumented runtime skip themselves
# Code that PCRE2 compiles at run time (QRegularExpression) reads bytes it has not written, on purpose.
export QT_ENABLE_REGEXP_JIT=0
export OSTREL_LOAD_SESSIONS=${OSTREL_LOAD_SESSIONS:-4}
export OSTREL_LOAD_JOBS=${OSTREL_LOAD_JOBS:-20}

python3 - "$build_dir" "$PWD/scripts/valgrind.supp" "${1:-}" <<'EOF'
import json, os, re, shlex, signal, subprocess, sys, threading, time
import xml.etree.ElementTree as ET

build, suppressions, only = sys.argv[1], sys.argv[2], sys.argv[3]
reports = os.path.join(build, "valgrind")
os.makedirs(reports, exist_ok=True)
for name in os.listdir(reports):
    os.unlink(os.path.join(reports, name))

VALGRIND = ["valgrind", "--tool=memcheck", "--leak-check=full",
            "--show-leak-kinds=definite,indirect,possible", "--errors-for-leak-kinds=definite,indirect",
            "--num-callers=40", "--suppressions=" + suppressions, "--trace-children=yes",
            # System programs the tests start (none of ours lives there).
            "--trace-children-skip=/usr/*,/bin/*,/sbin/*,*/python3*",
            "--child-silent-after-fork=yes", "--xml=yes", "--gen-suppressions=all"]
# Objects of ours whose leaks and errors fail the run.
LIBRARY = re.compile(r"/libostrel[^/]*\.so[^/]*$")

listing = json.loads(subprocess.run(["ctest", "--test-dir", build, "-L", "dovecot", "--show-only=json-v1"],
                                    check=True, capture_output=True, text=True).stdout)
tests = []
for test in listing["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    tests.append((test["name"], test["command"], props))

def run(name, command, props, valgrind):
    env = dict(os.environ)
    for entry in props.get("ENVIRONMENT", []):
        key, _, value = entry.partition("=")
        env[key] = value
    if valgrind:
        # QtTest aborts a test function after 5 minutes; under valgrind one function of the client's
        # test, which runs the client a hundred times, can take that long on a busy or small machine.
        env.setdefault("QTEST_FUNCTION_TIMEOUT", "3600000")
    xml = os.path.join(reports, name + ".%p.xml")
    wrap = VALGRIND + ["--xml-file=" + xml]
    if valgrind:
        if os.path.realpath(command[0]).startswith(build + "/"):
            command = wrap + command
        else:
            # An interpreter: our program among its arguments runs under valgrind.
            wrapper = os.path.join(reports, name + ".wrap.sh")
            programs = [a for a in command[1:] if os.path.realpath(a).startswith(build + "/")
                        and os.path.isfile(a) and os.access(a, os.X_OK)]
            if programs:
                with open(wrapper, "w") as f:
                    f.write("#!/bin/sh\nexec " + " ".join(shlex.quote(a) for a in wrap + [programs[-1]])
                            + ' "$@"\n')
                os.chmod(wrapper, 0o755)
                command = [wrapper if a == programs[-1] else a for a in command]
    timeout = float(props.get("TIMEOUT", 1500)) * (10 if valgrind else 1)
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=props.get("WORKING_DIRECTORY", build), env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               errors="replace", start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        output += f"\nvalgrind.sh: timed out after {timeout:.0f} s\n"
    seconds = time.monotonic() - start
    # A negative code: killed by a signal (or by the timeout above), its report may be incomplete.
    status = "passed" if process.returncode == 0 else "CRASHED" if process.returncode < 0 else "FAILED"
    with lock:
        print(f"{name:30} {status} {seconds:7.1f} s", flush=True)
        if process.returncode != 0:
            print(output[-6000:], flush=True)
    return status

setups = [t for t in tests if "FIXTURES_SETUP" in t[2]]
cleanups = [t for t in tests if "FIXTURES_CLEANUP" in t[2]]
others = [t for t in tests if t not in setups and t not in cleanups and re.search(only, t[0])]
# Two lanes, as on a two-core machine (valgrind runs one thread of a process at a time): the tests
# that take the server's resource lock one after the other, and beside them those that do not.
lanes = [[t for t in others if "RESOURCE_LOCK" in t[2]], [t for t in others if "RESOURCE_LOCK" not in t[2]]]
lock = threading.Lock()
outcomes = {}
def run_lane(lane):
    for t in lane:
        outcomes[t[0]] = run(*t, valgrind=True)
started = time.monotonic()
try:
    for t in setups:
        if run(*t, valgrind=False) != "passed":
            sys.exit(1)
    threads = [threading.Thread(target=run_lane, args=(lane,)) for lane in lanes]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
finally:
    for t in cleanups:
        run(*t, valgrind=False)
wall = time.monotonic() - started
failed_tests = [name for name, status in outcomes.items() if status == "FAILED"]
crashed_tests = [name for name, status in outcomes.items() if status == "CRASHED"]

# Reading the reports.
totals = {"definite": 0, "indirect": 0, "possible": 0}
errors_elsewhere = 0
library_records = []
suppressed = 0
for file in sorted(os.listdir(reports)):
    if not file.endswith(".xml"):
        continue
    path = os.path.join(reports, file)
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        library_records.append((file, "unreadable report (the process was killed?)", []))
        continue
    for count in root.findall("suppcounts/pair"):
        suppressed += int(count.findtext("count", "0"))
    for error in root.findall("error"):
        kind = error.findtext("kind", "")
        frames = [(f.findtext("obj", ""), f.findtext("fn", "?"), f.findtext("file", ""), f.findtext("line", ""))
                  for f in error.find("stack").findall("frame")] if error.find("stack") is not None else []
        what = error.findtext("xwhat/text") or error.findtext("what") or kind
        if kind.startswith("Leak_"):
            leaked = int(error.findtext("xwhat/leakedbytes", "0"))
            category = {"Leak_DefinitelyLost": "definite", "Leak_IndirectlyLost": "indirect",
                        "Leak_PossiblyLost": "possible"}.get(kind)
            if category:
                totals[category] += leaked
            # The innermost frame in an object of the build tree decides whose allocation it is.
            ours = next((f for f in frames if f[0].startswith(build + "/")), None)
            if category in ("definite", "indirect") and ours and LIBRARY.search(ours[0]):
                library_records.append((file, what, frames))
        else:
            if any(LIBRARY.search(f[0]) for f in frames):
                library_records.append((file, what, frames))
            else:
                errors_elsewhere += 1

print()
print(f"valgrind: {len(others)} tests in {wall:.0f} s; {len(failed_tests)} failed"
      + (f" ({', '.join(failed_tests)})" if failed_tests else "") + f", {len(crashed_tests)} crashed or timed out"
      + (f" ({', '.join(crashed_tests)})" if crashed_tests else ""))
print(f"valgrind: definitely lost {totals['definite']} B, indirectly lost {totals['indirect']} B, "
      f"possibly lost {totals['possible']} B (all processes); {len(library_records)} records of the "
      f"library's; {errors_elsewhere} other errors outside it; {suppressed} suppressed")
for file, what, frames in library_records[:20]:
    print(f"\n== {file}: {what}")
    for obj, fn, src, line in frames[:25]:
        where = f"{src}:{line}" if src else os.path.basename(obj)
        print(f"   {fn}  ({where})")
sys.exit(1 if crashed_tests or library_records else 0)
EOF
