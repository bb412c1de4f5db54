// SPDX-License-Identifier: MIT
// HuffmanDecoder and the code tables: walks, escapes, signs, quadruples, shared trees, the hop
// entry.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "decoder/Huffman.h"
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

// Every code of every table in the code-table file decodes to its value, through every table
// that shares the tree.
TEST(Huffman, EveryCodeOfTheCodeTablesDecodes) {
  const auto Shared = testdata::SharedDir();
  if (Shared.empty()) GTEST_SKIP() << "../shared is absent";
  std::ifstream In(Shared / "iso-tables" / "huffman_pairs.csv");
  std::string Line;
  std::getline(In, Line);
  int Codes = 0;
  while (std::getline(In, Line)) {
    std::stringstream s(Line);
    std::string Field[5];
    for (auto& f : Field)
      std::getline(s, f, ',');
    const int Table = std::stoi(Field[0]), x = std::stoi(Field[1]), y = std::stoi(Field[2]);
    std::vector<int> Users = {Table};
    for (int t = 17; t < 32; ++t)
      if (HuffmanTables[t].Ref == Table) Users.push_back(t);
    for (int t : Users) {
      const int Lin = HuffmanTables[t].LinBits;
      // Escape bits all ones, signs: x negative, y positive.
      std::string Bits = Field[4];
      if (Lin > 0 && x == 15) Bits += std::string(Lin, '1');
      if (x != 0) Bits += "1";
      if (Lin > 0 && y == 15) Bits += std::string(Lin, '1');
      if (y != 0) Bits += "0";
      const TResult r = Decode(t, Bits);
      const int32_t Ex = x == 15 && Lin > 0 ? 15 + (1 << Lin) - 1 : x;
      const int32_t Ey = y == 15 && Lin > 0 ? 15 + (1 << Lin) - 1 : y;
      ASSERT_EQ(r.X, -Ex) << "table " << t << " code " << Field[4];
      ASSERT_EQ(r.Y, Ey) << "table " << t << " code " << Field[4];
      ASSERT_EQ(r.Bits, static_cast<int32_t>(Bits.size()));
      ++Codes;
    }
  }
  EXPECT_EQ(Codes, 1378 + 7 * 256 + 7 * 256);
}

namespace {

// The decoder as the byte-pair tree defines it, a bit at a time from the reservoir: the walk of
// at most 32 bits (hop entries followed), then escapes and signs. The reference for the walk
// down the branch entries.
int32_t ReferenceDecode(const THuffmanTable& Table, int32_t& X, int32_t& Y, int32_t& V, int32_t& W,
                        TBitReserve& r) {
  const uint8_t(*Tree)[2] = Table.Tree;
  uint32_t Point = 0;
  int32_t Status = HuffmanNoLeaf;
  for (int Bits = 0; Bits < 32; ++Bits) {
    if (Tree[Point][0] == 0) {
      X = Tree[Point][1] >> 4;
      Y = Tree[Point][1] & 15;
      Status = HuffmanDecoded;
      break;
    }
    const uint32_t b = r.ReadBit();
    while (Tree[Point][b] >= 250)
      Point += Tree[Point][b];
    Point += Tree[Point][b];
  }
  auto Sign = [&](int32_t& Value) {
    if (Value != 0 && r.ReadBit() != 0) Value = -Value;
  };
  if (&Table == &HuffmanTables[32] || &Table == &HuffmanTables[33]) {
    V = Y >> 3 & 1, W = Y >> 2 & 1, X = Y >> 1 & 1, Y &= 1;
    Sign(V), Sign(W), Sign(X), Sign(Y);
    return Status;
  }
  if (Table.LinBits > 0 && X == Table.XLen - 1)
    X += static_cast<int32_t>(r.ReadBits(Table.LinBits));
  Sign(X);
  if (Table.LinBits > 0 && Y == Table.YLen - 1)
    Y += static_cast<int32_t>(r.ReadBits(Table.LinBits));
  Sign(Y);
  return Status;
}

// Every codeword of a byte-pair tree, as strings of '0' and '1'.
void Codes(const uint8_t (*Tree)[2], uint32_t Point, const std::string& Prefix,
           std::vector<std::string>& Out) {
  if (Tree[Point][0] == 0) {
    Out.push_back(Prefix);
    return;
  }
  for (uint32_t b = 0; b < 2; ++b) {
    uint32_t Child = Point;
    while (Tree[Child][b] >= 250)
      Child += Tree[Child][b];
    Codes(Tree, Child + Tree[Child][b], Prefix + static_cast<char>('0' + b), Out);
  }
}

uint32_t Seed = 1;
std::string RandomBits(size_t N) {
  std::string s;
  for (size_t k = 0; k < N; ++k) {
    Seed = Seed * 1664525u + 1013904223u;
    s += static_cast<char>('0' + (Seed >> 31));
  }
  return s;
}

} // namespace

// Every codeword of every table, followed by random escape and sign bits: the walk down the
// branch entries gives what the byte-pair walk gives, with as many bits.
TEST(Huffman, EveryCodewordMatchesTheBytePairWalk) {
  int Checked = 0;
  for (int t = 1; t < 34; ++t) {
    const THuffmanTable& Table = HuffmanTables[t];
    if (Table.TreeLen == 0) continue;
    std::vector<std::string> All;
    Codes(Table.Tree, 0, "", All);
    for (const std::string& Code : All)
      for (int Tail = 0; Tail < 4; ++Tail) {
        SCOPED_TRACE("table " + std::to_string(t) + " code " + Code);
        const std::string Bits = Code + RandomBits(40);
        TBits a(Bits), b(Bits);
        int32_t X = 99, Y = 99, V = 99, W = 99, Xr = 99, Yr = 99, Vr = 99, Wr = 99;
        ASSERT_EQ(HuffmanDecoder(Table, X, Y, V, W, a.r), HuffmanDecoded);
        ASSERT_EQ(ReferenceDecode(Table, Xr, Yr, Vr, Wr, b.r), HuffmanDecoded);
        ASSERT_EQ(std::vector<int32_t>({X, Y, V, W}), std::vector<int32_t>({Xr, Yr, Vr, Wr}));
        ASSERT_EQ(a.r.TotalBits(), b.r.TotalBits());
        ++Checked;
      }
  }
  // 15 pair trees, 22 tables sharing them, two quadruple tables: 4 tails for each code.
  EXPECT_EQ(Checked, 4 * (1378 + 14 * 256 + 2 * 16));
}

// Runs of pairs of every table through one register window, read round the ring's wrap and
// from every bit offset: the values and the bit count of one reference decode after another.
TEST(Huffman, PairRunsMatchCodewordByCodeword) {
  for (int t = 1; t < 32; ++t) {
    const THuffmanTable& Table = HuffmanTables[t];
    if (Table.TreeLen == 0) continue;
    SCOPED_TRACE(t);
    TBitReserve a, b;
    for (int k = 0; k < TBitReserve::Size; ++k) {
      const int Byte = std::stoi(RandomBits(8), nullptr, 2);
      a.PutByte(Byte);
      b.PutByte(Byte);
    }
    // Start 3000 bytes and a few bits in: 288 pairs of at most 47 bits run past entry 4095.
    const uint32_t Skip = 8 * 3000 + static_cast<uint32_t>(t % 8);
    a.ReadBits(Skip);
    b.ReadBits(Skip);
    int32_t Values[576];
    if (Table.LinBits > 0)
      HuffmanPairs<true>(Table, Values, 0, 576, a);
    else
      HuffmanPairs<false>(Table, Values, 0, 576, a);
    for (int i = 0; i < 576; i += 2) {
      int32_t X = 0, Y = 0, V = 0, W = 0;
      ReferenceDecode(Table, X, Y, V, W, b);
      ASSERT_EQ(Values[i], X) << "pair " << i / 2;
      ASSERT_EQ(Values[i + 1], Y) << "pair " << i / 2;
    }
    EXPECT_EQ(a.TotalBits(), b.TotalBits());
  }
}
