// SPDX-License-Identifier: MIT
// Test helpers for the subband suites: frame bodies built bit by bit, read back through a real
// TBitStream, and synthesis filters preset to a marker to tell "nothing stored" from 0.
#pragma once

#include <memory>
#include <vector>

#include "decoder/BitStream.h"
#include "decoder/SynthFilter.h"
#include "tests/support/BitWriter.h"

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
