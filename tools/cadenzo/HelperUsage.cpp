// SPDX-License-Identifier: MIT
// The texts of `cadenzo help play` and `cadenzo help info`, shared by cadenzo and its helper
// programs cadenzo-play and cadenzo-info.
#include "tools/cadenzo/Commands.h"

// Holds the summary and usage texts of play and info as plain constants, apart from the code that
// carries out the commands, so that several programs can use the same wording.
const char PlaySummary[] = "play files through the sound device";
// The forms of TIME are worded as in DecodeUsage; a change to one belongs in the other.
const char PlayUsage[] =
    "usage: cadenzo play [--mix] [--no-gapless] [--start TIME] FILE...\n\n"
    "Plays the files through the default sound device, one after the other, showing elapsed\n"
    "time, total time and bit rate. Ctrl-C stops. On a terminal: space pauses and resumes,\n"
    "left and right seek 10 s, n skips to the next file, q quits (with --mix, space and the\n"
    "arrows act on all files together and n does nothing).\n\n"
    "  -m, --mix         play all files at once, mixed\n"
    "      --no-gapless  play the encoder's delay and padding that a LAME tag gives too\n"
    "      --start TIME  start each file at TIME (seconds, m:ss or h:mm:ss, such as 1:30.5)\n";

// Both definitions of InfoCommand, in Info.cpp and InfoLauncher.cpp, take this text and the next.
const char InfoSummary[] = "describe files' streams and tags (layer, rate, length, ...)";
// The keys are listed in the order in which Describe in Info.cpp builds its record, so a key added
// there needs adding here.
const char InfoUsage[] =
    "usage: cadenzo info [--json] INPUT...\n\n"
    "Prints each file's stream parameters as found in its first frame, one 'key: value' per line\n"
    "(file, layer, version, mode, frequency, bitrate, channels, frames, total_ms, duration, then\n"
    "title, artist, album, year, track and genre when its tags have them), with a blank line\n"
    "between files. A VBR file's bitrate is its average. INPUT '-' reads standard input. Nothing\n"
    "is decoded.\n\n"
    "      --json   one JSON object per file (an array for several), every key present (null\n"
    "               when a tag lacks it)\n";
