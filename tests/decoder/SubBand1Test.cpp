// SPDX-License-Identifier: MIT
// Layer I subbands: requantisation, bit consumption and CRC feeding, and the routing of each
// class to the two filters for every channel selection.
#include <gtest/gtest.h>

#include <cmath>

#include "decoder/Header.h"
#include "decoder/ScaleFac.h"
#include "decoder/SubBand1.h"
#include "tests/decoder/SubBandTestBits.h"

namespace {

TEST(ScaleFactorsTest, FollowTwoToTheOneMinusIndexOverThreeAndEndInZero) {
  EXPECT_EQ(ScaleFactors[0], 2.0f);
  EXPECT_EQ(ScaleFactors[3], 1.0f);
  EXPECT_EQ(ScaleFactors[6], 0.5f);
  EXPECT_FLOAT_EQ(ScaleFactors[1], 1.587401f);
  EXPECT_FLOAT_EQ(ScaleFactors[2], 1.259921f);
  EXPECT_EQ(ScaleFactors[62], static_cast<float>(std::exp2(1.0L - 62.0L / 3.0L)));
  // The formula would give 2^-20 here, but the entry is exactly 0; the case with scale factor 63
  // below needs that.
  EXPECT_EQ(ScaleFactors[63], 0.0f);
}

// One subband of one channel: allocation, scale factor, then 12 equal codes.
TEST(SubBandLayer1Test, RequantisesEachCodeToItsLevelTimesTheScaleFactor) {
  // With n = 2^(allocation + 1) - 1 levels, the value is (2 * code - (n - 1)) / n times the scale
  // factor: allocation 3, code 5 gives (10 - 14) / 15 = -4/15. The all-ones code is not clamped,
  // so allocation 1, code 3 gives 4/3.
  const struct {
    uint32_t Allocation, Code, ScaleIndex;
    double Expected;
  } Cases[] = {
      {1, 0, 3, -2.0 / 3},
      {1, 1, 3, 0.0},
      {1, 2, 3, 2.0 / 3},
      {1, 3, 3, 4.0 / 3},
      {14, 0, 3, -32766.0 / 32767},
      {14, 16383, 3, 0.0},
      {14, 16384, 3, 2.0 / 32767},
      {3, 5, 3, -4.0 / 15},
      {3, 5, 0, -8.0 / 15},
      {7, 255, 6, 0.5 * 256 / 255},
      {7, 255, 63, 0.0},
      {4, 0, 1, -30.0 / 31 * 1.587401},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "allocation " << Case.Allocation << " code " << Case.Code
                                    << " scale factor " << Case.ScaleIndex);
    TBitWriter Bits;
    Bits.Put(Case.Allocation, 4).Put(Case.ScaleIndex, 6);
    // A code is one bit wider than its allocation number: allocation 14 takes 15 bits.
    for (int i = 0; i < 12; ++i)
      Bits.Put(Case.Code, static_cast<int>(Case.Allocation) + 1);
    Bits.Put(Marker, 17);
    auto Stream = Bits.Stream();
    THeader Header;
    TFilterPair Filters;
    TSubBandLayer1 Subband(9);
    Subband.ReadAllocation(*Stream, Header, nullptr);
    Subband.ReadScaleFactor(*Stream, Header);
    for (int i = 0; i < 12; ++i) {
      // Presetting again before each sample keeps a value left from the previous round from
      // passing as a new one.
      Filters.Preset(9);
      EXPECT_EQ(Subband.ReadSampleData(*Stream), i == 11) << "sample " << i;
      EXPECT_TRUE(Subband.PutNextSample(0, Filters.Filter0, Filters.Filter1));
      EXPECT_NEAR(Filters.Filter0.Samples()[9], Case.Expected, 2e-7);
      EXPECT_EQ(Filters.Filter1.Samples()[9], Untouched);
    }
    EXPECT_EQ(Stream->GetBits(17), Marker) << "fields of the wrong width were read";
  }
}

// Allocation 0 needs no sample bits, so 4 bits are enough for 24 calls. The second dozen runs
// without a new ReadAllocation, so the count must wrap by itself: true comes in rounds 11 and 23.
TEST(SubBandLayer1Test, SampleCountWrapsAfterTwelve) {
  TBitWriter Bits;
  Bits.Put(0, 4);
  auto Stream = Bits.Stream();
  THeader Header;
  TSubBandLayer1 Subband(0);
  Subband.ReadAllocation(*Stream, Header, nullptr);
  for (int Round = 0; Round < 24; ++Round)
    EXPECT_EQ(Subband.ReadSampleData(*Stream), Round % 12 == 11) << "round " << Round;
}

// Allocation 0 reads nothing after its 4 bits, and so does the forbidden 15; both are fed to
// the CRC as sent and pass nothing to the filters.
TEST(SubBandLayer1Test, SilentAllocationsReadOnlyTheirFieldAndFeedItToTheCRC) {
  for (const uint32_t Allocation : {0u, 15u}) {
    SCOPED_TRACE(testing::Message() << "allocation " << Allocation);
    TBitWriter Bits;
    Bits.Put(Allocation, 4).Put(Marker, 17);
    auto Stream = Bits.Stream();
    THeader Header;
    TCRC16 CRC, Expected;
    Expected.AddBits(Allocation, 4);
    TFilterPair Filters;
    Filters.Preset(3);
    TSubBandLayer1 Subband(3);
    Subband.ReadAllocation(*Stream, Header, &CRC);
    // No scale factor was written, so reading one here would eat the start of the marker.
    Subband.ReadScaleFactor(*Stream, Header);
    for (int i = 0; i < 12; ++i) {
      Subband.ReadSampleData(*Stream);
      Subband.PutNextSample(0, Filters.Filter0, Filters.Filter1);
    }
    EXPECT_EQ(Stream->GetBits(17), Marker);
    EXPECT_EQ(CRC.Checksum(), Expected.Checksum());
    EXPECT_EQ(Filters.Filter0.Samples()[3], Untouched);
    EXPECT_EQ(Filters.Filter1.Samples()[3], Untouched);
  }
}

// The three classes read the same channel data in the standard's order and route it by the
// channel selection. Channel A: allocation 3, code 5, scale factor 1.0 (-4/15); channel B:
// allocation 1, code 2, scale factor 0.5 (1/3). The intensity subband shares A's sample and
// scales it by 1.0 and 0.5.
enum class TClass { Single, Stereo, Intensity };

std::unique_ptr<TSubBand> MakeSubband(TClass Class, uint32_t Number) {
  switch (Class) {
  case TClass::Single:
    return std::make_unique<TSubBandLayer1>(Number);
  case TClass::Stereo:
    return std::make_unique<TSubBandLayer1Stereo>(Number);
  default:
    return std::make_unique<TSubBandLayer1IntensityStereo>(Number);
  }
}

// Writes one subband in reading order: allocations, scale factors, then twelve rounds of codes
// with A before B. The code widths are fixed at 4 and 2 bits, so AllocationA must be 0 or 3 and
// AllocationB 0 or 1; other values would put the stream out of step with the reader.
TBitWriter ChannelData(TClass Class, uint32_t AllocationA, uint32_t AllocationB) {
  TBitWriter Bits;
  Bits.Put(AllocationA, 4);
  if (Class == TClass::Stereo) Bits.Put(AllocationB, 4);
  if (AllocationA) Bits.Put(3, 6);
  // Intensity has a single allocation, so A's allocation also decides whether the second scale
  // factor is present.
  if (Class == TClass::Intensity && AllocationA) Bits.Put(6, 6);
  if (Class == TClass::Stereo && AllocationB) Bits.Put(6, 6);
  for (int i = 0; i < 12; ++i) {
    if (AllocationA) Bits.Put(5, 4);
    if (Class == TClass::Stereo && AllocationB) Bits.Put(2, 2);
  }
  Bits.Put(Marker, 17);
  return Bits;
}

TEST(SubBandLayer1Test, RoutesEachClassByChannelSelection) {
  constexpr float A = -4.0f / 15, B = 1.0f / 3, N = Untouched;
  // Selection 0 feeds both filters, while 1 and 2 send the first or second channel to filter 0 and
  // leave filter 1 alone. A single channel has nothing to offer for selection 2, and a selected
  // silent channel stores nothing even when the other one has data.
  const struct {
    TClass Class;
    uint32_t AllocationA, AllocationB;
    uint8_t ChannelSelect;
    float Filter0, Filter1;
  } Cases[] = {
      {TClass::Single, 3, 0, 0, A, N},    {TClass::Single, 3, 0, 1, A, N},
      {TClass::Single, 3, 0, 2, N, N},    {TClass::Stereo, 3, 1, 0, A, B},
      {TClass::Stereo, 3, 1, 1, A, N},    {TClass::Stereo, 3, 1, 2, B, N},
      {TClass::Stereo, 0, 1, 0, N, B},    {TClass::Stereo, 3, 0, 0, A, N},
      {TClass::Stereo, 0, 1, 1, N, N},    {TClass::Intensity, 3, 0, 0, A, A / 2},
      {TClass::Intensity, 3, 0, 1, A, N}, {TClass::Intensity, 3, 0, 2, A / 2, N},
      {TClass::Intensity, 0, 0, 0, N, N},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "class " << static_cast<int>(Case.Class) << " allocations " << Case.AllocationA
                 << "/" << Case.AllocationB << " channel select " << int{Case.ChannelSelect});
    auto Stream = ChannelData(Case.Class, Case.AllocationA, Case.AllocationB).Stream();
    THeader Header;
    TFilterPair Filters;
    auto Subband = MakeSubband(Case.Class, 17);
    Subband->ReadAllocation(*Stream, Header, nullptr);
    Subband->ReadScaleFactor(*Stream, Header);
    for (int i = 0; i < 12; ++i) {
      Filters.Preset(17);
      Subband->ReadSampleData(*Stream);
      EXPECT_TRUE(Subband->PutNextSample(Case.ChannelSelect, Filters.Filter0, Filters.Filter1));
      EXPECT_FLOAT_EQ(Filters.Filter0.Samples()[17], Case.Filter0);
      EXPECT_FLOAT_EQ(Filters.Filter1.Samples()[17], Case.Filter1);
    }
    // The marker also proves that the codes of a channel that was not selected are still consumed.
    EXPECT_EQ(Stream->GetBits(17), Marker);
  }
}

TEST(SubBandLayer1Test, StereoFeedsBothAllocationsToTheCRCFirstChannelFirst) {
  TBitWriter Bits;
  Bits.Put(0x2, 4).Put(0xC, 4);
  auto Stream = Bits.Stream();
  THeader Header;
  TCRC16 CRC, Expected;
  // The two 4-bit fields equal one 8-bit value with the first channel on top; the swapped order
  // would be 0xC2 and give another checksum.
  Expected.AddBits(0x2C, 8);
  TSubBandLayer1Stereo Subband(0);
  Subband.ReadAllocation(*Stream, Header, &CRC);
  EXPECT_EQ(CRC.Checksum(), Expected.Checksum());
}

} // namespace
