# SPDX-License-Identifier: MIT
# Sourced by e2e.sh: a 48 kHz stereo file and a 22.05 kHz mono one, made with sox and lame,
# dropped together on the running listplayer, are heard through ALSA's file plugin with every
# tone at its decoded level and pitch in the channels it belongs to (the mono one in both).
e2e_mixed_rates() {
  local dir="$WORK/rates"
  mkdir -p "$dir"
  sox -D -n -r 48000 -c 2 -b 16 "$dir/s.wav" synth 3 sine 440 sine 660 remix 1v0.25 2v0.125
  sox -D -n -r 22050 -c 1 -b 16 "$dir/m.wav" synth 3 sine 550 vol 0.2
  lame --quiet -b 128 --resample 48 "$dir/s.wav" "$dir/stereo48.mp3"
  lame --quiet -m m -b 64 --resample 22.05 "$dir/m.wav" "$dir/mono22.mp3"
  "$BUILD/tools/cadenzo/cadenzo" decode "$dir/stereo48.mp3" - >"$dir/stereo48.raw"
  "$BUILD/tools/cadenzo/cadenzo" decode "$dir/mono22.mp3" - >"$dir/mono22.raw"

  sound_to "$dir/heard.raw"
  "$BUILD/listplayer/listplayer" &
  local list=$!
  PIDS+=($list)
  wait_for 100 window_of || fail "listplayer shows no window"
  local w
  w=$(window_of)
  drop_files $((329 + 100)) $((296 + 60)) "$dir/stereo48.mp3" "$dir/mono22.mp3"
  # Both rows go once their three seconds have played.
  wait_for 150 bash -c "[[ \$(stat -c %s '$dir/heard.raw' 2>/dev/null || echo 0) -gt $((44100 * 4 * 3)) ]]" ||
    fail "listplayer plays nothing of the 48 kHz and 22.05 kHz files"
  sleep 1
  "$PY" "$HERE/closewindow.py" "$w"
  wait_for 50 bash -c "! kill -0 $list" || fail "listplayer did not end when its window was closed"
  "$PY" "$HERE/tonelevels.py" "$dir/heard.raw" 44100 2 \
    "0:440:$dir/stereo48.raw:48000:2:0" "0:660:none" "0:550:$dir/mono22.raw:22050:1:0" \
    "1:660:$dir/stereo48.raw:48000:2:1" "1:440:none" "1:550:$dir/mono22.raw:22050:1:0" ||
    fail "listplayer's sound of a 48 kHz stereo and a 22.05 kHz mono file"
  pass "listplayer: a 48 kHz stereo and a 22.05 kHz mono file dropped together are heard at their level and pitch"
}
