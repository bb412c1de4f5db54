// TSynthesisFilter: one output channel's polyphase synthesis filter, subband samples to PCM.
#pragma once

#include "decoder/OBuffer.h"

class TSynthesisFilter {
public:
  TSynthesisFilter(int Channel, float Scale);
  // Stores the sample of subband Index (0..31) for the current slot.
  void InputSample(int Index, float Sample) { FSamples[Index] = Sample; }
  // Runs one slot and appends its 32 PCM samples of this filter's channel to Sink.
  void CalculatePCMSamples(TOBuffer& Sink);
  void Reset();

private:
  // The fields are filled in by the synthesis filter's implementation.
  float FSamples[32] = {};
  int FChannel;
  float FScale;
};
