// The Layer III code tables: the generated trees and their records.
#include "decoder/Huffman.h"

#include "decoder/generated/HuffmanTrees.inc"
