// SPDX-License-Identifier: MIT
// TFuzzInput: the fuzzer's bytes read as the choices of a target (numbers, flags, samples);
// past the end every choice is 0, so any input is a complete program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TFuzzInput {
public:
  TFuzzInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

  bool Empty() const { return FAt >= FSize; }
  size_t Left() const { return Empty() ? 0 : FSize - FAt; }
  uint8_t Byte() { return Empty() ? 0 : FData[FAt++]; }
  bool Bit() { return (Byte() & 1) != 0; }
  uint32_t Word(int Bytes = 4) {
    uint32_t Value = 0;
    for (int i = 0; i < Bytes; ++i)
      Value = Value << 8 | Byte();
    return Value;
  }
  int16_t Sample() { return static_cast<int16_t>(Word(2)); }
  // A number from Low to High (inclusive), from as few bytes as the range needs.
  int Range(int Low, int High) {
    const uint32_t Span = static_cast<uint32_t>(High - Low) + 1;
    const uint32_t Value = Word(Span <= 0x100 ? 1 : Span <= 0x10000 ? 2 : 4);
    return Low + static_cast<int>(Value % Span);
  }
  // Up to Max bytes, ending early at the byte End (which is consumed).
  std::string Text(size_t Max, uint8_t End) {
    std::string Out;
    while (!Empty() && Out.size() < Max) {
      const uint8_t B = Byte();
      if (B == End) break;
      Out += static_cast<char>(B);
    }
    return Out;
  }
  // The rest of the input.
  const uint8_t* Rest(size_t& Size) {
    Size = Left();
    const uint8_t* At = FData + (Empty() ? FSize : FAt);
    FAt = FSize;
    return At;
  }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};
