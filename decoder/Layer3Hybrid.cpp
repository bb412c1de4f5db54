// SPDX-License-Identifier: MIT
// The Layer III stages after stereo processing: reordering of short blocks, alias reduction and
// the hybrid filter bank (inverse MDCT, overlap, frequency inversion).
#include "decoder/Layer3.h"

#include <cstring>

#if CADENZO_SIMD_X86
#include <immintrin.h>
#endif

#include "decoder/InvMDT.h"
#include "decoder/L3Tables.h"

void Reorder(const float* Lines, float* Hybrid, const TLayerIIIGranuleInfo& Granule, int SFreq) {
  if (!(Granule.window_switching_flag == 1 && Granule.block_type == 2)) {
    std::memcpy(Hybrid, Lines, 576 * sizeof(float));
    return;
  }
  if (Granule.mixed_block_flag == 0) {
    const int32_t* Table = ReorderTable[SFreq];
    for (int i = 0; i < 576; ++i)
      Hybrid[i] = Lines[Table[i]];
    return;
  }
  const int32_t* s = ShortBands(SFreq);
  std::memcpy(Hybrid, Lines, 36 * sizeof(float));
  for (int b = MixedShortStart; b < 13; ++b) {
    const int w = s[b + 1] - s[b];
    for (int f = 0; f < w; ++f)
      for (int Window = 0; Window < 3; ++Window)
        Hybrid[3 * s[b] + 3 * f + Window] = Lines[3 * s[b] + Window * w + f];
  }
}

namespace {
// The back end runs on vectors of neighbouring subbands (or of neighbouring butterflies): 8
// lanes where AVX2 is there, else 4. Each lane does the very operations of the one-subband
// form, so both widths give the same bits. The types alias floats like the intrinsics' types.
typedef float TLanes8 __attribute__((vector_size(32), may_alias));
typedef float TLanes4 __attribute__((vector_size(16), may_alias));

template <class V> constexpr int LaneCount = sizeof(V) / sizeof(float);
template <class V> using TLaneMask = decltype(V{} < V{}); // 0 or -1 per lane

// Vectors pass by reference only: these are inlined into functions of either instruction set.
template <class V> [[gnu::always_inline]] inline void LoadLanes(V& v, const float* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <class V> [[gnu::always_inline]] inline void StoreLanes(float* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}
template <class V> [[gnu::always_inline]] inline void Reverse(V& v) {
  if constexpr (LaneCount<V> == 8)
    v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
  else
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// Boundary at b: lines b+10..b+17 against b+18..b+25, the pairs k = 0..7 one lane each.
template <class V> [[gnu::always_inline]] inline void AntiAliasLanes(float* Lines, int Limit) {
  constexpr int N = LaneCount<V>;
  for (int b = 0; b < Limit; b += 18)
    for (int k = 0; k < 8; k += N) {
      float* UpperAt = Lines + b + 18 - k - N; // lanes hold k + N - 1 down to k
      float* LowerAt = Lines + b + 18 + k;
      V Upper, Lower, Cs, Ca;
      LoadLanes(Upper, UpperAt);
      LoadLanes(Lower, LowerAt);
      LoadLanes(Cs, AliasCs + k);
      LoadLanes(Ca, AliasCa + k);
      Reverse(Upper);
      V NewUpper = Upper * Cs - Lower * Ca;
      const V NewLower = Lower * Cs + Upper * Ca;
      Reverse(NewUpper);
      StoreLanes(UpperAt, NewUpper);
      StoreLanes(LowerAt, NewLower);
    }
}

// Four vectors of four lines (one subband each) into four vectors of one line each.
[[gnu::always_inline]] inline void Transpose4(const TLanes4* q, TLanes4* Row) {
  const TLanes4 ab0 = __builtin_shufflevector(q[0], q[1], 0, 4, 1, 5);
  const TLanes4 ab1 = __builtin_shufflevector(q[0], q[1], 2, 6, 3, 7);
  const TLanes4 cd0 = __builtin_shufflevector(q[2], q[3], 0, 4, 1, 5);
  const TLanes4 cd1 = __builtin_shufflevector(q[2], q[3], 2, 6, 3, 7);
  Row[0] = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
  Row[1] = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
  Row[2] = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  Row[3] = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// Eight vectors of eight lines (one subband each) into eight vectors of one line each; with
// Last2, only the last two lines are wanted.
template <bool Last2>
[[gnu::always_inline]] inline void Transpose8(const TLanes8* r, TLanes8* Row) {
  TLanes8 u[8];
#pragma GCC unroll 2
  for (int j = 0; j < 8; j += 4) {
    const TLanes8 t0 = __builtin_shufflevector(r[j], r[j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    const TLanes8 t1 = __builtin_shufflevector(r[j], r[j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    const TLanes8 t2 = __builtin_shufflevector(r[j + 2], r[j + 3], 0, 8, 1, 9, 4, 12, 5, 13);
    const TLanes8 t3 = __builtin_shufflevector(r[j + 2], r[j + 3], 2, 10, 3, 11, 6, 14, 7, 15);
    // Lines m and m + 4 of four subbands, in the two halves.
    if (!Last2) {
      u[j] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
      u[j + 1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    }
    u[j + 2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    u[j + 3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 4
  for (int m = Last2 ? 2 : 0; m < 4; ++m) {
    if (!Last2) Row[m] = __builtin_shufflevector(u[m], u[m + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    Row[m + 4] = __builtin_shufflevector(u[m], u[m + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// x[k] := line k of the subbands of a group that starts at Lines, subband j in lane j.
template <class V> [[gnu::always_inline]] inline void LoadSubbands(const float* Lines, V (&x)[18]) {
  constexpr int N = LaneCount<V>;
  V r[N], Row[N];
#pragma GCC unroll 4
  for (int k = 0; k < 16; k += N) {
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
      LoadLanes(r[j], Lines + 18 * j + k);
    if constexpr (N == 8)
      Transpose8<false>(r, x + k);
    else
      Transpose4(r, x + k);
  }
  // Lines 16 and 17 from loads that end at line 17, inside the subband.
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j)
    LoadLanes(r[j], Lines + 18 * j + 18 - N);
  if constexpr (N == 8)
    Transpose8<true>(r, Row);
  else
    Transpose4(r, Row);
  x[16] = Row[N - 2];
  x[17] = Row[N - 1];
}

// How many lanes of a mask are set.
template <class V> [[gnu::always_inline]] inline int CountLanes(const TLaneMask<V>& m) {
  TLaneMask<V> t = m;
  if constexpr (LaneCount<V> == 8) {
    t += __builtin_shufflevector(t, t, 4, 5, 6, 7, 0, 1, 2, 3);
    t += __builtin_shufflevector(t, t, 2, 3, 0, 1, 6, 7, 4, 5);
    t += __builtin_shufflevector(t, t, 1, 0, 3, 2, 5, 4, 7, 6);
  } else {
    t += __builtin_shufflevector(t, t, 2, 3, 0, 1);
    t += __builtin_shufflevector(t, t, 1, 0, 3, 2);
  }
  return -t[0];
}

// Where the transform outputs of a group go: slot k := output k + Overlap[k], Overlap[k] :=
// output 18 + k, except in Silent lanes (with Blend), which hand out the overlap and leave
// zero; the odd slots then get the frequency inversion. Output k must come before 18 + k.
template <class V, bool Blend> struct TOverlapOutput {
  using TMask = TLaneMask<V>;
  TMask Silent, OddLanes;
  float* Slots;
  float* Overlap;
  [[gnu::always_inline]] void operator()(int i, const V& v) const {
    if (i < 18) {
      V p;
      LoadLanes(p, Overlap + 32 * i);
      V o = v + p;
      if constexpr (Blend) o = Silent ? p : o;
      if (i & 1) o = (V)((TMask)o ^ OddLanes);
      StoreLanes(Slots + 32 * i, o);
    } else {
      V Tail = v;
      if constexpr (Blend) Tail = Silent ? V{} : Tail;
      StoreLanes(Overlap + 32 * (i - 18), Tail);
    }
  }
};

// The transform of each lane's subband with block type Type into Out.
template <class V, class TOut>
[[gnu::always_inline]] inline void TransformLanes(V* x, const TOut& Out, int Type) {
  using namespace InvMDCTLanes;
  if (Type == 2) {
    V y[36];
    ShortBlocks(x, y);
#pragma GCC unroll 36
    for (int i = 0; i < 36; ++i)
      Out(i, y[i]);
  } else {
    LongBlock(x, Out, reinterpret_cast<const V*>(LaneWindows<LaneCount<V>>.Row[Type & 3]));
  }
}

// A group of lanes whose lines are x; Lane holds the lane numbers.
template <class V, class TOut>
[[gnu::always_inline]] inline void GroupLanes(V* x, const TOut& Out, const TLaneMask<V>& Lane,
                                              const TLayerIIIGranuleInfo& Granule, bool First) {
  if (First && Granule.window_switching_flag == 1 && Granule.mixed_block_flag == 1) {
    // The two lowest subbands of a mixed block are long blocks of type 0.
    V Long[18], y[36], yLong[36];
    for (int k = 0; k < 18; ++k)
      Long[k] = x[k];
    TransformLanes(Long, InvMDCTLanes::TOutputArray<V>{yLong}, 0);
    TransformLanes(x, InvMDCTLanes::TOutputArray<V>{y}, Granule.block_type);
    for (int i = 0; i < 36; ++i)
      Out(i, Lane < 2 ? yLong[i] : y[i]);
  } else {
    TransformLanes(x, Out, Granule.block_type);
  }
}

// The previous tail out, zero left (the transform of silence is silence).
template <class V>
[[gnu::always_inline]] inline void SilentLanes(const TLaneMask<V>& OddLanes, float* Slots,
                                               float* Overlap) {
  using TMask = TLaneMask<V>;
#pragma GCC unroll 18
  for (int k = 0; k < 18; ++k) {
    V p;
    LoadLanes(p, Overlap + 32 * k);
    if (k & 1) p = (V)((TMask)p ^ OddLanes);
    StoreLanes(Slots + 32 * k, p);
    StoreLanes(Overlap + 32 * k, V{});
  }
}

template <class V>
[[gnu::always_inline]] inline void HybridLanes(const float* Lines, float* Slots, float* Overlap,
                                               const TLayerIIIGranuleInfo& Granule, int Subbands,
                                               int OverlapSubbands) {
  constexpr int N = LaneCount<V>;
  using TMask = TLaneMask<V>;
  TMask Lane{};
  for (int l = 0; l < N; ++l)
    Lane[l] = l;
  // Frequency inversion: the sign bit of the odd subbands (a group starts at an even one).
  const TMask OddLanes = (Lane & 1) << 31;
  for (int sb = 0; sb < 32; sb += N) {
    float* Out = Slots + sb;
    float* Prev = Overlap + sb;
    if (sb >= Subbands && sb >= OverlapSubbands) {
      // Silence on silence: zeros out (frequency inversion included), the overlap stays zero.
#pragma GCC unroll 18
      for (int k = 0; k < 18; ++k)
        StoreLanes(Out + 32 * k, (k & 1) ? (V)OddLanes : V{});
      continue;
    }
    if (sb >= Subbands) {
      SilentLanes<V>(OddLanes, Out, Prev);
      continue;
    }
    V x[18];
    LoadSubbands(Lines + 18 * sb, x);
    TMask Bits = (TMask)x[0];
    for (int k = 1; k < 18; ++k)
      Bits |= (TMask)x[k];
    // Silent lanes: every line +0 or -0, or beyond Subbands.
    const TMask Silent = ((Bits << 1) == 0) | (Lane >= Subbands - sb);
    const int SilentCount = CountLanes<V>(Silent);
    if (SilentCount == N)
      SilentLanes<V>(OddLanes, Out, Prev);
    else if (SilentCount == 0)
      GroupLanes(x, TOverlapOutput<V, false>{Silent, OddLanes, Out, Prev}, Lane, Granule, sb == 0);
    else
      GroupLanes(x, TOverlapOutput<V, true>{Silent, OddLanes, Out, Prev}, Lane, Granule, sb == 0);
  }
}

// The kernels of each level. The scalar ones work one subband (or one butterfly) at a time, the
// others on 4 lanes (SSE2) or 8 (AVX2).
void AntiAliasScalar(float* Lines, int Limit) {
  for (int b = 0; b < Limit; b += 18)
    for (int k = 0; k < 8; ++k) {
      const float Upper = Lines[b + 17 - k], Lower = Lines[b + 18 + k];
      Lines[b + 17 - k] = Upper * AliasCs[k] - Lower * AliasCa[k];
      Lines[b + 18 + k] = Lower * AliasCs[k] + Upper * AliasCa[k];
    }
}

void HybridScalar(const float* Lines, float* Slots, float* Overlap,
                  const TLayerIIIGranuleInfo& Granule, int Subbands, int /*OverlapSubbands*/) {
  const bool Mixed = Granule.window_switching_flag == 1 && Granule.mixed_block_flag == 1;
  for (int sb = 0; sb < 32; ++sb) {
    float* Out = Slots + sb;
    float* Prev = Overlap + sb;
    // A subband whose lines are all +0 or -0 only hands out the previous tail.
    bool Silent = sb >= Subbands;
    if (!Silent) {
      uint32_t Bits = 0;
      for (int k = 0; k < 18; ++k) {
        uint32_t b;
        std::memcpy(&b, Lines + 18 * sb + k, sizeof b);
        Bits |= b;
      }
      Silent = (Bits << 1) == 0;
    }
    // Frequency inversion: the odd slots of the odd subbands are negated.
    const bool Odd = (sb & 1) != 0;
    if (Silent) {
      for (int k = 0; k < 18; ++k) {
        const float p = Prev[32 * k];
        Out[32 * k] = Odd && (k & 1) ? -p : p;
        Prev[32 * k] = 0.0f;
      }
      continue;
    }
    float x[18], y[36];
    std::memcpy(x, Lines + 18 * sb, sizeof x);
    // The two lowest subbands of a mixed block are long blocks of type 0.
    InvMDCT(x, y, Mixed && sb < 2 ? 0 : Granule.block_type);
    for (int k = 0; k < 18; ++k) {
      const float o = y[k] + Prev[32 * k];
      Out[32 * k] = Odd && (k & 1) ? -o : o;
      Prev[32 * k] = y[18 + k];
    }
  }
}

#if CADENZO_SIMD_X86
void AntiAliasSSE2(float* Lines, int Limit) {
  AntiAliasLanes<TLanes4>(Lines, Limit);
}
void HybridSSE2(const float* Lines, float* Slots, float* Overlap,
                const TLayerIIIGranuleInfo& Granule, int Subbands, int OverlapSubbands) {
  HybridLanes<TLanes4>(Lines, Slots, Overlap, Granule, Subbands, OverlapSubbands);
}
__attribute__((target("avx2,fma"))) void AntiAliasAVX2(float* Lines, int Limit) {
  AntiAliasLanes<TLanes8>(Lines, Limit);
}
__attribute__((target("avx2,fma"))) void HybridAVX2(const float* Lines, float* Slots,
                                                    float* Overlap,
                                                    const TLayerIIIGranuleInfo& Granule,
                                                    int Subbands, int OverlapSubbands) {
  HybridLanes<TLanes8>(Lines, Slots, Overlap, Granule, Subbands, OverlapSubbands);
}
#endif

// Single lines from the top down.
int32_t SoundingTail(const float* Lines, int32_t Count) {
  for (; Count > 0; --Count) {
    uint32_t Bits;
    std::memcpy(&Bits, Lines + Count - 1, sizeof Bits);
    if (Bits != 0) break;
  }
  return Count;
}

// Blocks of four vectors from the top down, then vectors; the count stays a whole number of
// vectors above the last sounding one (enough for a bound).
#if CADENZO_SIMD_X86
__attribute__((target("avx2,fma"))) int32_t SoundingAVX2(const float* Lines, int32_t Count) {
  auto At = [Lines](int32_t i) __attribute__((target("avx2,fma"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Lines + i));
  };
  for (; Count >= 32; Count -= 32) {
    const int32_t i = Count - 32;
    const __m256i v =
        _mm256_or_si256(_mm256_or_si256(At(i), At(i + 8)), _mm256_or_si256(At(i + 16), At(i + 24)));
    if (!_mm256_testz_si256(v, v)) break;
  }
  for (; Count >= 8; Count -= 8) {
    const __m256i v = At(Count - 8);
    if (!_mm256_testz_si256(v, v)) return Count;
  }
  return SoundingTail(Lines, Count);
}
int32_t SoundingSSE2(const float* Lines, int32_t Count) {
  for (; Count >= 4; Count -= 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Lines + Count - 4));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) != 0xFFFF) return Count;
  }
  return SoundingTail(Lines, Count);
}
#endif

struct TBackEndKernels {
  int32_t (*Sounding)(const float* Lines, int32_t Count);
  void (*AntiAlias)(float* Lines, int Limit);
  void (*Hybrid)(const float* Lines, float* Slots, float* Overlap,
                 const TLayerIIIGranuleInfo& Granule, int Subbands, int OverlapSubbands);
};
constexpr TBackEndKernels ScalarKernels{SoundingTail, AntiAliasScalar, HybridScalar};
#if CADENZO_SIMD_X86
constexpr TSimdKernels<TBackEndKernels> Kernels{ScalarKernels,
                                                {SoundingSSE2, AntiAliasSSE2, HybridSSE2},
                                                {SoundingAVX2, AntiAliasAVX2, HybridAVX2}};
#else
constexpr TSimdKernels<TBackEndKernels> Kernels{ScalarKernels, ScalarKernels, ScalarKernels};
#endif
} // namespace

int32_t SoundingLines(const float* Lines, int32_t Count, TSimd Level) {
  return Kernels[Level].Sounding(Lines, Count);
}

void AntiAlias(float* Lines, const TLayerIIIGranuleInfo& Granule, int32_t NonZero, TSimd Level) {
  if (IsShortBlock(Granule)) return;
  // A butterfly over lines b+10..b+25 that are all +0 leaves them +0: stop at the first one.
  int Limit = IsMixedBlock(Granule) ? 18 : 558;
  if (NonZero - 10 < Limit) Limit = NonZero - 10;
  Kernels[Level].AntiAlias(Lines, Limit);
}

void Hybrid(const float* Lines, float* Slots, float* Overlap, const TLayerIIIGranuleInfo& Granule,
            int Subbands, int OverlapSubbands, TSimd Level) {
  Kernels[Level].Hybrid(Lines, Slots, Overlap, Granule, Subbands, OverlapSubbands);
}
