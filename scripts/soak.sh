#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The soak runs in their long form: 1000 drops into listplayer and 1000 queued files through
# miniplayer, on the normal build (build/, made if needed), under the suites' own Xvfb.
#   bash scripts/soak.sh [DROPS [FILES]]
# Each prints its figures (resident memory, descriptors, threads at idle, after the first hundred
# and at the end); a file heard otherwise than decoded, memory that grew by more than 2 MB after
# the first hundred or a descriptor or thread left over fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
drops=${1:-1000}
files=${2:-1000}
[[ -f build/build.ninja ]] || bash scripts/build.sh
cmake --build build --target soak_listplayer_tests soak_miniplayer_tests
status=0
CADENZO_SOAK_DROPS=$drops build/tests/soak/listplayer/soak_listplayer_tests || status=1
CADENZO_SOAK_FILES=$files build/tests/soak/miniplayer/soak_miniplayer_tests || status=1
exit $status
