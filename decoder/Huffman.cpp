// The Layer III code tables: the generated trees and their records.
#include "decoder/Huffman.h"

#include "decoder/generated/HuffmanTrees.inc"

// A pair's codeword, escapes and signs are taken from one Peek.
static_assert(HuffmanLongestCode + 2 * (HuffmanLongestEscape + 1) <= TBitReserve::PeekBits);
