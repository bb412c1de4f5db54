// SPDX-License-Identifier: MIT
// Fuzz target: the Layer III Huffman decoder's lookup tables against the standard's codes matched
// bit by bit, over bit strings the fuzzer writes: the same values and the same bit position after
// every codeword, decoded one at a time and in runs of pairs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "decoder/Huffman.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/HuffmanReference.h"

namespace {

const THuffmanReference& Reference() {
  static THuffmanReference Codes;
  static const bool Loaded = Codes.Load(std::filesystem::path(CADENZO_SHARED_DIR) / "iso-tables");
  if (!Loaded) {
    std::fprintf(stderr, "fuzz_huffman: no ISO tables in %s/iso-tables\n", CADENZO_SHARED_DIR);
    std::exit(77);
  }
  return Codes;
}

// Bits are taken from a reservoir of at most this many bytes, so that 288 pairs of the longest
// codes starting near the end still read within its ring.
constexpr size_t MostBytes = 2000;

} // namespace

// Byte 0 chooses the table, byte 1 the start bit (bits 1..3) and runs of pairs (bit 0); the rest
// are the bits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const THuffmanReference& Codes = Reference();
  const int Table = Data[0] % 34;
  const bool Runs = (Data[1] & 1) != 0;
  const uint32_t Start = Data[1] >> 1 & 7;
  const uint8_t* Body = Data + 2;
  const size_t Bytes = Size - 2 < MostBytes ? Size - 2 : MostBytes;
  TBitReserve r;
  for (size_t k = 0; k < Bytes; ++k)
    r.PutByte(Body[k]);
  r.ReadBits(Start);
  TBitString Expected(Body, Bytes, Start);
  const THuffmanTable& T = HuffmanTables[Table];

  if (Runs && Table < 32 && T.TreeLen != 0) {
    int32_t Values[576];
    const int32_t Pairs = static_cast<int32_t>(Bytes % 289);
    if (T.LinBits > 0)
      HuffmanPairs<true>(T, Values, 0, 2 * Pairs, r);
    else
      HuffmanPairs<false>(T, Values, 0, 2 * Pairs, r);
    for (int32_t i = 0; i < 2 * Pairs; i += 2) {
      const auto e = Codes.Decode(Table, Expected);
      FUZZ_REQUIRE(Values[i] == e.X && Values[i + 1] == e.Y, "a run's pair differs");
    }
    FUZZ_REQUIRE(static_cast<uint64_t>(r.TotalBits()) == Expected.Position(),
                 "a run ends at another bit");
    return 0;
  }

  THuffmanReference::TValues Old{0, 0, 0, 0};
  for (int Count = 0; Count < 1000 && Expected.Position() < 8 * Bytes; ++Count) {
    int32_t X = Old.X, Y = Old.Y, V = Old.V, W = Old.W;
    FUZZ_REQUIRE(HuffmanDecoder(T, X, Y, V, W, r) == HuffmanDecoded, "no codeword decoded");
    Old = Codes.Decode(Table, Expected, Old);
    FUZZ_REQUIRE(X == Old.X && Y == Old.Y && V == Old.V && W == Old.W, "a codeword differs");
    FUZZ_REQUIRE(static_cast<uint64_t>(r.TotalBits()) == Expected.Position(),
                 "a codeword ends at another bit");
    if (T.TreeLen == 0) break; // reads no bits
  }
  return 0;
}
