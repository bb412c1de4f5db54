// SPDX-License-Identifier: MIT
// Test helpers: a sink that records PCM, and a decode loop over a Layer III stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/Layer3.h"
#include "decoder/OBuffer.h"
#include "decoder/SynthFilter.h"

namespace l3test {

// Records what the synthesis filters append, interleaved per frame; counts WriteBlock calls.
class TRecordingSink : public TOBuffer {
public:
  void AppendSample(int Channel, int16_t Sample) override {
    FPending[Channel & 1].push_back(Sample);
  }
  void WriteBlock() override {
    ++Blocks;
    const size_t n = FPending[0].size();
    for (size_t i = 0; i < n; ++i) {
      Samples.push_back(FPending[0][i]);
      if (Channels == 2) Samples.push_back(i < FPending[1].size() ? FPending[1][i] : 0);
    }
    FPending[0].clear();
    FPending[1].clear();
  }
  void Clear() override {}
  void Stop() override {}

  int Channels = 2;
  int Blocks = 0;
  std::vector<int16_t> Samples;

private:
  std::vector<int16_t> FPending[2];
};

struct TDecoded {
  std::vector<int16_t> Samples;
  int Channels = 0;
  int Frames = 0; // Layer III frames found
  int Blocks = 0; // WriteBlock calls
};

// Decodes every Layer III frame of Bytes with a fresh decoder, as the player's frame step does.
TDecoded DecodeLayer3(const std::vector<uint8_t>& Bytes, uint8_t ChannelSelect = 0);

} // namespace l3test
