// Test helpers for the subband suites: frame bodies built bit by bit, read back through a real
// TBitStream, and synthesis filters preset to a marker to tell "nothing stored" from 0.
#pragma once

#include <memory>
#include <vector>

#include "decoder/BitStream.h"
#include "decoder/SynthFilter.h"

// Writes fields most significant bit first, as a frame body carries them.
class TBitWriter {
public:
  TBitWriter& Put(uint32_t Value, int Bits) {
    for (int b = Bits - 1; b >= 0; --b) {
      if (FBits % 8 == 0) FBytes.push_back(0);
      if ((Value >> b) & 1) FBytes.back() |= static_cast<uint8_t>(0x80 >> (FBits % 8));
      ++FBits;
    }
    return *this;
  }
  int Bits() const { return FBits; }
  // A bit stream whose loaded frame body is what was written, followed by zero bytes.
  std::unique_ptr<TBitStream> Stream() const {
    std::vector<uint8_t> Body = FBytes;
    Body.resize(Body.size() + 8, 0);
    auto Result = std::make_unique<TBitStream>(
        std::make_unique<TBytesStream>(Body.data(), static_cast<int64_t>(Body.size())));
    Result->ReadFrame(static_cast<int32_t>(Body.size()));
    return Result;
  }

private:
  std::vector<uint8_t> FBytes;
  int FBits = 0;
};

// Bits read so far from a stream, found by reading a marker the writer put after the fields.
inline constexpr uint32_t Marker = 0x1A5A5; // 17 bits

constexpr float Untouched = 99.0f; // what a filter input holds when nothing was stored

struct TFilterPair {
  TSynthesisFilter Filter0{0, 32768.0f};
  TSynthesisFilter Filter1{1, 32768.0f};
  void Preset(int Subband) {
    Filter0.InputSample(Subband, Untouched);
    Filter1.InputSample(Subband, Untouched);
  }
};
