#!/usr/bin/env bash
# CPU cost of the players in real time: listplayer with 1 and with 16 files at once (pinned to 2
# cores), miniplayer with 1, each for SECONDS (default 20) on a virtual X display, sound going to
# ALSA's null device (paced by the clock like a real card), and each idle for comparison.
# Prints % of one core.
# Usage: bench/players.sh [SECONDS] [FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-20}
file=${2:-$root/bench/inputs/l3-128-js.mp3}
[[ -f $file ]] || bash "$root/bench/make-inputs.sh" >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$home/.asoundrc"
run() { # NAME PROGRAM COUNT
  local name=$1 program=$2 count=$3 files=()
  [[ -x $program ]] || { echo "$name: not built"; return; }
  for i in $(seq "$count"); do files+=("$file"); done
  HOME=$home xvfb-run -a taskset -c 0,1 "$program" "${files[@]}" >/dev/null 2>&1 &
  local runner=$! pid=""
  for _ in $(seq 50); do
    pid=$(pgrep -n -f "^$program" || true)
    [[ -n $pid ]] && break
    sleep 0.1
  done
  [[ -n $pid ]] || { echo "$name: did not start"; kill $runner 2>/dev/null; return; }
  local tck start end
  tck=$(getconf CLK_TCK)
  sleep 2   # past start-up
  start=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$secs"
  end=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  kill "$pid" 2>/dev/null || true
  wait $runner 2>/dev/null || true
  python3 -c "print(f'$name: {($end - $start) / $tck / $secs * 100:.2f} % of one core over $secs s')"
}
run "listplayer, idle" "$root/build/listplayer/listplayer" 0
run "listplayer, 1 file" "$root/build/listplayer/listplayer" 1
run "listplayer, 16 files" "$root/build/listplayer/listplayer" 16
run "miniplayer, idle" "$root/build/miniplayer/miniplayer" 0
run "miniplayer, 1 file" "$root/build/miniplayer/miniplayer" 1
