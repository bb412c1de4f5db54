#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite again, built with clang under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer into build-asan/. Any report fails the run; the GUI end-to-end runs
# are left to the plain build.
set -euo pipefail
cd "$(dirname "$0")/../.."
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
CC=clang-14 CXX=clang++-14 bash scripts/check-build.sh build-asan \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCADENZO_SANITIZE=address,undefined -DCADENZO_WERROR=OFF
