#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The sanitizer stages of CI, with clang (OSTREL_SANITIZE):
#   build-asan/  AddressSanitizer (with leak checking) and UBSan: the whole test suite, except the
#                source checks and the install test, which build a consumer without sanitizers;
#   build-tsan/  ThreadSanitizer: the session, reader, logger and job tests, which run the worker
#                thread and the fake server's thread.
# The test destructionWithBlockedWorker terminates a thread, which the sanitizers do not survive;
# it skips itself when OSTREL_SANITIZED is set. Qt is not instrumented: the TSan stage preloads
# scripts/tsan-qt-sync.cpp and uses scripts/tsan.supp (see both for why).
#
#   scripts/sanitize.sh [asan|tsan]...     both stages when none is named
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests

stages=("$@")
[[ ${#stages[@]} -gt 0 ]] || stages=(asan tsan)

configure_and_build() {
    local dir=$1 sanitizers=$2
    if [[ ! -f "$dir/CMakeCache.txt" ]]; then
        CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DOSTREL_SANITIZE="$sanitizers" >/dev/null
    fi
    cmake --build "$dir" --parallel "$(nproc)" >/dev/null
}

export OSTREL_SANITIZED=1
status=0
for stage in "${stages[@]}"; do
    start=$SECONDS
    case $stage in
    asan)
        configure_and_build build-asan address,undefined
        echo "sanitize: ASan+UBSan build ready after $((SECONDS - start)) s"
        # The load test at a twentieth of its work: at full scale it takes ~45 CPU s here under
        # ASan and ~75 CPU s in Dovecot, too much for a small CI machine on top of the rest.
        OSTREL_LOAD_SESSIONS=50 OSTREL_LOAD_JOBS=100 \
            ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp print_suppressions=0" \
            ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" \
            -E '^(format|translations-complete|install-consumer)$' || status=1
        ;;
    tsan)
        configure_and_build build-tsan thread
        clang++ -std=c++20 -shared -fPIC -O1 -Wall -Wextra scripts/tsan-qt-sync.cpp -ldl \
            -o build-tsan/libtsan-qt-sync.so
        echo "sanitize: TSan build ready after $((SECONDS - start)) s"
        # A report makes the test exit with 66 and fail.
        LD_PRELOAD=$PWD/build-tsan/libtsan-qt-sync.so \
            TSAN_OPTIONS="ignore_noninstrumented_modules=1 suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1" \
            ctest --test-dir build-tsan --output-on-failure --parallel "$(nproc)" \
            -R 'session|job|reader|logger|login|connection|fakeserver|fuzzregressions' || status=1
        ;;
    *)
        echo "usage: scripts/sanitize.sh [asan|tsan]..." >&2
        exit 2
        ;;
    esac
    echo "sanitize: $stage stage took $((SECONDS - start)) s"
done
exit $status
