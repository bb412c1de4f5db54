#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs each for a while.
#   bash scripts/fuzz.sh [--time SECONDS] [--parallel] [TARGET...]
# Targets: the names after fuzz_ in tests/fuzz (default: all). The corpus grows in
# build-fuzz/corpus/TARGET across runs; crashing or hanging inputs land in build-fuzz/artifacts/.
# The seed corpus is cut from ../shared/vectors into a temporary folder at each run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=900
parallel=0
targets=()
while (($#)); do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --parallel) parallel=1; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done

bash scripts/setup.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCADENZO_FUZZ=ON -DCADENZO_SANITIZE=address,undefined -DCADENZO_WERROR=OFF \
  -DCADENZO_PROGRAMS=OFF >/dev/null
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(cmake --build build-fuzz --target help | sed -n 's/^fuzz_\([a-z0-9_]*\): .*/\1/p')
fi
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
shared=../shared/vectors

# seed TARGET MAXBYTES PATTERN...: the first MAXBYTES of every matching vector.
seed() {
  local target=$1 max=$2; shift 2
  mkdir -p "$seeds/$target"
  [[ -d $shared ]] || return 0
  local f
  for pattern in "$@"; do
    for f in "$shared"/*/$pattern; do
      [[ -f $f ]] && head -c "$max" "$f" >"$seeds/$target/$(basename "$f")"
    done
  done
}

run() {
  local target=$1 max_len=$2
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
  local inputs=("build-fuzz/corpus/$target" "$seeds/$target")
  [[ -d tests/fuzz/regressions/$target ]] && inputs+=("tests/fuzz/regressions/$target")
  echo "fuzz: $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len="$max_len" -dict=tests/fuzz/mpeg.dict -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target/" "${inputs[@]}" \
    >"build-fuzz/artifacts/$target.log" 2>&1 || {
      echo "fuzz: $target FAILED; the input is in build-fuzz/artifacts/$target/"
      grep -E 'ERROR|SUMMARY|fuzz check|contract|Test unit written|timeout' \
        "build-fuzz/artifacts/$target.log" | head -20
      return 1
    }
  grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "build-fuzz/artifacts/$target.log" || true
  tail -n 1 "build-fuzz/artifacts/$target.log"
}

declare -A max_len=([bitstream]=8192 [decode]=32768 [layer3]=4096)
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
