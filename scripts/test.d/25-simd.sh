#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The conformance set and the decoder's suite once per instruction-set level this processor runs
# (CADENZO_SIMD=scalar, sse2, avx2), on the plain build in build/: every level must decode every
# vector within the conformance bounds and to the pinned checksums.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -d build ] || bash scripts/build.sh -DCADENZO_WERROR=ON
cmake --build build
levels=(scalar)
if [ "$(uname -m)" = x86_64 ]; then
  levels+=(sse2)
  flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
  if [[ " $flags " == *" avx2 "* && " $flags " == *" fma "* ]]; then levels+=(avx2); fi
fi
for level in "${levels[@]}"; do
  echo "== CADENZO_SIMD=$level"
  export CADENZO_SIMD=$level
  ctest --test-dir build --output-on-failure -j "$(nproc)" -R '^Vectors/Conformance[.]'
  ctest --test-dir build --output-on-failure -j "$(nproc)" -L '^(decoder_tests|layer2_tests)$'
done
