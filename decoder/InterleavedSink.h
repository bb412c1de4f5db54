// SPDX-License-Identifier: MIT
// TInterleavedSink: what the sinks share: a run of interleaved 16-bit PCM filled through the
// direct PCM window (the synthesis filters write a slot straight into it), sample by sample or
// slot by slot, and the silence that completes a partly filled run.
#pragma once

#include "decoder/OBuffer.h"

class TInterleavedSink : public TOBuffer {
public:
  void AppendSample(int Channel, int16_t Sample) override { AppendSamples(Channel, &Sample, 1); }
  // As many as fit in the run; the rest is dropped, as single samples beyond it would be.
  void AppendSamples(int Channel, const int16_t* Samples, int Count) override {
    AppendDirect(Channel, Samples, Count);
  }

protected:
  // Fills Channels (1 or 2) interleaved channels from Start on, at most Frames of each.
  void StartFilling(int16_t* Start, int Channels, int Frames);
  // Samples of Channel appended since StartFilling.
  int Filled(int Channel) const { return FFrames - FDirect.Left[Channel]; }
  // Silence from the least filled channel's place to the end of the run (a stream that ended
  // partway through a block).
  void PadWithSilence();
  // Silence in every channel up to the most filled one; returns the frames that makes (a frame
  // whose channels fell short).
  int PadToLongest();

private:
  int16_t* FStart = nullptr;
  int FChannels = 0;
  int FFrames = 0;
};
