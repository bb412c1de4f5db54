// SPDX-License-Identifier: MIT
// THuffmanReference: the Layer III Huffman codes read from the standard's table files, and a
// decoder that matches a codeword bit by bit against them, then reads its escapes and signs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Bits of a byte string, most significant first, zeros past its end.
class TBitString {
public:
  TBitString(const uint8_t* Data, size_t Size, uint64_t Position = 0)
      : FData(Data), FSize(Size), FPosition(Position) {}
  uint32_t Next() {
    const uint64_t Byte = FPosition / 8, Bit = 7 - FPosition % 8;
    ++FPosition;
    return Byte < FSize ? FData[Byte] >> Bit & 1 : 0;
  }
  uint32_t Next(uint32_t N) {
    uint32_t Value = 0;
    for (uint32_t k = 0; k < N; ++k)
      Value = Value << 1 | Next();
    return Value;
  }
  uint64_t Position() const { return FPosition; }

private:
  const uint8_t* FData;
  size_t FSize;
  uint64_t FPosition;
};

class THuffmanReference {
public:
  struct TCode {
    std::string Bits;
    int32_t X, Y, V, W; // V and W only for the quadruple tables 32 and 33
  };
  struct TValues {
    int32_t X, Y, V, W;
  };

  // Reads huffman_pairs.csv, huffman_quads.csv and huffman_linbits.csv of IsoDir; false when
  // they are not there.
  bool Load(const std::filesystem::path& IsoDir);

  // The codes of table 0..33 (tables 17..23 have those of 16, 25..31 those of 24).
  const std::vector<TCode>& Codes(int Table) const { return FCodes[CodeTable(Table)]; }
  int32_t LinBits(int Table) const { return FLinBits[Table]; }

  // One codeword of Table with its escapes and signs, in the stream's order: the code, x's
  // escape and sign, y's escape and sign; for quadruples the code and the signs of v, w, x, y.
  // Pair tables leave V and W as given; the tables that code nothing read no bit.
  TValues Decode(int Table, TBitString& Bits, TValues Old = {0, 0, 0, 0}) const;

private:
  static int CodeTable(int Table) {
    return Table >= 17 && Table <= 23 ? 16 : Table >= 25 && Table <= 31 ? 24 : Table;
  }

  std::vector<TCode> FCodes[34];
  std::map<std::string, size_t> FIndex[34]; // code -> its entry in FCodes
  int32_t FLinBits[34] = {};
};
