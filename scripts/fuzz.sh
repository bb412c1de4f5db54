#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan and most of UBSan) into build-fuzz/ and runs each for a
# while, starting from the committed corpus.
#   bash scripts/fuzz.sh [--time SECONDS] [--fork N] [--parallel] [--no-merge] [--ci] [TARGET...]
# Targets: the names after fuzz_ in tests/fuzz (default: all). --fork N gives each target N worker
# processes (niced), --parallel runs the targets side by side. A run starts from
# tests/fuzz/corpus/TARGET, the regression inputs and the vectors of ../shared, and afterwards
# merges what it found into tests/fuzz/corpus/TARGET, minimised (-merge=1, inputs of at most
# 64 KB; --no-merge leaves the corpus alone). Every crash, hang or broken check is copied to
# tests/fuzz/regressions/TARGET/ (which the normal tests replay) and fails the run; a timeout or
# slow input only when, replayed alone, it still takes more than 60 s. The last lines give each
# target's CPU time, executions, coverage, corpus and findings. CADENZO_FUZZ_BUILD names another
# build folder.
# --ci makes the run reproducible, for CI: each target replays its starting inputs and then tries
# a fixed number of mutations of them (about 20 s of work for one processor here) from a fixed
# seed (CADENZO_FUZZ_SEED, 1 by default), so that the same tree tries the same inputs on every
# machine and a finding fails every run of it, not a random landing; --time then only bounds a
# run on a slow machine (600 s by default), an input may take 60 s (not 10) before it counts as
# a hang, so that a loaded machine's slowness is not taken for one, and nothing is merged. The
# long campaigns explore with libFuzzer's random seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=
ci=0
parallel=0
fork=0
merge=1
((ci)) && seconds=${seconds:-600}
seconds=${seconds:-900}
seed=${CADENZO_FUZZ_SEED:-1}
build=${CADENZO_FUZZ_BUILD:-build-fuzz}
targets=()
while (($#)); do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --parallel) parallel=1; shift ;;
    --fork) fork="$2"; shift 2 ;;
    --no-merge) merge=0; shift ;;
    --ci) ci=1; merge=0; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done

# ASan with UBSan's integer, conversion and array-bounds checks (bounds also sees an index that
# runs into a neighbouring field, which ASan cannot). UBSan's pointer, alignment and null checks
# would make the whole-file decode six times slower; the 20-asan stage runs with all of them.
sanitizers=address,bounds,signed-integer-overflow,shift,integer-divide-by-zero,float-cast-overflow
sanitizers+=,bool,enum,builtin,return,unreachable,vla-bound

bash scripts/setup.sh build test
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCADENZO_FUZZ=ON -DCADENZO_SANITIZE="$sanitizers" -DCADENZO_WERROR=OFF >/dev/null
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^fuzz_\([a-z0-9_]*\): .*/\1/p')
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shared=../shared/vectors
max_input=65536

# What the targets' inputs start as: the first bytes of vectors (after a prefix of the target's
# own choices where it reads some first), or nothing but the committed corpus.
declare -A max_len=([bitstream]=8192 [decode]=12288 [layer3]=4096 [filemap]=16384
                    [filesink]=16384 [mixer]=16384 [drop]=65536 [cmdline]=4096 [walk]=16384
                    [pipe]=16384 [differential]=16384)
declare -A patterns=([bitstream]='*.bit' [decode]='*.bit' [layer3]='l3*.bit M2L3*.bit'
                     [filemap]='*.bit' [walk]='*.bit' [pipe]='*.bit' [differential]='*.bit')
# Mutations of a --ci run: about 20 s of one processor each (the mixer waits for its device).
declare -A ci_runs=([bitstream]=15000 [decode]=8000 [layer3]=80000 [filemap]=6000
                    [filesink]=60000 [mixer]=50 [drop]=100000 [cmdline]=200000 [walk]=2000
                    [pipe]=6000 [differential]=800)
declare -A prefix=([filemap]='\x03\x00\x20\x00\x09\x02\x00\x00\x20\x00\x02\x00\x08\x00'
                   [pipe]='\x00\x05\x00\x10\x00\x00' [differential]='\x02\x00\x10\x00')

# seed TARGET: the target's vector seeds in $work/seeds/TARGET.
seed() {
  local target=$1 f pattern
  local max=${max_len[$target]:-16384}
  mkdir -p "$work/seeds/$target"
  [[ -d $shared && -n ${patterns[$target]:-} ]] || return 0
  for pattern in ${patterns[$target]}; do
    for f in "$shared"/*/$pattern; do
      [[ -f $f ]] || continue
      { printf "${prefix[$target]:-}"; head -c "$max" "$f"; } >"$work/seeds/$target/$(basename "$f")"
    done
  done
}

# stat LOG NAME: a figure of libFuzzer's final statistics.
stat() { sed -n "s/^stat::$2: *//p" "$1" | tail -n 1; }

run() {
  local target=$1
  local log=$build/logs/$target.log corpus=tests/fuzz/corpus/$target
  local out=$build/artifacts/$target new=$work/new/$target
  mkdir -p "$corpus" "$out" "$new" "$build/logs"
  local extra=() timeout=10
  if ((ci)); then
    timeout=60
    local inputs
    inputs=$(find "$corpus" "$work/seeds/$target" tests/fuzz/regressions -type f | wc -l)
    extra+=(-seed="$seed" -runs=$((inputs + ${ci_runs[$target]:-2000})))
  fi
  ((fork > 0)) && extra+=(-fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  [[ $target == cmdline || $target == drop || $target == filesink || $target == mixer ||
     $target == pipe ]] ||
    extra+=(-dict=tests/fuzz/mpeg.dict)
  if ((ci)); then
    echo "fuzz: $target, its inputs and ${ci_runs[$target]:-2000} mutations from seed $seed"
  else
    echo "fuzz: $target for ${seconds}s"
  fi
  # New inputs go to $new (the first folder); the others are read only.
  # CPU time (user + system, fork mode's workers included) goes to $log.cpu.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    /usr/bin/time -f '%U %S' -o "$log.cpu" nice -n 19 "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" \
    -rss_limit_mb=2048 -max_len="${max_len[$target]:-16384}" -print_final_stats=1 \
    -artifact_prefix="$out/" "${extra[@]}" "$new" "$corpus" "$work/seeds/$target" \
    tests/fuzz/regressions >"$log" 2>&1 || true
  # A timeout or slow input of a loaded machine's campaign need not be a hang: replayed alone,
  # one that ends within the --ci limit is reported and left out of the findings.
  local found=() slow=0 f
  while IFS= read -r f; do
    if [[ $(basename "$f") == @(timeout|slow-unit)-* ]] &&
       ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 timeout 120 \
         "$build/tests/fuzz/fuzz_$target" -timeout=60 -rss_limit_mb=2048 "$f" >/dev/null 2>&1; then
      slow=$((slow + 1))
      continue
    fi
    found+=("$f")
  done < <(find "$out" -type f -newer "$work/started")
  ((slow == 0)) || echo "fuzz: $target: $slow slow inputs that replay within 60 s, not kept ($out)"
  if ((${#found[@]} > 0)); then
    mkdir -p "tests/fuzz/regressions/$target"
    for f in "${found[@]}"; do cp "$f" "tests/fuzz/regressions/$target/"; done
    echo "fuzz: $target FOUND ${#found[@]} (now in tests/fuzz/regressions/$target/; log: $log)"
    grep -E 'ERROR|SUMMARY|fuzz check|contract|Test unit written|timeout' "$log" | head -20
  fi
  if ((merge)); then
    # A minimal set covering what the committed corpus and this run's inputs cover.
    local merged=$work/merged/$target
    mkdir -p "$merged"
    find "$new" "$corpus" -type f -size +$((max_input / 1024))k -delete
    nice -n 19 "$build/tests/fuzz/fuzz_$target" -merge=1 -max_len=$max_input \
      -rss_limit_mb=2048 -timeout=10 "$merged" "$corpus" "$new" >"$log.merge" 2>&1
    rm -rf "$corpus"
    mv "$merged" "$corpus"
  fi
  local executions coverage features cpu
  cpu=$(awk 'END { printf "%.2f", ($1 + $2) / 3600 }' "$log.cpu" 2>/dev/null || echo '?')
  executions=$(stat "$log" number_of_executed_units)
  [[ -n $executions ]] || executions=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
  coverage=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  features=$(grep -oE 'ft: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  printf 'fuzz: %-10s CPU-hours %s, executions %s, coverage %s edges (%s features), corpus %d inputs (%d KB), findings %d\n' \
    "$target" "${cpu:-?}" "${executions:-?}" "${coverage:-?}" "${features:-?}" \
    "$(find "$corpus" -type f | wc -l)" "$(( $(du -sb "$corpus" | cut -f1) / 1024 ))" "${#found[@]}" \
    >"$build/logs/$target.summary"
  cat "$build/logs/$target.summary"
  ((${#found[@]} == 0))
}

touch "$work/started"
status=0
pids=()
for t in "${targets[@]}"; do
  seed "$t"
  if ((parallel)); then
    run "$t" &
    pids+=($!)
  else
    run "$t" || status=1
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
if ((ci)); then
  echo "== fuzz: $(date -u +%F) at $(git rev-parse --short HEAD), reproducible run from seed $seed"
else
  echo "== fuzz: $(date -u +%F) at $(git rev-parse --short HEAD), ${seconds}s per target, fork ${fork}"
fi
for t in "${targets[@]}"; do cat "$build/logs/$t.summary"; done
exit $status
