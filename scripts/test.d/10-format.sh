#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C++ source git tracks is formatted as the root .clang-format says (clang-format 14); the
# generated table fragments (*.inc) are left as their generators write them.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git -c safe.directory="$PWD" ls-files '*.cpp' '*.h')
((${#files[@]})) || { echo "format: git lists no C++ files here" >&2; exit 1; }
if ! clang-format-14 --dry-run -Werror "${files[@]}"; then
  echo "format: run clang-format-14 -i on the files above" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
