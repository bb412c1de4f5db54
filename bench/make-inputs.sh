#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the benchmark's input files in DIR (default bench/inputs, not tracked): 60 s of music-like
# sound encoded with Debian's lame (Layer III at 128 and 320 kbit/s, VBR -V2, MPEG-2, mono)
# and twolame (Layer II at 192 and 384 kbit/s), and a long Layer I stream repeated from a
# conformance vector when ../shared is there (no Layer I encoder is packaged).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/bench/inputs}
mkdir -p "$dir"
cd "$dir"
[[ -f source.wav ]] || sox -n -r 44100 -c 2 source.wav synth 60 pluck C3 pluck E3 pluck G3 sine 880 \
  remix 1,3 2,4 tremolo 3 40 norm -3 2>/dev/null
[[ -f l3-128-js.mp3 ]] || lame --quiet -b 128 -m j source.wav l3-128-js.mp3
[[ -f l3-320-js.mp3 ]] || lame --quiet -b 320 -m j source.wav l3-320-js.mp3
[[ -f l3-vbr-v2.mp3 ]] || lame --quiet -V2 source.wav l3-vbr-v2.mp3
[[ -f l3-mpeg2-22k.mp3 ]] || lame --quiet -b 64 --resample 22.05 source.wav l3-mpeg2-22k.mp3
[[ -f l3-64-mono.mp3 ]] || lame --quiet -b 64 -m m source.wav l3-64-mono.mp3
[[ -f l2-192.mp2 ]] || twolame --quiet -b 192 source.wav l2-192.mp2
[[ -f l2-384.mp2 ]] || twolame --quiet -b 384 source.wav l2-384.mp2
layer1="$root/../shared/vectors/conformance/l1-fl2.bit"
if [[ -f $layer1 && ! -f l1-384.mp1 ]]; then
  for _ in $(seq 120); do cat "$layer1"; done > l1-384.mp1
fi
ls "$dir"/*.mp? | sed 's|.*/||'
