#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the README's screenshots of both windows under Xvfb, each playing the sample file, into
# docs/screenshots/. Needs a build (bash scripts/build.sh); sound goes to ALSA's null device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh screenshots
ROOT=$(pwd)
OUT="$ROOT/docs/screenshots"
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$OUT" "$WORK/home" "$WORK/music"
printf 'pcm.!default { type null }\n' >"$WORK/home/.asoundrc"
export HOME="$WORK/home"

source tests/support/xvfb.sh
xvfb_start "$WORK"
PIDS+=("$XVFB_PID")
xdotool mousemove 0 0 # the pointer starts mid-screen, where a hint would show over the windows
export XDG_RUNTIME_DIR="$WORK" # the programs' instance sockets

cp samples/sample.mp3 "$WORK/music/Plucked chord.mp3"
cp samples/sample.mp3 "$WORK/music/Second voice.mp3"

# shoot PROGRAM PNG FILES...: starts the program with the files, waits, saves its window.
shoot() {
  local program=$1 png=$2
  shift 2
  "build/$program/$program" "$@" &
  local pid=$!
  PIDS+=($pid)
  local window=""
  for _ in $(seq 100); do
    window=$(xdotool search --pid "$pid" --name '^Cadenzo$' 2>/dev/null | head -1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  [[ -n "$window" ]] || { echo "screenshots: $program shows no window" >&2; exit 1; }
  sleep 2.3  # into the third second of playing
  import -window "$window" "$OUT/$png"
  kill "$pid"
  echo "screenshots: $OUT/$png"
}

shoot miniplayer miniplayer.png "$WORK/music/Plucked chord.mp3"
shoot listplayer listplayer.png "$WORK/music/Plucked chord.mp3" "$WORK/music/Second voice.mp3"
