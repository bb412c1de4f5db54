#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short bounded run of every libFuzzer target side by side that gives the same result on every
# machine: each replays the committed corpus, the regression inputs and ../shared/vectors, then
# tries a fixed number of mutations from a fixed seed (scripts/fuzz.sh --ci); the corpus is left
# as it is. A crash, hang or broken check fails the run. scripts/fuzz.sh without --ci runs the
# long campaigns, which explore from random seeds and grow the corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/fuzz.sh --ci --parallel
