#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark, side by side with imaplib, imapflow, the raw baseline and the floors, from one command:
#   scripts/bench.sh [--runs N] [--quick] [--inbox N] [--inbox-size BYTES] [--big N] [--big-size BYTES]
#                    [--boxes N] [--seed S] [--w5-changes N] [--workloads W0,W1,...]
#                    [--clients ours,imaplib,imapflow,raw,floor,floor-app,floor-1t] [--build-dir DIR] [--no-build] [--no-parser]
#                    [--profile W1,W3] [--client-cpus LIST]
#   scripts/bench.sh --build-only [--build-dir DIR]
# Installs what is missing, builds with OSTREL_BENCH=ON, starts a private Dovecot in DIR/server,
# generates the mail (kept in DIR/data between runs with the same parameters), runs every workload
# N times per client, prints the tables, writes them to DIR/results.md and stops the server.
# --quick: INBOX 20,000 and Big 400 instead of 100,000 and 2,000. --profile: our client once more per
# listed workload under callgrind (DIR/profile). --client-cpus: the CPUs every client runs on, the
# server on the others (default with 4 or more CPUs: 0,1, a two-core client; "none": unpinned).
# --build-only: installs what the build needs and builds the programs, nothing else (CI's check that
# they still build warning-free). Needs root, as the private Dovecot does, except with --build-only.
# Traffic goes to 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=5
inbox=100000
inbox_size=2048
big=2000
big_size=51200
boxes=1000
seed=1
w5_changes=10000
workloads=W0,W1,W2,W3,W4,W5
clients=ours,imaplib,imapflow,raw,floor,floor-app,floor-1t
build_dir=build-bench
build=1
build_only=0
parser=1
user=bob
profile=
client_cpus=default

die() {
    echo "bench.sh: $*" >&2
    exit 1
}

while [[ $# -gt 0 ]]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --quick) inbox=20000; big=400; shift ;;
    --inbox) inbox=$2; shift 2 ;;
    --inbox-size) inbox_size=$2; shift 2 ;;
    --big) big=$2; shift 2 ;;
    --big-size) big_size=$2; shift 2 ;;
    --boxes) boxes=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --w5-changes) w5_changes=$2; shift 2 ;;
    --workloads) workloads=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --build-only) build_only=1; shift ;;
    --no-parser) parser=0; shift ;;
    --profile) profile=$2; shift 2 ;;
    --client-cpus) client_cpus=$2; shift 2 ;;
    -h | --help) sed -n '3,17p' "$0"; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive number"
[[ $build_only -eq 1 || $(id -u) -eq 0 ]] || die "needs root: the private Dovecot switches to its mail user"
[[ $build_only -eq 0 || $build -eq 1 ]] || die "--build-only and --no-build exclude each other"
build_dir=$(realpath -m "$build_dir")
server_dir=$build_dir/server

# --- What the benchmark needs: the build's packages, Dovecot, the peers' runtimes.
bash scripts/deps.sh
missing=()
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed' || missing+=(libbenchmark-dev)
if [[ $build_only -eq 0 ]]; then
    bash scripts/dovecot.sh install
    command -v python3 >/dev/null || missing+=(python3)
    command -v node >/dev/null || missing+=(nodejs)
    command -v npm >/dev/null || missing+=(npm)
    [[ -z $profile ]] || command -v valgrind >/dev/null || missing+=(valgrind)
fi
if [[ ${#missing[@]} -gt 0 ]]; then
    [[ $(id -u) -eq 0 ]] || die "missing packages; install them with: sudo apt-get install -y ${missing[*]}"
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# imapflow at the version package-lock.json pins; reinstalled only when the lock file changed.
lock_sum=$(sha256sum bench/peers/package-lock.json | cut -c1-16)
if [[ $build_only -eq 0 ]] && { [[ ! -f bench/peers/node_modules/.ostrel-lock && $clients == *imapflow* ]] ||
    [[ -f bench/peers/node_modules/.ostrel-lock && $(cat bench/peers/node_modules/.ostrel-lock) != "$lock_sum" ]]; }; then
    echo "Installing the npm peers (npm ci in bench/peers)"
    (cd bench/peers && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" >bench/peers/node_modules/.ostrel-lock
fi

# --- The programs.
if [[ $build -eq 1 ]]; then
    if ! grep -qs '^OSTREL_BENCH:BOOL=ON' "$build_dir/CMakeCache.txt"; then
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WERROR=ON -DOSTREL_BENCH=ON \
            >/dev/null
    fi
    cmake --build "$build_dir" --parallel "$(nproc)" \
        --target ostrel-bench ostrel-bench-launch ostrel-core-probe ostrel-raw-bench ostrel-floor-bench ostrel-parser-bench
fi
for program in ostrel-bench ostrel-bench-launch ostrel-core-probe ostrel-raw-bench ostrel-floor-bench ostrel-parser-bench; do
    [[ -x $build_dir/bench/$program ]] || die "$build_dir/bench/$program is missing; build with -DOSTREL_BENCH=ON"
done
if [[ $build_only -eq 1 ]]; then
    echo "bench.sh: the benchmark programs are built in $build_dir"
    exit 0
fi

# --- The data, cached under a key of its parameters and of the generator itself.
key=$(printf 'inbox=%s,%s big=%s,%s boxes=%s seed=%s gen=%s' "$inbox" "$inbox_size" "$big" "$big_size" \
    "$boxes" "$seed" "$(sha256sum bench/gen_maildir.py | cut -c1-16)" | sha256sum | cut -c1-12)
data_dir=$build_dir/data/$key
description="INBOX $inbox x ~$inbox_size B, Big $big x ~$big_size B, $boxes mailboxes (seed $seed)"
mail_dir=
maildir_in_server=

# The Maildir lives in the server's mail store only while the server runs; it goes back to the
# cache afterwards, with the indexes Dovecot wrote, so that the next run starts warm.
cleanup() {
    bash scripts/dovecot.sh stop "$server_dir" || true
    if [[ -n $maildir_in_server && -d $maildir_in_server ]]; then
        mv "$maildir_in_server" "$data_dir/Maildir"
    fi
    maildir_in_server=
}
trap cleanup EXIT

bash scripts/dovecot.sh start "$server_dir"
# shellcheck disable=SC1091
source "$server_dir/env"
mail_dir=$OSTREL_DOVECOT_MAIL

# Clients on CPUs of their own and the server on the rest: two threads of a client and the server's
# processes otherwise share cores at random, which made the same run cost up to twice as much CPU.
cpus=$(nproc)
if [[ $client_cpus == default ]]; then
    client_cpus=none
    [[ $cpus -ge 4 ]] && client_cpus=0,1
fi
if [[ $client_cpus == none ]]; then
    client_cpus=
elif [[ $client_cpus == 0,1 && $cpus -ge 4 ]]; then
    # The server's master and its children; what it starts later inherits the master's CPUs. The
    # master is found by its PID: the server may run in a directory of its own under /tmp.
    master=${OSTREL_DOVECOT_PID:-}
    [[ -n $master && -d /proc/$master ]] || die "the private Dovecot's PID is unknown"
    taskset -a -p -c "2-$((cpus - 1))" "$master" >/dev/null || die "cannot move the server to CPUs 2-$((cpus - 1))"
    # A child may end meanwhile.
    for pid in $(pgrep -P "$master"); do
        taskset -a -p -c "2-$((cpus - 1))" "$pid" >/dev/null 2>&1 || true
    done
fi

if [[ ! -f $data_dir/params ]]; then
    # Only one data set is kept: they are hundreds of megabytes each.
    rm -rf "$build_dir/data"
    mkdir -p "$data_dir"
    echo "Generating $description"
    python3 bench/gen_maildir.py --out "$data_dir/Maildir" --inbox "$inbox" --inbox-size "$inbox_size" \
        --big "$big" --big-size "$big_size" --boxes "$boxes" --seed "$seed"
    chown -R "$OSTREL_DOVECOT_MAIL_USER:$OSTREL_DOVECOT_MAIL_USER" "$data_dir/Maildir"
    echo "$description" >"$data_dir/params"
elif [[ ! -d $data_dir/Maildir ]]; then
    die "$data_dir has no Maildir (an interrupted run?); remove $build_dir/data"
fi
if [[ $(stat -c %U "$data_dir/Maildir") != "$OSTREL_DOVECOT_MAIL_USER" ]]; then
    chown -R "$OSTREL_DOVECOT_MAIL_USER:$OSTREL_DOVECOT_MAIL_USER" "$data_dir/Maildir"
fi
rm -rf "$mail_dir/$user/Maildir"
mkdir -p "$mail_dir/$user"
chown "$OSTREL_DOVECOT_MAIL_USER:$OSTREL_DOVECOT_MAIL_USER" "$mail_dir/$user"
mv "$data_dir/Maildir" "$mail_dir/$user/Maildir"
maildir_in_server=$mail_dir/$user/Maildir

# --- The comparison.
recordings=$build_dir/recordings
python3 bench/run.py measure --build-dir "$build_dir" --server-dir "$server_dir" \
    --out "$build_dir/results.json" --runs "$runs" --workloads "$workloads" --clients "$clients" \
    --user "$user" --w5-changes "$w5_changes" --recordings "$recordings" --data "$description" \
    --profile "$profile" --client-cpus "$client_cpus"
cleanup
trap - EXIT

# --- The reader from memory, with the server stopped: nothing else competes for the CPU.
parser_json=
if [[ $parser -eq 1 ]]; then
    parser_json=$build_dir/parser.json
    OSTREL_BENCH_RECORDINGS=$recordings "$build_dir/bench/ostrel-parser-bench" \
        --benchmark_out="$parser_json" --benchmark_out_format=json >"$build_dir/parser.txt"
fi

python3 bench/run.py report --results "$build_dir/results.json" ${parser_json:+--parser "$parser_json"} \
    --markdown "$build_dir/results.md"
echo
echo "Written: $build_dir/results.md"
