#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CPU cost and underruns of the players in real time: listplayer idle, with 1 and with 16 files at
# once, miniplayer idle and with 1, `cadenzo play` with 1, each for SECONDS (default 20), pinned
# to two cores, on a virtual X display, sound going to ALSA's null device (paced by the clock like
# a real card).
# Prints % of one core from the scheduler's run time of each thread (the window's or the
# terminal's thread, the sound thread, the decoding threads), their wake-ups per second, and the
# underruns the sound layer counted (the program prints them at exit with CADENZO_UNDERRUNS set;
# the window is closed as a window manager's close button does, `cadenzo play` gets a Ctrl-C, so
# that the program ends normally).
# Last, the capture-device test of sixteen players in real time, pinned the same way.
# Usage: bench/players.sh [SECONDS] [FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-20}
file=${2:-$root/bench/inputs/l3-128-js.mp3}
[[ -f $file ]] || bash "$root/bench/make-inputs.sh" >/dev/null
work=$(mktemp -d)
xvfb=""
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
mkdir "$work/home"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$work/home/.asoundrc"

# Run time (ns) and times scheduled of every thread of PID: "tid name ns count" lines.
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" "$(awk '{print $1, $3}' "$t/schedstat")"
  done 2>/dev/null
}

run() { # NAME PROGRAM COUNT [ARGUMENT...]: the arguments go before the files
  local name=$1 program=$2 count=$3 files=() pid window
  shift 3
  [[ -x $program ]] || { echo "$name: not built"; return; }
  for _ in $(seq "$count"); do files+=("$file"); done
  HOME=$work/home CADENZO_UNDERRUNS=1 taskset -c 0,1 "$program" "$@" "${files[@]}" \
    >/dev/null 2>"$work/stderr" &
  pid=$!
  sleep 3 # past start-up and the first blocks
  threads "$pid" >"$work/start"
  sleep "$secs"
  threads "$pid" >"$work/end"
  window=$(xdotool search --name '^Cadenzo$' 2>/dev/null | head -1 || true)
  if [[ -n $window ]] && /usr/bin/python3 "$root/tests/e2e/closewindow.py" "$window" 2>/dev/null; then
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  elif [[ -z $window ]]; then
    kill -INT "$pid" 2>/dev/null || true # a terminal program: Ctrl-C
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local underruns
  underruns=$(grep -o 'underruns: .*' "$work/stderr" || echo "underruns: not reported")
  python3 - "$name" "$secs" "$pid" "$work/start" "$work/end" "$underruns" <<'PY'
import sys
name, secs, pid, start, end, underruns = sys.argv[1], float(sys.argv[2]), sys.argv[3], *sys.argv[4:]
def load(path):
    rows = {}
    for line in open(path):
        tid, comm, ns, count = line.split()
        rows[tid] = (comm, int(ns), int(count))
    return rows
a, b = load(start), load(end)
groups = {}
for tid, (comm, ns, count) in b.items():
    _, ns0, count0 = a.get(tid, (comm, 0, 0))
    group = "window" if tid == pid else "sound" if comm in ("mixer", "wave_out") else "decoding"
    g = groups.setdefault(group, [0, 0, 0])
    g[0] += ns - ns0
    g[1] += count - count0
    g[2] += 1
total = sum(g[0] for g in groups.values())
parts = ", ".join(
    f"{k} {g[0] / secs / 1e7:.3f} ({g[1] / secs:.0f}/s)" + (f" x{g[2]}" if k == "decoding" else "")
    for k, g in sorted(groups.items(), key=lambda kv: ["window", "sound", "decoding"].index(kv[0])))
print(f"{name}: {total / secs / 1e7:.2f} % of one core over {secs:g} s [{parts}]; {underruns}")
PY
}
run "listplayer, idle" "$root/build/listplayer/listplayer" 0
run "listplayer, 1 file" "$root/build/listplayer/listplayer" 1
run "listplayer, 16 files" "$root/build/listplayer/listplayer" 16
run "miniplayer, idle" "$root/build/miniplayer/miniplayer" 0
run "miniplayer, 1 file" "$root/build/miniplayer/miniplayer" 1
run "cadenzo play, 1 file" "$root/build/tools/cadenzo/cadenzo" 1 play

# The same sixteen-at-once load through the capture device: the sound test that plays sixteen
# decoders through TDirectSoundOut in real time and checks for no underrun and the exact mix.
tests=$root/build/tests/audio/audio_tests
if [[ -x $tests ]]; then
  out=$(taskset -c 0,1 "$tests" --gtest_filter='RealTimeMix.*' 2>&1 || true)
  verdict=$(grep -q '^\[  PASSED  \]' <<<"$out" && echo "no mixer underrun, exact mix" || echo "FAILED")
  echo "capture device, $(grep -o '16 players in real time: .*' <<<"$out" || echo "16 players: not run"); $verdict"
fi
