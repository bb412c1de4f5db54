// SPDX-License-Identifier: MIT
// InvMDCT: one subband through the transform of InvMDT.h (18-point inverse MDCT through two
// 9-point kernels, three 6-point ones for short blocks), with float as the lane type.
#include "decoder/InvMDT.h"

void InvMDCT(float* In, float* Out, int BlockType) {
  using namespace InvMDCTLanes;
  if (BlockType == 2)
    ShortBlocks(In, Out);
  else
    LongBlock(In, TOutputArray<float>{Out}, LaneWindows<1>.Row[BlockType & 3][0]);
}
