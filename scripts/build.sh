#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures (once) and builds the project in ${OSTREL_BUILD_DIR:-build}. Extra arguments go to
# the first configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${OSTREL_BUILD_DIR:-build}
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WERROR=ON "$@" >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)"
