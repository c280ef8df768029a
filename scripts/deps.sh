#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages Ostrel needs, when missing.
#   scripts/deps.sh            to build the library, its client and examples
#   scripts/deps.sh --tests    also to run the whole test suite (Dovecot, clang-format, ...)
# As root the missing packages are installed; otherwise the apt-get line is printed and the script
# fails. Fast and silent when everything is present.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config gettext qt6-base-dev libsasl2-dev libsasl2-modules)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(clang-format python3 openssl doxygen dovecot-core dovecot-imapd clang libclang-rt-14-dev valgrind)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

others=()
for package in "${missing[@]}"; do
    [[ "$package" == dovecot-* ]] || others+=("$package")
done
if [[ ${#others[@]} -gt 0 ]]; then
    echo "Installing ${others[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${others[@]}" >/dev/null
fi
if [[ ${#others[@]} -ne ${#missing[@]} ]]; then
    # Dovecot has its own installer: the system's service is never started or enabled.
    bash "$(dirname "$0")/dovecot.sh" install
fi
