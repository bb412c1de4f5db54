// SPDX-License-Identifier: MIT
// The synthesis filter's SSE2 kernel: the butterflies and the windowing four lanes at a time.
#include "decoder/SynthFilterKernels.h"

#if CADENZO_SIMD_X86
#include <immintrin.h>

namespace {

// The butterflies below, four lanes at a time: every lane does the scalar code's operation on
// the same operands, so the results are the same to the bit.
[[gnu::always_inline]] inline __m128 Reverse(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// The 16-point kernel on x[0..15] held as four vectors; u receives the result.
[[gnu::always_inline]] inline void Kernel16(const __m128* x, float* u) {
  const __m128 c32a = _mm_load_ps(InvCos.InvCos32), c32b = _mm_load_ps(InvCos.InvCos32 + 4);
  const __m128 c16 = _mm_load_ps(InvCos.InvCos16);
  const __m128 c8 = _mm_setr_ps(InvCos.InvCos8[0], InvCos.InvCos8[1], 0.0f, 0.0f);
  const __m128 c4 = _mm_set1_ps(InvCos.InvCos4[0]);
  // y[i] = x[i] + x[15 - i], y[8 + i] = (x[i] - x[15 - i]) c32[i]
  __m128 y[4];
  {
    const __m128 a0 = x[0], b0 = Reverse(x[3]), a1 = x[1], b1 = Reverse(x[2]);
    y[0] = _mm_add_ps(a0, b0);
    y[1] = _mm_add_ps(a1, b1);
    y[2] = _mm_mul_ps(_mm_sub_ps(a0, b0), c32a);
    y[3] = _mm_mul_ps(_mm_sub_ps(a1, b1), c32b);
  }
  // In each half: z[i] = y[i] + y[7 - i], z[4 + i] = (y[i] - y[7 - i]) c16[i]
  __m128 z[4];
  for (int h = 0; h < 4; h += 2) {
    const __m128 a = y[h], b = Reverse(y[h + 1]);
    z[h] = _mm_add_ps(a, b);
    z[h + 1] = _mm_mul_ps(_mm_sub_ps(a, b), c16);
  }
  for (int q = 0; q < 4; ++q) {
    // In each block of four: z0 + z3, z1 + z2, (z0 - z3) c8[0], (z1 - z2) c8[1]
    const __m128 r = Reverse(z[q]);
    const __m128 w = _mm_movelh_ps(_mm_add_ps(z[q], r), _mm_mul_ps(_mm_sub_ps(z[q], r), c8));
    // In each pair: w0 + w1, (w0 - w1) c4
    const __m128 a = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 b = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(u + 4 * q, _mm_unpacklo_ps(_mm_add_ps(a, b), _mm_mul_ps(_mm_sub_ps(a, b), c4)));
  }
}

// The two 16-point halves of the matrixing: E from the sums, O from the scaled differences of
// S[i] and S[31 - i].
[[gnu::always_inline]] inline void Halves(const float* S, float* E, float* O) {
  __m128 Sum[4], Diff[4];
  for (int q = 0; q < 4; ++q) {
    const __m128 a = _mm_loadu_ps(S + 4 * q), b = Reverse(_mm_loadu_ps(S + 28 - 4 * q));
    Sum[q] = _mm_add_ps(a, b);
    Diff[q] = _mm_mul_ps(_mm_sub_ps(a, b), _mm_load_ps(InvCos.InvCos64 + 4 * q));
  }
  Kernel16(Sum, E);
  Kernel16(Diff, O);
}

// Four scaled sums as PCM: NaN to 0, clamped, rounded half to even (the default
// rounding mode), then narrowed with saturation (already in range).
[[gnu::always_inline]] inline __m128i RoundToPCM(__m128 Value) {
  Value = _mm_and_ps(Value, _mm_cmpord_ps(Value, Value));
  Value = _mm_min_ps(Value, _mm_set1_ps(32767.0f));
  Value = _mm_max_ps(Value, _mm_set1_ps(-32768.0f));
  return _mm_cvtps_epi32(Value);
}

// Sums First .. First + 4 Vectors - 1 of the windowing of each of the Channels, Acc[c][q] for
// channel c: each product and sum in the scalar code's order, then times the channel's Factor
// unless it is 1. The window's entries are loaded once for all channels.
template <int Channels, int Vectors>
[[gnu::always_inline]] inline void WindowSums(const float (*const (&Rows)[Channels])[32],
                                              const float (&Factor)[Channels], int First,
                                              __m128 (&Acc)[Channels][Vectors]) {
  for (auto& Channel : Acc)
    for (auto& A : Channel)
      A = _mm_setzero_ps();
#pragma GCC unroll 16
  for (int m = 0; m < 16; ++m) {
    const float* D = NaturalWindow.D[m] + First;
#pragma GCC unroll 8
    for (int q = 0; q < Vectors; ++q) {
      const __m128 Dq = _mm_load_ps(D + 4 * q);
#pragma GCC unroll 2
      for (int c = 0; c < Channels; ++c)
        Acc[c][q] =
            _mm_add_ps(Acc[c][q], _mm_mul_ps(_mm_load_ps(Rows[c][15 - m] + First + 4 * q), Dq));
    }
  }
  for (int c = 0; c < Channels; ++c)
    if (Factor[c] != 1.0f) {
      const __m128 F = _mm_set1_ps(Factor[c]);
      for (auto& A : Acc[c])
        A = _mm_mul_ps(A, F);
    }
}

void WindowSSE2(const float (*Rows)[32], float Factor, int16_t* Pcm) {
  __m128 Acc[1][8];
  WindowSums<1, 8>({Rows}, {Factor}, 0, Acc);
  for (int q = 0; q < 8; q += 2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Pcm + 4 * q),
                     _mm_packs_epi32(RoundToPCM(Acc[0][q]), RoundToPCM(Acc[0][q + 1])));
}

// Both channels, sixteen outputs at a time, their PCM interleaved into pairs.
void WindowStereoSSE2(const float (*LeftRows)[32], float LeftFactor, const float (*RightRows)[32],
                      float RightFactor, int16_t* Pairs) {
  for (int First = 0; First < 32; First += 16) {
    __m128 Acc[2][4];
    WindowSums<2, 4>({LeftRows, RightRows}, {LeftFactor, RightFactor}, First, Acc);
    __m128i* Out = reinterpret_cast<__m128i*>(Pairs + 2 * First);
    for (int q = 0; q < 4; q += 2) {
      const __m128i L = _mm_packs_epi32(RoundToPCM(Acc[0][q]), RoundToPCM(Acc[0][q + 1]));
      const __m128i R = _mm_packs_epi32(RoundToPCM(Acc[1][q]), RoundToPCM(Acc[1][q + 1]));
      _mm_storeu_si128(Out + q, _mm_unpacklo_epi16(L, R));
      _mm_storeu_si128(Out + q + 1, _mm_unpackhi_epi16(L, R));
    }
  }
}

// Both channels' recombination at once: each entry of E and O is a pair of the two channels'
// values (the low half of a vector), so that one addition makes a step of both channels' sums,
// in the order of RowSum. The rows of V go straight to both histories.
[[gnu::always_inline]] inline __m128 Pair(const float (&P)[2]) {
  return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(P)));
}

[[gnu::always_inline]] inline __m128 PairRowSum(const TRow& Row, const float (*X)[2]) {
  __m128 Sum = Row.Count == 0 ? _mm_setzero_ps() : Pair(X[Row.Entry[0]]);
#pragma GCC unroll 8
  for (int t = 1; t < Row.Count; ++t)
    Sum = _mm_add_ps(Sum, Pair(X[Row.Entry[t]]));
  return Sum;
}

// Entry i of both channels' A as pairs.
[[gnu::always_inline]] inline void Interleave(const float* A0, const float* A1, float (*P)[2]) {
  for (int q = 0; q < 16; q += 4) {
    const __m128 a = _mm_load_ps(A0 + q), b = _mm_load_ps(A1 + q);
    _mm_store_ps(P[q], _mm_unpacklo_ps(a, b));
    _mm_store_ps(P[q + 2], _mm_unpackhi_ps(a, b));
  }
}

// The 32 pairs of V as each channel's row, and its copy.
[[gnu::always_inline]] inline void StorePairs(const float (*V)[2], float* Row0, float* Copy0,
                                              float* Row1, float* Copy1) {
  for (int q = 0; q < 32; q += 4) {
    const __m128 a = _mm_load_ps(V[q]), b = _mm_load_ps(V[q + 2]);
    const __m128 v0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 v1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_store_ps(Row0 + q, v0);
    _mm_store_ps(Copy0 + q, v0);
    _mm_store_ps(Row1 + q, v1);
    _mm_store_ps(Copy1 + q, v1);
  }
}

// Matrix for two channels, into both histories.
void StereoMatrix(const float* S0, const float* S1, const TSynthesisSlot::THistory& H0,
                  const TSynthesisSlot::THistory& H1) {
  alignas(16) float E[2][16], O[2][16];
  Halves(S0, E[0], O[0]);
  Halves(S1, E[1], O[1]);
  alignas(16) float EP[16][2], OP[16][2], Low[32][2], High[32][2];
  Interleave(E[0], E[1], EP);
  Interleave(O[0], O[1], OP);
  const __m128 Sign = _mm_set1_ps(-0.0f);
#pragma GCC unroll 17
  for (int j = 0; j <= 16; ++j) {
    const float(*X)[2] = j % 2 == 0 ? EP : OP;
    _mm_storel_pi(reinterpret_cast<__m64*>(Low[j]), PairRowSum(LowRows[j], X));
    _mm_storel_pi(reinterpret_cast<__m64*>(High[j]), _mm_xor_ps(PairRowSum(HighRows[j], X), Sign));
  }
#pragma GCC unroll 15
  for (int m = 0; m < 15; ++m) {
    _mm_storel_pi(reinterpret_cast<__m64*>(Low[17 + m]), _mm_xor_ps(Pair(Low[15 - m]), Sign));
    _mm_storel_pi(reinterpret_cast<__m64*>(High[17 + m]), Pair(High[15 - m]));
  }
  StorePairs(Low, H0.Active[H0.Pos], H0.Active[H0.Pos + 16], H1.Active[H1.Pos],
             H1.Active[H1.Pos + 16]);
  StorePairs(High, H0.Other[H0.Pos], H0.Other[H0.Pos + 16], H1.Other[H1.Pos],
             H1.Other[H1.Pos + 16]);
}

struct TSSE2Kernel {
  static constexpr auto Halves = ::Halves;
  static constexpr auto Window = WindowSSE2;
  static void Store(const float* V, float* Row, float* Copy) {
    for (int q = 0; q < 32; q += 4) {
      const __m128 v = _mm_load_ps(V + q);
      _mm_store_ps(Row + q, v);
      _mm_store_ps(Copy + q, v);
    }
  }
};

} // namespace

void TSynthesisSlot::RunSSE2(TSynthesisFilter& F, const float* In, TOBuffer& Sink) {
  RunNatural<TSSE2Kernel>(F, In, Sink);
}

void TSynthesisSlot::RunStereoSSE2(TSynthesisFilter& Left, const float* InLeft,
                                   TSynthesisFilter& Right, const float* InRight, int16_t* Pairs) {
  const THistory L = History(Left), R = History(Right);
  StereoMatrix(InLeft, InRight, L, R);
  WindowStereoSSE2(L.Rows(), Left.FFactor, R.Rows(), Right.FFactor, Pairs);
  Advance(Left, L);
  Advance(Right, R);
}

#endif
