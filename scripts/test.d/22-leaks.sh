#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# LeakSanitizer on both programs at exit: each starts under Xvfb in the ASan build (build-asan/,
# made if missing), plays a file into ALSA's file plugin, and ends through its window's close, so
# that the check runs after the program's own clean-up. A leak, or any other report, fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$ROOT/build-asan
if [[ ! -x $BUILD/listplayer/listplayer || ! -x $BUILD/miniplayer/miniplayer ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCADENZO_SANITIZE=address,undefined -DCADENZO_WERROR=OFF >/dev/null
fi
cmake --build "$BUILD" --target listplayer miniplayer

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "leaks: FAIL: $*" >&2
  exit 1
}

source tests/support/xvfb.sh
xvfb_start "$WORK" || fail "Xvfb did not start"
PIDS+=("$XVFB_PID")
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$HOME/.asoundrc" <<CONF
pcm.!default {
  type file
  slave.pcm "null"
  file "$WORK/sound.raw"
  format "raw"
}
CONF
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=23
export LSAN_OPTIONS=suppressions=$ROOT/scripts/test.d/leaks.supp:print_suppressions=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

window_of() { xdotool search --name '^Cadenzo$' | head -1 | grep .; }
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# check PROGRAM: plays the sample for a second and a half, asks the window to close, and wants
# status 0 and no report.
check() {
  local program=$1 log=$WORK/$1.log
  rm -f "$WORK/sound.raw"
  "$BUILD/$program/$program" "$ROOT/samples/sample.mp3" 2>"$log" &
  local pid=$!
  PIDS+=("$pid")
  wait_for 300 window_of || fail "$program shows no window"
  wait_for 300 bash -c "[[ \$(stat -c %s '$WORK/sound.raw' 2>/dev/null || echo 0) -gt 200000 ]]" ||
    fail "$program plays nothing"
  sleep 1
  /usr/bin/python3 tests/e2e/closewindow.py "$(window_of)"
  local status=0
  timeout 60 tail --pid="$pid" -f /dev/null || fail "$program did not end on a close request"
  wait "$pid" || status=$?
  if ((status != 0)) || grep -q 'Sanitizer' "$log"; then
    cat "$log" >&2
    fail "$program ended with status $status"
  fi
  local suppressed
  suppressed=$(awk '/Suppressions used/ {on = 1; next} on && NF == 3 && $1 ~ /^[0-9]+$/ {print $2 " bytes in " $1 " of " $3}' "$log")
  echo "leaks: ok: $program ends without a leak of its own${suppressed:+ (suppressed: $suppressed)}"
}

check miniplayer
check listplayer
