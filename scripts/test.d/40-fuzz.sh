#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short bounded run of every libFuzzer target side by side (30 seconds each), from the committed
# corpus, the regression inputs and ../shared/vectors; the corpus is left as it is. A crash, hang
# or broken check fails the run. scripts/fuzz.sh runs the long campaigns that grow the corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh --time "${CADENZO_FUZZ_SECONDS:-30}" --parallel --no-merge
