// TBitReserve: bit order, multi-bit reads across entries, rewinds, wrap-around and counting.
#include <gtest/gtest.h>

#include "decoder/BitReserve.h"

namespace {
void Put(TBitReserve& r, std::initializer_list<int> Bytes) {
  for (int b : Bytes)
    r.PutByte(b);
}
} // namespace

TEST(BitReserve, ReadsMostSignificantBitFirstAcrossEntries) {
  TBitReserve r;
  Put(r, {0xAB, 0xCD});
  EXPECT_EQ(r.ReadBit(), 1u);
  EXPECT_EQ(r.TotalBits(), 1);
  EXPECT_EQ(r.ReadBits(0), 0u);
  EXPECT_EQ(r.TotalBits(), 1);
  EXPECT_EQ(r.ReadBits(11), 0x2BCu); // 0xABC less its first bit
  EXPECT_EQ(r.ReadBits(4), 0xDu);
  EXPECT_EQ(r.TotalBits(), 16);
}

TEST(BitReserve, RewindsBitsAndBytes) {
  TBitReserve r;
  Put(r, {0x5A, 0x3C, 0x81});
  EXPECT_EQ(r.ReadBits(8), 0x5Au);
  r.RewindBits(8); // ends on an entry boundary: the same byte again
  EXPECT_EQ(r.ReadBits(8), 0x5Au);
  EXPECT_EQ(r.TotalBits(), 8);
  EXPECT_EQ(r.ReadBits(2), 0u); // 0x3C = 0011 1100
  r.RewindBits(3);              // to the last bit of the first byte
  EXPECT_EQ(r.ReadBits(4), 0b0001u);
  EXPECT_EQ(r.TotalBits(), 11);
  r.RewindBits(11);
  EXPECT_EQ(r.ReadBits(24), 0x5A3C81u);
  r.RewindBits(20); // more than two entries at once
  EXPECT_EQ(r.ReadBits(12), 0xA3Cu);

  r.RewindBytes(TBitReserve::Size); // counters down by one buffer, read point unchanged
  EXPECT_EQ(r.TotalBits(), 16 - 8 * TBitReserve::Size);
  EXPECT_EQ(r.ReadBits(8), 0x81u);
}

TEST(BitReserve, WrapsAfter4096BytesAndSkipsAnyCount) {
  TBitReserve r;
  for (int i = 0; i < TBitReserve::Size; ++i)
    r.PutByte(i & 0xFF);
  r.PutByte(0xEE); // the 4097th byte overwrites entry 0
  r.PutByte(0x77); // ... and the write position wrapped to 1, so this lands in entry 1
  EXPECT_EQ(r.ReadBits(16), 0xEE77u);
  r.ReadBits(100); // a skip: exactly 100 bits whatever the value
  EXPECT_EQ(r.TotalBits(), 116);
  EXPECT_EQ(r.ReadBits(4), 0xEu); // bits 116..119: entry 14 (0x0E), low half
  // Reading on past entry 4095 comes round to entry 0 again.
  r.ReadBits(8 * (TBitReserve::Size - 15));
  EXPECT_EQ(r.ReadBits(8), 0xEEu);
}
