// SPDX-License-Identifier: MIT
// What a listener would notice of a recorded tone: how long it sounds, and each channel's level
// (RMS) and pitch (from its zero crossings), measured away from the tone's edges.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiotest {

struct TTone {
  double Seconds = 0;   // from the first to the last sounding frame
  double Rms = 0;       // of the channel, in 16-bit units, over the middle of the sound
  double Frequency = 0; // Hz, from the upward zero crossings over the middle of the sound
};

// Channel Channel of interleaved Samples (Channels channels at Rate Hz). The middle is the sound
// less a fifth of it at either end, where encoder, converter and fades have their say.
inline TTone MeasureTone(const std::vector<int16_t>& Samples, int Channels, int Channel, int Rate) {
  TTone T;
  const size_t Frames = Samples.size() / static_cast<size_t>(Channels);
  size_t First = Frames, Last = 0;
  for (size_t F = 0; F < Frames; ++F)
    for (int C = 0; C < Channels; ++C)
      if (Samples[F * static_cast<size_t>(Channels) + static_cast<size_t>(C)] != 0) {
        if (First == Frames) First = F;
        Last = F;
      }
  if (First == Frames) return T;
  T.Seconds = static_cast<double>(Last - First + 1) / Rate;
  const size_t Margin = (Last - First) / 5;
  const size_t From = First + Margin, To = Last - Margin;
  const auto At = [&](size_t F) {
    return static_cast<double>(
        Samples[F * static_cast<size_t>(Channels) + static_cast<size_t>(Channel)]);
  };
  double Sum = 0;
  for (size_t F = From; F < To; ++F)
    Sum += At(F) * At(F);
  T.Rms = To > From ? std::sqrt(Sum / static_cast<double>(To - From)) : 0;
  // Crossing times interpolated between the samples either side.
  double FirstUp = -1, LastUp = -1;
  int Ups = 0;
  for (size_t F = From + 1; F < To; ++F)
    if (At(F - 1) < 0 && At(F) >= 0) {
      const double When = static_cast<double>(F - 1) + At(F - 1) / (At(F - 1) - At(F));
      if (FirstUp < 0) FirstUp = When;
      LastUp = When;
      ++Ups;
    }
  if (Ups >= 2) T.Frequency = (Ups - 1) * Rate / (LastUp - FirstUp);
  return T;
}

inline double Decibels(double Ratio) {
  return 20 * std::log10(Ratio);
}

} // namespace audiotest
