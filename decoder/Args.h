// SPDX-License-Identifier: MIT
// TArgs / TMPEGArgs: the decoding context binding a bit stream, its frame header and the
// channel selection.
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/BitStream.h"
#include "decoder/Header.h"

class TArgs {
public:
  virtual ~TArgs() = default;
};

class TMPEGArgs : public TArgs {
public:
  // Frees the bit stream bound before (and its file), takes the new one (may be null), selects
  // both channels and resets the header for a fresh synchronisation.
  void Bind(std::unique_ptr<TBitStream> NewStream) {
    Stream = std::move(NewStream);
    ChannelSelect = 0;
    FrameHeader.Reset();
  }
  ~TMPEGArgs() override { Bind(nullptr); }

  std::unique_ptr<TBitStream> Stream;
  THeader FrameHeader;
  uint8_t ChannelSelect = 0; // 0 both, 1 first only, 2 second only, 3 both averaged (Layer III)
};
