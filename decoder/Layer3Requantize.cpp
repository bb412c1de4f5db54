// SPDX-License-Identifier: MIT
// Layer III requantisation: the scale-factor runs of a granule and the line pass over them.
#include "decoder/Layer3.h"

#if CADENZO_SIMD_X86
#include <immintrin.h>
#endif

#include "decoder/L3Tables.h"

namespace {
constexpr int32_t NoPretab[22] = {};

// The largest value the table holds: the largest escape. Larger ones, which no stream holds, take
// its power.
constexpr uint32_t LargestPower = sizeof PowerTable / sizeof PowerTable[0] - 1;

// One line: gain times |v|^(4/3) with v's sign, then the factor, each product rounded to single.
float RequantizedLine(int32_t v, float Gain, float Factor) {
  const uint32_t a = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  const float t = Gain * PowerTable[a < LargestPower ? a : LargestPower];
  return (v < 0 ? -t : t) * Factor;
}

void RequantizeLinesScalar(float* Lines, const int32_t* Values, const TFactorRun* Runs,
                           int32_t Count, float Gain, int32_t N, int32_t Count1, int32_t Dirty) {
  int32_t From = 0;
  for (int32_t r = 0; r < Count && From < N; ++r) {
    const int32_t End = Runs[r].End < N ? Runs[r].End : N;
    for (int32_t i = From; i < End; ++i)
      Lines[i] = i < Count1 ? RequantizedLine(Values[i], Gain, Runs[r].Factor)
                            : Gain * static_cast<float>(Values[i]) * Runs[r].Factor;
    if (End > From) From = End;
  }
  for (int32_t i = From; i < Dirty; ++i)
    Lines[i] = 0.0f;
}

// The runs of long bands 0..Bands-1 (Bands at most 22): a run begins wherever a band's index
// differs from the one before. Returns the last band's index.
int32_t LongRunsScalar(const int32_t* Scalefac, const int32_t* Pre, int32_t Shift, const int32_t* l,
                       int32_t Bands, TFactorRun* Runs, int32_t& Count) {
  int32_t Last = -1; // no band before the first
  for (int32_t j = 0; j < Bands; ++j) {
    const int32_t Index = (Scalefac[j] + Pre[j]) << Shift;
    if (Index == Last) {
      Runs[Count - 1].End = l[j + 1];
      continue;
    }
    Last = Index;
    Runs[Count++] = {l[j + 1], HalfPowers[static_cast<uint32_t>(Index) < 128 ? Index : 127]};
  }
  return Last;
}

#if CADENZO_SIMD_X86
// The first k lanes of eight: the eight from offset 8 - k.
constexpr int32_t LaneWindow[16] = {-1, -1, -1, -1, -1, -1, -1, -1};

// LongRunsScalar with eight bands' indices at a time.
__attribute__((target("avx2,fma"))) int32_t LongRunsAVX2(const int32_t* Scalefac,
                                                         const int32_t* Pre, int32_t Shift,
                                                         const int32_t* l, int32_t Bands,
                                                         TFactorRun* Runs, int32_t& Count) {
  alignas(32) int32_t Index[1 + 24];
  Index[0] = -1; // no band before the first
  const __m128i By = _mm_cvtsi32_si128(Shift);
  uint32_t Starts = 0;
  for (int32_t k = 0; k < 24; k += 8) {
    // Both tables end at band 21.
    const __m256i Inside = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(LaneWindow + 8 - (22 - k < 8 ? 22 - k : 8)));
    const __m256i Sum = _mm256_add_epi32(_mm256_maskload_epi32(Scalefac + k, Inside),
                                         _mm256_maskload_epi32(Pre + k, Inside));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Index + 1 + k), _mm256_sll_epi32(Sum, By));
  }
  for (int32_t k = 0; k < 24; k += 8) {
    const __m256i Same =
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Index + k)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Index + 1 + k)));
    Starts |= static_cast<uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(Same)) & 0xFF) << k;
  }
  Starts = (Starts | 1) & ((1u << Bands) - 1); // band 0 always begins a run
  while (Starts != 0) {
    const int32_t j = __builtin_ctz(Starts);
    Starts &= Starts - 1;
    if (Count > 0) Runs[Count - 1].End = l[j];
    const uint32_t i = static_cast<uint32_t>(Index[1 + j]);
    Runs[Count++] = {l[Bands], HalfPowers[i < 128 ? i : 127]};
  }
  return Index[Bands];
}

// Eight lines side by side, each lane doing the scalar operations: the power of |v| gathered from
// the table, times the gain, times the run's factor, and v's sign bit put in (negating the first
// product or the second gives the same); in the count-1 region the value itself is its signed
// power. A run's last group may spill into the 7 lines after it, which the next run or the final
// clearing overwrites.
__attribute__((target("avx2,fma"))) void RequantizeLinesAVX2(float* Lines, const int32_t* Values,
                                                             const TFactorRun* Runs, int32_t Count,
                                                             float Gain, int32_t N, int32_t Count1,
                                                             int32_t Dirty) {
  const __m256 G = _mm256_set1_ps(Gain);
  const __m256i Last = _mm256_set1_epi32(LargestPower);
  const __m256i Sign = _mm256_set1_epi32(INT32_MIN);
  const int32_t* Window = LaneWindow;
  auto Power = [&](__m256i v) __attribute__((target("avx2,fma"))) {
    return _mm256_i32gather_ps(PowerTable, _mm256_min_epu32(_mm256_abs_epi32(v), Last), 4);
  };
  auto WithSign = [&](__m256 x, __m256i v) __attribute__((target("avx2,fma"))) {
    return _mm256_xor_ps(x, _mm256_castsi256_ps(_mm256_and_si256(v, Sign)));
  };
  auto Load = [&](int32_t i) __attribute__((target("avx2,fma"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Values + i));
  };
  int32_t From = 0;
  for (int32_t r = 0; r < Count && From < N; ++r) {
    const int32_t End = Runs[r].End < N ? Runs[r].End : N;
    const __m256 f = _mm256_set1_ps(Runs[r].Factor);
    auto Scale = [&](__m256 p) __attribute__((target("avx2,fma"))) {
      return _mm256_mul_ps(_mm256_mul_ps(G, p), f);
    };
    const int32_t Whole = End < 576 - 7 ? End : 576 - 7; // groups that end inside the granule
    const int32_t Big =
        Whole < Count1 ? Whole : Count1; // groups that start below the count-1 region
    int32_t i = From;
    for (; i < Big; i += 8) {
      const __m256i v = Load(i);
      _mm256_storeu_ps(Lines + i, WithSign(Scale(Power(v)), v));
    }
    for (; i < Whole; i += 8)
      _mm256_storeu_ps(Lines + i, Scale(_mm256_cvtepi32_ps(Load(i))));
    if (i < End) {
      // The granule's last lines: nothing is read or written beyond line 575.
      const __m256i Inside =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Window + 8 - (576 - i)));
      const __m256i v = _mm256_maskload_epi32(Values + i, Inside);
      _mm256_maskstore_ps(Lines + i, Inside,
                          i < Count1 ? WithSign(Scale(Power(v)), v) : Scale(_mm256_cvtepi32_ps(v)));
    }
    if (End > From) From = End;
  }
  // +0 from From up to Dirty, the spilled lanes included.
  const int32_t Stop = Dirty > From + 7 ? Dirty : From + 7;
  int32_t i = From & ~7;
  if (i < From) {
    const __m256 Kept = _mm256_castsi256_ps(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Window + 8 - (From - i))));
    _mm256_storeu_ps(Lines + i, _mm256_and_ps(_mm256_loadu_ps(Lines + i), Kept));
    i += 8;
  }
  for (; i < Stop && i < 576; i += 8)
    _mm256_storeu_ps(Lines + i, _mm256_setzero_ps());
}
#endif

struct TRequantizeKernels {
  void (*Lines)(float* Lines, const int32_t* Values, const TFactorRun* Runs, int32_t Count,
                float Gain, int32_t N, int32_t Count1, int32_t Dirty);
  int32_t (*LongRuns)(const int32_t* Scalefac, const int32_t* Pre, int32_t Shift, const int32_t* l,
                      int32_t Bands, TFactorRun* Runs, int32_t& Count);
};
constexpr TRequantizeKernels ScalarKernels{RequantizeLinesScalar, LongRunsScalar};
#if CADENZO_SIMD_X86
constexpr TSimdKernels<TRequantizeKernels> Kernels{
    ScalarKernels, ScalarKernels, {RequantizeLinesAVX2, LongRunsAVX2}};
#else
constexpr TSimdKernels<TRequantizeKernels> Kernels{ScalarKernels, ScalarKernels, ScalarKernels};
#endif
} // namespace

void RequantizeLines(float* Lines, const int32_t* Values, const TFactorRun* Runs, int32_t Count,
                     float Gain, int32_t N, int32_t Count1, int32_t Dirty, TSimd Level) {
  if (N < 0) N = 0;
  if (N > 576) N = 576;
  if (Dirty > 576) Dirty = 576;
  Kernels[Level].Lines(Lines, Values, Runs, Count, Gain, N, Count1, Dirty);
}

void Requantize(const int32_t* Values, int32_t NonZero, const TLayerIIIGranuleInfo& g,
                const TLayerIIIScaleFactors& sf, int SFreq, float* Lines, int32_t Dirty,
                TSimd Level) {
  const int32_t N = NonZero < 576 ? NonZero : 576;

  // The runs of lines that share a scale-factor factor, in line order: at most 8 long and 30
  // short ones (mixed blocks), 39 short or 22 long. Neighbouring bands with the same index (often
  // all zeros) make one run, so that the line pass has fewer and longer runs.
  TFactorRun Runs[40];
  int32_t Count = 0, LastIndex = -1;
  auto Scale = [&](int32_t End, int32_t Index) {
    if (Index == LastIndex) {
      Runs[Count - 1].End = End;
      return;
    }
    LastIndex = Index;
    // The field widths keep the index below 91.
    Runs[Count++] = {End, HalfPowers[static_cast<uint32_t>(Index) < 128 ? Index : 127]};
  };

  // Bands are walked in line order, so each line's band is known without a search.
  const int32_t* l = BandRow(SFreq);
  const int32_t* s = ShortBands(SFreq);
  const int32_t Shift = g.scalefac_scale;
  const int32_t* Pre = g.preflag == 1 ? Pretab : NoPretab;
  const bool Short = IsShortBlock(g), Mixed = IsMixedBlock(g);
  int32_t FirstShort = 13; // long blocks: no short bands
  int32_t LongEnd = 576;
  if (Short || Mixed) {
    FirstShort = Short ? 0 : MixedShortStart;
    LongEnd = Short ? 0 : l[MixedLongBands(SFreq)]; // a mixed block's long part: lines 0..35
  }
  // LongEnd is a long-band boundary, and l[22] is 576.
  const int32_t LongStop = LongEnd < N ? LongEnd : N;
  if (LongStop > 0) {
    // All long bands, those beyond N too: the line pass stops at N.
    const int32_t LongBands = Mixed ? MixedLongBands(SFreq) : 22;
    LastIndex = Kernels[Level].LongRuns(sf.scalefac_l, Pre, Shift, l, LongBands, Runs, Count);
  }
  for (int32_t j = FirstShort; j < 13 && 3 * s[j] < N; ++j) {
    const int32_t Width = s[j + 1] - s[j];
    for (int32_t w = 0; w < 3; ++w)
      Scale(3 * s[j] + (w + 1) * Width, 4 * g.subblock_gain[w] + (sf.scalefac_s[w][j] << Shift));
  }
  // The count-1 region, from the end of the big values on, holds only -1, 0 and 1.
  const int32_t Count1 = g.big_values < 288 ? 2 * g.big_values : 576;
  RequantizeLines(Lines, Values, Runs, Count, GlobalGains[g.global_gain & 255], N, Count1, Dirty,
                  Level);
}
