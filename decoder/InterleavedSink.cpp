// SPDX-License-Identifier: MIT
// TInterleavedSink: the run of PCM behind the direct window, and padding it with silence.
#include "decoder/InterleavedSink.h"

#include <algorithm>

void TInterleavedSink::StartFilling(int16_t* Start, int Channels, int Frames) {
  FStart = Start;
  FChannels = Channels;
  // A null Start makes the run zero frames long, so Filled gives 0 and PadToLongest writes
  // nothing.
  FFrames = Start ? Frames : 0;
  for (int C = 0; C < 2; ++C) {
    const bool Used = C < Channels && Start;
    FDirect.Next[C] = Used ? Start : nullptr;
    FDirect.Left[C] = Used ? FFrames : 0;
  }
  FDirect.Channels = Channels == 2 ? 2 : 1;
}

void TInterleavedSink::PadWithSilence() {
  if (!FStart) return;
  int Least = FFrames;
  for (int C = 0; C < FChannels; ++C)
    Least = std::min(Least, Filled(C));
  // This also silences what a fuller channel holds past Least: with 600 and 580 of 1152 stereo
  // frames filled, indices 1160 to 2303 become 0.
  std::fill(FStart + Least * FChannels, FStart + FFrames * FChannels, int16_t{0});
}

int TInterleavedSink::PadToLongest() {
  int Most = 0;
  for (int C = 0; C < FChannels; ++C)
    Most = std::max(Most, Filled(C));
  // Filled doesn't count this padding. With 5 and 3 stereo samples filled, indices 7 and 9 become
  // 0.
  for (int C = 0; C < FChannels; ++C)
    for (int I = Filled(C); I < Most; ++I)
      FStart[I * FChannels + C] = 0;
  return Most;
}
