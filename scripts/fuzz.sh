#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan and most of UBSan) into build-fuzz/ and runs each for a while.
#   bash scripts/fuzz.sh [--time SECONDS] [--parallel] [--fork N] [TARGET...]
# Targets: the names after fuzz_ in tests/fuzz (default: all); --parallel runs them side by side,
# --fork N gives each N worker processes. The corpus grows in build-fuzz/corpus/TARGET across
# runs; crashing or hanging inputs land in build-fuzz/artifacts/TARGET/ (CADENZO_FUZZ_BUILD names
# another build folder). The seed corpus is cut from ../shared/vectors into a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=900
parallel=0
fork=0
build=${CADENZO_FUZZ_BUILD:-build-fuzz}
targets=()
while (($#)); do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --parallel) parallel=1; shift ;;
    --fork) fork="$2"; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

# ASan with UBSan's integer, conversion and array-bounds checks (bounds also sees an index that
# runs into a neighbouring field, which ASan cannot). UBSan's pointer, alignment and null checks
# would make the whole-file decode six times slower; the 20-asan stage runs with all of them.
sanitizers=address,bounds,signed-integer-overflow,shift,integer-divide-by-zero,float-cast-overflow
sanitizers+=,bool,enum,builtin,return,unreachable,vla-bound

bash scripts/setup.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCADENZO_FUZZ=ON -DCADENZO_SANITIZE="$sanitizers" -DCADENZO_WERROR=OFF \
  -DCADENZO_PROGRAMS=OFF >/dev/null
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^fuzz_\([a-z0-9_]*\): .*/\1/p')
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
shared=../shared/vectors

# seed TARGET MAXBYTES PATTERN...: the first MAXBYTES of every matching vector.
seed() {
  local target=$1 max=$2 f pattern
  shift 2
  mkdir -p "$seeds/$target"
  [[ -d $shared ]] || return 0
  for pattern in "$@"; do
    for f in "$shared"/*/$pattern; do
      [[ -f $f ]] && head -c "$max" "$f" >"$seeds/$target/$(basename "$f")"
    done
  done
}

run() {
  local target=$1 max_len=$2
  local out=$build/artifacts/$target
  mkdir -p "$build/corpus/$target" "$out"
  local inputs=("$build/corpus/$target" "$seeds/$target" tests/fuzz/regressions)
  local extra=()
  ((fork > 0)) && extra+=(-fork="$fork")
  echo "fuzz: $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -dict=tests/fuzz/mpeg.dict -print_final_stats=1 \
    -artifact_prefix="$out/" "${extra[@]}" "${inputs[@]}" >"$out.log" 2>&1 || {
      echo "fuzz: $target FAILED; the input is in $out/ (log: $out.log)"
      grep -E 'ERROR|SUMMARY|fuzz check|contract|Test unit written|timeout' "$out.log" | head -20
      return 1
    }
  echo "fuzz: $target: $(grep -E '^#[0-9]+' "$out.log" | tail -n 1)"
}

declare -A max_len=([bitstream]=8192 [decode]=12288 [layer3]=4096)
declare -A patterns=([bitstream]='*.bit' [decode]='*.bit' [layer3]='l3*.bit M2L3*.bit')
status=0
pids=()
for t in "${targets[@]}"; do
  # shellcheck disable=SC2086
  seed "$t" "${max_len[$t]:-16384}" ${patterns[$t]:-*.bit}
  if ((parallel)); then
    run "$t" "${max_len[$t]:-16384}" &
    pids+=($!)
  else
    run "$t" "${max_len[$t]:-16384}" || status=1
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
