// SPDX-License-Identifier: MIT
// TCRC16: the CRC-16 (x^16 + x^15 + x^2 + 1) accumulator of protected frames.
#pragma once

#include <cstdint>

namespace crc16 {

struct TTable {
  uint16_t Entry[256];
};

// Entry[x] = x * 2^16 mod x^16 + x^15 + x^2 + 1, bit by bit.
constexpr TTable MakeTable(uint32_t Polynomial) {
  TTable T{};
  for (uint32_t x = 0; x < 256; ++x) {
    uint32_t R = x << 8;
    for (int i = 0; i < 8; ++i)
      R = (R & 0x8000) ? ((R << 1) ^ Polynomial) & 0xFFFF : (R << 1) & 0xFFFF;
    T.Entry[x] = static_cast<uint16_t>(R);
  }
  return T;
}

} // namespace crc16

class TCRC16 {
public:
  // Feeds the low Length bits (1..32) of Value, most significant first: up to eight at a time
  // through a table (feeding k bits x shifts the register by k and adds x * 2^16 mod the
  // polynomial, the same for every k).
  void AddBits(uint32_t Value, uint32_t Length) {
    FLength += Length;
    while (Length > 0) {
      const uint32_t k = Length < 8 ? Length : 8;
      Length -= k;
      const uint32_t Bits = (Value >> Length) & ((1u << k) - 1);
      FCRC = static_cast<uint16_t>((FCRC << k) ^
                                   CRC16Table.Entry[((FCRC >> (16 - k)) ^ Bits) & ((1u << k) - 1)]);
    }
  }
  // The register, which then starts again from 0xFFFF.
  uint16_t Checksum() {
    const uint16_t Sum = FCRC;
    FCRC = InitialValue;
    FLength = 0;
    return Sum;
  }
  // Bits fed since the register started.
  uint32_t Length() const { return FLength; }

  static constexpr uint16_t Polynomial = 0x8005;
  static constexpr uint16_t InitialValue = 0xFFFF;

private:
  static constexpr crc16::TTable CRC16Table = crc16::MakeTable(Polynomial);
  uint16_t FCRC = InitialValue;
  uint32_t FLength = 0;
};
