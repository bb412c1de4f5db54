// TCRC16: the CRC-16 (x^16 + x^15 + x^2 + 1) accumulator of protected frames.
#pragma once

#include <cstdint>

class TCRC16 {
public:
  // Feeds the low Length bits (1..32) of Value, most significant first.
  void AddBits(uint32_t Value, uint32_t Length) {
    for (uint32_t Bit = Length; Bit-- > 0;) {
      const uint32_t Carry = ((FCRC >> 15) ^ (Value >> Bit)) & 1;
      FCRC = static_cast<uint16_t>(FCRC << 1);
      if (Carry) FCRC ^= Polynomial;
    }
  }
  // The register, which then starts again from 0xFFFF.
  uint16_t Checksum() {
    const uint16_t Sum = FCRC;
    FCRC = InitialValue;
    return Sum;
  }

  static constexpr uint16_t Polynomial = 0x8005;
  static constexpr uint16_t InitialValue = 0xFFFF;

private:
  uint16_t FCRC = InitialValue;
};
