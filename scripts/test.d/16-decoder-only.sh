#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The decoder and the cadenzo tool alone (-DCADENZO_PROGRAMS=OFF) into build-decoder/, with their
# tests; then a check that nothing in it was compiled against, or linked with, the window or sound
# libraries, so that it builds where FLTK, X11 and ALSA are not installed (libsoxr it needs: the
# player layer converts parts of another sampling frequency).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check-build.sh build-decoder -DCADENZO_PROGRAMS=OFF -DCADENZO_WERROR=ON
headers=$(ninja -C build-decoder -t deps | grep -E '/include/(FL|X11|alsa)/' | sort -u || true)
[[ -z $headers ]] || { echo "decoder-only: compiled against $headers" >&2; exit 1; }
libraries=$(ninja -C build-decoder -t commands | grep -oE -- '-l(fltk|X11|asound)\b|lib(fltk|X11|asound)[^ ]*\.so' | sort -u || true)
[[ -z $libraries ]] || { echo "decoder-only: linked with $libraries" >&2; exit 1; }
echo "decoder-only: no FLTK, X11 or ALSA header or library used"
