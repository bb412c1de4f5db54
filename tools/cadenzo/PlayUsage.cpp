// SPDX-License-Identifier: MIT
// The text of `cadenzo help play`, shared by cadenzo and cadenzo-play.
#include "tools/cadenzo/Commands.h"

// Holds the summary and help text that both definitions of PlayCommand, the player's and the
// launcher's, put in their TCommand.
const char PlaySummary[] = "play files through the sound device";
// The 10 s here repeats SeekStepMs and the options repeat RunPlay's table, both in Play.cpp:
// change them together.
const char PlayUsage[] =
    "usage: cadenzo play [--mix] [--no-gapless] [--start TIME] FILE...\n\n"
    "Plays the files through the default sound device, one after the other, showing elapsed\n"
    "time, total time and bit rate. Ctrl-C stops. On a terminal: space pauses and resumes,\n"
    "left and right seek 10 s, n skips to the next file, q quits (with --mix, space and the\n"
    "arrows act on all files together and n does nothing).\n\n"
    "  -m, --mix         play all files at once, mixed\n"
    "      --no-gapless  play the encoder's delay and padding that a LAME tag gives too\n"
    "      --start TIME  start each file at TIME (seconds, m:ss or h:mm:ss, such as 1:30.5)\n";
