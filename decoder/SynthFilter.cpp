// SPDX-License-Identifier: MIT
// TSynthesisFilter: one channel's polyphase synthesis, each slot run by the kernel of the
// instruction set in use (SynthFilter*.cpp).
#include "decoder/SynthFilter.h"

#include "decoder/Simd.h"
#include "decoder/SynthFilterKernels.h"

namespace {

#include "decoder/generated/SynthesisWindow.inc"

// Where each V index sits in a history row. The scalar and SSE2 paths keep the natural order;
// the AVX2 path puts V[0, 2, .., 14] (or V[32 + j]) in lanes 0..7, the odd ones in lanes 8..15,
// their mirror images 32 - j (16 for j = 0) in lanes 16..23 and 24..31: each of these blocks is
// then one vector of its matrixing, and the mirrors are its negation (Low) or a copy (High).
constexpr int AvxRowIndex(int Lane) {
  const int k = Lane % 8;
  switch (Lane / 8) {
  case 0:
    return 2 * k;
  case 1:
    return 2 * k + 1;
  case 2:
    return k == 0 ? 16 : 32 - 2 * k;
  default:
    return 31 - 2 * k;
  }
}

} // namespace

TScaledWindow::TScaledWindow(bool Avx) {
  for (int m = 0; m < 16; ++m)
    for (int Lane = 0; Lane < 32; ++Lane)
      D[m][Lane] = SynthesisWindow[Avx ? AvxRowIndex(Lane) : Lane][m] * WindowGain;
}

const TScaledWindow NaturalWindow(false), AvxWindow(true);

namespace {

#if CADENZO_SIMD_X86
constexpr TSimdKernels<TSlot> SlotKernels{TSynthesisSlot::RunScalar, TSynthesisSlot::RunSSE2,
                                          TSynthesisSlot::RunAVX2};
#else
constexpr TSimdKernels<TSlot> SlotKernels{TSynthesisSlot::RunScalar, TSynthesisSlot::RunScalar,
                                          TSynthesisSlot::RunScalar};
#endif
const TSlot Slot = SlotKernels[SimdLevel()];

#if CADENZO_SIMD_X86
constexpr TSimdKernels<TStereoSlot> StereoSlotKernels{
    TSynthesisSlot::RunStereoScalar, TSynthesisSlot::RunStereoSSE2, TSynthesisSlot::RunStereoAVX2};
#else
constexpr TSimdKernels<TStereoSlot> StereoSlotKernels{TSynthesisSlot::RunStereoScalar,
                                                      TSynthesisSlot::RunStereoScalar,
                                                      TSynthesisSlot::RunStereoScalar};
#endif
const TStereoSlot StereoSlot = StereoSlotKernels[SimdLevel()];

} // namespace

TSynthesisFilter::TSynthesisFilter(int Channel, float Scale) {
  Reset();
  FChannel = Channel;
  FFactor = Scale / WindowGain;
}

void TSynthesisFilter::Reset() {
  std::memset(FBufferA, 0, sizeof FBufferA);
  std::memset(FBufferB, 0, sizeof FBufferB);
  std::memset(FSamples, 0, sizeof FSamples);
  FSamplesStored = false;
  FActiveBuffer = FBufferA;
  FWritePos = 15;
}

void TSynthesisFilter::CalculatePCMSamples(TOBuffer& Sink) {
  Slot(*this, FSamples, Sink);
}

void TSynthesisFilter::CalculatePCMSamples(const float* Samples, TOBuffer& Sink) {
  Slot(*this, Samples, Sink);
}

void TSynthesisFilter::CalculatePCMSamples(TSynthesisFilter& Left, const float* LeftSamples,
                                           TSynthesisFilter& Right, const float* RightSamples,
                                           TOBuffer& Sink) {
  TOBuffer::TDirectPCM& Direct = Sink.DirectPCM();
  // Both channels' next places must be the same pair: the channels are in step.
  if (Left.FChannel == 0 && Right.FChannel == 1 && Direct.Channels == 2 && Direct.Left[0] >= 32 &&
      Direct.Left[1] >= 32 && Direct.Next[0] == Direct.Next[1]) {
    StereoSlot(Left, LeftSamples, Right, RightSamples, Direct.Next[0]);
    for (int c = 0; c < 2; ++c) {
      Direct.Next[c] += 64;
      Direct.Left[c] -= 32;
    }
  } else {
    Slot(Left, LeftSamples, Sink);
    Slot(Right, RightSamples, Sink);
  }
}
