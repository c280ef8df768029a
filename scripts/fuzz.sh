#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang in build-fuzz/ (OSTREL_FUZZ=ON: the library with
# AddressSanitizer, UBSan and coverage) and runs each for SECONDS, with its seed corpus from
# fuzz/corpus/<what>/ and fuzz/imap.dict.
#
#   scripts/fuzz.sh SECONDS [what...]     e.g. scripts/fuzz.sh 30, scripts/fuzz.sh 600 imapset jobs
#
# Each run works on a copy of the seed corpus in a scratch directory, so nothing is written into
# the repository. Targets run side by side, one per two cores. Any crash, leak, timeout (an input
# that takes over 10 s) or memory blow-up (over 2048 MB) fails the script; the input that caused
# it is kept in build-fuzz/findings/ with the target's log. Reproduce with
#   build-fuzz/fuzz/fuzz_<what> build-fuzz/findings/<what>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/fuzz.sh SECONDS [what...]" >&2
    exit 2
fi
seconds=$1
shift

bash scripts/deps.sh --tests

build_dir=${OSTREL_FUZZ_BUILD_DIR:-build-fuzz}
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for source in fuzz/fuzz_*.cpp; do
        name=${source#fuzz/fuzz_}
        targets+=("${name%.cpp}")
    done
fi

start=$SECONDS
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DOSTREL_FUZZ=ON >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null
echo "fuzz: built ${#targets[@]} targets in $((SECONDS - start)) s; running each for $seconds s"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=$build_dir/findings

# One target: a fresh copy of its seeds, libFuzzer with the final statistics, the verdict in
# $scratch/<what>/status.
run_target() {
    local what=$1 dir=$scratch/$1
    mkdir -p "$dir/corpus"
    cp -r "fuzz/corpus/$what/." "$dir/corpus/"
    local status=0
    # ASan's leak check runs at the end of the run; UBSan findings abort (no recovery).
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
        QT_QPA_PLATFORM=offscreen \
        "$build_dir/fuzz/fuzz_$what" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict=fuzz/imap.dict -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" \
        >"$dir/log" 2>&1 || status=$?
    echo "$status" >"$dir/status"
}

parallel=$(($(nproc) / 2))
((parallel >= 1)) || parallel=1
running=0
for what in "${targets[@]}"; do
    if [[ ! -d fuzz/corpus/$what ]]; then
        echo "fuzz: no target or corpus named '$what'" >&2
        exit 2
    fi
    run_target "$what" &
    running=$((running + 1))
    if ((running >= parallel)); then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

final_stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

passed=0
failed=0
printf '%-16s %-7s %12s %9s %8s %8s\n' target result execs execs/s corpus rss_mb
for what in "${targets[@]}"; do
    dir=$scratch/$what
    status=$(cat "$dir/status")
    execs=$(final_stat number_of_executed_units "$dir/log")
    rate=$(final_stat average_exec_per_sec "$dir/log")
    rss=$(final_stat peak_rss_mb "$dir/log")
    units=$(find "$dir/corpus" -type f | wc -l)
    if [[ "$status" == 0 ]] && grep -q '^Done ' "$dir/log"; then
        result=ok
        passed=$((passed + 1))
    else
        result=FAILED
        failed=$((failed + 1))
    fi
    printf '%-16s %-7s %12s %9s %8s %8s\n' "$what" "$result" "${execs:--}" "${rate:--}" "$units" "${rss:--}"
    if [[ "$result" == FAILED ]]; then
        mkdir -p "$findings/$what"
        cp "$dir/log" "$findings/$what/log"
        find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
            -o -name 'oom-*' -o -name 'slow-unit-*' \) -exec cp {} "$findings/$what/" \;
        echo "--- fuzz_$what exited with $status; its log and input are in $findings/$what/:"
        grep -E 'ERROR|violated|runtime error|SUMMARY|ALARM|Test unit written' "$dir/log" | head -20 || true
        tail -5 "$dir/log"
    fi
done
echo "fuzz: $((SECONDS - start)) s in all"
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
