// SPDX-License-Identifier: MIT
// HuffmanDecoder and the code tables: walks, escapes, signs, quadruples, shared trees, the hop
// entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/Huffman.h"
#include "tests/support/HuffmanReference.h"
#include "tests/support/TestData.h"

namespace {

// A reservoir holding Bits ("0"/"1" characters), padded with zero bits.
struct TBits {
  explicit TBits(const std::string& Bits) {
    std::string b = Bits + std::string(64, '0');
    for (size_t i = 0; i + 8 <= b.size(); i += 8)
      r.PutByte(std::stoi(b.substr(i, 8), nullptr, 2));
  }
  TBitReserve r;
};

struct TResult {
  int32_t Status, X, Y, V, W, Bits;
};

TResult Decode(int Table, const std::string& Bits) {
  TBits b(Bits);
  TResult Res{0, 99, 99, 99, 99, 0};
  Res.Status = HuffmanDecoder(HuffmanTables[Table], Res.X, Res.Y, Res.V, Res.W, b.r);
  Res.Bits = b.r.TotalBits();
  return Res;
}

} // namespace

TEST(Huffman, TableRecordsAndTreeShape) {
  const uint32_t Lengths[34] = {0,   7,   17,  17,  0,   31,  31,  71,  71,  71,  127, 127,
                                127, 511, 0,   511, 511, 511, 511, 511, 511, 511, 511, 511,
                                512, 512, 512, 512, 512, 512, 512, 512, 31,  31};
  for (int t = 0; t < 34; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(std::to_string(t), HuffmanTables[t].Name);
    EXPECT_EQ(HuffmanTables[t].TreeLen, Lengths[t]);
    EXPECT_NE(HuffmanTables[t].Tree, nullptr);
    EXPECT_EQ(HuffmanTables[t].LinMax, (1 << HuffmanTables[t].LinBits) - 1);
  }
  EXPECT_EQ(HuffmanTables[23].LinBits, 13);
  EXPECT_EQ(HuffmanTables[23].Tree, HuffmanTables[16].Tree);
  EXPECT_EQ(HuffmanTables[23].Ref, 16);
  EXPECT_EQ(HuffmanTables[31].Tree, HuffmanTables[24].Tree);
  // The one chained distance: node 60 of table 24 reaches its bit-0 child through entry 310.
  const uint8_t(*t24)[2] = HuffmanTables[24].Tree;
  EXPECT_EQ(t24[60][0], 250);
  EXPECT_EQ(310 + t24[310][0], 395);
  int Hops = 0;
  for (int t : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24, 32, 33})
    for (uint32_t i = 0; i < HuffmanTables[t].TreeLen; ++i)
      Hops += HuffmanTables[t].Tree[i][0] != 0 &&
              (HuffmanTables[t].Tree[i][0] >= 250 || HuffmanTables[t].Tree[i][1] >= 250);
  EXPECT_EQ(Hops, 1);
}

TEST(Huffman, DecodesCodesEscapesAndSigns) {
  struct Case {
    int Table;
    const char* Bits;
    int32_t X, Y, V, W, Bits_;
  } Cases[] = {
      {0, "1111", 0, 0, 99, 99, 0}, // empty tables read nothing
      {4, "1111", 0, 0, 99, 99, 0},
      {14, "1111", 0, 0, 99, 99, 0},
      {1, "1", 0, 0, 99, 99, 1},
      {1, "011", -1, 0, 99, 99, 3},
      {1, "00001", 1, -1, 99, 99, 5},
      {16,
       "000001011"
       "1"
       "0"
       "1",
       16, -3, 99, 99, 12}, // escape 1 bit, then signs
      {23,
       "000001011"
       "1111111111111"
       "1"
       "0",
       -8206, 3, 99, 99, 24},
      {32, "1", 0, 0, 0, 0, 1},
      {32,
       "0101"
       "1",
       0, -1, 0, 0, 5},
      {32,
       "000001"
       "0101",
       1, -1, 1, -1, 10},
      {33, "1111", 0, 0, 0, 0, 4},
      {33,
       "0000"
       "0110",
       -1, 1, 1, -1, 8},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(std::to_string(c.Table) + " " + c.Bits);
    const TResult r = Decode(c.Table, c.Bits);
    EXPECT_EQ(r.Status, HuffmanDecoded);
    EXPECT_EQ(r.X, c.X);
    EXPECT_EQ(r.Y, c.Y);
    EXPECT_EQ(r.V, c.V);
    EXPECT_EQ(r.W, c.W);
    EXPECT_EQ(r.Bits, c.Bits_);
  }
}

TEST(Huffman, TableWithoutEscapeGivesFifteen) {
  // Table 15 has no linbits: the code of (15, 15) is followed by its two sign bits only.
  std::string Code;
  for (int Len = 1; Len <= 13 && Code.empty(); ++Len)
    for (uint32_t v = 0; v < (1u << Len) && Code.empty(); ++v) {
      std::string c;
      for (int k = Len - 1; k >= 0; --k)
        c += ((v >> k) & 1) ? '1' : '0';
      const TResult r = Decode(15, c + "00");
      if (r.Bits == Len + 2 && r.X == 15 && r.Y == 15) Code = c;
    }
  ASSERT_FALSE(Code.empty());
  const TResult r = Decode(15, Code + "01");
  EXPECT_EQ(r.X, 15);
  EXPECT_EQ(r.Y, -15);
}

namespace {

uint32_t Seed = 1;
std::string RandomBits(size_t N) {
  std::string s;
  for (size_t k = 0; k < N; ++k) {
    Seed = Seed * 1664525u + 1013904223u;
    s += static_cast<char>('0' + (Seed >> 31));
  }
  return s;
}

std::vector<uint8_t> BytesOf(const std::string& Bits) {
  std::vector<uint8_t> Bytes((Bits.size() + 7) / 8);
  for (size_t k = 0; k < Bits.size(); ++k)
    Bytes[k / 8] |= static_cast<uint8_t>((Bits[k] == '1') << (7 - k % 8));
  return Bytes;
}

class HuffmanCodes : public ::testing::Test {
protected:
  void SetUp() override {
    const auto Shared = testdata::SharedDir();
    if (Shared.empty() || !Reference.Load(Shared / "iso-tables"))
      GTEST_SKIP() << "../shared/iso-tables is absent";
  }
  THuffmanReference Reference;
};

} // namespace

// Every code of every table, with escapes and signs of all zeros, all ones and random bits after
// it, decodes as the standard's tables read bit by bit do, to the same bit.
TEST_F(HuffmanCodes, EveryCodeAndEscapeMatchesTheBitByBitReference) {
  int Checked = 0;
  for (int t = 1; t < 34; ++t) {
    const THuffmanTable& Table = HuffmanTables[t];
    if (Table.TreeLen == 0) continue;
    EXPECT_EQ(Table.LinBits, Reference.LinBits(t < 32 ? t : 0)) << "table " << t;
    for (const auto& Code : Reference.Codes(t))
      for (const std::string& Tail :
           {std::string(40, '0'), std::string(40, '1'), RandomBits(40), RandomBits(40)}) {
        SCOPED_TRACE("table " + std::to_string(t) + " code " + Code.Bits + " then " + Tail);
        const std::string Bits = Code.Bits + Tail;
        const TResult r = Decode(t, Bits);
        const auto Bytes = BytesOf(Bits);
        TBitString Expected(Bytes.data(), Bytes.size());
        const auto e = Reference.Decode(t, Expected, {99, 99, 99, 99});
        ASSERT_EQ(r.Status, HuffmanDecoded);
        ASSERT_EQ(std::vector<int32_t>({r.X, r.Y, r.V, r.W}),
                  std::vector<int32_t>({e.X, e.Y, e.V, e.W}));
        ASSERT_EQ(r.Bits, static_cast<int32_t>(Expected.Position()));
        // Zeros after the code: escapes of 0 and positive signs leave the code's own values.
        if (Tail.find('1') == std::string::npos) {
          ASSERT_EQ(r.X, Code.X);
          ASSERT_EQ(r.Y, Code.Y);
          ASSERT_EQ(r.V, t >= 32 ? Code.V : 99);
          ASSERT_EQ(r.W, t >= 32 ? Code.W : 99);
        }
        ++Checked;
      }
  }
  // 15 pair tables, 14 more sharing the codes of 16 and 24, the two quadruple tables.
  EXPECT_EQ(Checked, 4 * (1378 + 14 * 256 + 2 * 16));
}

// Runs of pairs of every table through one register window, read round the ring's wrap and from
// every bit offset: the values and the bit count of one reference decode after another.
TEST_F(HuffmanCodes, PairRunsMatchTheBitByBitReference) {
  for (int t = 1; t < 32; ++t) {
    const THuffmanTable& Table = HuffmanTables[t];
    if (Table.TreeLen == 0) continue;
    SCOPED_TRACE(t);
    const std::vector<uint8_t> Bytes = BytesOf(RandomBits(8 * TBitReserve::Size));
    TBitReserve r;
    for (uint8_t b : Bytes)
      r.PutByte(b);
    // Start 3000 bytes and a few bits in: 288 pairs of at most 47 bits run past entry 4095.
    const uint32_t Skip = 8 * 3000 + static_cast<uint32_t>(t % 8);
    r.ReadBits(Skip);
    int32_t Values[576];
    if (Table.LinBits > 0)
      HuffmanPairs<true>(Table, Values, 0, 576, r);
    else
      HuffmanPairs<false>(Table, Values, 0, 576, r);
    std::vector<uint8_t> Twice = Bytes;
    Twice.insert(Twice.end(), Bytes.begin(), Bytes.end());
    TBitString Expected(Twice.data(), Twice.size(), Skip);
    for (int i = 0; i < 576; i += 2) {
      const auto e = Reference.Decode(t, Expected);
      ASSERT_EQ(Values[i], e.X) << "pair " << i / 2;
      ASSERT_EQ(Values[i + 1], e.Y) << "pair " << i / 2;
    }
    EXPECT_EQ(static_cast<uint64_t>(r.TotalBits()), Expected.Position());
  }
}
