#!/usr/bin/env bash
# CPU time of `cadenzo decode FILE -` against mpg123 and ffmpeg decoding the same files to raw
# PCM in the same run (hyperfine), with the ratios cadenzo / peer. Usage: bench/compare.sh [FILE...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cadenzo="$root/build/tools/cadenzo/cadenzo"
[[ -x $cadenzo ]] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
mapfile -t files < <(if (($#)); then printf '%s\n' "$@"; else bash "$root/bench/make-inputs.sh" | sed "s|^|$root/bench/inputs/|"; fi)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for f in "${files[@]}"; do
  name=$(basename "$f")
  hyperfine --style none --warmup 2 --runs "${RUNS:-10}" --export-json "$out/$name.json" \
    -n cadenzo "$cadenzo decode '$f' - >/dev/null" \
    -n mpg123 "mpg123 -q -s --no-gapless '$f' >/dev/null" \
    -n ffmpeg "ffmpeg -v quiet -i '$f' -f s16le - >/dev/null" >/dev/null
  python3 - "$out/$name.json" "$name" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
# hyperfine reports mean user and system seconds per command.
cpu = {k: v["user"] + v["system"] for k, v in runs.items()}
c = cpu["cadenzo"]
print(f"{sys.argv[2]:<18} cpu s: cadenzo {c:.3f}  mpg123 {cpu['mpg123']:.3f}  ffmpeg {cpu['ffmpeg']:.3f}"
      f"   ratio vs mpg123 {c / cpu['mpg123']:.2f}  vs ffmpeg {c / cpu['ffmpeg']:.2f}")
PY
done
