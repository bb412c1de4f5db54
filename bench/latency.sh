#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Time from a drop to the first sample at the sound device, for listplayer and miniplayer: a real
# XDND drop from the end-to-end tests' GTK drag source onto the running program's window on a
# virtual display, the sound going through ALSA's file plugin into a pipe whose reader notes when
# the first bytes arrive. The drop's moment is the release of the mouse button over the window.
# Prints each drop's milliseconds and the median per program.
# Usage: bench/latency.sh [DROPS] [FILE]   (default 7 drops of the benchmark's 128 kbit/s file)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
drops=${1:-7}
file=${2:-$root/bench/inputs/l3-128-js.mp3}
build=$root/build
[[ -f $file ]] || bash "$root/bench/make-inputs.sh" >/dev/null
py=/usr/bin/python3 # Debian's, which has python3-gi for the drag source
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/tests/support/xvfb.sh"
xvfb_start "$work"
pids+=("$XVFB_PID")
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The reader of the plugin's pipe writes the wall-clock time of the first bytes to $work/first
# (small programs: the plugin starts it when the device opens).
cat >"$work/first.sh" <<SH
#!/bin/sh
head -c 1 >/dev/null && date +%s.%N >"$work/first"
exec cat >/dev/null
SH
chmod +x "$work/first.sh"
cat >"$HOME/.asoundrc" <<CONF
pcm.!default {
  type file
  slave.pcm "null"
  file "|$work/first.sh"
  format "raw"
}
CONF

wait_for() { # tenths COMMAND...: until COMMAND succeeds
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
window_of() { xdotool search --name '^Cadenzo$' | head -1 | grep .; }
where() { # "X Y" of the middle of window $1
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
                           /Width:/{w=$2} /Height:/{h=$2} END{print x + int(w / 2), y + int(h / 2)}'
}

measure() { # NAME PROGRAM: one fresh program per drop
  local name=$1 program=$2 times=() pid source x y released first
  [[ -x $program ]] || { echo "$name: not built"; return; }
  for ((d = 0; d < drops; d++)); do
    rm -f "$work/first" "$work/source.log"
    "$program" &
    pid=$!
    wait_for 100 window_of || { echo "$name: no window"; kill "$pid"; return 1; }
    read -r x y < <(where "$(window_of)")
    "$py" "$root/tests/e2e/dragsource.py" 20 600 "$file" >"$work/source.log" 2>&1 &
    source=$!
    wait_for 100 grep -q ready "$work/source.log"
    xdotool mousemove 70 620 mousedown 1
    for step in 1 2 3 4 5 6 7 8; do
      xdotool mousemove $((70 + (x - 70) * step / 8)) $((620 + (y - 620) * step / 8))
      sleep 0.05
    done
    sleep 0.4
    released=$(date +%s.%N)
    xdotool mouseup 1
    wait_for 50 test -s "$work/first" || true
    kill "$source" "$pid" 2>/dev/null || true
    wait "$source" "$pid" 2>/dev/null || true
    if [[ -s $work/first ]]; then
      first=$(cat "$work/first")
      times+=("$(echo "($first - $released) * 1000" | bc -l | xargs printf '%.1f')")
    else
      times+=(none)
    fi
  done
  echo "$name: drop to first sample at the device, ms: ${times[*]}; median $(printf '%s\n' "${times[@]}" | grep -v none | sort -n | awk '{a[NR]=$1} END{print NR ? a[int((NR + 1) / 2)] : "none"}')"
}

measure listplayer "$build/listplayer/listplayer"
measure miniplayer "$build/miniplayer/miniplayer"
