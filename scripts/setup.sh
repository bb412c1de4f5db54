#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of the given purposes that are missing; idempotent.
#   bash scripts/setup.sh PURPOSE...   (runtime build test bench screenshots: scripts/deps/*.txt)
# Runs apt-get as root, or through sudo when started as another user.
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: scripts/setup.sh PURPOSE... (runtime build test bench screenshots)" >&2; exit 2; }

lists=()
for purpose in "$@"; do
  [[ -f scripts/deps/$purpose.txt ]] || { echo "setup: no scripts/deps/$purpose.txt" >&2; exit 2; }
  lists+=("scripts/deps/$purpose.txt")
done
mapfile -t wanted < <(sed 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
((${#missing[@]})) || exit 0

echo "setup: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo to install packages" >&2; exit 1; }
  sudo=(sudo)
fi
# apt's and dpkg's progress goes to a log, shown when something fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { "${sudo[@]}" apt-get update -q &&
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: installing packages failed (the apt-get output is above)" >&2
  exit 1
fi
echo "setup: installed ${#missing[@]} packages"
