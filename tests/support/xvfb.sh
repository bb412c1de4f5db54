#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The virtual display of the window tests, the end-to-end runs and the screenshots: an Xvfb of the
# caller's own, 1024 x 768 in 24 bits, no TCP, kept while clients come and go.
#   bash tests/support/xvfb.sh FD [:N]  becomes the server, on display N or else the first free
#                                       one, and writes the display number to FD once it takes
#                                       clients
#   source tests/support/xvfb.sh; xvfb_start DIR
#                                       starts one in the background for the calling script
#                                       (DIR: a scratch folder), exports DISPLAY, and leaves the
#                                       server's pid in XVFB_PID
xvfb_exec() {
  local fd=$1
  shift
  exec Xvfb "$@" -displayfd "$fd" -noreset -screen 0 1024x768x24 -nolisten tcp
}

xvfb_start() {
  local number="$1/xvfb-display"
  bash "${BASH_SOURCE[0]}" 3 3>"$number" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [[ -s "$number" ]] && break
    sleep 0.1
  done
  [[ -s "$number" ]] || { echo "xvfb: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -1 "$number")"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then xvfb_exec "$@"; fi
