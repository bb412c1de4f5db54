#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end runs of both programs under Xvfb: real XDND drops from a GTK drag source, sound
# recorded by ALSA's file plugin (set up through ALSA's own configuration in a private HOME)
# compared with the decoder's output, window properties read with xprop/xwininfo, dragging and
# closing driven by xdotool. Usage: tests/e2e/e2e.sh [build dir]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
HERE="$ROOT/tests/e2e"
PY=/usr/bin/python3  # Debian's, which has python3-gi and python3-xlib
WORK=$(mktemp -d)
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "e2e: FAIL: $*" >&2
  exit 1
}
pass() { echo "e2e: ok: $*"; }

# Runs a command until it succeeds, up to $1 tenths of a second.
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

source "$ROOT/tests/support/xvfb.sh"
xvfb_start "$WORK" || fail "Xvfb did not start"
PIDS+=("$XVFB_PID")

# Sound goes to ALSA's file plugin; the private HOME also keeps the user's settings out.
sound_to() {
  mkdir -p "$WORK/home"
  cat >"$WORK/home/.asoundrc" <<CONF
pcm.!default {
  type file
  slave.pcm "null"
  file "$1"
  format "raw"
}
CONF
}
export HOME="$WORK/home"
# The programs' instance sockets: a runtime folder of the run's own.
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Test files: a name with a blank and a UTF-8 letter, escaped in the URI the drop carries.
SONG="$WORK/files/a b é.mp3"
mkdir -p "$WORK/files"
cp "$ROOT/samples/sample.mp3" "$SONG"
cp "$ROOT/samples/sample.mp3" "$WORK/files/second.MP3"
printf 'RIFF' >"$WORK/files/c.wav"
"$BUILD/tools/cadenzo/cadenzo" decode "$SONG" - >"$WORK/decoded.raw"

window_of() { xdotool search --name '^Cadenzo$' | head -1 | grep .; }
geometry() {  # prints "X Y W H" of a window
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
                           /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
expect_geometry() {
  local got
  got=$(geometry "$1")
  [[ "$got" == "$2" ]] || fail "$3: geometry $got, wanted $2"
}
expect_on_top() {
  xprop -id "$1" _NET_WM_STATE | grep -q '_NET_WM_STATE_ABOVE' || fail "$2 does not stay on top"
}

# Drags FILES from our GTK source onto screen position X Y and waits until the drop is done.
drop_files() {
  local x=$1 y=$2
  shift 2
  "$PY" "$HERE/dragsource.py" 20 600 "$@" >"$WORK/source.log" 2>&1 &
  local source=$!
  wait_for 100 grep -q ready "$WORK/source.log" || fail "drag source did not start"
  xdotool mousemove 70 620 mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((70 + (x - 70) * step / 8)) $((620 + (y - 620) * step / 8))
    sleep 0.05
  done
  sleep 0.4
  xdotool mouseup 1
  wait_for 100 grep -q dropped "$WORK/source.log" || fail "the drop did not end"
  kill "$source" 2>/dev/null || true
  wait "$source" 2>/dev/null || true
}

# ---- miniplayer ----
sound_to "$WORK/mini.raw"
"$BUILD/miniplayer/miniplayer" &
MINI=$!
PIDS+=($MINI)
wait_for 100 window_of || fail "miniplayer shows no window"
W=$(window_of)
expect_geometry "$W" "406 305 153 32" "miniplayer"
expect_on_top "$W" miniplayer
xprop -id "$W" _MOTIF_WM_HINTS | grep -Eq '= 0x[0-9a-f]+, 0x[0-9a-f]+, 0x0,' || fail "miniplayer has a border"
pass "miniplayer: 153 x 32 at 406,305, stays on top, no border"

# Drag the caption bar by (+50, +40).
xdotool mousemove 436 312 mousedown 1
xdotool mousemove 461 332
sleep 0.1
xdotool mousemove 486 352
sleep 0.2
xdotool mouseup 1
wait_for 20 bash -c "[[ \"\$(xwininfo -id $W | awk '/Absolute upper-left X/{print \$4}')\" == 456 ]]" || true
expect_geometry "$W" "456 345 153 32" "miniplayer after dragging"
pass "miniplayer: dragging the caption bar moves the strip by the mouse's movement"

drop_files $((456 + 70)) $((345 + 22)) "$SONG" "$WORK/files/c.wav" "$WORK/files/second.MP3"
# The first file plays; a second or so in, the queued one is chosen from the menu of the time
# display and starts at once, from its beginning, and plays to its end.
wait_for 100 bash -c "[[ \$(stat -c %s '$WORK/mini.raw' 2>/dev/null || echo 0) -gt 300000 ]]" ||
  fail "miniplayer plays nothing"
xdotool mousemove $((456 + 70)) $((345 + 22)) click 1
sleep 0.8
xdotool mousemove $((456 + 70 + 20)) $((345 + 22 + 10)) click 1
wait_for 150 "$PY" "$HERE/comparepcm.py" "$WORK/mini.raw" "$WORK/decoded.raw" restart 147456 ||
  "$PY" "$HERE/comparepcm.py" "$WORK/mini.raw" "$WORK/decoded.raw" restart 147456 || fail "miniplayer's sound"
pass "miniplayer: dropped files are heard exactly as decoded; a file chosen from the queue starts at once; WAV ignored"

xdotool mousemove $((456 + 70)) $((345 + 22)) key Escape
sleep 0.5
kill -0 "$MINI" 2>/dev/null || fail "Escape ended miniplayer"
pass "miniplayer: Escape does not end the program"

xdotool mousemove $((456 + 144)) $((345 + 7)) click 1
wait_for 50 bash -c "! kill -0 $MINI" || fail "miniplayer did not end on X"
wait "$MINI" || fail "miniplayer ended with status $?"
pass "miniplayer: X ends the program"

# ---- a second start hands its file to the running miniplayer, which queues it ----
sound_to "$WORK/twice.raw"
"$BUILD/miniplayer/miniplayer" "$SONG" &
MINI=$!
PIDS+=($MINI)
wait_for 100 window_of || fail "miniplayer shows no window"
timeout 10 "$BUILD/miniplayer/miniplayer" "$WORK/files/second.MP3" ||
  fail "the second start did not hand its file over"
[[ $(xdotool search --name '^Cadenzo$' | wc -l) -eq 1 ]] || fail "a second start opened a window"
wait_for 200 "$PY" "$HERE/comparepcm.py" "$WORK/twice.raw" "$WORK/decoded.raw" twice ||
  "$PY" "$HERE/comparepcm.py" "$WORK/twice.raw" "$WORK/decoded.raw" twice || fail "miniplayer's queue of two starts"
"$PY" "$HERE/closewindow.py" "$(window_of)"
wait_for 50 bash -c "! kill -0 $MINI" || fail "miniplayer did not end on a close request"
pass "miniplayer: a second start hands its file to the running one (one window), both are heard in turn"

# ---- listplayer ----
sound_to "$WORK/list.raw"
"$BUILD/listplayer/listplayer" &
LIST=$!
PIDS+=($LIST)
wait_for 100 window_of || fail "listplayer shows no window"
W=$(window_of)
expect_geometry "$W" "329 296 198 130" "listplayer"
expect_on_top "$W" listplayer
pass "listplayer: 198 x 130 at 329,296, stays on top"

drop_files $((329 + 100)) $((296 + 60)) "$SONG" "$WORK/files/c.wav"
# Close while it plays (the ring of three blocks fills before sound starts).
wait_for 100 bash -c "[[ \$(stat -c %s '$WORK/list.raw' 2>/dev/null || echo 0) -gt 600000 ]]" ||
  fail "listplayer plays nothing"
"$PY" "$HERE/closewindow.py" "$W"
wait_for 50 bash -c "! kill -0 $LIST" || fail "listplayer did not end when its window was closed"
wait "$LIST" || fail "listplayer ended with status $?"
"$PY" "$HERE/comparepcm.py" "$WORK/list.raw" "$WORK/decoded.raw" prefix 147456 || fail "listplayer's sound"
pass "listplayer: a dropped file plays at once as decoded; closing the window stops it and ends the program"

# ---- files at other rates than the output's, mixed ----
source "$HERE/mixrates.sh"
e2e_mixed_rates

# ---- the display goes away under a playing program ----
source "$HERE/displaygone.sh"
e2e_display_gone

# ---- the error box: a file that cannot be opened, named on the command line before one that
# can; the good one plays while the box is open ----
sound_to "$WORK/err.raw"
"$BUILD/listplayer/listplayer" "$WORK/files/gone.mp3" "$SONG" &
LIST=$!
PIDS+=($LIST)
wait_for 100 bash -c "[[ \$(xdotool search --name '^Cadenzo\$' 2>/dev/null | wc -l) -ge 2 ]]" ||
  fail "no error box titled Cadenzo for a file that cannot be opened"
wait_for 100 bash -c "[[ \$(stat -c %s '$WORK/err.raw' 2>/dev/null || echo 0) -gt 600000 ]]" ||
  fail "listplayer plays nothing while the error box is open"
"$PY" "$HERE/comparepcm.py" "$WORK/err.raw" "$WORK/decoded.raw" prefix 147456 || fail "listplayer's sound beside an error"
[[ $(xdotool search --name '^Cadenzo$' 2>/dev/null | wc -l) -ge 2 ]] || fail "the error box went by itself"
xdotool key Return
wait_for 30 bash -c "[[ \$(xdotool search --name '^Cadenzo\$' 2>/dev/null | wc -l) -eq 1 ]]" || fail "the error box stays"
kill -0 "$LIST" || fail "listplayer ended after the error"
"$PY" "$HERE/closewindow.py" "$(window_of)"
wait_for 50 bash -c "! kill -0 $LIST" || fail "listplayer did not end when its window was closed"
pass "listplayer: an error shows in a box titled Cadenzo while the drop's good file plays"

# ---- under a window manager: staying on top is kept, "-" minimises ----
openbox --sm-disable >/dev/null 2>&1 &
PIDS+=($!)
wait_for 50 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || fail "openbox did not start"
sound_to "$WORK/wm.raw"
"$BUILD/miniplayer/miniplayer" "$SONG" &  # command-line files arrive as one drop
MINI=$!
PIDS+=($MINI)
wait_for 100 window_of || fail "miniplayer shows no window under openbox"
W=$(window_of)
wait_for 30 bash -c "xprop -id $W WM_STATE | grep -q Normal" || fail "openbox does not manage miniplayer"
expect_on_top "$W" "miniplayer under openbox"
wait_for 100 bash -c "[[ \$(stat -c %s '$WORK/wm.raw' 2>/dev/null || echo 0) -gt 200000 ]]" ||
  fail "miniplayer does not play the file named on its command line"
read -r X Y _ _ < <(geometry "$W")
xdotool mousemove $((X + 132)) $((Y + 7)) click 1
wait_for 30 bash -c "xprop -id $W WM_STATE | grep -q Iconic" || fail "'-' does not minimise miniplayer"
pass "miniplayer under openbox: stays on top, '-' minimises, plays its command-line file"
"$PY" "$HERE/closewindow.py" "$W"
wait_for 50 bash -c "! kill -0 $MINI" || fail "miniplayer did not end on a close request"
wait "$MINI" || fail "miniplayer ended with status $?"
