# SPDX-License-Identifier: MIT
# Sourced by e2e.sh: the X server of a playing program goes away (each program on an Xvfb of its
# own, which is then killed); the program ends with status 1 and a message, not a crash.
e2e_display_gone() {
  local program main_display=$DISPLAY
  for program in miniplayer listplayer; do
    mkdir -p "$WORK/gone-$program"
    xvfb_start "$WORK/gone-$program" || fail "a second Xvfb did not start"
    local server=$XVFB_PID
    sound_to "$WORK/gone-$program/sound.raw"
    "$BUILD/$program/$program" "$SONG" 2>"$WORK/gone-$program/err" &
    local pid=$!
    PIDS+=("$pid")
    wait_for 100 window_of || fail "$program shows no window"
    wait_for 100 bash -c "[[ \$(stat -c %s '$WORK/gone-$program/sound.raw' 2>/dev/null || echo 0) -gt 200000 ]]" ||
      fail "$program plays nothing"
    kill "$server"
    wait "$server" 2>/dev/null || true
    wait_for 50 bash -c "! kill -0 $pid" || fail "$program goes on without its display"
    local status=0
    wait "$pid" || status=$?
    ((status == 1)) || fail "$program ended with status $status when its display went away"
    grep -q 'went away' "$WORK/gone-$program/err" || fail "$program said nothing when its display went away"
    pass "$program: its display going away ends it with status 1"
  done
  export DISPLAY=$main_display
}
