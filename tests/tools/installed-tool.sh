#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cadenzo tool installed from the build BUILD into WORK/prefix, run from there: `info` shows
# the tags of every kind (ID3v1, ID3v2.3, ID3v2.4, APEv2) through its helper program, and
# `decode` converts a later part of another sampling frequency and channel count.
set -euo pipefail
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
tool=$work/prefix/bin/cadenzo
cd "$work"
fail() { echo "installed tree: $*" >&2; exit 1; }

# Decoding never maps TagLib, and libsoxr only when it converts.
needed=$(readelf -d "$tool" | grep -oE 'Shared library: \[[^]]*' | sed 's/.*\[//' | tr '\n' ' ')
[[ $needed != *libtag* && $needed != *libsoxr* ]] || fail "cadenzo links $needed"

sox -n -r 44100 -c 2 -b 16 tone.wav synth 1 sine 440 sine 660 gain -3
tags=(-metadata title="Title $RANDOM" -metadata artist=Artist -metadata album=Album
      -metadata date=2011 -metadata track=7 -metadata genre=Blues)
lame --quiet -b 128 --id3v1-only --tt "${tags[1]#title=}" --ta Artist --tl Album --ty 2011 --tn 7 \
  --tg Blues tone.wav v1.mp3
ffmpeg -v error -i tone.wav -c:a libmp3lame -b:a 128k -id3v2_version 3 "${tags[@]}" v23.mp3
ffmpeg -v error -i tone.wav -c:a libmp3lame -b:a 128k -id3v2_version 4 "${tags[@]}" v24.mp3
ffmpeg -v error -i tone.wav -c:a libmp3lame -b:a 128k -id3v2_version 0 plain.mp3
# An APEv2 tag after the audio: items (size, flags, key, NUL, value), then the 32-byte footer.
python3 - plain.mp3 ape.mp3 "${tags[1]#title=}" <<'PY'
import struct, sys
items = [("Title", sys.argv[3]), ("Artist", "Artist"), ("Album", "Album"), ("Year", "2011"),
         ("Track", "7"), ("Genre", "Blues")]
body = b"".join(struct.pack("<II", len(v.encode()), 0) + k.encode() + b"\0" + v.encode()
                for k, v in items)
footer = b"APETAGEX" + struct.pack("<IIII", 2000, len(body) + 32, len(items), 0) + bytes(8)
open(sys.argv[2], "wb").write(open(sys.argv[1], "rb").read() + body + footer)
PY
for v in 3 4; do
  [[ $(head -c 4 "v2$v.mp3" | od -An -tx1 | tr -d ' ') == 4944330$v ]] || fail "v2$v.mp3: no ID3v2.$v"
done
for f in v1 v23 v24 ape; do
  out=$("$tool" info "$f.mp3") || fail "cadenzo info $f.mp3 failed"
  want="title: ${tags[1]#title=}
artist: Artist
album: Album
year: 2011
track: 7
genre: Blues"
  [[ $out == *"$want"* ]] || fail "cadenzo info $f.mp3 shows no tags:"$'\n'"$out"
done

# 1 s at 44.1 kHz stereo, then 1 s at 22.05 kHz mono: all of it comes out at 44.1 kHz stereo.
sox -n -r 22050 -c 1 -b 16 low.wav synth 1 sine 300
lame --quiet -b 64 low.wav low.mp3
cat plain.mp3 low.mp3 >joined.mp3
"$tool" decode joined.mp3 joined.wav || fail "cadenzo decode joined.mp3 failed"
rate=$(soxi -r joined.wav) channels=$(soxi -c joined.wav) seconds=$(soxi -D joined.wav)
[[ $rate == 44100 && $channels == 2 ]] || fail "joined.wav is $rate Hz, $channels channels"
python3 -c "import sys; sys.exit(not 1.95 < float(sys.argv[1]) < 2.1)" "$seconds" ||
  fail "joined.wav lasts $seconds s, not 2"
echo "installed tree: info shows ID3v1, ID3v2.3, ID3v2.4 and APE tags; a joined file converts"
