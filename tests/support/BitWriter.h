// SPDX-License-Identifier: MIT
// TBitWriter: frame headers and bodies built field by field in tests, most significant bit first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/BitStream.h"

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
  // Bits given as text, e.g. a Huffman codeword "0101".
  TBitWriter& PutBits(const std::string& Bits) {
    for (char c : Bits)
      Put(c == '1', 1);
    return *this;
  }
  int Bits() const { return FBits; }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  // The bytes written, cut or padded with zeros to Size.
  std::vector<uint8_t> Bytes(size_t Size) const {
    std::vector<uint8_t> B = FBytes;
    B.resize(Size, 0);
    return B;
  }
  // A bit stream whose loaded frame body is what was written, followed by zero bytes.
  std::unique_ptr<TBitStream> Stream() const {
    const std::vector<uint8_t> Body = Bytes(FBytes.size() + 8);
    auto Result = std::make_unique<TBitStream>(
        std::make_unique<TBytesStream>(Body.data(), static_cast<int64_t>(Body.size())));
    Result->ReadFrame(static_cast<int32_t>(Body.size()));
    return Result;
  }

private:
  std::vector<uint8_t> FBytes;
  int FBits = 0;
};
