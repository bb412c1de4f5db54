// SPDX-License-Identifier: MIT
// Layer III stereo processing: mid/side and intensity stereo (MPEG-1 and MPEG-2 rules), and the
// downmix to one channel.
#include "decoder/Layer3.h"

#include <cstring>

#include "decoder/L3Tables.h"

namespace {
// The MPEG-2 intensity factors of the left and the right channel for Position.
void IntensityFactors(int Position, int Scale, float& k0, float& k1) {
  k0 = 1.0f, k1 = 1.0f; // position 0
  if (Position & 1)
    k0 = IntensityPowers[Scale][(Position + 1) / 2];
  else if (Position > 0)
    k1 = IntensityPowers[Scale][Position / 2];
}

constexpr float MidSideScale = 0.707106781f;

// Mid/side for lines i..Count-1: Left := (L + R) * c, Right := (L - R) * c.
void MidSideLines(const float* L, const float* R, float* Left, float* Right, int32_t i,
                  int32_t Count) {
  for (; i < Count; ++i) {
    Left[i] = (L[i] + R[i]) * MidSideScale;
    Right[i] = (L[i] - R[i]) * MidSideScale;
  }
}

// The mid/side kernels, on lines 0..Count-1: whole vectors of V, then single lines; every lane
// does the single lines' operations.
using TMidSide = void (*)(const float* L, const float* R, float* Left, float* Right, int32_t Count);

template <class V>
[[gnu::always_inline]] inline void MidSideLanes(const float* L, const float* R, float* Left,
                                                float* Right, int32_t Count) {
  constexpr int32_t Lanes = sizeof(V) / sizeof(float);
  int32_t i = 0;
  for (; i + Lanes <= Count; i += Lanes) {
    V l, r;
    __builtin_memcpy(&l, L + i, sizeof l);
    __builtin_memcpy(&r, R + i, sizeof r);
    const V Sum = (l + r) * MidSideScale, Difference = (l - r) * MidSideScale;
    __builtin_memcpy(Left + i, &Sum, sizeof Sum);
    __builtin_memcpy(Right + i, &Difference, sizeof Difference);
  }
  MidSideLines(L, R, Left, Right, i, Count);
}

void MidSideScalar(const float* L, const float* R, float* Left, float* Right, int32_t Count) {
  MidSideLines(L, R, Left, Right, 0, Count);
}

#if CADENZO_SIMD_X86
typedef float TLanes4 __attribute__((vector_size(16), may_alias));
typedef float TLanes8 __attribute__((vector_size(32), may_alias));

void MidSideSSE2(const float* L, const float* R, float* Left, float* Right, int32_t Count) {
  MidSideLanes<TLanes4>(L, R, Left, Right, Count);
}
__attribute__((target("avx2,fma"))) void MidSideAVX2(const float* L, const float* R, float* Left,
                                                     float* Right, int32_t Count) {
  MidSideLanes<TLanes8>(L, R, Left, Right, Count);
}

constexpr TSimdKernels<TMidSide> MidSideKernels{MidSideScalar, MidSideSSE2, MidSideAVX2};
#else
constexpr TSimdKernels<TMidSide> MidSideKernels{MidSideScalar, MidSideScalar, MidSideScalar};
#endif
} // namespace

void TStereoBuffer::ClearFrom(int32_t From) {
  for (float* Row : Lines)
    for (int32_t i = From; i < Used; ++i)
      Row[i] = 0.0f;
  Used = From;
}

TStereoMode StereoModeOf(const THeader& Header) {
  const bool Joint = Header.Mode == 1;
  return {Joint && (Header.ModeExtension & 2) != 0, Joint && (Header.ModeExtension & 1) != 0,
          Header.Version == 0};
}

bool ProcessStereo(const float (&Requantized)[2][576], const int32_t (&NonZeroLines)[2],
                   const TLayerIIIGranuleInfo& g, const TLayerIIIGranuleInfo& Right,
                   const TLayerIIIScaleFactors& sf, TStereoMode Mode, int SFreq,
                   TStereoBuffer& Buffer, TSimd Level) {
  const TMidSide MidSide = MidSideKernels[Level];
  const bool MS = Mode.MidSide, IS = Mode.Intensity, LSF = Mode.LSF;
  if (!MS && !IS) return false;
  // Lines from the larger count on are +0 in both channels and give +0 (whole vectors of them).
  const int32_t NonZero = NonZeroLines[0] > NonZeroLines[1] ? NonZeroLines[0] : NonZeroLines[1];
  const int32_t Lines = NonZero < 576 ? (NonZero + 7) & ~7 : 576;
  const float* R = Requantized[1];
  const int32_t* l = BandRow(SFreq);
  const int32_t* s = ShortBands(SFreq);

  const float* L = Requantized[0];
  float* Out0 = Buffer.Lines[0];
  float* Out1 = Buffer.Lines[1];
  if (!IS) {
    // No intensity: every line is mid/side.
    MidSide(L, R, Out0, Out1, Lines);
    Buffer.ClearFrom(Lines);
    return true;
  }

  // Intensity positions by band, and for short bands by window; Plain marks a band that is not
  // intensity-coded.
  constexpr int32_t Plain = -1;
  int32_t LongPosition[22], ShortPosition[3][13];
  for (int32_t& p : LongPosition)
    p = Plain;
  for (auto& Window : ShortPosition)
    for (int32_t& p : Window)
      p = Plain;
  // MPEG-1 positions 7..15 are the illegal position; an MPEG-2 band's is the largest value its
  // scale-factor length holds.
  auto PositionOf = [&](int32_t p, int32_t Illegal) {
    return (LSF ? p == Illegal : p >= 7) ? Plain : p;
  };
  // The right channel's lines from its count on are +0.
  const int32_t RightLines = NonZeroLines[1] < 576 ? NonZeroLines[1] : 576;
  // Short-band windows from the top down to First; returns the highest band with a non-zero
  // right-channel line in window w, or First - 1.
  auto HighestShortBand = [&](int w, int First) {
    for (int b = 12; b >= First; --b) {
      const int Width = s[b + 1] - s[b];
      const int Start = 3 * s[b] + w * Width;
      for (int i = (Start + Width < RightLines ? Start + Width : RightLines) - 1; i >= Start; --i)
        if (R[i] != 0.0f) return b;
    }
    return First - 1;
  };
  // The last band (long 21, short 12) carries no position of its own: it follows the band below
  // it; in MPEG-2, when only the last band lies above the bound, it takes position 0.
  auto LastBandPosition = [&](int First, int Last, int32_t Below) {
    return First < Last ? Below : LSF && First == Last ? 0 : Plain;
  };
  // Bands From..11 of window w take their positions, band 12 follows them.
  auto SetShortWindow = [&](int w, int From) {
    for (int b = From; b < 12; ++b)
      ShortPosition[w][b] = PositionOf(sf.scalefac_s[w][b], sf.is_pos_illegal_s[b]);
    ShortPosition[w][12] = LastBandPosition(From, 12, ShortPosition[w][11]);
  };
  // Long bands from the first one above line Highest up to LastBand take their positions;
  // returns that first band.
  auto SetLongBands = [&](int Highest, int LastBand) {
    int k = 0;
    while (k < 22 && l[k] <= Highest)
      ++k;
    for (int b = k; b <= LastBand; ++b)
      LongPosition[b] = PositionOf(sf.scalefac_l[b], sf.is_pos_illegal_l[b]);
    return k;
  };
  auto HighestLine = [&](int Last) {
    for (int i = Last; i >= 0; --i)
      if (R[i] != 0.0f) return i;
    return -1;
  };

  // Which bands lie in the long part and which in the short one.
  int32_t LongBands = 22, FirstShort = 13;
  if (IsShortBlock(g)) {
    LongBands = 0, FirstShort = 0;
    for (int w = 0; w < 3; ++w)
      SetShortWindow(w, HighestShortBand(w, 0) + 1);
  } else if (IsMixedBlock(g)) {
    LongBands = MixedLongBands(SFreq), FirstShort = MixedShortStart;
    int MaxBand = MixedShortStart;
    for (int w = 0; w < 3; ++w) {
      const int b = HighestShortBand(w, MixedShortStart);
      SetShortWindow(w, b + 1);
      if (b + 1 > MaxBand) MaxBand = b + 1;
    }
    if (MaxBand == MixedShortStart)
      SetLongBands(HighestLine(l[LongBands] < RightLines ? l[LongBands] - 1 : RightLines - 1),
                   LongBands - 1);
  } else {
    const int Highest = HighestLine(RightLines - 1);
    // With an all-zero right channel MPEG-1 keeps band 0 out of intensity.
    const int First = SetLongBands(Highest < 0 && !LSF ? 0 : Highest, 20);
    LongPosition[21] = LastBandPosition(First, 21, LongPosition[20]);
  }

  // MPEG-2 positions give each channel a power of 2^(-1/4), or of 2^(-1/2) when the right
  // channel's scalefac_compress is odd.
  const int Scale = Right.scalefac_compress & 1;
  // Neighbouring bands without intensity are processed together, PlainFrom..PlainTo-1.
  int32_t PlainFrom = 0, PlainTo = 0;
  auto ProcessPlain = [&] {
    const int32_t Count = PlainTo - PlainFrom;
    if (Count <= 0) return;
    if (MS) {
      MidSide(L + PlainFrom, R + PlainFrom, Out0 + PlainFrom, Out1 + PlainFrom, Count);
    } else {
      std::memcpy(Out0 + PlainFrom, L + PlainFrom, sizeof(float) * static_cast<size_t>(Count));
      std::memcpy(Out1 + PlainFrom, R + PlainFrom, sizeof(float) * static_cast<size_t>(Count));
    }
  };
  // The lines From..To-1 (those below Lines) share position p.
  auto Process = [&](int32_t From, int32_t To, int32_t p) {
    if (To > Lines) To = Lines;
    if (From >= To) return;
    if (p == Plain) {
      if (From != PlainTo) {
        ProcessPlain();
        PlainFrom = From;
      }
      PlainTo = To;
    } else if (LSF) {
      float k0, k1;
      IntensityFactors(p, Scale, k0, k1);
      for (int32_t i = From; i < To; ++i) {
        Out0[i] = L[i] * k0;
        Out1[i] = L[i] * k1;
      }
    } else {
      const float Ratio = IntensityRatios[p], Divisor = 1.0f + Ratio;
      for (int32_t i = From; i < To; ++i) {
        Out1[i] = L[i] / Divisor;
        Out0[i] = Out1[i] * Ratio;
      }
    }
  };
  for (int32_t b = 0; b < LongBands; ++b)
    Process(l[b], l[b + 1], LongPosition[b]);
  for (int32_t b = FirstShort; b < 13; ++b) {
    const int32_t Width = s[b + 1] - s[b];
    for (int32_t w = 0; w < 3; ++w)
      Process(3 * s[b] + w * Width, 3 * s[b] + (w + 1) * Width, ShortPosition[w][b]);
  }
  ProcessPlain();
  Buffer.ClearFrom(Lines);
  return true;
}

void Downmix(float* Left, const float* Right, int32_t Lines) {
  for (int32_t i = 0; i < Lines && i < 576; ++i)
    Left[i] = (Left[i] + Right[i]) * 0.5f;
}
