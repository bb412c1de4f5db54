#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite: builds, runs ctest, then every extra stage in scripts/test.d/ in order
# (sanitizer builds, bounded fuzzing, end-to-end runs). Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DCADENZO_WERROR=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"
shopt -s nullglob
for stage in scripts/test.d/*.sh; do
  echo "== test stage: $stage"
  bash "$stage"
done
