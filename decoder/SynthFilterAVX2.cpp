// SPDX-License-Identifier: MIT
// The synthesis filter's AVX2 kernel: both 16-point kernels side by side in eight lanes, the
// recombination by lane permutes, the windowing eight outputs at a time.
#include "decoder/SynthFilterKernels.h"

#if CADENZO_SIMD_X86
#include <immintrin.h>

namespace {

// The AVX2 matrixing. Its constants are the butterflies' factors in the lane order it uses,
// each filling a whole vector (the same four factors in both halves, which hold E and O).
struct TAvxFactors {
  alignas(32) float C64a[8]; // InvCos64 for inputs 0..3, 7..4
  alignas(32) float C64b[8]; // for inputs 15..12, 8..11
  alignas(32) float C32a[8]; // InvCos32 0..3
  alignas(32) float C32b[8]; // InvCos32 7..4
  alignas(32) float C16[8];
  alignas(32) float C8a[8], C8b[8], C4[8];
  TAvxFactors() {
    const int A[8] = {0, 1, 2, 3, 7, 6, 5, 4}, B[8] = {15, 14, 13, 12, 8, 9, 10, 11};
    for (int i = 0; i < 8; ++i) {
      C64a[i] = InvCos.InvCos64[A[i]];
      C64b[i] = InvCos.InvCos64[B[i]];
      C32a[i] = InvCos.InvCos32[i % 4];
      C32b[i] = InvCos.InvCos32[7 - i % 4];
      C16[i] = InvCos.InvCos16[i % 4];
      C8a[i] = InvCos.InvCos8[0];
      C8b[i] = InvCos.InvCos8[1];
      C4[i] = InvCos.InvCos4[0];
    }
  }
};

const TAvxFactors Factors;

#define AVX2 __attribute__((target("avx2,fma")))

// The two 16-point kernels side by side, E's inputs in the lower and O's in the upper half of
// each vector, with the elements laid out so that every butterfly pairs equal lanes of two
// vectors: the same per-element operations as Kernel16, eight lanes at a time, and no shuffles
// between the stages but one transposition. The result: U[r] lane a holds E[4a + r] (lanes
// 0..3) and O[4a + r] (lanes 4..7).
[[gnu::always_inline]] inline AVX2 void KernelsAVX2(const float* S, __m256* U) {
  const __m256i Keep4Rev4 = _mm256_setr_epi32(0, 1, 2, 3, 7, 6, 5, 4);
  const __m256i Rev4Keep4 = _mm256_setr_epi32(7, 6, 5, 4, 0, 1, 2, 3);
  // x[i] = S[i] + S[31 - i] and (S[i] - S[31 - i]) InvCos64[i], for i = 0..3, 7..4 and then for
  // i = 15..12, 8..11.
  const __m256 P0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(S), Keep4Rev4);
  const __m256 Q0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(S + 24), Rev4Keep4);
  const __m256 P1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(S + 8), Rev4Keep4);
  const __m256 Q1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(S + 16), Keep4Rev4);
  const __m256 Sum0 = _mm256_add_ps(P0, Q0),
               Diff0 = _mm256_mul_ps(_mm256_sub_ps(P0, Q0), _mm256_load_ps(Factors.C64a));
  const __m256 Sum1 = _mm256_add_ps(P1, Q1),
               Diff1 = _mm256_mul_ps(_mm256_sub_ps(P1, Q1), _mm256_load_ps(Factors.C64b));
  const __m256 A = _mm256_permute2f128_ps(Sum0, Diff0, 0x20); // x[0..3]
  const __m256 B = _mm256_permute2f128_ps(Sum0, Diff0, 0x31); // x[7..4]
  const __m256 C = _mm256_permute2f128_ps(Sum1, Diff1, 0x20); // x[15..12]
  const __m256 D = _mm256_permute2f128_ps(Sum1, Diff1, 0x31); // x[8..11]
  // y[i] = x[i] + x[15 - i], y[8 + i] = (x[i] - x[15 - i]) InvCos32[i]
  const __m256 Y0 = _mm256_add_ps(A, C);                                              // y[0..3]
  const __m256 Y1 = _mm256_add_ps(B, D);                                              // y[7..4]
  const __m256 Y2 = _mm256_mul_ps(_mm256_sub_ps(A, C), _mm256_load_ps(Factors.C32a)); // y[8..11]
  const __m256 Y3 = _mm256_mul_ps(_mm256_sub_ps(B, D), _mm256_load_ps(Factors.C32b)); // y[15..12]
  // z[h + i] = y[h + i] + y[h + 7 - i], z[h + 4 + i] = (y[h + i] - y[h + 7 - i]) InvCos16[i]
  const __m256 Z0 = _mm256_add_ps(Y0, Y1);
  const __m256 Z1 = _mm256_mul_ps(_mm256_sub_ps(Y0, Y1), _mm256_load_ps(Factors.C16));
  const __m256 Z2 = _mm256_add_ps(Y2, Y3);
  const __m256 Z3 = _mm256_mul_ps(_mm256_sub_ps(Y2, Y3), _mm256_load_ps(Factors.C16));
  // Transposed: T[i] lane a holds z[4a + i], so the blocks of four work side by side.
  const __m256 t0 = _mm256_unpacklo_ps(Z0, Z1), t1 = _mm256_unpacklo_ps(Z2, Z3);
  const __m256 t2 = _mm256_unpackhi_ps(Z0, Z1), t3 = _mm256_unpackhi_ps(Z2, Z3);
  const __m256 T0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 T1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 T2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 T3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
  // w[q + i] = z[q + i] + z[q + 3 - i], w[q + 2 + i] = (z[q + i] - z[q + 3 - i]) InvCos8[i]
  const __m256 W0 = _mm256_add_ps(T0, T3), W1 = _mm256_add_ps(T1, T2);
  const __m256 W2 = _mm256_mul_ps(_mm256_sub_ps(T0, T3), _mm256_load_ps(Factors.C8a));
  const __m256 W3 = _mm256_mul_ps(_mm256_sub_ps(T1, T2), _mm256_load_ps(Factors.C8b));
  // u[g] = w[g] + w[g + 1], u[g + 1] = (w[g] - w[g + 1]) InvCos4
  U[0] = _mm256_add_ps(W0, W1);
  U[1] = _mm256_mul_ps(_mm256_sub_ps(W0, W1), _mm256_load_ps(Factors.C4));
  U[2] = _mm256_add_ps(W2, W3);
  U[3] = _mm256_mul_ps(_mm256_sub_ps(W2, W3), _mm256_load_ps(Factors.C4));
}

// The recombination, eight rows per vector: lane k of a group is row 2k (the even rows, from E)
// or 2k + 1 (from O) of LowRows or HighRows. A group adds one column after the other; column c
// gives each lane the entry it adds at step c, or nothing (a zero: 0 + x and x + 0 are x up to
// the sign of a zero, which no PCM sample can show). Columns are gathered from vectors that hold
// the even or the odd entries of E or O (entry e in lane SourceLane(e)); a source with one entry
// replaced by zero supplies the empty lanes.
struct TColumn {
  int Entry[8]; // -1 for none
};

constexpr int SourceLane(int e) {
  return (e >> 2) + (e & 2 ? 4 : 0);
}

// Rows 2k + Odd of Rows, for k = 0..7, each lane reading its entries from Columns in order.
template <int N>
constexpr bool AddsRows(const TRow* Rows, int Odd, const TColumn* const (&Columns)[N]) {
  for (int k = 0; k < 8; ++k) {
    const TRow& Row = Rows[2 * k + Odd];
    int t = 0;
    for (const TColumn* C : Columns) {
      const int e = C->Entry[k];
      if (e < 0) continue;
      if (t == Row.Count || Row.Entry[t] != e) return false;
      ++t;
    }
    if (t != Row.Count) return false;
  }
  return true;
}

// E: V[0, 2, .., 14] add S0, S1, Last; -V[32, 34, .., 46] add X, S0, S1, Y, Z, Last.
constexpr TColumn ES0{{-1, 9, -1, 11, -1, -1, -1, -1}};
constexpr TColumn ES1{{-1, 13, 5, 13, -1, 11, -1, -1}};
constexpr TColumn ELast{{1, 15, 7, 15, 3, 15, 7, 15}};
constexpr TColumn EX{{-1, -1, -1, 10, 2, 10, 4, 8}};
constexpr TColumn EY{{-1, -1, 6, -1, -1, 12, 6, 12}};
constexpr TColumn EZ{{-1, 14, -1, 14, -1, 14, -1, 14}};
// O: V[1, 3, .., 15] add C1..C5; -V[33, 35, .., 47] add C1, G1, C2, G2, C3, G3, C4, G4, G5, C5.
constexpr TColumn OC1{{-1, 5, 5, -1, -1, -1, -1, -1}};
constexpr TColumn OC2{{1, 7, 7, 3, -1, -1, -1, -1}};
constexpr TColumn OC3{{9, 9, 11, 11, 3, 7, 7, -1}};
constexpr TColumn OC4{{13, 13, 13, 13, 11, 11, -1, -1}};
constexpr TColumn OC5{{15, 15, 15, 15, 15, 15, 15, 15}};
constexpr TColumn OG1{{-1, 6, 6, 2, 2, 4, 4, 0}};
constexpr TColumn OG2{{-1, -1, 10, 10, -1, 6, 6, -1}};
constexpr TColumn OG3{{-1, -1, -1, -1, 10, 10, 8, 8}};
constexpr TColumn OG4{{-1, -1, -1, -1, 12, 12, 12, 12}};
constexpr TColumn OG5{{14, 14, 14, 14, 14, 14, 14, 14}};

constexpr const TColumn* VEColumns[] = {&ES0, &ES1, &ELast};
constexpr const TColumn* WEColumns[] = {&EX, &ES0, &ES1, &EY, &EZ, &ELast};
constexpr const TColumn* VOColumns[] = {&OC1, &OC2, &OC3, &OC4, &OC5};
constexpr const TColumn* WOColumns[] = {&OC1, &OG1, &OC2, &OG2, &OC3, &OG3, &OC4, &OG4, &OG5, &OC5};
static_assert(AddsRows(LowRows, 0, VEColumns) && AddsRows(HighRows, 0, WEColumns) &&
              AddsRows(LowRows, 1, VOColumns) && AddsRows(HighRows, 1, WOColumns));

// Column C from Source, whose entry Zeroed (-1: none) has been replaced by zero.
template <const TColumn& C, int Zeroed>
[[gnu::always_inline]] inline AVX2 __m256 Pick(__m256 Source) {
  constexpr auto Lane = [](int e) {
    if (e < 0) return Zeroed < 0 ? -1 : SourceLane(Zeroed);
    return e == Zeroed ? -1 : SourceLane(e);
  };
  static_assert(Lane(C.Entry[0]) >= 0 && Lane(C.Entry[1]) >= 0 && Lane(C.Entry[2]) >= 0 &&
                Lane(C.Entry[3]) >= 0 && Lane(C.Entry[4]) >= 0 && Lane(C.Entry[5]) >= 0 &&
                Lane(C.Entry[6]) >= 0 && Lane(C.Entry[7]) >= 0);
  return _mm256_permutevar8x32_ps(Source, _mm256_setr_epi32(Lane(C.Entry[0]), Lane(C.Entry[1]),
                                                            Lane(C.Entry[2]), Lane(C.Entry[3]),
                                                            Lane(C.Entry[4]), Lane(C.Entry[5]),
                                                            Lane(C.Entry[6]), Lane(C.Entry[7])));
}

[[gnu::always_inline]] inline AVX2 __m256 Add(__m256 a, __m256 b) {
  return _mm256_add_ps(a, b);
}

// Low and High receive V[0..31] and V[32..63] in AvxRowIndex order, and so do their copies Low2
// and High2.
[[gnu::always_inline]] inline AVX2 void MatrixAVX2(const float* S, float* Low, float* Low2,
                                                   float* High, float* High2) {
  __m256 U[4];
  KernelsAVX2(S, U);
  const __m256 Zero = _mm256_setzero_ps();
  const __m256 EEven = _mm256_permute2f128_ps(U[0], U[2], 0x20);
  const __m256 EOdd = _mm256_permute2f128_ps(U[1], U[3], 0x20);
  const __m256 OEven = _mm256_permute2f128_ps(U[0], U[2], 0x31);
  const __m256 OOdd = _mm256_permute2f128_ps(U[1], U[3], 0x31);
  constexpr int Lane7 = 0x80, Lane0 = 0x01;
  const __m256 EEven0 = _mm256_blend_ps(EEven, Zero, Lane0);  // E0 (lane 0) zeroed
  const __m256 EOdd15 = _mm256_blend_ps(EOdd, Zero, Lane7);   // E15 (lane 7) zeroed
  const __m256 OEven14 = _mm256_blend_ps(OEven, Zero, Lane7); // O14 zeroed
  const __m256 OOdd15 = _mm256_blend_ps(OOdd, Zero, Lane7);   // O15 zeroed

  const __m256 S0 = Pick<ES0, 15>(EOdd15), S1 = Pick<ES1, 15>(EOdd15), Last = Pick<ELast, -1>(EOdd);
  const __m256 VE = Add(Add(S0, S1), Last);
  const __m256 WE =
      Add(Add(Add(Add(Add(Pick<EX, 0>(EEven0), S0), S1), Pick<EY, 0>(EEven0)), Pick<EZ, 0>(EEven0)),
          Last);
  const __m256 C1 = Pick<OC1, 15>(OOdd15), C2 = Pick<OC2, 15>(OOdd15);
  const __m256 C3 = Pick<OC3, 15>(OOdd15), C4 = Pick<OC4, 15>(OOdd15);
  const __m256 C5 = Pick<OC5, -1>(OOdd);
  const __m256 VO = Add(Add(Add(Add(C1, C2), C3), C4), C5);
  __m256 WO = Add(C1, Pick<OG1, 14>(OEven14));
  WO = Add(Add(WO, C2), Pick<OG2, 14>(OEven14));
  WO = Add(Add(WO, C3), Pick<OG3, 14>(OEven14));
  WO = Add(Add(Add(Add(WO, C4), Pick<OG4, 14>(OEven14)), Pick<OG5, -1>(OEven)), C5);

  // Low: V[2k], V[2k + 1], then V[32 - 2k] = -V[2k] with V[16] = 0, V[31 - 2k] = -V[2k + 1].
  // High: V[32 + 2k] = -WE, V[33 + 2k] = -WO, V[64 - 2k] = V[32 + 2k] with V[48] = -E0, and
  // V[63 - 2k] = V[33 + 2k].
  const __m256 Sign = _mm256_set1_ps(-0.0f);
  const auto Store = [](float* Row, float* Copy, int q, __m256 v) AVX2 {
    _mm256_store_ps(Row + 8 * q, v);
    _mm256_store_ps(Copy + 8 * q, v);
  };
  Store(Low, Low2, 0, VE);
  Store(Low, Low2, 1, VO);
  Store(Low, Low2, 2, _mm256_blend_ps(_mm256_xor_ps(VE, Sign), Zero, Lane0));
  Store(Low, Low2, 3, _mm256_xor_ps(VO, Sign));
  const __m256 NegWO = _mm256_xor_ps(WO, Sign);
  Store(High, High2, 0, _mm256_xor_ps(WE, Sign));
  Store(High, High2, 1, NegWO);
  Store(High, High2, 2, _mm256_xor_ps(_mm256_blend_ps(WE, EEven, Lane0), Sign));
  Store(High, High2, 3, NegWO);
}

// Eight sums as 32-bit integers: clamped (a NaN stays NaN: the bound is the first operand),
// rounded half to even (the default rounding mode). A NaN becomes 0x80000000, whose low half is
// 0, and every other value fits the low half: the PCM samples are the low halves.
[[gnu::always_inline]] inline AVX2 __m256i RoundAVX2(__m256 Value) {
  Value = _mm256_min_ps(_mm256_set1_ps(32767.0f), Value);
  Value = _mm256_max_ps(_mm256_set1_ps(-32768.0f), Value);
  return _mm256_cvtps_epi32(Value);
}

// The low halves of Even and Odd, interleaved: Even's in the even places.
[[gnu::always_inline]] inline AVX2 __m256i MergeAVX2(__m256i Even, __m256i Odd) {
  return _mm256_blend_epi16(Even, _mm256_slli_epi32(Odd, 16), 0xAA);
}

// Sixteen samples as MergeAVX2 takes them into word Pair of 16 stereo pairs at To, the other
// channel's words kept.
template <int Pair>
[[gnu::always_inline]] inline AVX2 void StorePairsAVX2(__m256i Even, __m256i Odd, int16_t* To) {
  const __m256i a = _mm256_unpacklo_epi32(Even, Odd), b = _mm256_unpackhi_epi32(Even, Odd);
  __m256i First = _mm256_permute2x128_si256(a, b, 0x20),
          Second = _mm256_permute2x128_si256(a, b, 0x31);
  if (Pair == 1) {
    First = _mm256_slli_epi32(First, 16);
    Second = _mm256_slli_epi32(Second, 16);
  }
  constexpr int Keep = Pair == 0 ? 0xAA : 0x55;
  __m256i* Out = reinterpret_cast<__m256i*>(To);
  _mm256_storeu_si256(Out, _mm256_blend_epi16(First, _mm256_loadu_si256(Out), Keep));
  _mm256_storeu_si256(Out + 1, _mm256_blend_epi16(Second, _mm256_loadu_si256(Out + 1), Keep));
}

// The windowing sums of each of the Channels, Acc[c][q] for channel c: each product and sum in
// the scalar code's order, then times the channel's Factor unless it is 1. The window's entries
// are loaded once for all channels.
template <int Channels>
[[gnu::always_inline]] inline AVX2 void WindowSumsAVX2(const float (*const (&Rows)[Channels])[32],
                                                       const float (&Factor)[Channels],
                                                       __m256 (&Acc)[Channels][4]) {
  for (auto& Channel : Acc)
    for (auto& A : Channel)
      A = _mm256_setzero_ps();
#pragma GCC unroll 16
  for (int m = 0; m < 16; ++m) {
    const float* D = AvxWindow.D[m];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const __m256 Dq = _mm256_load_ps(D + 8 * q);
#pragma GCC unroll 2
      for (int c = 0; c < Channels; ++c)
        Acc[c][q] =
            _mm256_add_ps(Acc[c][q], _mm256_mul_ps(_mm256_load_ps(Rows[c][15 - m] + 8 * q), Dq));
    }
  }
  for (int c = 0; c < Channels; ++c)
    if (Factor[c] != 1.0f) {
      const __m256 F = _mm256_set1_ps(Factor[c]);
      for (auto& A : Acc[c])
        A = _mm256_mul_ps(A, F);
    }
}

// One channel's sums as PCM in four vectors of 32-bit lanes, each sample in a lane's low half:
// samples 0, 2, .., 14; 1, 3, .., 15; 16, 18, .., 30; 17, 19, .., 31.
struct TPCMLanes {
  __m256i Even, Odd, Even2, Odd2;
};

[[gnu::always_inline]] inline AVX2 TPCMLanes PCMLanes(const __m256 (&Acc)[4]) {
  TPCMLanes Pcm;
  Pcm.Even = RoundAVX2(Acc[0]);
  Pcm.Odd = RoundAVX2(Acc[1]);
  // 16, 30, 28, 26, 24, 22, 20, 18
  Pcm.Even2 =
      _mm256_permutevar8x32_epi32(RoundAVX2(Acc[2]), _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1));
  // 31, 29, 27, 25, 23, 21, 19, 17: lanes 4..7 first, as the shuffle takes them
  Pcm.Odd2 = _mm256_shuffle_epi32(RoundAVX2(_mm256_permute2f128_ps(Acc[3], Acc[3], 0x01)),
                                  _MM_SHUFFLE(0, 1, 2, 3));
  return Pcm;
}

// The slot's PCM to Pcm[0..31] when Pair < 0, else to word Pair of the stereo pairs Pcm[0..63].
[[gnu::always_inline]] inline AVX2 void WindowAVX2(const float (*Rows)[32], float Factor,
                                                   int16_t* Pcm, int Pair) {
  __m256 Acc[1][4];
  WindowSumsAVX2<1>({Rows}, {Factor}, Acc);
  const TPCMLanes P = PCMLanes(Acc[0]);
  if (Pair < 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Pcm), MergeAVX2(P.Even, P.Odd));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Pcm + 16), MergeAVX2(P.Even2, P.Odd2));
  } else if (Pair == 0) {
    StorePairsAVX2<0>(P.Even, P.Odd, Pcm);
    StorePairsAVX2<0>(P.Even2, P.Odd2, Pcm + 32);
  } else {
    StorePairsAVX2<1>(P.Even, P.Odd, Pcm);
    StorePairsAVX2<1>(P.Even2, P.Odd2, Pcm + 32);
  }
}

// Sixteen samples of each channel as PCMLanes gives them (Even and Odd) as 16 stereo pairs.
[[gnu::always_inline]] inline AVX2 void
StoreBothAVX2(__m256i LeftEven, __m256i LeftOdd, __m256i RightEven, __m256i RightOdd, int16_t* To) {
  const __m256i Even = MergeAVX2(LeftEven, RightEven), Odd = MergeAVX2(LeftOdd, RightOdd);
  const __m256i a = _mm256_unpacklo_epi32(Even, Odd), b = _mm256_unpackhi_epi32(Even, Odd);
  __m256i* Out = reinterpret_cast<__m256i*>(To);
  _mm256_storeu_si256(Out, _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(Out + 1, _mm256_permute2x128_si256(a, b, 0x31));
}

} // namespace

AVX2 void TSynthesisSlot::RunAVX2(TSynthesisFilter& F, const float* In, TOBuffer& Sink) {
  alignas(32) int16_t Pcm[32];
  const TStep Step = Begin(F, Sink, Pcm);
  const THistory& H = Step.History;
  MatrixAVX2(In, H.Active[H.Pos], H.Active[H.Pos + 16], H.Other[H.Pos], H.Other[H.Pos + 16]);
  WindowAVX2(H.Rows(), F.FFactor, Step.To, Step.Pair);
  End(F, Sink, Step, Pcm);
}

AVX2 void TSynthesisSlot::RunStereoAVX2(TSynthesisFilter& Left, const float* InLeft,
                                        TSynthesisFilter& Right, const float* InRight,
                                        int16_t* Pairs) {
  const THistory L = History(Left), R = History(Right);
  MatrixAVX2(InLeft, L.Active[L.Pos], L.Active[L.Pos + 16], L.Other[L.Pos], L.Other[L.Pos + 16]);
  MatrixAVX2(InRight, R.Active[R.Pos], R.Active[R.Pos + 16], R.Other[R.Pos], R.Other[R.Pos + 16]);
  __m256 Acc[2][4];
  WindowSumsAVX2<2>({L.Rows(), R.Rows()}, {Left.FFactor, Right.FFactor}, Acc);
  const TPCMLanes PL = PCMLanes(Acc[0]), PR = PCMLanes(Acc[1]);
  StoreBothAVX2(PL.Even, PL.Odd, PR.Even, PR.Odd, Pairs);
  StoreBothAVX2(PL.Even2, PL.Odd2, PR.Even2, PR.Odd2, Pairs + 32);
  Advance(Left, L);
  Advance(Right, R);
}

#endif
