#!/usr/bin/env bash
# The main job: builds everything, then shows what the decoder makes of the sample file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [[ -x build/tools/cadenzo/cadenzo ]]; then
  build/tools/cadenzo/cadenzo info samples/sample.mp3
  build/tools/cadenzo/cadenzo decode --force samples/sample.mp3 build/sample.wav
  echo "demo: decoded samples/sample.mp3 to build/sample.wav"
fi
