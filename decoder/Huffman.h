// SPDX-License-Identifier: MIT
// The 34 Huffman code tables of Layer III as byte-pair trees and lookup tables, and the codeword
// decoder.
#pragma once

#include <cstdint>

#include "decoder/BitReserve.h"

// One code table. Tables 17..23 share the tree of 16 and 25..31 that of 24; 32 and 33 are the
// quadruple tables A and B.
struct THuffmanTable {
  char Name[4];
  int32_t XLen;
  int32_t YLen;
  int32_t LinBits;
  int32_t LinMax;
  int32_t Ref;
  // Node pairs: a leaf is (0, value); an inner node holds the distance to its child for bit 0
  // and bit 1, a distance of 250 or more continuing through the hop entry 250 places on.
  const uint8_t (*Tree)[2];
  uint32_t TreeLen;
  // The same codes as a lookup table (see HuffmanLookup), its first lookup peeking at the next
  // LookupBits bits; nullptr and 0 when TreeLen is 0.
  const uint32_t* Lookup;
  uint32_t LookupBits;
};

extern const THuffmanTable HuffmanTables[34];

// HuffmanNoLeaf is never returned: every bit string begins with a code of 19 bits at most.
enum : int32_t { HuffmanDecoded = 0, HuffmanNoLeaf = 1, HuffmanNoTree = 2 };

// Most bits a codeword takes with its escape and sign bits: a pair of a table without escapes,
// a pair with both escapes of 13 bits, a quadruple. All come from one window.
constexpr uint32_t HuffmanMostPairBits = 19 + 2;
constexpr uint32_t HuffmanMostEscapedPairBits = 19 + 2 * (13 + 1);
constexpr uint32_t HuffmanMostQuadBits = 6 + 4;
static_assert(HuffmanMostEscapedPairBits <= TBitReserve::PeekBits);

// A lookup entry with this bit is a sub-table for the codes longer than the first lookup: its
// start in bits 0..15, the bits it peeks at in bits 16..20. Otherwise it is a leaf: value in
// bits 0..7, in bits 8..12 the bits of the codeword and of the sign bits its values take (one
// for each value that is not 0), in bits 16..20 the bits of the codeword the lookup resolves.
constexpr uint32_t HuffmanSubTable = 1u << 31;

// One codeword from the top of Window, which it shifts past the code: one lookup of the next
// LookupBits bits, a second in a sub-table for the rare longer codes. Returns the leaf entry.
inline uint32_t HuffmanLookup(const THuffmanTable& Table, uint64_t& Window) {
  uint32_t Entry = Table.Lookup[Window >> (64 - Table.LookupBits)];
  if (Entry & HuffmanSubTable) [[unlikely]] {
    Window <<= Table.LookupBits;
    Entry = Table.Lookup[(Entry & 0xFFFF) + (Window >> (64 - (Entry >> 16 & 31)))];
  }
  Window <<= Entry >> 16 & 31;
  return Entry;
}

// A value that is not 0 is followed by its sign bit, 1 negating it (the leaf counts the bit).
inline int32_t HuffmanSigned(int32_t Value, uint64_t& Window) {
  // All ones when the bit is 1; applied to a 0 it changes nothing.
  const auto Negative = static_cast<int32_t>(static_cast<int64_t>(Window) >> 63);
  Window <<= Value != 0;
  return (Value ^ Negative) - Negative;
}

// One pair from the bits at the top of Window, which it shifts past them: the codeword, then
// each value's escape bits (Escape: the table has linbits) and sign. Returns the bits used.
template <bool Escape>
inline uint32_t HuffmanPairBits(const THuffmanTable& Table, uint64_t& Window, int32_t& X,
                                int32_t& Y) {
  const uint32_t Leaf = HuffmanLookup(Table, Window);
  uint32_t Used = Leaf >> 8 & 31;
  int32_t x = static_cast<int32_t>(Leaf >> 4 & 15), y = static_cast<int32_t>(Leaf & 15);
  const auto LinBits = static_cast<uint32_t>(Table.LinBits);
  if (Escape && x == Table.XLen - 1) {
    x += static_cast<int32_t>(Window >> (64 - LinBits));
    Window <<= LinBits;
    Used += LinBits;
  }
  X = HuffmanSigned(x, Window);
  if (Escape && y == Table.YLen - 1) {
    y += static_cast<int32_t>(Window >> (64 - LinBits));
    Window <<= LinBits;
    Used += LinBits;
  }
  Y = HuffmanSigned(y, Window);
  return Used;
}

// One quadruple from the bits at the top of Window, which it shifts past them: the codeword,
// its value split into V, W, X, Y, then their signs. Returns the bits used.
inline uint32_t HuffmanQuadBits(const THuffmanTable& Table, uint64_t& Window, int32_t& X,
                                int32_t& Y, int32_t& V, int32_t& W) {
  const uint32_t Leaf = HuffmanLookup(Table, Window);
  uint32_t Used = Leaf >> 8 & 31;
  if ((Leaf & 15) == 0) {
    V = W = X = Y = 0; // the common quadruple: no sign bits
    return Used;
  }
  V = HuffmanSigned(static_cast<int32_t>(Leaf >> 3 & 1), Window);
  W = HuffmanSigned(static_cast<int32_t>(Leaf >> 2 & 1), Window);
  X = HuffmanSigned(static_cast<int32_t>(Leaf >> 1 & 1), Window);
  Y = HuffmanSigned(static_cast<int32_t>(Leaf & 1), Window);
  return Used;
}

// One pair from a table with a tree of its own (neither missing nor empty).
inline int32_t HuffmanPair(const THuffmanTable& Table, int32_t& X, int32_t& Y,
                           TBitReserve& Reservoir) {
  uint64_t Window = Reservoir.Peek();
  Reservoir.SkipBits(Table.LinBits > 0 ? HuffmanPairBits<true>(Table, Window, X, Y)
                                       : HuffmanPairBits<false>(Table, Window, X, Y));
  return HuffmanDecoded;
}

// Pairs into Values[From..To) (From even, To at most 576) from a table with a tree of its own.
template <bool Escape>
inline void HuffmanPairs(const THuffmanTable& Table, int32_t* Values, int32_t From, int32_t To,
                         TBitReserve& Reservoir) {
  TBitCursor Bits(Reservoir);
  const uint32_t Need = Escape ? HuffmanMostEscapedPairBits : HuffmanMostPairBits;
  for (int32_t i = From; i < To; i += 2)
    Bits.Use(HuffmanPairBits<Escape>(Table, Bits.Window(Need), Values[i], Values[i + 1]));
  Bits.Close();
}

// One quadruple from table 32 or 33.
inline int32_t HuffmanQuad(const THuffmanTable& Table, int32_t& X, int32_t& Y, int32_t& V,
                           int32_t& W, TBitReserve& Reservoir) {
  uint64_t Window = Reservoir.Peek();
  Reservoir.SkipBits(HuffmanQuadBits(Table, Window, X, Y, V, W));
  return HuffmanDecoded;
}

// Decodes one codeword with its escape and sign bits. Pair tables set X and Y; the quadruple
// tables set V, W, X, Y. Returns HuffmanDecoded or HuffmanNoTree.
inline int32_t HuffmanDecoder(const THuffmanTable& Table, int32_t& X, int32_t& Y, int32_t& V,
                              int32_t& W, TBitReserve& Reservoir) {
  if (Table.Tree == nullptr) return HuffmanNoTree;
  if (Table.TreeLen == 0) {
    X = 0;
    Y = 0;
    return HuffmanDecoded;
  }
  if (Table.Name[0] == '3' && (Table.Name[1] == '2' || Table.Name[1] == '3'))
    return HuffmanQuad(Table, X, Y, V, W, Reservoir);
  return HuffmanPair(Table, X, Y, Reservoir);
}
