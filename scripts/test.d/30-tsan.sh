#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The player and thread tests under ThreadSanitizer (clang) in build-tsan/: the suites where a
# decoding thread or a sound device's thread runs beside the caller's (decoder, sound output, the
# programs' players, the long runs, the soak runs in their short form), once; then the quick
# threaded cases again and again (CADENZO_TSAN_REPEAT times, 50 by default), since a race shows
# only in some interleavings. Any report fails the run. Only those suites are built.
set -euo pipefail
cd "$(dirname "$0")/../.."
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCADENZO_SANITIZE=thread -DCADENZO_WERROR=OFF >/dev/null

wanted=(decoder_tests audio_tests robustness_tests listplayer_tests miniplayer_tests
        soak_listplayer_tests soak_miniplayer_tests)
available=$(cmake --build build-tsan --target help | sed -n 's/^\([a-z0-9_]*_tests\): .*/\1/p')
suites=()
for s in "${wanted[@]}"; do
  grep -qx "$s" <<<"$available" && suites+=("$s")
done
if ((${#suites[@]} == 0)); then
  echo "tsan: none of ${wanted[*]} exists yet"
  exit 0
fi
cmake --build build-tsan --target "${suites[@]}"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
labels=$(IFS='|'; echo "^(${suites[*]})\$")
# The single-threaded hostile-file sweeps already ran under ASan; here only threads matter.
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -L "$labels" \
  -E '^(HostileFiles|VectorSweep)\.'

# The repeats: the cases of a second or less where threads meet (a player's decoding thread and
# its sink, the mixer and its buffers, the wave device), not the sweeps of tones and rates, the
# vanishing servers or the thousand cycles, which take seconds each, nor the windows' players on
# the capture device at 20 times real time, whose exact comparisons need a decoding thread that
# keeps up with that clock.
threaded='^(MPEGPlayer|Mixer|DirectSoundOut|WaveOut|CaptureBackend)\.'
threaded+='|^LongRun\.Sixteen|^Sinks/DeviceErrors\.'
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -L "$labels" -R "$threaded" \
  -E '^Mixer\.Notifications' --repeat until-fail:"${CADENZO_TSAN_REPEAT:-50}"
