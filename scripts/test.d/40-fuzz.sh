#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A bounded fuzzing run of every libFuzzer target (about a minute each), seeded from
# ../shared/vectors. A crash, hang or broken check fails the run; scripts/fuzz.sh runs longer.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh --time "${CADENZO_FUZZ_SECONDS:-60}"
