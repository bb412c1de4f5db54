#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building needs, then configures and builds into build/ (Release with debug info).
# Options are passed on to CMake. The test suites are built when GoogleTest is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh runtime build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build
