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

[[gnu::always_inline]] inline void WindowSSE2(const float (*Rows)[32], float Factor, int16_t* Pcm) {
  __m128 Acc[8];
  for (auto& A : Acc)
    A = _mm_setzero_ps();
#pragma GCC unroll 16
  for (int m = 0; m < 16; ++m) {
    const float* Row = Rows[15 - m];
    const float* D = NaturalWindow.D[m];
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q)
      Acc[q] = _mm_add_ps(Acc[q], _mm_mul_ps(_mm_load_ps(Row + 4 * q), _mm_load_ps(D + 4 * q)));
  }
  if (Factor != 1.0f) {
    const __m128 F = _mm_set1_ps(Factor);
    for (auto& A : Acc)
      A = _mm_mul_ps(A, F);
  }
  for (int q = 0; q < 8; q += 2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Pcm + 4 * q),
                     _mm_packs_epi32(RoundToPCM(Acc[q]), RoundToPCM(Acc[q + 1])));
}

} // namespace

void TSynthesisSlot::RunSSE2(TSynthesisFilter& F, const float* In, TOBuffer& Sink) {
  RunNatural(
      F, In, Sink, [](const float* S, float* E, float* O) { Halves(S, E, O); },
      [](const float(*Rows)[32], double Factor, int16_t* Pcm) { WindowSSE2(Rows, Factor, Pcm); });
}

#endif
