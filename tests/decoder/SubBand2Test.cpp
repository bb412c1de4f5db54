// SPDX-License-Identifier: MIT
// Layer II subbands: field widths and quantisation classes per stream configuration, grouped and
// ungrouped requantisation, scale factor selection, silent subbands, CRC feeding and routing.
#include <gtest/gtest.h>

#include <cmath>

#include "decoder/Header.h"
#include "decoder/SubBand2.h"
#include "tests/decoder/SubBandTestBits.h"

namespace {

// These tests run Layer II subbands on hand-built frames, with Configure setting the version, mode
// and bit rate index that choose the allocation width and quantisation class. A frame is read with
// ReadAllocation, ReadScaleFactorSelection and ReadScaleFactor, then twelve rounds of
// ReadSampleData, each followed by three PutNextSample calls because one read yields a triple.
// Decode wraps that sequence for a single channel and returns the 36 samples; the reuse and
// routing tests spell it out themselves. As in Layer I, a trailing marker checks the bits consumed
// and preset filter inputs show whether anything was stored.
void Configure(THeader& Header, uint8_t Version, uint8_t Mode, int32_t BitrateIndex) {
  Header.Version = Version;
  Header.Mode = Mode;
  Header.BitrateIndex = BitrateIndex;
}

TEST(SubBandLayer2Test, AllocationWidthsAndClassesFollowRateAndSubband) {
  // Steps 0 stands for "no such class"; grouped classes are told by their code length.
  const struct {
    const char* Stream;
    uint8_t Version, Mode;
    int32_t BitrateIndex;
    // Width is the size of the allocation field, CodeLength that of one code. A grouped code
    // carries three samples at once: 3 steps make 27 combinations in 5 bits, 5 steps 125 in 7
    // bits, 9 steps 729 in 10 bits.
    uint32_t Subband, Width, Allocation, CodeLength;
    bool Grouped;
  } Cases[] = {
      // MPEG-1 44.1 kHz stereo 128 kbit/s: 27 subbands, lists 0-2, 3-10, 11-22, 23-31.
      {"128k stereo", 1, 0, 8, 0, 4, 1, 5, true},
      {"128k stereo", 1, 0, 8, 2, 4, 2, 3, false},
      {"128k stereo", 1, 0, 8, 2, 4, 15, 16, false},
      {"128k stereo", 1, 0, 8, 3, 4, 2, 7, true},
      {"128k stereo", 1, 0, 8, 10, 4, 4, 10, true},
      {"128k stereo", 1, 0, 8, 10, 4, 14, 13, false},
      {"128k stereo", 1, 0, 8, 10, 4, 15, 16, false},
      {"128k stereo", 1, 0, 8, 11, 3, 3, 3, false},
      {"128k stereo", 1, 0, 8, 22, 3, 7, 16, false},
      {"128k stereo", 1, 0, 8, 23, 2, 2, 7, true},
      {"128k stereo", 1, 0, 8, 26, 2, 3, 16, false},
      {"128k stereo", 1, 0, 8, 29, 2, 3, 16, false},
      // MPEG-1 48 kHz mono 32 kbit/s (channel rate index 1): the low-rate list.
      {"32k mono", 1, 3, 1, 0, 4, 3, 10, true},
      {"32k mono", 1, 3, 1, 1, 4, 15, 15, false},
      {"32k mono", 1, 3, 1, 2, 3, 4, 4, false},
      {"32k mono", 1, 3, 1, 7, 3, 7, 7, false},
      // Stereo at 64 and 96 kbit/s are 32 and 48 per channel: low rate too; 56 is not.
      {"64k stereo", 1, 0, 4, 1, 4, 2, 7, true},
      {"96k joint", 1, 1, 6, 2, 3, 3, 10, true},
      {"56k mono", 1, 3, 3, 2, 4, 2, 3, false},
      // Lower sampling frequencies: one table for every bit rate and mode.
      {"LSF 8k mono", 0, 3, 1, 0, 4, 3, 3, false},
      {"LSF 8k mono", 0, 3, 1, 3, 4, 15, 14, false},
      {"LSF 64k stereo", 0, 0, 8, 4, 3, 3, 10, true},
      {"LSF 64k stereo", 0, 0, 8, 10, 3, 7, 7, false},
      {"LSF 160k stereo", 0, 0, 14, 11, 2, 2, 7, true},
      {"LSF 160k stereo", 0, 0, 14, 29, 2, 3, 10, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Stream << " subband " << Case.Subband << " allocation "
                                    << Case.Allocation);
    THeader Header;
    Configure(Header, Case.Version, Case.Mode, Case.BitrateIndex);
    TSubBandLayer2 Subband(Case.Subband);
    EXPECT_EQ(Subband.GetAllocationLength(Header), Case.Width);
    const TGroupingTable* Grouping = nullptr;
    float Factor = 0, Multiplier = 0, Addend = 0;
    uint32_t CodeLength = 0;
    // An ASSERT, since the checks below would otherwise compare outputs that were never filled in.
    ASSERT_TRUE(Subband.PrepareSampleReading(Header, Case.Allocation, Grouping, Factor, CodeLength,
                                             Multiplier, Addend));
    EXPECT_EQ(CodeLength, Case.CodeLength);
    EXPECT_EQ(Grouping != nullptr, Case.Grouped);
    // These constants fit (code * Factor - 1 + Addend) * Multiplier. For 3-bit codes they are 1/4,
    // 8/7 and 1/4, so code 6 gives (1.5 - 1 + 0.25) * 8/7 = 6/7, as the requantisation test below
    // expects.
    if (!Case.Grouped) {
      const double Levels = std::exp2(CodeLength);
      EXPECT_EQ(Factor, static_cast<float>(2.0 / Levels));
      EXPECT_EQ(Multiplier, static_cast<float>(Levels / (Levels - 1)));
      // The addend gets a tolerance because the widest classes keep a printed decimal that is not
      // an exact power of two.
      EXPECT_NEAR(Addend, 2.0 / Levels, 1e-11);
    }
  }
}

TEST(SubBandLayer2Test, AllocationsBeyondTheClassListHaveNoClass) {
  THeader Header;
  Configure(Header, 1, 0, 8);
  const TGroupingTable* Grouping = nullptr;
  float Factor = 0, Multiplier = 0, Addend = 0;
  uint32_t CodeLength = 0;
  // Subband 23 has a 2-bit allocation at this rate, so 4 lies past the last class. Allocation 0
  // below means silence and has no class either.
  EXPECT_FALSE(TSubBandLayer2(23).PrepareSampleReading(Header, 4, Grouping, Factor, CodeLength,
                                                       Multiplier, Addend));
  EXPECT_FALSE(TSubBandLayer2(0).PrepareSampleReading(Header, 0, Grouping, Factor, CodeLength,
                                                      Multiplier, Addend));
}

TEST(SubBandLayer2Test, PrintedAddendsOfTheWidestClassesAreKept) {
  THeader Header;
  Configure(Header, 1, 0, 8);
  const TGroupingTable* Grouping = nullptr;
  float Factor = 0, Multiplier = 0, Addend = 0;
  uint32_t CodeLength = 0;
  TSubBandLayer2(0).PrepareSampleReading(Header, 14, Grouping, Factor, CodeLength, Multiplier,
                                         Addend);
  EXPECT_EQ(CodeLength, 15u);
  EXPECT_EQ(Addend, 0.00006103516f);
  // The printed decimal lands just above 2^-14 as a float. Computing the addend as a power of two
  // would therefore change its bits and fail here.
  EXPECT_GT(Addend, std::exp2(-14.0f));
  TSubBandLayer2(0).PrepareSampleReading(Header, 15, Grouping, Factor, CodeLength, Multiplier,
                                         Addend);
  EXPECT_EQ(Addend, 0.00003051758f);
}

// A single-channel subband of a 128 kbit/s MPEG-1 frame: allocation, scfsi, scale factors and
// 12 triples, all with the same code(s); returns the 36 values filter 0 received.
struct TSingleChannelFrame {
  uint32_t Subband, Allocation, Scfsi;
  // Must hold as many indices as Scfsi calls for: three for 0, two for 1 and 3, one for 2. A wrong
  // count shifts the fields after it.
  std::vector<uint32_t> ScaleIndices;
  uint32_t CodeLength;
  bool Grouped;
  std::vector<uint32_t> Codes; // one per triple when grouped, else three
};

// Header must be configured first, as it sets the allocation width. The other widths come from F
// and have to agree with the class its allocation selects, or the marker check fails. CRC may be
// null when the checksum is of no interest. Checks made in here report under the caller's trace.
std::vector<float> Decode(const TSingleChannelFrame& F, THeader& Header, TCRC16* CRC = nullptr) {
  TSubBandLayer2 Subband(F.Subband);
  TBitWriter Bits;
  Bits.Put(F.Allocation, static_cast<int>(Subband.GetAllocationLength(Header)));
  // A silent subband consists of its allocation field alone: no scfsi, scale factors or codes
  // follow.
  if (F.Allocation) {
    Bits.Put(F.Scfsi, 2);
    for (const uint32_t Index : F.ScaleIndices)
      Bits.Put(Index, 6);
    for (uint32_t g = 0; g < 12; ++g)
      for (const uint32_t Code : F.Codes)
        Bits.Put(Code, static_cast<int>(F.CodeLength));
  }
  Bits.Put(Marker, 17);
  auto Stream = Bits.Stream();
  TFilterPair Filters;
  std::vector<float> Received;
  const int sb = static_cast<int>(F.Subband);
  Subband.ReadAllocation(*Stream, Header, CRC);
  Subband.ReadScaleFactorSelection(*Stream, CRC);
  Subband.ReadScaleFactor(*Stream, Header);
  for (int g = 0; g < 12; ++g) {
    // True only for the twelfth triple, which ends the frame for this subband.
    EXPECT_EQ(Subband.ReadSampleData(*Stream), g == 11) << "triple " << g;
    for (int i = 0; i < 3; ++i) {
      Filters.Preset(sb);
      // True on the third sample says that the triple is used up and the next ReadSampleData is
      // due.
      EXPECT_EQ(Subband.PutNextSample(0, Filters.Filter0, Filters.Filter1), i == 2);
      Received.push_back(Filters.Filter0.Samples()[sb]);
      EXPECT_EQ(Filters.Filter1.Samples()[sb], Untouched);
    }
  }
  EXPECT_EQ(Stream->GetBits(17), Marker) << "fields of the wrong width were read";
  return Received;
}

TEST(SubBandLayer2Test, RequantisesGroupedAndUngroupedCodes) {
  // A grouped code is a number in base 3, 5 or 9 with the first sample as its lowest digit. Code 7
  // with 5 steps is 2 + 1 * 5 + 0 * 25, and digits 2, 1, 0 map through (2 * digit - 4) / 5 to 0,
  // -0.4, -0.8. Codes past the last combination, such as 27 with 3 steps, must yield three zeros.
  // Every frame uses scfsi 2 and index 3, hence the scale factor 1.0 throughout.
  const struct {
    const char* What;
    TSingleChannelFrame Frame;
    std::vector<double> Triple; // before the scale factor 1.0
  } Cases[] = {
      {"3 steps, code 5", {0, 1, 2, {3}, 5, true, {5}}, {2.0 / 3, 0, -2.0 / 3}},
      {"3 steps, code 26", {0, 1, 2, {3}, 5, true, {26}}, {2.0 / 3, 2.0 / 3, 2.0 / 3}},
      {"3 steps, code 0", {0, 1, 2, {3}, 5, true, {0}}, {-2.0 / 3, -2.0 / 3, -2.0 / 3}},
      {"3 steps, invalid code 27", {0, 1, 2, {3}, 5, true, {27}}, {0, 0, 0}},
      {"3 steps, invalid code 31", {0, 1, 2, {3}, 5, true, {31}}, {0, 0, 0}},
      {"5 steps, code 124", {3, 2, 2, {3}, 7, true, {124}}, {0.8, 0.8, 0.8}},
      {"5 steps, code 7", {3, 2, 2, {3}, 7, true, {7}}, {0.0, -0.4, -0.8}},
      {"5 steps, invalid code 125", {3, 2, 2, {3}, 7, true, {125}}, {0, 0, 0}},
      {"9 steps, code 728", {3, 4, 2, {3}, 10, true, {728}}, {8.0 / 9, 8.0 / 9, 8.0 / 9}},
      {"9 steps, invalid code 1023", {3, 4, 2, {3}, 10, true, {1023}}, {0, 0, 0}},
      {"7 steps", {0, 2, 2, {3}, 3, false, {0, 3, 6}}, {-6.0 / 7, 0, 6.0 / 7}},
      {"7 steps, code 7", {0, 2, 2, {3}, 3, false, {7, 1, 5}}, {8.0 / 7, -4.0 / 7, 4.0 / 7}},
      {"15 steps", {3, 5, 2, {3}, 4, false, {0, 7, 14}}, {-14.0 / 15, 0, 14.0 / 15}},
      {"65535 steps",
       {0, 15, 2, {3}, 16, false, {0, 32767, 65534}},
       {-65534.0 / 65535, 0, 65534.0 / 65535}},
  };
  THeader Header;
  Configure(Header, 1, 3, 8);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const auto Received = Decode(Case.Frame, Header);
    // All twelve triples carry the same codes, so the position within a triple picks the expected
    // value.
    for (size_t i = 0; i < Received.size(); ++i)
      EXPECT_NEAR(Received[i], Case.Triple[i % 3], 3e-7) << "sample " << i;
  }
}

TEST(SubBandLayer2Test, ScaleFactorSelectionSharesIndicesAcrossGroups) {
  // Indices 0, 3, 6 are the scale factors 2.0, 1.0, 0.5; codes 26 give 2/3 before scaling.
  const struct {
    // 0 sends three separate indices, 1 shares the first between the first two parts of the frame,
    // 2 uses one for all three, and 3 shares the second between the last two parts.
    uint32_t Scfsi;
    std::vector<uint32_t> Indices;
    float Groups[3]; // the scale factor of groups 1-4, 5-8, 9-12
  } Cases[] = {
      {0, {0, 3, 6}, {2.0f, 1.0f, 0.5f}}, {1, {0, 6}, {2.0f, 2.0f, 0.5f}},
      {2, {3}, {1.0f, 1.0f, 1.0f}},       {3, {0, 6}, {2.0f, 0.5f, 0.5f}},
      {2, {63}, {0.0f, 0.0f, 0.0f}},
  };
  THeader Header;
  Configure(Header, 1, 3, 8);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "scfsi " << Case.Scfsi);
    // Code 26 is 2 + 2 * 3 + 2 * 9, the top step for all three samples, so only the scale factor
    // makes the output vary. Four triples are 12 samples, hence i / 12 below: sample 11 still uses
    // the first factor, sample 12 the second.
    const auto Received = Decode({5, 1, Case.Scfsi, Case.Indices, 5, true, {26}}, Header);
    for (size_t i = 0; i < Received.size(); ++i)
      EXPECT_FLOAT_EQ(Received[i], Case.Groups[i / 12] * (2.0f / 3)) << "sample " << i;
  }
}

// The frame step keeps its subband objects from frame to frame: each frame starts at group 1,
// however far the one before got.
TEST(SubBandLayer2Test, AReusedObjectStartsEachFrameAtTheFirstGroup) {
  THeader Header;
  Configure(Header, 1, 3, 8);
  // Declared outside the loop, so the object carries its state through all six frames and not just
  // from the first frame of a round to the second.
  TSubBandLayer2 Subband(5);
  TFilterPair Filters;
  // A complete frame, one abandoned midway, and one whose header fields were read but no samples.
  for (const int GroupsBefore : {12, 5, 0}) {
    SCOPED_TRACE(testing::Message() << GroupsBefore << " groups read in the frame before");
    TBitWriter Bits;
    for (int Frame = 0; Frame < 2; ++Frame) {
      // Both frames are identical and use three different scale factors, so a start at the wrong
      // group shows in the values.
      Bits.Put(1, 4).Put(0, 2).Put(0, 6).Put(3, 6).Put(6, 6); // 3 steps; 2.0, 1.0, 0.5
      for (int g = 0; g < 12; ++g)
        Bits.Put(26, 5); // 2/3 three times
    }
    auto Stream = Bits.Stream();
    Subband.ReadAllocation(*Stream, Header, nullptr);
    Subband.ReadScaleFactorSelection(*Stream, nullptr);
    Subband.ReadScaleFactor(*Stream, Header);
    for (int g = 0; g < GroupsBefore; ++g)
      Subband.ReadSampleData(*Stream);
    // Skips the codes the object did not read, so that the stream stands at the second frame:
    // after 5 groups, 7 codes or 35 bits remain.
    for (int g = GroupsBefore; g < 12; ++g)
      Stream->GetBits(5);
    Subband.ReadAllocation(*Stream, Header, nullptr);
    Subband.ReadScaleFactorSelection(*Stream, nullptr);
    Subband.ReadScaleFactor(*Stream, Header);
    // If the count survived from 5 groups before, the first triple would be scaled by 1.0 instead
    // of 2.0 and the end would be reported after 7 triples.
    for (int g = 0; g < 12; ++g) {
      EXPECT_EQ(Subband.ReadSampleData(*Stream), g == 11) << "triple " << g;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Subband.PutNextSample(0, Filters.Filter0, Filters.Filter1), i == 2);
        EXPECT_FLOAT_EQ(Filters.Filter0.Samples()[5], (g < 4   ? 2.0f
                                                       : g < 8 ? 1.0f
                                                               : 0.5f) *
                                                          (2.0f / 3));
      }
    }
  }
}

TEST(SubBandLayer2Test, SilentSubbandReadsOnlyItsAllocationButStillCounts) {
  THeader Header;
  Configure(Header, 1, 3, 8);
  TCRC16 CRC, Expected;
  // Only the 4 allocation bits are expected: a silent subband has no scfsi to add to the checksum.
  Expected.AddBits(0, 4);
  // Decode itself checks the counting: the end of the frame must still be reported at the twelfth
  // triple and the end of a triple at each third sample.
  const auto Received = Decode({4, 0, 0, {}, 0, false, {}}, Header, &CRC);
  // Untouched rather than 0 in all 36 places: silence means that nothing is stored.
  EXPECT_EQ(Received, std::vector<float>(36, Untouched));
  EXPECT_EQ(CRC.Checksum(), Expected.Checksum());
}

TEST(SubBandLayer2Test, AllocationAndScfsiEnterTheCRC) {
  THeader Header;
  Configure(Header, 1, 3, 8);
  TCRC16 CRC, Expected;
  Expected.AddBits(5, 4); // subband 3: 4-bit allocation, then the 2-bit scfsi
  Expected.AddBits(1, 2);
  // Scale factors and codes are read too, but must leave the checksum as it was after the scfsi.
  Decode({3, 5, 1, {3, 3}, 4, false, {1, 2, 3}}, Header, &CRC);
  EXPECT_EQ(CRC.Checksum(), Expected.Checksum());
}

// Two channels in one subband of a 128 kbit/s stereo or joint stereo frame, subband 12 (3-bit
// allocations). Stereo: channel A has allocation 1 (3 steps, code 26: 2/3) and scale factor
// 1.0, channel B allocation 3 (7 steps, codes 6: 6/7) and 0.5. Intensity: one allocation 1 and
// code 26, scale factors 1.0 and 0.5.
enum class TClass { Single, Stereo, Intensity };

TEST(SubBandLayer2Test, RoutesEachClassByChannelSelection) {
  constexpr float A = 2.0f / 3, B = 0.5f * 6.0f / 7, N = Untouched;
  // Selection works as in Layer I: 0 feeds both filters, 1 and 2 send one channel to filter 0.
  // Intensity derives both outputs from the same code, so they differ only by the scale factors
  // 1.0 and 0.5.
  const struct {
    TClass Class;
    uint32_t AllocationA, AllocationB;
    uint8_t ChannelSelect;
    float Filter0, Filter1;
  } Cases[] = {
      {TClass::Single, 1, 0, 0, A, N},        {TClass::Single, 1, 0, 2, N, N},
      {TClass::Stereo, 1, 3, 0, A, B},        {TClass::Stereo, 1, 3, 1, A, N},
      {TClass::Stereo, 1, 3, 2, B, N},        {TClass::Stereo, 0, 3, 0, N, B},
      {TClass::Stereo, 1, 0, 0, A, N},        {TClass::Stereo, 0, 0, 0, N, N},
      {TClass::Intensity, 1, 0, 0, A, A / 2}, {TClass::Intensity, 1, 0, 1, A, N},
      {TClass::Intensity, 1, 0, 2, A / 2, N}, {TClass::Intensity, 0, 0, 0, N, N},
  };
  THeader Header;
  Configure(Header, 1, 1, 8);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "class " << static_cast<int>(Case.Class) << " allocations " << Case.AllocationA
                 << "/" << Case.AllocationB << " channel select " << int{Case.ChannelSelect});
    const bool Stereo = Case.Class == TClass::Stereo, Intensity = Case.Class == TClass::Intensity;
    TBitWriter Bits;
    // Fields are grouped by kind and not by channel: allocations, then scfsi, then scale factors,
    // then codes, with the first channel leading in each. Scfsi 2 keeps it to one scale factor per
    // channel.
    Bits.Put(Case.AllocationA, 3);
    if (Stereo) Bits.Put(Case.AllocationB, 3);
    if (Case.AllocationA) Bits.Put(2, 2);
    // Intensity shares the allocation and the codes, yet each channel has its own scfsi and scale
    // factor.
    if (Case.AllocationA && Intensity) Bits.Put(2, 2);
    if (Stereo && Case.AllocationB) Bits.Put(2, 2);
    if (Case.AllocationA) Bits.Put(3, 6);
    if (Case.AllocationA && Intensity) Bits.Put(6, 6);
    if (Stereo && Case.AllocationB) Bits.Put(6, 6);
    for (int g = 0; g < 12; ++g) {
      if (Case.AllocationA) Bits.Put(26, 5);
      // Channel B's class is ungrouped and needs three 3-bit codes per triple, where A's grouped
      // class needs a single 5-bit code.
      if (Stereo && Case.AllocationB) Bits.Put(6, 3).Put(6, 3).Put(6, 3);
    }
    Bits.Put(Marker, 17);
    auto Stream = Bits.Stream();
    std::unique_ptr<TSubBand> Subband;
    if (Stereo)
      Subband = std::make_unique<TSubbandLayer2Stereo>(12);
    else if (Intensity)
      Subband = std::make_unique<TSubbandLayer2IntensityStereo>(12);
    else
      Subband = std::make_unique<TSubBandLayer2>(12);
    TFilterPair Filters;
    Subband->ReadAllocation(*Stream, Header, nullptr);
    Subband->ReadScaleFactorSelection(*Stream, nullptr);
    Subband->ReadScaleFactor(*Stream, Header);
    for (int g = 0; g < 12; ++g) {
      Subband->ReadSampleData(*Stream);
      for (int i = 0; i < 3; ++i) {
        // Needed before each sample, or a value stored for the previous one would hide a missing
        // store.
        Filters.Preset(12);
        Subband->PutNextSample(Case.ChannelSelect, Filters.Filter0, Filters.Filter1);
        EXPECT_FLOAT_EQ(Filters.Filter0.Samples()[12], Case.Filter0);
        EXPECT_FLOAT_EQ(Filters.Filter1.Samples()[12], Case.Filter1);
      }
    }
    // Holds for each selection, so the bits of a channel that is not played are consumed as well.
    EXPECT_EQ(Stream->GetBits(17), Marker) << "fields of the wrong width were read";
  }
}

TEST(SubBandLayer2Test, StereoAndIntensityFeedTheCRCFirstChannelFirst) {
  THeader Header;
  Configure(Header, 1, 1, 8);
  {
    TBitWriter Bits;
    // Both allocations are nonzero, since a silent channel has no scfsi to read. The two channels
    // differ in each field, so swapping them would alter the checksum.
    Bits.Put(2, 3).Put(5, 3).Put(1, 2).Put(3, 2);
    auto Stream = Bits.Stream();
    TCRC16 CRC, Expected;
    // Allocations 010 and 101, then scfsi 01 and 11, make 10 bits in the order they were sent.
    Expected.AddBits(0b010101'01'11, 10);
    TSubbandLayer2Stereo Subband(12);
    Subband.ReadAllocation(*Stream, Header, &CRC);
    Subband.ReadScaleFactorSelection(*Stream, &CRC);
    EXPECT_EQ(CRC.Checksum(), Expected.Checksum());
  }
  {
    TBitWriter Bits;
    Bits.Put(2, 3).Put(1, 2).Put(3, 2);
    auto Stream = Bits.Stream();
    TCRC16 CRC, Expected;
    // One shared allocation but two scfsi fields: 3 + 2 + 2 = 7 bits. Adding the allocation once
    // per channel would give a different checksum.
    Expected.AddBits(0b010'01'11, 7);
    TSubbandLayer2IntensityStereo Subband(12);
    Subband.ReadAllocation(*Stream, Header, &CRC);
    Subband.ReadScaleFactorSelection(*Stream, &CRC);
    EXPECT_EQ(CRC.Checksum(), Expected.Checksum());
  }
}

} // namespace
