#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instruction counts (valgrind --tool=callgrind, repeatable on a noisy machine) of cadenzo,
# mpg123 and ffmpeg decoding one file to raw PCM. Usage: bench/callgrind.sh FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
f=${1:?usage: bench/callgrind.sh FILE}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" "$@" >/dev/null 2>"$out/log"
  grep -E '^summary:|^totals:' "$out/cg.out" | head -1 | awk '{print $2}'
}
c=$(count "$root/build/tools/cadenzo/cadenzo" decode "$f" -)
m=$(count mpg123 -q -s --no-gapless "$f")
g=$(count ffmpeg -v quiet -i "$f" -f s16le -)
echo "$(basename "$f"): instructions cadenzo $c  mpg123 $m  ffmpeg $g"
python3 -c "print(f'ratio vs mpg123 {$c/$m:.2f}  vs ffmpeg {$c/$g:.2f}')"
