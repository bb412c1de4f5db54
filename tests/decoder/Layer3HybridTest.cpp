// SPDX-License-Identifier: MIT
// The kernels of alias reduction and the hybrid filter bank against the one-subband
// operations they stand for, bit for bit, on every instruction-set level the processor runs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/InvMDT.h"
#include "decoder/L3Tables.h"
#include "decoder/Layer3.h"
#include "decoder/Simd.h"

namespace {

std::vector<TSimd> Paths() {
  std::vector<TSimd> p;
  for (TSimd Level : {TSimd::Scalar, TSimd::Sse2, TSimd::Avx2})
    if (SimdAvailable(Level)) p.push_back(Level);
  return p;
}

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Lines of a granule: random subbands, some all +0 or all -0, some with a single line, and
// only +0 from line Top on.
void RandomLines(std::mt19937& Rng, float* Lines, int Top) {
  std::uniform_real_distribution<float> Value(-3000.0f, 3000.0f);
  for (int sb = 0; sb < 32; ++sb) {
    const int Kind = static_cast<int>(Rng() % 6);
    for (int k = 0; k < 18; ++k) {
      float v = Value(Rng);
      if (Kind == 0) v = 0.0f;
      if (Kind == 1) v = -0.0f;
      if (Kind == 2 && k != 5) v = 0.0f;
      if (Kind == 3 && Rng() % 3 == 0) v = 1e-40f; // subnormal
      Lines[18 * sb + k] = v;
    }
  }
  for (int i = Top; i < 576; ++i)
    Lines[i] = 0.0f;
}

// The butterflies one by one.
void ScalarAntiAlias(float* Lines, const TLayerIIIGranuleInfo& g, int NonZero) {
  if (IsShortBlock(g)) return;
  int Limit = IsMixedBlock(g) ? 18 : 558;
  if (NonZero - 10 < Limit) Limit = NonZero - 10;
  for (int b = 0; b < Limit; b += 18)
    for (int k = 0; k < 8; ++k) {
      const float Upper = Lines[b + 17 - k], Lower = Lines[b + 18 + k];
      Lines[b + 17 - k] = Upper * AliasCs[k] - Lower * AliasCa[k];
      Lines[b + 18 + k] = Lower * AliasCs[k] + Upper * AliasCa[k];
    }
}

// One InvMDCT per subband, the overlap in subband order, the output turned into slot order.
void ScalarHybrid(const float* Lines, float* Slots, float* Overlap, const TLayerIIIGranuleInfo& g,
                  int Subbands) {
  for (int sb = 0; sb < 32; ++sb) {
    float In[18], Out[36];
    uint32_t Any = 0;
    for (int k = 0; k < 18; ++k) {
      In[k] = Lines[18 * sb + k];
      Any |= Bits(In[k]) << 1;
    }
    float* Prev = Overlap + 18 * sb;
    float Sample[18];
    if (Any == 0 || sb >= Subbands) {
      for (int k = 0; k < 18; ++k) {
        Sample[k] = Prev[k];
        Prev[k] = 0.0f;
      }
    } else {
      const int Type =
          g.window_switching_flag == 1 && g.mixed_block_flag == 1 && sb < 2 ? 0 : g.block_type;
      InvMDCT(In, Out, Type);
      for (int k = 0; k < 18; ++k) {
        Sample[k] = Out[k] + Prev[k];
        Prev[k] = Out[18 + k];
      }
    }
    for (int k = 0; k < 18; ++k)
      Slots[32 * k + sb] = (sb & k & 1) ? -Sample[k] : Sample[k];
  }
}

struct TKind {
  int window_switching_flag, block_type, mixed_block_flag;
};
constexpr TKind Kinds[] = {{0, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0},
                           {1, 2, 1}, {1, 1, 1}, {1, 3, 1}};

TLayerIIIGranuleInfo Granule(const TKind& k) {
  TLayerIIIGranuleInfo g{};
  g.window_switching_flag = k.window_switching_flag;
  g.block_type = k.block_type;
  g.mixed_block_flag = k.mixed_block_flag;
  return g;
}

} // namespace

TEST(Layer3Lanes, AntiAliasMatchesTheButterfliesOneByOne) {
  std::mt19937 Rng(7);
  for (TSimd Simd : Paths())
    for (const TKind& Kind : Kinds)
      for (int NonZero : {576, 575, 567, 300, 28, 11, 10, 0}) {
        SCOPED_TRACE(testing::Message()
                     << "path " << SimdName(Simd) << " block type " << Kind.block_type << " mixed "
                     << Kind.mixed_block_flag << " lines " << NonZero);
        const TLayerIIIGranuleInfo g = Granule(Kind);
        float Want[576], Got[576];
        RandomLines(Rng, Want, NonZero);
        std::memcpy(Got, Want, sizeof Got);
        ScalarAntiAlias(Want, g, NonZero);
        AntiAlias(Got, g, NonZero, Simd);
        for (int i = 0; i < 576; ++i)
          ASSERT_EQ(Bits(Got[i]), Bits(Want[i])) << "line " << i;
      }
}

// Granule after granule, so that the overlap carries over, with every block kind in turn and
// with silent subbands (+0 and -0) among sounding ones.
TEST(Layer3Lanes, HybridMatchesOneTransformPerSubband) {
  for (TSimd Simd : Paths()) {
    std::mt19937 Rng(11);
    float WantOverlap[576] = {}, GotOverlap[576] = {};
    int OverlapSubbands = 0; // the overlap is +0 from here on
    for (int Round = 0; Round < 40; ++Round) {
      const TKind& Kind = Kinds[Round % 7];
      const int Top = Round % 5 == 4 ? 0 : static_cast<int>(Rng() % 577);
      const int Subbands = Round % 3 == 0 ? 32 : (Top + 25) / 18 < 32 ? (Top + 25) / 18 : 32;
      SCOPED_TRACE(testing::Message() << "path " << SimdName(Simd) << " round " << Round);
      const TLayerIIIGranuleInfo g = Granule(Kind);
      float Lines[576], Want[576], Got[576];
      RandomLines(Rng, Lines, Top);
      ScalarHybrid(Lines, Want, WantOverlap, g, Subbands);
      Hybrid(Lines, Got, GotOverlap, g, Subbands, OverlapSubbands, Simd);
      OverlapSubbands = Subbands;
      for (int i = 0; i < 576; ++i)
        ASSERT_EQ(Bits(Got[i]), Bits(Want[i])) << "slot " << i / 32 << " subband " << i % 32;
      for (int k = 0; k < 18; ++k)
        for (int sb = 0; sb < 32; ++sb)
          ASSERT_EQ(Bits(GotOverlap[32 * k + sb]), Bits(WantOverlap[18 * sb + k]))
              << "overlap slot " << k << " subband " << sb;
    }
  }
}

// The bound leaves only +0 beyond it and never passes Count; a -0 counts as sounding.
TEST(Layer3Lanes, SoundingLinesBoundTheLastNonPlusZero) {
  struct TCase {
    int Count, Last; // the last line whose bits are not +0's, -1 for none
    float Value;
  };
  const TCase Cases[] = {{576, -1, 0.0f},   {576, 575, 1.0f}, {576, 0, 2.0f},   {576, 300, -0.0f},
                         {576, 37, 1e-40f}, {301, 300, 3.0f}, {300, 300, 3.0f}, {5, 2, -1.0f},
                         {0, 0, 1.0f},      {33, 32, 1.0f},   {576, 543, 1.0f}};
  for (TSimd Simd : Paths())
    for (const TCase& c : Cases) {
      SCOPED_TRACE(testing::Message()
                   << "path " << SimdName(Simd) << " count " << c.Count << " last " << c.Last);
      float Lines[576] = {};
      if (c.Last >= 0) Lines[c.Last] = c.Value;
      const int32_t Bound = SoundingLines(Lines, c.Count, Simd);
      EXPECT_LE(Bound, c.Count);
      if (c.Last >= 0 && c.Last < c.Count)
        EXPECT_GT(Bound, c.Last);
      else
        EXPECT_EQ(Bound, 0);
      EXPECT_LE(Bound, c.Last + 8 > 0 ? c.Last + 8 : 0); // near the last sounding line
    }
}
