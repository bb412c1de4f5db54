#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, the command CI runs: installs what it needs, builds build/ (g++,
# warnings as errors) and runs its tests, then every stage in scripts/test.d/ in order (the
# formatting check, the other compilers and configurations, the sanitizer builds, bounded
# fuzzing, the end-to-end runs). Any failure fails the run; the end shows what each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
# A minimal machine or container may have no locale and no terminal type.
export LC_ALL=C.UTF-8
export TERM=${TERM:-dumb}

times=()
passed=0
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== test step: $name"
  "$@"
  times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}
# Only a run that got to its end passed (not one stopped by a signal on the way).
report() {
  ((${#times[@]})) && printf 'test: %s\n' "${times[@]}"
  if ((passed)); then echo "test: passed in $SECONDS s"; else echo "test: FAILED after $SECONDS s" >&2; fi
}
trap report EXIT

step setup bash scripts/setup.sh runtime build test
step build bash scripts/check-build.sh build -DCADENZO_WERROR=ON
shopt -s nullglob
for stage in scripts/test.d/*.sh; do
  step "$stage" bash "$stage"
done
passed=1
