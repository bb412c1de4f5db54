#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: sets everything up, builds, and starts listplayer playing the sample file (on a
# machine without a display it decodes the sample with the cadenzo tool instead).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/tools/cadenzo/cadenzo info samples/sample.mp3
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec build/listplayer/listplayer samples/sample.mp3
fi
echo "demo: no display to show listplayer on; decoding the sample instead" >&2
build/tools/cadenzo/cadenzo decode --force samples/sample.mp3 build/sample.wav
echo "demo: decoded samples/sample.mp3 to build/sample.wav"
