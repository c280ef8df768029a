#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up and runs the library's demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh >/dev/null
exec "${OSTREL_BUILD_DIR:-build}/examples/basics/ostrel-basics"
