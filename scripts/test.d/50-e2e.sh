#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end runs of the two programs under Xvfb (about 20 s): real drops, real windows,
# sound through ALSA's file plugin. Uses the plain build that scripts/test.sh made.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tests/e2e/e2e.sh build
