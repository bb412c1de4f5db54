// SPDX-License-Identifier: MIT
// The synthesis filter's shared parts: butterfly factors, the recombination rows, the scaled
// window and the slot step around each instruction set's kernel (SynthFilter*.cpp).
#pragma once

#include <cmath>
#include <cstring>
#include <numbers>

#include "decoder/Simd.h"
#include "decoder/SynthFilter.h"

namespace {

// 1 / (2 cos((2k + 1) pi / 2N)) for the butterfly stages, computed once at start-up in extended
// precision and stored as singles; nothing trigonometric runs while decoding.
struct TInvCosTables {
  alignas(32) float InvCos64[16];
  alignas(16) float InvCos32[8];
  alignas(16) float InvCos16[4];
  float InvCos8[2];
  float InvCos4[1];

  TInvCosTables() {
    Fill(InvCos64, 16);
    Fill(InvCos32, 8);
    Fill(InvCos16, 4);
    Fill(InvCos8, 2);
    Fill(InvCos4, 1);
  }
  static void Fill(float* Table, int Count) {
    const long double Pi = std::numbers::pi_v<long double>;
    for (int k = 0; k < Count; ++k) {
      const long double Angle = (2 * k + 1) * Pi / (4 * Count);
      Table[k] = static_cast<float>(1.0L / (std::cos(Angle) * 2.0L));
    }
  }
};

const TInvCosTables InvCos;

// The recombination of E and O into V, row by row: the entries each row adds, left to right.
// Row j (0..16) of Low gives V[j], row j of High gives -V[32 + j]; even j add E entries, odd j
// O entries. V[16] is 0, V[17..31] and V[49..63] follow from the symmetries of the cosine matrix.
struct TRow {
  int Count;
  int Entry[8];
};

constexpr TRow LowRows[17] = {
    {1, {1}},          {4, {1, 9, 13, 15}},
    {3, {9, 13, 15}},  {5, {5, 7, 9, 13, 15}},
    {2, {5, 7}},       {5, {5, 7, 11, 13, 15}},
    {3, {11, 13, 15}}, {4, {3, 11, 13, 15}},
    {1, {3}},          {3, {3, 11, 15}},
    {2, {11, 15}},     {3, {7, 11, 15}},
    {1, {7}},          {2, {7, 15}},
    {1, {15}},         {1, {15}},
    {0, {}},
};

constexpr TRow HighRows[17] = {
    {1, {1}},
    {5, {1, 9, 13, 14, 15}},
    {4, {9, 13, 14, 15}},
    {7, {5, 6, 7, 9, 13, 14, 15}},
    {3, {5, 6, 7}},
    {8, {5, 6, 7, 10, 11, 13, 14, 15}},
    {5, {10, 11, 13, 14, 15}},
    {7, {2, 3, 10, 11, 13, 14, 15}},
    {2, {2, 3}},
    {7, {2, 3, 10, 11, 12, 14, 15}},
    {5, {10, 11, 12, 14, 15}},
    {8, {4, 6, 7, 10, 11, 12, 14, 15}},
    {3, {4, 6, 7}},
    {7, {4, 6, 7, 8, 12, 14, 15}},
    {4, {8, 12, 14, 15}},
    {5, {0, 8, 12, 14, 15}},
    {1, {0}},
};

[[gnu::always_inline]] inline float RowSum(const TRow& Row, const float* E, const float* O, int j) {
  const float* X = j % 2 == 0 ? E : O;
  float Sum = Row.Count == 0 ? 0.0f : X[Row.Entry[0]];
#pragma GCC unroll 8
  for (int t = 1; t < Row.Count; ++t)
    Sum += X[Row.Entry[t]];
  return Sum;
}

// V from S, through Halves(S, E, O) and the recombination: V[0..31] to Low, V[32..63] to High, in
// the natural order (80 multiplications in all).
template <class THalves>
[[gnu::always_inline]] inline void Matrix(THalves Halves, const float* S, float* Low, float* High) {
  float E[16], O[16];
  Halves(S, E, O);
#pragma GCC unroll 17
  for (int j = 0; j <= 16; ++j) {
    Low[j] = RowSum(LowRows[j], E, O, j);
    High[j] = -RowSum(HighRows[j], E, O, j);
  }
#pragma GCC unroll 15
  for (int m = 0; m < 15; ++m) {
    Low[17 + m] = -Low[15 - m];
    High[17 + m] = High[15 - m];
  }
}

// The window for a row order, transposed and scaled: [m][lane] = D[32m + j] * 32768, j the row
// index of the lane. The factor is a power of two, so every product and every partial sum is the
// unscaled one times 32768 exactly, and a sink's scale of 32768 needs no multiplication of its
// own. The sums run in single precision, each product and each addition rounded, in the same
// order (m = 0..15) on every instruction set: no fused multiply-add, so the PCM is the same on
// all of them.
constexpr float WindowGain = 32768.0f;

using TSlot = void (*)(TSynthesisFilter& Filter, const float* In, TOBuffer& Sink);
// Both channels' slot into the 32 stereo pairs at Pairs.
using TStereoSlot = void (*)(TSynthesisFilter& Left, const float* InLeft, TSynthesisFilter& Right,
                             const float* InRight, int16_t* Pairs);

} // namespace

struct TScaledWindow {
  alignas(32) float D[16][32];
  explicit TScaledWindow(bool Avx);
};
// In the natural row order (the scalar and SSE2 kernels) and in the AVX2 kernel's.
extern const TScaledWindow NaturalWindow, AvxWindow;

// One slot of a filter on the samples In: matrixing into the history, windowing, PCM, the
// stored samples cleared for the next slot. Each instruction set gets its own copy of the whole
// step; the operations and their order are the same in all of them. The PCM goes straight into
// the sink's PCM where it has room for a slot (To, and Pair: -1 for 32 places in a row, else
// word Pair of 32 stereo pairs, the other words kept), else to Pcm and then AppendSamples. The
// stereo step runs two filters on one pass over the window and writes whole pairs.
struct TSynthesisSlot {
  // Where a filter's slot writes V (row Pos of Active and of Other) and then reads its 16 rows.
  struct THistory {
    float (*Active)[32];
    float (*Other)[32];
    int Pos;
    const float (*Rows() const)[32] { return Active + Pos + 1; }
  };

  struct TStep {
    THistory History;
    int16_t* To;
    int Pair;
  };

  [[gnu::always_inline]] static THistory History(TSynthesisFilter& F) {
    return {F.FActiveBuffer, F.FActiveBuffer == F.FBufferA ? F.FBufferB : F.FBufferA, F.FWritePos};
  }

  // The slot is done: the stored samples are cleared (only when some were stored: the slots run
  // on samples from elsewhere leave them untouched), the next slot writes the next position of
  // the other buffer.
  [[gnu::always_inline]] static void Advance(TSynthesisFilter& F, const THistory& H) {
    if (F.FSamplesStored) {
      std::memset(F.FSamples, 0, sizeof F.FSamples);
      F.FSamplesStored = false;
    }
    F.FWritePos = (H.Pos + 1) & 15;
    F.FActiveBuffer = H.Other;
  }

  [[gnu::always_inline]] static TStep Begin(TSynthesisFilter& F, TOBuffer& Sink, int16_t* Pcm) {
    TStep Step{History(F), Pcm, -1};
    TOBuffer::TDirectPCM& Direct = Sink.DirectPCM();
    const int c = F.FChannel;
    if ((c == 0 || c == 1) && Direct.Left[c] >= 32) {
      Step.To = Direct.Next[c];
      Direct.Next[c] = Step.To + 32 * Direct.Channels;
      Direct.Left[c] -= 32;
      Step.Pair = Direct.Channels == 2 ? c : -1;
    }
    return Step;
  }

  [[gnu::always_inline]] static void End(TSynthesisFilter& F, TOBuffer& Sink, const TStep& Step,
                                         const int16_t* Pcm) {
    Advance(F, Step.History);
    if (Step.To == Pcm) Sink.AppendSamples(F.FChannel, Pcm, 32);
  }

  // The step of the kernels that keep the history in the natural order. TKernel has the
  // matrixing's Halves(S, E, O), the windowing Window(Rows, Factor, Pcm) of one channel and
  // Window2(LeftRows, LeftFactor, RightRows, RightFactor, Pairs) of two, and Store(V, Row, Copy)
  // of 32 values to two rows (by their own stores: a memcpy may become a slow string
  // instruction).
  template <class TKernel>
  [[gnu::always_inline]] static void StoreV(const float* S, const THistory& H) {
    alignas(16) float Low[32], High[32];
    Matrix(TKernel::Halves, S, Low, High);
    // Row Pos + 16 is the copy of row Pos, so that the 16 rows the windowing reads, newest
    // first, lie in a row: Pos + 16 down to Pos + 1.
    TKernel::Store(Low, H.Active[H.Pos], H.Active[H.Pos + 16]);
    TKernel::Store(High, H.Other[H.Pos], H.Other[H.Pos + 16]);
  }

  template <class TKernel>
  [[gnu::always_inline]] static void RunNatural(TSynthesisFilter& F, const float* In,
                                                TOBuffer& Sink) {
    alignas(16) int16_t Pcm[32];
    const TStep Step = Begin(F, Sink, Pcm);
    const THistory& H = Step.History;
    StoreV<TKernel>(In, H);
    if (Step.Pair < 0) {
      TKernel::Window(H.Rows(), F.FFactor, Step.To);
    } else {
      TKernel::Window(H.Rows(), F.FFactor, Pcm);
      for (int i = 0; i < 32; ++i)
        Step.To[2 * i + Step.Pair] = Pcm[i];
    }
    End(F, Sink, Step, Pcm);
  }

  template <class TKernel>
  [[gnu::always_inline]] static void RunNaturalStereo(TSynthesisFilter& Left, const float* InLeft,
                                                      TSynthesisFilter& Right, const float* InRight,
                                                      int16_t* Pairs) {
    const THistory L = History(Left), R = History(Right);
    StoreV<TKernel>(InLeft, L);
    StoreV<TKernel>(InRight, R);
    TKernel::Window2(L.Rows(), Left.FFactor, R.Rows(), Right.FFactor, Pairs);
    Advance(Left, L);
    Advance(Right, R);
  }

  // The kernels, one per level (SynthFilterScalar.cpp, SynthFilterSSE2.cpp, SynthFilterAVX2.cpp).
  static void RunScalar(TSynthesisFilter& F, const float* In, TOBuffer& Sink);
  static void RunStereoScalar(TSynthesisFilter& Left, const float* InLeft, TSynthesisFilter& Right,
                              const float* InRight, int16_t* Pairs);
#if CADENZO_SIMD_X86
  static void RunSSE2(TSynthesisFilter& F, const float* In, TOBuffer& Sink);
  static void RunStereoSSE2(TSynthesisFilter& Left, const float* InLeft, TSynthesisFilter& Right,
                            const float* InRight, int16_t* Pairs);
  static void RunAVX2(TSynthesisFilter& F, const float* In, TOBuffer& Sink);
  static void RunStereoAVX2(TSynthesisFilter& Left, const float* InLeft, TSynthesisFilter& Right,
                            const float* InRight, int16_t* Pairs);
#endif
};
