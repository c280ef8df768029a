#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up and runs the whole test suite. Arguments go to ctest (e.g. -R parser).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
bash scripts/build.sh
ctest --test-dir "${OSTREL_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" "$@"
