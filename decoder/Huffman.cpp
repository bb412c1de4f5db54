// SPDX-License-Identifier: MIT
// The Layer III code tables: the generated trees and their records.
#include "decoder/Huffman.h"

#include "decoder/generated/HuffmanTrees.inc"

// The bounds the readers plan their windows by.
static_assert(HuffmanMostPairBits == HuffmanLongestCode + 2);
static_assert(HuffmanMostEscapedPairBits == HuffmanLongestCode + 2 * (HuffmanLongestEscape + 1));
static_assert(HuffmanMostQuadBits == HuffmanLongestQuadCode + 4);
