#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# As a packager builds it: g++ Release (-O3, link-time optimisation) with warnings as errors into
# build-release/, with its tests; then installed into a temporary prefix, checked there (the
# programs, manual pages, licence and the AppStream entries with their desktop files) and
# uninstalled again by the install manifest, as README tells users.
set -euo pipefail
cd "$(dirname "$0")/../.."
CC=gcc CXX=g++ bash scripts/check-build.sh build-release -DCMAKE_BUILD_TYPE=Release \
  -DCADENZO_WERROR=ON

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build-release --prefix "$prefix" >/dev/null
expected=(bin/cadenzo libexec/cadenzo/cadenzo-info libexec/cadenzo/cadenzo-play bin/listplayer bin/miniplayer share/doc/cadenzo/LICENSE)
for page in docs/man/*.1; do
  [[ -e $page ]] && expected+=("share/man/man1/${page##*/}")
done
for entry in docs/metainfo/*.metainfo.xml; do
  expected+=("share/metainfo/${entry##*/}")
done
for f in "${expected[@]}"; do
  [[ -f $prefix/$f ]] || { echo "install: $f is not installed" >&2; exit 1; }
done
appstreamcli validate-tree --no-net "$prefix"
xargs rm <build-release/install_manifest.txt
left=$(find "$prefix" -type f)
[[ -z $left ]] || { echo "install: the manifest leaves these behind:" >&2; echo "$left" >&2; exit 1; }
echo "install: ${#expected[@]} files checked, all removed again by the manifest"
