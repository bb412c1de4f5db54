#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CPU time of `cadenzo decode FILE -` against mpg123 and ffmpeg decoding the same files to raw
# PCM in the same run (hyperfine), with the ratios cadenzo / peer, and each one's peak memory.
# Usage: bench/compare.sh [FILE...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cadenzo="$root/build/tools/cadenzo/cadenzo"
[[ -x $cadenzo ]] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
mapfile -t files < <(if (($#)); then printf '%s\n' "$@"; else bash "$root/bench/make-inputs.sh" | sed "s|^|$root/bench/inputs/|"; fi)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for f in "${files[@]}"; do
  name=$(basename "$f")
  # No shell in between (-N); hyperfine sends the output to /dev/null.
  hyperfine -N --style none --warmup 2 --runs "${RUNS:-10}" --export-json "$out/$name.json" \
    -n cadenzo "$cadenzo decode '$f' -" \
    -n mpg123 "mpg123 -q -s --no-gapless '$f'" \
    -n ffmpeg "ffmpeg -v quiet -i '$f' -f s16le -" >/dev/null
  # Peak resident memory of one run each (GNU time's maximum resident set size, KB).
  for d in cadenzo mpg123 ffmpeg; do
    case $d in
      cadenzo) cmd=("$cadenzo" decode "$f" -) ;;
      mpg123) cmd=(mpg123 -q -s --no-gapless "$f") ;;
      ffmpeg) cmd=(ffmpeg -v quiet -i "$f" -f s16le -) ;;
    esac
    /usr/bin/time -f %M -o "$out/$d.rss" "${cmd[@]}" >/dev/null 2>&1
  done
  python3 - "$out/$name.json" "$name" "$out" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
# Mean user + system seconds per command, and the fastest run's wall time (the least disturbed
# by other load: all three are single-threaded).
cpu = {k: v["user"] + v["system"] for k, v in runs.items()}
best = {k: min(v["times"]) for k, v in runs.items()}
c, b = cpu["cadenzo"], best["cadenzo"]
print(f"{sys.argv[2]:<18} cpu s: cadenzo {c:.3f}  mpg123 {cpu['mpg123']:.3f}  ffmpeg {cpu['ffmpeg']:.3f}"
      f"   ratio vs mpg123 {c / cpu['mpg123']:.2f}  vs ffmpeg {c / cpu['ffmpeg']:.2f}"
      f"   (fastest run: {b / best['mpg123']:.2f}, {b / best['ffmpeg']:.2f})")
rss = {d: int(open(f"{sys.argv[3]}/{d}.rss").read().split()[-1]) for d in cpu}
print(f"{'':<18} peak KB: cadenzo {rss['cadenzo']}  mpg123 {rss['mpg123']}  ffmpeg {rss['ffmpeg']}")
PY
done
