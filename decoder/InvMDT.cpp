// InvMDCT: 18-point inverse MDCT through two 9-point kernels, and three 6-point ones for short
// blocks; every intermediate is a single, in a fixed order, so results are reproducible.
#include "decoder/InvMDT.h"

void InvMDCT(float* In, float* Out, int BlockType) {
  using namespace InvMDCTLanes;
  if (BlockType == 2)
    ShortBlocks(In, Out);
  else
    LongBlock(In, TOutputArray<float>{Out}, LaneWindows<1>.Row[BlockType & 3][0]);
}
