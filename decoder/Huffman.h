// The 34 Huffman code tables of Layer III as byte-pair trees, and the codeword decoder.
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
};

extern const THuffmanTable HuffmanTables[34];

enum : int32_t { HuffmanDecoded = 0, HuffmanNoLeaf = 1, HuffmanNoTree = 2 };

// The tree walk of one codeword: at most 32 bits, a leaf setting X and Y from its value.
// Returns HuffmanDecoded, or HuffmanNoLeaf (X and Y untouched) when 32 bits reach none.
inline int32_t HuffmanWalk(const uint8_t (*const Tree)[2], int32_t& X, int32_t& Y,
                           TBitReserve& Reservoir) {
  uint32_t Point = 0;
  for (int Bits = 0; Bits < 32; ++Bits) {
    if (Tree[Point][0] == 0) {
      X = Tree[Point][1] >> 4;
      Y = Tree[Point][1] & 15;
      return HuffmanDecoded;
    }
    const uint32_t b = Reservoir.ReadBit();
    while (Tree[Point][b] >= 250)
      Point += Tree[Point][b];
    Point += Tree[Point][b];
  }
  return HuffmanNoLeaf;
}

// One pair from a table with a tree of its own (neither missing nor empty): the walk, then
// each value's escape bits and sign.
inline int32_t HuffmanPair(const THuffmanTable& Table, int32_t& X, int32_t& Y,
                           TBitReserve& Reservoir) {
  const int32_t Status = HuffmanWalk(Table.Tree, X, Y, Reservoir);
  if (Table.LinBits > 0 && X == Table.XLen - 1)
    X += static_cast<int32_t>(Reservoir.ReadBits(static_cast<uint32_t>(Table.LinBits)));
  if (X != 0 && Reservoir.ReadBit() != 0) X = -X;
  if (Table.LinBits > 0 && Y == Table.YLen - 1)
    Y += static_cast<int32_t>(Reservoir.ReadBits(static_cast<uint32_t>(Table.LinBits)));
  if (Y != 0 && Reservoir.ReadBit() != 0) Y = -Y;
  return Status;
}

// One quadruple from table 32 or 33: the walk's value split into V, W, X, Y, then their signs.
inline int32_t HuffmanQuad(const THuffmanTable& Table, int32_t& X, int32_t& Y, int32_t& V,
                           int32_t& W, TBitReserve& Reservoir) {
  const int32_t Status = HuffmanWalk(Table.Tree, X, Y, Reservoir);
  V = (Y >> 3) & 1;
  W = (Y >> 2) & 1;
  X = (Y >> 1) & 1;
  Y = Y & 1;
  if (V != 0 && Reservoir.ReadBit() != 0) V = -V;
  if (W != 0 && Reservoir.ReadBit() != 0) W = -W;
  if (X != 0 && Reservoir.ReadBit() != 0) X = -X;
  if (Y != 0 && Reservoir.ReadBit() != 0) Y = -Y;
  return Status;
}

// Decodes one codeword with its escape and sign bits. Pair tables set X and Y; the quadruple
// tables set V, W, X, Y. Returns HuffmanDecoded, HuffmanNoLeaf or HuffmanNoTree.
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
