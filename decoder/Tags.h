// SPDX-License-Identifier: MIT
// Where the audio of a file lies: past leading ID3v2 tags, inside a RIFF/WAVE data chunk, before
// trailing APEv2 and ID3v1 tags.
#pragma once

#include <cstdint>

#include "platform/rtl/Classes.h"

struct TAudioRange {
  int64_t Start = 0; // first byte that may hold a frame
  int64_t End = 0;   // one past the last (INT64_MAX: not known); End <= Start: no MPEG audio
};

// Reads the stream's tags and container; leaves its position anywhere.
TAudioRange FindAudioRange(TStream& Stream);
