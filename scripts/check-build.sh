#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures a build folder with the given CMake options, builds it and runs its tests; prints
# what each step took. The test stages' builds all go through here.
#   bash scripts/check-build.sh DIR [CMAKE OPTION...] [-- CTEST OPTION...]
# CC and CXX choose the compiler, as for CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: scripts/check-build.sh DIR [CMAKE OPTION...] [-- CTEST OPTION...]}
shift
cmake_options=()
while (($#)) && [[ $1 != -- ]]; do
  cmake_options+=("$1")
  shift
done
(($#)) && shift
start=$SECONDS
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  "${cmake_options[@]}" >/dev/null
configured=$SECONDS
cmake --build "$dir"
built=$SECONDS
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
echo "$dir: configure $((configured - start)) s, build $((built - configured)) s," \
  "tests $((SECONDS - built)) s"
