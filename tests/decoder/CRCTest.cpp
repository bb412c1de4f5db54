// SPDX-License-Identifier: MIT
// CRC-16: the table-driven register against the bit-by-bit definition, for every field width.
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "decoder/CRC.h"

namespace {

uint16_t BitByBit(uint16_t CRC, uint32_t Value, uint32_t Length) {
  for (uint32_t Bit = Length; Bit-- > 0;) {
    const uint32_t Carry = ((CRC >> 15) ^ (Value >> Bit)) & 1;
    CRC = static_cast<uint16_t>(CRC << 1);
    if (Carry) CRC ^= TCRC16::Polynomial;
  }
  return CRC;
}

TEST(CRC16, AgreesWithTheBitwiseDefinitionForEveryWidth) {
  std::mt19937 Random(7);
  TCRC16 CRC;
  uint16_t Reference = TCRC16::InitialValue;
  for (int i = 0; i < 4000; ++i) {
    const uint32_t Length = 1 + i % 32;
    const uint32_t Value = static_cast<uint32_t>(Random()); // bits above Length are ignored
    CRC.AddBits(Value, Length);
    Reference = BitByBit(Reference, Value, Length);
    if (i % 97 == 0) {
      ASSERT_EQ(CRC.Checksum(), std::exchange(Reference, TCRC16::InitialValue)) << i;
    }
  }
  EXPECT_EQ(CRC.Checksum(), Reference);
}

} // namespace
