#!/usr/bin/env bash
# Installs what the build needs beyond a fresh Debian machine, only if missing.
set -euo pipefail
source "$(dirname "$0")/packages.sh"
install_missing cmake g++ make libgtest-dev libbenchmark-dev libgmp-dev zlib1g-dev python3 clang-format clang-tidy
