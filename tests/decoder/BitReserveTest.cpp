// SPDX-License-Identifier: MIT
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

namespace {
// The reservoir as a ring of 4096 entries read through an entry index and the bits left in it,
// kept as the reference for the bit-count read point.
struct TRingModel {
  uint8_t Bytes[TBitReserve::Size] = {};
  int32_t WritePos = 0, ReadPos = 0, Total = 0;
  uint32_t BitsLeft = 8;
  void Put(int b) {
    Bytes[WritePos] = static_cast<uint8_t>(b);
    WritePos = (WritePos + 1) & (TBitReserve::Size - 1);
  }
  uint32_t Bit() {
    ++Total;
    if (BitsLeft == 0) BitsLeft = 8, ++ReadPos;
    --BitsLeft;
    return Bytes[ReadPos & (TBitReserve::Size - 1)] >> BitsLeft & 1;
  }
  uint32_t Bits(uint32_t N) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < N; ++k)
      v = v << 1 | Bit();
    return N > 32 ? 0 : v;
  }
  void Rewind(uint32_t N) {
    Total -= static_cast<int32_t>(N);
    ReadPos -= static_cast<int32_t>(N / 8);
    BitsLeft += N % 8;
    if (BitsLeft >= 8) BitsLeft -= 8, --ReadPos;
  }
  void RewindBytes(int32_t N) { Total -= 8 * N, ReadPos -= N; }
};
} // namespace

// Long random runs of every operation, reads running round the ring and past what was
// written, rewinds across entries and whole buffers: the same bits and counts as the model.
TEST(BitReserve, MatchesTheEntryModelOverRandomRuns) {
  uint32_t Seed = 12345;
  auto Random = [&](uint32_t Below) {
    Seed = Seed * 1664525u + 1013904223u;
    return (Seed >> 8) % Below;
  };
  TBitReserve r;
  TRingModel m;
  for (int Step = 0; Step < 200000; ++Step) {
    switch (Random(9)) {
    case 0: {
      const int b = static_cast<int>(Random(256));
      r.PutByte(b);
      m.Put(b);
      break;
    }
    case 1: { // a run that may wrap, as the main-data step appends
      const int32_t N = static_cast<int32_t>(Random(700));
      const uint32_t First = Random(256);
      r.PutBytes(N, [&](int32_t k, int32_t n, uint8_t* To) {
        for (int32_t j = 0; j < n; ++j)
          To[j] = static_cast<uint8_t>(First + 7 * static_cast<uint32_t>(k + j));
      });
      for (int32_t k = 0; k < N; ++k)
        m.Put(static_cast<int>((First + 7 * static_cast<uint32_t>(k)) & 255));
      break;
    }
    case 2:
      ASSERT_EQ(r.ReadBit(), m.Bit()) << "step " << Step;
      break;
    case 3:
    case 4: {
      const uint32_t N = Random(33);
      ASSERT_EQ(r.ReadBits(N), m.Bits(N)) << "step " << Step << " N " << N;
      break;
    }
    case 5: { // a skip
      const uint32_t N = 33 + Random(3000);
      r.ReadBits(N);
      m.Bits(N);
      break;
    }
    case 6: {
      const uint64_t Window = r.Peek();
      const TRingModel Before = m;
      const uint64_t Head = m.Bits(32);
      ASSERT_EQ(Window >> (64 - TBitReserve::PeekBits),
                Head << (TBitReserve::PeekBits - 32) | m.Bits(TBitReserve::PeekBits - 32))
          << "step " << Step;
      m = Before;
      break;
    }
    case 7: {
      const uint32_t N = Random(2000);
      r.RewindBits(N);
      m.Rewind(N);
      break;
    }
    case 8:
      if (Random(50) == 0) {
        r.RewindBytes(TBitReserve::Size);
        m.RewindBytes(TBitReserve::Size);
      }
      break;
    }
    ASSERT_EQ(r.TotalBits(), m.Total) << "step " << Step;
  }
}
