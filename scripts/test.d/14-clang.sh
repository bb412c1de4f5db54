#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The second compiler: clang 14, Release with debug info (ThinLTO, linked with lld), warnings as
# errors, into build-clang/, with its tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
CC=clang-14 CXX=clang++-14 bash scripts/check-build.sh build-clang -DCADENZO_WERROR=ON
