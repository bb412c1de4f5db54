// SPDX-License-Identifier: MIT
// TSynthesisFilter: one output channel's polyphase synthesis filter, subband samples to PCM.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "decoder/OBuffer.h"

class TSynthesisFilter {
public:
  TSynthesisFilter(int Channel, float Scale);
  // FActiveBuffer points into the object itself: a copy would write into the original.
  TSynthesisFilter(const TSynthesisFilter&) = delete;
  TSynthesisFilter& operator=(const TSynthesisFilter&) = delete;

  // Stores the sample of subband Index (0..31) for the current slot.
  void InputSample(int Index, float Sample) {
    FSamples[Index] = Sample;
    FSamplesStored = true;
  }
  // Stores all 32 samples of the current slot, index = subband number.
  void InputSamples(const float* Samples) {
    std::memcpy(FSamples, Samples, sizeof FSamples);
    FSamplesStored = true;
  }
  // What the current slot holds so far, index = subband number.
  const float* Samples() const { return FSamples; }
  // Runs one slot and appends its 32 PCM samples of this filter's channel to Sink.
  void CalculatePCMSamples(TOBuffer& Sink);
  // The same on the 32 samples at Samples (index = subband number) instead of the stored ones,
  // which are cleared all the same: InputSamples and CalculatePCMSamples without the copy.
  void CalculatePCMSamples(const float* Samples, TOBuffer& Sink);
  // One slot of both channels of a stereo sink: Left (channel 0) on LeftSamples and Right
  // (channel 1) on RightSamples. The PCM is that of the two calls above; where the sink takes a
  // slot of pairs straight, both filters run in one pass and write whole pairs.
  static void CalculatePCMSamples(TSynthesisFilter& Left, const float* LeftSamples,
                                  TSynthesisFilter& Right, const float* RightSamples,
                                  TOBuffer& Sink);
  void Reset();

  // A scaled output value as PCM: rounded to single, then to the nearest integer (halves to
  // even), saturated to 16 bits. A NaN gives 0.
  static int16_t PCMSample(double Scaled) {
    const float Value = static_cast<float>(Scaled);
    if (Value >= 32767.0f) return 32767;
    if (Value <= -32768.0f) return -32768;
    if (Value != Value) return 0;
    return static_cast<int16_t>(std::lrint(Value));
  }

private:
  // Each instruction set's slot step (SynthFilter.cpp).
  friend struct TSynthesisSlot;

  // Row p (a slot position, 0..15) of a history buffer holds the 32 V values that slot wrote,
  // contiguous (in an order of the instruction set's choosing), so that one windowing step reads
  // 32 neighbours; row p + 16 is its copy.
  alignas(32) float FBufferA[32][32];
  alignas(32) float FBufferB[32][32];
  float (*FActiveBuffer)[32]; // receives V[0..31] of the next slot; the other one V[32..63]
  int32_t FWritePos;          // slot position (column) the next slot writes, 0..15
  float FSamples[32];
  bool FSamplesStored; // whether FSamples may hold anything but zeros
  int FChannel;
  float FFactor; // the scale over the 32768 that the window already carries (exact)
};
