// SPDX-License-Identifier: MIT
// TLayerIII_Decoder: side information, the main-data step, scale factors, the spectrum reader,
// requantisation, stereo processing, the stages after it, channel selection and damaged frames.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "decoder/L3Tables.h"
#include "decoder/Layer3.h"
#include "decoder/MPEGPlayer.h"
#include "tests/decoder/Layer3Decode.h"
#include "tests/support/BitWriter.h"
#include "tests/support/TestData.h"

struct TLayer3Access {
  static TLayerIIISideInfo& SideInfo(TLayerIII_Decoder& d) { return *d.FSideInfo; }
  static TLayerIIIGranuleInfo& Granule(TLayerIII_Decoder& d, int Ch = 0, int Gr = 0) {
    return d.FSideInfo->ch[Ch].gr[Gr];
  }
  static TLayerIIIScaleFactors& ScaleFac(TLayerIII_Decoder& d, int Ch = 0) {
    return d.FScaleFac[Ch];
  }
  static TBitReserve& Reserve(TLayerIII_Decoder& d) { return *d.FReserve; }
  static int32_t* Values(TLayerIII_Decoder& d) { return d.FSpectrum.Values; }
  static int32_t& NonZero(TLayerIII_Decoder& d, int Ch = 0) { return d.FNonZero[Ch]; }
  static float* Requantized(TLayerIII_Decoder& d, int Ch = 0) { return d.FRequantized[Ch]; }
  static int32_t& RequantizedUsed(TLayerIII_Decoder& d, int Ch = 0) {
    return d.FRequantizedUsed[Ch];
  }
  static float* Stereo(TLayerIII_Decoder& d, int Ch = 0) { return d.FStereo[Ch]; }
  static float* Hybrid(TLayerIII_Decoder& d) { return d.FHybrid[0]; }
  static void SetPart2Start(TLayerIII_Decoder& d, int32_t v) { d.FPart2Start = v; }
  static int32_t& SFreq(TLayerIII_Decoder& d) { return d.FSFreq; }
};
using A = TLayer3Access;

namespace {

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, single channel, no CRC: 417 bytes, 17 of side
// information and 396 of main data.
constexpr uint32_t MonoHeader = 0xFFFB90C0;
constexpr int MonoSlots = 396;

struct TGranule {
  int part2_3_length = 0, big_values = 0, global_gain = 210, scalefac_compress = 0;
  int window_switching_flag = 0, block_type = 0;
};

std::vector<uint8_t> MonoFrame(int MainDataBegin, const TGranule (&Gr)[2],
                               const std::vector<uint8_t>& MainData, int scfsi = 0) {
  TBitWriter w;
  w.Put(MonoHeader, 32);
  w.Put(static_cast<uint32_t>(MainDataBegin), 9);
  w.Put(0, 5);
  w.Put(static_cast<uint32_t>(scfsi), 4);
  for (const TGranule& g : Gr) {
    w.Put(static_cast<uint32_t>(g.part2_3_length), 12);
    w.Put(static_cast<uint32_t>(g.big_values), 9);
    w.Put(static_cast<uint32_t>(g.global_gain), 8);
    w.Put(static_cast<uint32_t>(g.scalefac_compress), 4);
    w.Put(static_cast<uint32_t>(g.window_switching_flag), 1);
    if (g.window_switching_flag) {
      w.Put(static_cast<uint32_t>(g.block_type), 2);
      w.Put(0, 1 + 10 + 9); // mixed flag, two table selects, three subblock gains
    } else {
      w.Put(0, 15 + 7); // table selects 0, region counts 0
    }
    w.Put(0, 3); // preflag, scalefac_scale, count1table_select
  }
  EXPECT_EQ(w.Bytes().size(), 4u + 17u);
  std::vector<uint8_t> Frame = w.Bytes();
  Frame.resize(4 + 17 + MonoSlots, 0);
  std::copy(MainData.begin(), MainData.begin() + std::min<size_t>(MainData.size(), MonoSlots),
            Frame.begin() + 21);
  return Frame;
}

// 21 long-band scale factors with scalefac_compress 15 (4 bits for bands 0..10, 3 for 11..20),
// 74 bits, padded to 10 bytes.
std::vector<uint8_t> LongScaleFactors(const int (&Values)[21]) {
  TBitWriter w;
  for (int b = 0; b < 21; ++b)
    w.Put(static_cast<uint32_t>(Values[b]), b < 11 ? 4 : 3);
  w.Put(0, 6);
  return w.Bytes();
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto& p : Parts)
    Out.insert(Out.end(), p.begin(), p.end());
  return Out;
}

// A decoder over Bytes with the first frame's header read, as the player creates it.
struct TRig {
  explicit TRig(std::vector<uint8_t> B, uint8_t Select = 0)
      : Bytes(std::move(B)), Stream(std::make_unique<TBytesStream>(Bytes.data(), Bytes.size())) {
    EXPECT_TRUE(Next());
    Sink.Channels = Header.Mode == 3 || Select != 0 ? 1 : 2;
    Decoder = std::make_unique<TLayerIII_Decoder>(Stream, Header, Filter0, Filter1, Sink, Select);
  }
  bool Next() { return Header.ReadHeader(Stream, CRC); }
  // Decodes the current frame and every one after it.
  void DecodeAll() {
    do
      Decoder->DecodeFrame();
    while (Next());
  }
  TLayerIII_Decoder& D() { return *Decoder; }

  std::vector<uint8_t> Bytes;
  TBitStream Stream;
  THeader Header;
  TCRC16* CRC = nullptr;
  TSynthesisFilter Filter0{0, 32768.0f}, Filter1{1, 32768.0f};
  l3test::TRecordingSink Sink;
  std::unique_ptr<TLayerIII_Decoder> Decoder;
};

const TGranule Silent[2] = {};

// A rig of one silent mono frame whose reservoir then holds Bits, for the reading steps.
struct TReader : TRig {
  explicit TReader(const std::string& Bits) : TRig(MonoFrame(0, Silent, {})) {
    TBitWriter w;
    w.PutBits(Bits + std::string(64, '0'));
    for (uint8_t b : w.Bytes())
      A::Reserve(D()).PutByte(b);
  }
};

bool SameGranule(const TLayerIIIGranuleInfo& a, const TLayerIIIGranuleInfo& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(Layer3SideInfo, RealFramesGiveTheirFields) {
  struct Case {
    const char* Vector;
    int Frame;
    int main_data_begin;
    TLayerIIIGranuleInfo Gr0, Gr1;
  } Cases[] = {
      {"l3-si",
       0,
       0,
       {746, 21, 100, 0, 0, 0, 0, {23, 23, 23}, {0, 0, 0}, 2, 2, 0, 0, 0},
       {746, 21, 100, 0, 0, 0, 0, {23, 23, 23}, {0, 0, 0}, 2, 2, 0, 0, 0}},
      // Granule 1 switches to a start block: region counts 7 and 13, table_select[2] kept from
      // an earlier frame.
      {"l3-si_block",
       4,
       511,
       {141, 32, 150, 0, 0, 0, 0, {27, 20, 13}, {0, 0, 0}, 3, 3, 0, 0, 0},
       {169, 32, 150, 0, 1, 1, 0, {27, 13, 13}, {0, 0, 0}, 7, 13, 0, 0, 0}},
      {"M2L3_compl24",
       0,
       0,
       {2159, 170, 127, 383, 0, 0, 0, {29, 26, 9}, {0, 0, 0}, 5, 6, 0, 0, 1},
       {}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Vector);
    REQUIRE_VECTOR(Path, std::string("conformance/") + c.Vector + ".bit");
    TRig r(testdata::ReadFile(Path));
    for (int f = 0; f < c.Frame; ++f) {
      r.D().ReadSideInfo();
      ASSERT_TRUE(r.Next());
    }
    EXPECT_TRUE(r.D().ReadSideInfo());
    const TLayerIIISideInfo& si = A::SideInfo(r.D());
    EXPECT_EQ(si.main_data_begin, c.main_data_begin);
    EXPECT_TRUE(SameGranule(si.ch[0].gr[0], c.Gr0));
    EXPECT_TRUE(SameGranule(si.ch[0].gr[1], c.Gr1));
  }
}

// A leading frame whose main data lies before the stream yields nothing; the next ones read
// their scale factors from exactly where main_data_begin points, in the frame before.
TEST(Layer3MainData, FindsEachFramesDataThroughTheReservoir) {
  const int First[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3};
  const int Second[21] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 7, 6, 5, 4, 3, 2, 1, 0, 7, 6};
  TGranule g[2]; // granule 0 reads nothing, granule 1 the scale factors
  g[1].part2_3_length = 74;
  g[1].scalefac_compress = 15;
  std::vector<uint8_t> MainA = LongScaleFactors(First);
  MainA.resize(MonoSlots, 0xA5);
  const std::vector<uint8_t> Tail = LongScaleFactors(Second);
  std::copy(Tail.begin(), Tail.end(), MainA.end() - 20);

  TRig r(Concat({MonoFrame(5, g, std::vector<uint8_t>(MonoSlots, 0xFF)), MonoFrame(0, g, MainA),
                 MonoFrame(20, g, {})}));
  r.D().DecodeFrame();
  EXPECT_EQ(r.Sink.Blocks, 0);
  ASSERT_TRUE(r.Next());
  r.D().DecodeFrame();
  EXPECT_EQ(r.Sink.Blocks, 1);
  EXPECT_TRUE(std::equal(First, First + 21, A::ScaleFac(r.D()).scalefac_l));
  ASSERT_TRUE(r.Next());
  r.D().DecodeFrame();
  EXPECT_EQ(r.Sink.Blocks, 2);
  EXPECT_TRUE(std::equal(Second, Second + 21, A::ScaleFac(r.D()).scalefac_l));
  EXPECT_EQ(r.Sink.Samples.size(), 2u * 1152u);
}

TEST(Layer3MainData, MoreThanTheReservoirHoldsDecodesWithoutABreak) {
  TGranule g[2];
  g[1].part2_3_length = 74;
  g[1].scalefac_compress = 15;
  const int Values[21] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 7, 1, 2, 3, 4, 5, 6, 7, 0, 1};
  std::vector<uint8_t> Tail = LongScaleFactors(Values);
  std::vector<uint8_t> Main(MonoSlots, 0x5A);
  std::copy(Tail.begin(), Tail.end(), Main.end() - 10);
  std::vector<uint8_t> Bytes;
  for (int f = 0; f < 30; ++f)
    Bytes = Concat({Bytes, MonoFrame(f == 0 ? 0 : 10, g, Main)}); // 11880 bytes
  TRig r(Bytes);
  r.DecodeAll();
  EXPECT_EQ(r.Sink.Blocks, 30);
  EXPECT_TRUE(std::equal(Values, Values + 21, A::ScaleFac(r.D()).scalefac_l));
}

// Damaged side information (window switching with block type 0): the frame is silent but its
// main data still lands where the next frame looks for it.
TEST(Layer3MainData, DamagedFrameIsSilentAndKeepsItsMainData) {
  const int Values[21] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3};
  TGranule Damaged[2];
  Damaged[0].window_switching_flag = 1;
  Damaged[0].block_type = 0;
  Damaged[0].part2_3_length = 4000;
  Damaged[0].big_values = 288;
  Damaged[0].global_gain = 255;
  std::vector<uint8_t> Noise(MonoSlots);
  for (size_t i = 0; i < Noise.size(); ++i)
    Noise[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> Tail = LongScaleFactors(Values);
  std::copy(Tail.begin(), Tail.end(), Noise.end() - 30);
  TGranule g[2];
  g[1].part2_3_length = 74;
  g[1].scalefac_compress = 15;

  TRig r(Concat({MonoFrame(0, Silent, {}), MonoFrame(0, Damaged, Noise), MonoFrame(30, g, {})}));
  r.D().DecodeFrame();
  ASSERT_TRUE(r.Next());
  r.D().DecodeFrame();
  EXPECT_EQ(r.Sink.Blocks, 2);
  for (int16_t s : r.Sink.Samples)
    ASSERT_EQ(s, 0);
  ASSERT_TRUE(r.Next());
  r.D().DecodeFrame();
  EXPECT_EQ(r.Sink.Blocks, 3);
  EXPECT_TRUE(std::equal(Values, Values + 21, A::ScaleFac(r.D()).scalefac_l));
}

TEST(Layer3ScaleFactors, GranuleOneReusesGroupsMarkedByScfsi) {
  const int First[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3};
  // Granule 1 with scfsi 1010 reads groups 1 (bands 6..10) and 3 (bands 16..20) only:
  // 5 x 4 + 5 x 3 bits.
  TBitWriter w;
  const std::vector<uint8_t> Gr0 = LongScaleFactors(First);
  for (int b = 0; b < 74; ++b)
    w.Put((Gr0[b / 8] >> (7 - b % 8)) & 1, 1);
  for (int b = 6; b <= 10; ++b)
    w.Put(15, 4);
  for (int b = 16; b <= 20; ++b)
    w.Put(0, 3);
  TGranule g[2];
  g[0].part2_3_length = 74;
  g[0].scalefac_compress = 15;
  g[1].part2_3_length = 35;
  g[1].scalefac_compress = 15;
  TRig r(MonoFrame(0, g, w.Bytes(), 0b1010));
  r.D().DecodeFrame();
  const int Want[21] = {1, 2, 3, 4, 5, 6, 15, 15, 15, 15, 15, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(Want, Want + 21, A::ScaleFac(r.D()).scalefac_l));
  EXPECT_EQ(A::Reserve(r.D()).TotalBits(), 74 + 35);
}

// The count-1 region against the granule's end, and the bounds of FValues.
TEST(Layer3Spectrum, Count1RegionAgainstTheGranuleEnd) {
  struct Case {
    const char* Name;
    int big_values, part2_3_length, table0;
    std::string Bits;
    int NonZero, TotalBits;
    std::vector<int32_t> Head; // FValues from the first count-1 line (or 0)
  } Cases[] = {
      // Table B: 1110 is (0,0,0,1), then its sign.
      {"ends exactly at End",
       0,
       5,
       0,
       "1110"
       "1",
       4,
       5,
       {0, 0, 0, -1}},
      {"last quadruple crosses End",
       0,
       7,
       0,
       "1110"
       "0"
       "0000"
       "0000",
       4,
       7,
       {0, 0, 0, 1, 0, 0, 0, 0}},
      {"first quadruple crosses End",
       0,
       3,
       0,
       "1110"
       "1",
       0,
       3,
       {0, 0, 0, 0}},
      {"big values fill the spectrum: rest skipped", 288, 40, 0, "", 576, 40, {}},
      {"count-1 reaches line 576",
       286,
       8,
       0,
       "0000"
       "0000",
       576,
       8,
       {1, 1, 1, 1}},
      {"quadruple from line 574 keeps two values",
       287,
       8,
       0,
       "0000"
       "0000",
       576,
       8,
       {1, 1}},
      {"big_values above 288 stop at line 576",
       400,
       600,
       1,
       std::string(576 / 2, '1'),
       576,
       600,
       {}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TReader r(c.Bits);
    TLayerIIIGranuleInfo& g = A::Granule(r.D());
    g = {};
    g.big_values = c.big_values;
    g.part2_3_length = c.part2_3_length;
    g.table_select[0] = g.table_select[1] = g.table_select[2] = c.table0;
    g.count1table_select = 1;
    int32_t* v = A::Values(r.D());
    for (int i = 0; i < 576; ++i)
      v[i] = 77;
    A::Hybrid(r.D())[0] = 123.0f; // the field after FValues
    A::SetPart2Start(r.D(), 0);
    r.D().ReadSpectrum(0, 0);
    EXPECT_EQ(A::NonZero(r.D()), c.NonZero);
    EXPECT_EQ(A::Reserve(r.D()).TotalBits(), c.TotalBits);
    const int From = std::min(2 * c.big_values, 576);
    for (size_t k = 0; k < c.Head.size(); ++k)
      EXPECT_EQ(v[From + k], c.Head[k]) << "line " << From + k;
    for (int i = c.NonZero; i < 576; ++i)
      ASSERT_EQ(v[i], 0) << "line " << i;
    for (int i = 0; i < From; ++i)
      ASSERT_EQ(v[i], 0) << "line " << i; // tables 0 and 1 give zeros here
    EXPECT_EQ(A::Hybrid(r.D())[0], 123.0f);
  }
}

// Each spectrum leaves zeros beyond its own values, whatever the one before it left: a longer
// one, or a quadruple dropped at the granule's end.
TEST(Layer3Spectrum, SuccessiveSpectraLeaveZerosBeyondTheirValues) {
  // Table B: 0000 is (1,1,1,1), then four sign bits 0. Spectra: one quadruple; 139 and half
  // of one more, dropped; half of one, dropped; none.
  TReader r(std::string(1200, '0'));
  TLayerIIIGranuleInfo& g = A::Granule(r.D());
  g = {};
  g.count1table_select = 1;
  int32_t* v = A::Values(r.D());
  struct Step {
    int part2_3_length, NonZero;
  } Steps[] = {{8, 4}, {139 * 8 + 4, 139 * 4}, {4, 0}, {0, 0}};
  for (const Step& s : Steps) {
    SCOPED_TRACE(s.part2_3_length);
    A::SetPart2Start(r.D(), A::Reserve(r.D()).TotalBits());
    g.part2_3_length = s.part2_3_length;
    r.D().ReadSpectrum(0, 0);
    ASSERT_EQ(A::NonZero(r.D()), s.NonZero);
    for (int i = 0; i < s.NonZero; ++i)
      ASSERT_EQ(v[i], 1) << "line " << i;
    for (int i = s.NonZero; i < 576; ++i)
      ASSERT_EQ(v[i], 0) << "line " << i;
  }
}

TEST(Layer3Spectrum, RegionsChooseTheirTables) {
  // Long block at 44.1 kHz: region0_count 0 and region1_count 0 give regions from l[1] = 4 and
  // l[2] = 8. Table 0 there reads nothing, table 1 code "1" is (0,0) and "011" is (-1,0).
  TReader r("011"
            "011"
            "1"
            "011");
  TLayerIIIGranuleInfo& g = A::Granule(r.D());
  g = {};
  g.big_values = 6;
  g.table_select[0] = 1;
  g.table_select[1] = 0;
  g.table_select[2] = 1;
  g.part2_3_length = 10;
  A::SetPart2Start(r.D(), 0);
  r.D().ReadSpectrum(0, 0);
  const int32_t Want[12] = {-1, 0, -1, 0, 0, 0, 0, 0, 0, 0, -1, 0};
  EXPECT_TRUE(std::equal(Want, Want + 12, A::Values(r.D())));
  EXPECT_EQ(A::Reserve(r.D()).TotalBits(), 10);
}

// MPEG-2 scale factors: lengths, partitions and preflag from scalefac_compress.
TEST(Layer3ScaleFactors, LSFLengthsAndPreflag) {
  struct Case {
    const char* Name;
    int sfc, ModeExtension, Ch, preflag, Bits;
    int First, Band11; // scalefac_l[0] and [11] with all bits ones
  } Cases[] = {
      // 500 + 3*3 + 1: slen (3, 1, 0, 0), partitions 11 and 10, preflag set.
      {"sfc 510, no intensity", 510, 0, 0, 1, 11 * 3 + 10 * 1, 7, 1},
      // sfc 399 = (24 << 4) | 15: slen (4, 4, 3, 3) over 6, 5, 5, 5 bands.
      {"sfc 399", 399, 0, 0, 0, 6 * 4 + 5 * 4 + 5 * 3 + 5 * 3, 15, 7},
      // Intensity channel, isc 255: no lengths, nothing read.
      {"intensity channel, sfc 511", 511, 1, 1, 0, 0, 0, 0},
      // Intensity channel, isc 100: slen (2, 4, 4, 0) over 7, 7, 7 bands.
      {"intensity channel, isc 100", 200, 3, 1, 0, 7 * 2 + 7 * 4 + 7 * 4, 3, 15},
      // The same sfc on the first channel is not intensity-coded: 200 = (12 << 4) | 8.
      {"first channel, sfc 200", 200, 3, 0, 0, 6 * 2 + 5 * 2 + 5 * 2 + 5 * 0, 3, 3},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    TReader r(std::string(200, '1'));
    r.Header.ModeExtension = c.ModeExtension;
    TLayerIIIGranuleInfo& g = A::Granule(r.D(), c.Ch);
    g = {};
    g.scalefac_compress = c.sfc;
    g.preflag = 1 - c.preflag;
    r.D().ReadLSFScaleFactors(c.Ch, 0);
    EXPECT_EQ(g.preflag, c.preflag);
    EXPECT_EQ(A::Reserve(r.D()).TotalBits(), c.Bits);
    EXPECT_EQ(A::ScaleFac(r.D(), c.Ch).scalefac_l[0], c.First);
    EXPECT_EQ(A::ScaleFac(r.D(), c.Ch).scalefac_l[11], c.Band11);
  }
}

// Requantisation: gain, scale factors, pre-emphasis, subblock gain and the zero tail.
TEST(Layer3Requantize, GainScaleFactorsAndSubblockGain) {
  TReader r("");
  TLayerIII_Decoder& d = r.D();
  TLayerIIIGranuleInfo& g = A::Granule(d);
  TLayerIIIScaleFactors& sf = A::ScaleFac(d);
  int32_t* v = A::Values(d);
  float* Out = A::Requantized(d);
  auto Run = [&](int N) {
    A::NonZero(d) = N;
    for (int i = 0; i < 576; ++i)
      Out[i] = 99.0f;
    A::RequantizedUsed(d) = 576; // all of it written
    d.Requantize(Out, 0, 0);
  };
  g = {};
  g.big_values = 288; // no count-1 region
  sf = {};
  v[0] = 1, v[1] = -8, v[2] = 27, v[3] = 8206;
  g.global_gain = 210;
  Run(4);
  EXPECT_EQ(Out[0], 1.0f);
  EXPECT_EQ(Out[1], -16.0f);
  EXPECT_EQ(Out[2], 81.0f);
  EXPECT_EQ(Out[3], static_cast<float>(std::pow(8206.0, 4.0 / 3.0)));
  for (int i = 4; i < 576; ++i)
    ASSERT_EQ(Out[i], 0.0f);
  g.global_gain = 214;
  Run(3);
  EXPECT_EQ(Out[2], 162.0f);

  // Long block at 44.1 kHz: band 0 is lines 0..3, band 11 lines 62..73.
  g.global_gain = 210;
  for (int i = 0; i < 576; ++i)
    v[i] = 1;
  sf.scalefac_l[0] = 1;
  Run(576);
  EXPECT_EQ(Out[3], HalfPowers[1]);
  EXPECT_EQ(Out[4], 1.0f);
  g.scalefac_scale = 1;
  Run(576);
  EXPECT_EQ(Out[0], 0.5f);
  g.scalefac_scale = 0;
  g.preflag = 1;
  Run(576);
  EXPECT_EQ(Out[61], 1.0f);           // band 10: pretab 0
  EXPECT_EQ(Out[62], HalfPowers[1]);  // band 11: pretab 1
  EXPECT_EQ(Out[300], HalfPowers[3]); // band 19: pretab 3
  g.preflag = 0;
  sf.scalefac_l[0] = 0;

  // Short block: window 1 of band 0 is lines 4..7; subblock_gain 1 gives 2^-2.
  g.window_switching_flag = 1;
  g.block_type = 2;
  g.subblock_gain[1] = 1;
  sf.scalefac_s[2][1] = 2; // window 2 of band 1: lines 12 + 8 .. 12 + 11
  Run(576);
  EXPECT_EQ(Out[3], 1.0f);
  EXPECT_EQ(Out[4], 0.25f);
  EXPECT_EQ(Out[7], 0.25f);
  EXPECT_EQ(Out[8], 1.0f);
  EXPECT_EQ(Out[15], 1.0f);
  EXPECT_EQ(Out[19], 0.25f);
  EXPECT_EQ(Out[20], 0.5f);
  EXPECT_EQ(Out[23], 0.5f);
  EXPECT_EQ(Out[24], 1.0f);

  // The next granule clears what this one and alias reduction in place left beyond its lines.
  A::NonZero(d) = 40;
  d.Requantize(Out, 0, 0);
  for (int i = 40; i < 576; ++i)
    ASSERT_EQ(Out[i], 0.0f) << "line " << i;
  Out[100] = 3.0f; // alias reduction reached line 100
  A::RequantizedUsed(d) = 108;
  A::NonZero(d) = 20;
  d.Requantize(Out, 0, 0);
  for (int i = 20; i < 576; ++i)
    ASSERT_EQ(Out[i], 0.0f) << "line " << i;
}

namespace {
// One requantised line as the formula has it: gain times |v|^(4/3), v's sign, times the factor.
float ExpectedLine(int32_t v, float Gain, float Factor) {
  if (v == 0) return 0.0f;
  const int32_t a = std::abs(v);
  const float p =
      a < 8192 ? PowerTable[a] : static_cast<float>(std::pow(static_cast<double>(a), 4.0 / 3.0));
  const float t = Gain * p;
  return (v < 0 ? -t : t) * Factor;
}

float GainOf(int GlobalGain) {
  return static_cast<float>(std::pow(2.0L, static_cast<long double>(GlobalGain - 210) * 0.25L));
}

// A value of the count-1 region: -1, 0 or 1.
int32_t RandomCount1Value(std::mt19937& Random) {
  return static_cast<int32_t>(Random() % 3) - 1;
}

// Quantised values as the spectrum gives them: many zeros and ones, escapes up to 8206.
int32_t RandomValue(std::mt19937& Random) {
  const uint32_t Kind = Random() % 10, Sign = Random() % 2;
  const int32_t Magnitude = Kind < 4   ? 0
                            : Kind < 6 ? 1
                            : Kind < 8 ? static_cast<int32_t>(2 + Random() % 14)
                            : Kind < 9 ? static_cast<int32_t>(16 + Random() % 8176)
                                       : static_cast<int32_t>(8185 + Random() % 22);
  return Sign ? -Magnitude : Magnitude;
}

std::vector<TSimd> InstructionSets() {
  std::vector<TSimd> Sets;
  for (TSimd Level : {TSimd::Scalar, TSimd::Sse2, TSimd::Avx2})
    if (SimdAvailable(Level)) Sets.push_back(Level);
  return Sets;
}
} // namespace

// The gains are what the power function gives in extended precision.
TEST(Layer3Requantize, GlobalGainsArePowersOfTheFourthRootOfTwo) {
  for (int g = 0; g < 256; ++g)
    ASSERT_EQ(GlobalGains[g], GainOf(g)) << g;
  EXPECT_EQ(GlobalGains[210], 1.0f);
  EXPECT_EQ(GlobalGains[214], 2.0f);
}

// The table reaches the largest escape; there it holds what the power function gives.
TEST(Layer3Requantize, PowerTableReachesTheLargestEscape) {
  ASSERT_EQ(sizeof PowerTable / sizeof PowerTable[0], 15u + 8192);
  EXPECT_EQ(std::bit_cast<uint32_t>(PowerTable[0]), 0u); // +0
  for (int32_t a = 1; a <= 15 + 8191; ++a) {
    const float p = PowerTable[a];
    ASSERT_NEAR(p, std::pow(static_cast<double>(a), 4.0 / 3.0), p * 0x1p-24) << a;
    if (a >= 8192) {
      ASSERT_EQ(p, static_cast<float>(std::pow(static_cast<double>(a), 4.0 / 3.0))) << a;
    }
  }
}

// The line pass on every instruction set against the formula, to the bit: random values, runs of
// every width from 1 line with every factor index, every count of lines, every global gain, the
// count-1 region beginning anywhere.
TEST(Layer3Requantize, LinePassMatchesTheFormulaOnEveryPath) {
  std::mt19937 Random(576);
  int32_t Values[576];
  float Lines[576];
  TFactorRun Runs[600];
  for (int Trial = 0; Trial < 1200; ++Trial) {
    const int32_t Count1 = Trial % 3 == 0 ? 576 : static_cast<int32_t>(Random() % 577);
    for (int32_t i = 0; i < 576; ++i)
      Values[i] = i < Count1 ? RandomValue(Random) : RandomCount1Value(Random);
    const float Gain = GainOf(static_cast<int>(Trial % 256));
    // Runs of 1..40 lines; some trials stop the runs short of the granule's end.
    int32_t Count = 0, End = 0;
    const int32_t Cover = Trial % 5 == 0 ? static_cast<int32_t>(Random() % 577) : 576;
    while (End < Cover) {
      End += static_cast<int32_t>(1 + Random() % 40);
      if (End > Cover) End = Cover;
      Runs[Count] = {End, HalfPowers[(Trial + Count) % 128]};
      ++Count;
    }
    const int32_t N = Trial < 577 ? Trial : static_cast<int32_t>(Random() % 577);
    // Lines from Dirty on hold +0 already; those below anything.
    const int32_t Dirty = Trial % 2 == 0 ? 576 : static_cast<int32_t>(Random() % 577);
    for (TSimd Simd : InstructionSets()) {
      SCOPED_TRACE(testing::Message() << "trial " << Trial << " N " << N << " dirty " << Dirty
                                      << " simd " << SimdName(Simd));
      for (int32_t i = 0; i < 576; ++i)
        Lines[i] = i < Dirty ? std::nanf("") : 0.0f;
      RequantizeLines(Lines, Values, Runs, Count, Gain, N, Count1, Dirty, Simd);
      int32_t From = 0;
      for (int32_t r = 0; r < Count; ++r) {
        for (int32_t i = From; i < Runs[r].End; ++i) {
          const float Want = i < N ? ExpectedLine(Values[i], Gain, Runs[r].Factor) : 0.0f;
          ASSERT_EQ(std::bit_cast<uint32_t>(Lines[i]), std::bit_cast<uint32_t>(Want))
              << "line " << i << " value " << Values[i];
        }
        From = Runs[r].End;
      }
      for (int32_t i = From; i < 576; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(Lines[i]), 0u) << "line " << i;
    }
  }
}

// Requantize's band walk against each line's band found by search, for every band table, block
// kind and random scale factors, subblock gains, pre-emphasis and scale.
TEST(Layer3Requantize, EveryLineGetsItsBandsFactor) {
  TReader r("");
  TLayerIII_Decoder& d = r.D();
  TLayerIIIGranuleInfo& g = A::Granule(d);
  TLayerIIIScaleFactors& sf = A::ScaleFac(d);
  int32_t* v = A::Values(d);
  float* Out = A::Requantized(d);
  std::mt19937 Random(1152);
  for (int Trial = 0; Trial < 6 * 3 * 8; ++Trial) {
    const int SFreq = Trial % 6, Kind = Trial / 6 % 3; // long, short, mixed
    A::SFreq(d) = SFreq;
    g = {};
    g.global_gain = static_cast<int32_t>(Random() % 256);
    g.window_switching_flag = Kind != 0;
    g.block_type = Kind != 0 ? 2 : 0;
    g.mixed_block_flag = Kind == 2;
    g.preflag = static_cast<int32_t>(Random() % 2);
    g.scalefac_scale = static_cast<int32_t>(Random() % 2);
    for (int32_t& s : g.subblock_gain)
      s = static_cast<int32_t>(Random() % 8);
    // Every other trial mostly zeros, so that neighbouring bands share their factor.
    const uint32_t Range = Trial % 2 ? 32 : 2;
    for (int32_t& s : sf.scalefac_l)
      s = static_cast<int32_t>(Random() % Range);
    for (auto& Window : sf.scalefac_s)
      for (int32_t& s : Window)
        s = static_cast<int32_t>(Random() % Range);
    g.big_values = static_cast<int32_t>(Random() % 300);
    for (int i = 0; i < 576; ++i)
      v[i] = i < 2 * g.big_values ? RandomValue(Random) : RandomCount1Value(Random);
    const int32_t N = static_cast<int32_t>(Random() % 577);
    A::NonZero(d) = N;
    d.Requantize(Out, 0, 0);

    const int32_t* l = ScaleFactorBands[SFreq];
    const int32_t* s = l + 23;
    const int32_t LongEnd = Kind == 0 ? 576 : Kind == 1 ? 0 : l[MixedLongBands(SFreq)];
    for (int32_t i = 0; i < 576; ++i) {
      int32_t Index;
      if (i < LongEnd) {
        int j = 0;
        while (l[j + 1] <= i)
          ++j;
        Index = (sf.scalefac_l[j] + (g.preflag ? Pretab[j] : 0)) << g.scalefac_scale;
      } else {
        int j = 0;
        while (3 * s[j + 1] <= i)
          ++j;
        const int w = (i - 3 * s[j]) / (s[j + 1] - s[j]);
        Index = 4 * g.subblock_gain[w] + (sf.scalefac_s[w][j] << g.scalefac_scale);
      }
      const float Want =
          i < N ? ExpectedLine(v[i], GainOf(g.global_gain), HalfPowers[Index < 128 ? Index : 127])
                : 0.0f;
      ASSERT_EQ(std::bit_cast<uint32_t>(Out[i]), std::bit_cast<uint32_t>(Want))
          << "row " << SFreq << " kind " << Kind << " line " << i;
    }
  }
}

namespace {
// A two-channel rig for stereo processing: joint stereo, 44.1 kHz (MPEG-1) or 22.05 kHz (MPEG-2).
struct TStereoRig : TRig {
  explicit TStereoRig(bool LSF) : TRig(StereoFrame(LSF)) {}
  static std::vector<uint8_t> StereoFrame(bool LSF) {
    // 128 kbit/s joint stereo at 44.1 kHz, or 64 kbit/s at 22.05 kHz; the body stays zero.
    const uint32_t h = LSF ? 0xFFF38040 : 0xFFFB9040;
    std::vector<uint8_t> F(LSF ? 209 : 417, 0);
    for (int i = 0; i < 4; ++i)
      F[i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    return F;
  }
  void Run(int ModeExtension) {
    Header.ModeExtension = ModeExtension;
    D().ProcessStereo(0);
  }
  float* L() { return A::Requantized(D(), 0); }
  float* R() { return A::Requantized(D(), 1); }
  float Out(int Ch, int i) { return A::Stereo(D(), Ch)[i]; }
};
} // namespace

TEST(Layer3Stereo, MidSideAndMPEG1Intensity) {
  TStereoRig r(false);
  ASSERT_EQ(int(r.Header.Mode), 1);
  for (int i = 0; i < 576; ++i)
    r.L()[i] = 1.0f, r.R()[i] = 0.0f;
  r.Run(2);
  EXPECT_EQ(r.Out(0, 100), 0.707106781f);
  EXPECT_EQ(r.Out(1, 100), 0.707106781f);

  // Intensity with a zero right channel: band 0 (lines 0..3) keeps mid/side, bands from 1 on
  // take their positions from the right channel's long scale factors.
  TLayerIIIScaleFactors& sf = A::ScaleFac(r.D(), 1);
  sf = {};
  sf.scalefac_l[0] = 3;
  sf.scalefac_l[1] = 0;  // lines 4..7: all into the second channel
  sf.scalefac_l[2] = 3;  // lines 8..11: half each
  sf.scalefac_l[3] = 6;  // lines 12..15: practically all into the first
  sf.scalefac_l[4] = 7;  // illegal position: mid/side
  sf.scalefac_l[5] = 12; // beyond it: not intensity-coded either
  sf.scalefac_l[20] = 0; // band 21 follows band 20
  r.Run(3);
  EXPECT_EQ(r.Out(0, 0), 0.707106781f);
  EXPECT_EQ(r.Out(0, 4), 0.0f);
  EXPECT_EQ(r.Out(1, 4), 1.0f);
  EXPECT_NEAR(r.Out(0, 8), 0.5f, 1e-7);
  EXPECT_NEAR(r.Out(1, 8), 0.5f, 1e-7);
  EXPECT_NEAR(r.Out(0, 12), 1.0f, 1e-7);
  EXPECT_NEAR(r.Out(1, 12), 0.0f, 1e-10);
  EXPECT_EQ(r.Out(0, 16), 0.707106781f);
  EXPECT_EQ(r.Out(0, 20), 0.707106781f);
  EXPECT_EQ(r.Out(1, 575), 1.0f);

  // Intensity starts above the highest non-zero right-channel line (line 9: band 2).
  r.R()[9] = 0.5f;
  r.Run(1);
  EXPECT_EQ(r.Out(1, 4), 0.0f); // plain stereo: the right channel's own zero
  EXPECT_EQ(r.Out(1, 9), 0.5f);
  EXPECT_NEAR(r.Out(0, 12), 1.0f, 1e-7);
}

// MPEG-2 intensity stereo at 22.05 kHz, from the right channel's scale-factor bits as the
// stream carries them (intensity lengths (1, 2, 3, 0)) to the stereo lines. Each probe names a
// line and the position it must get, or Plain.
namespace lsf {
constexpr int Plain = -1;
enum TBlock { Long, Short, Mixed };
struct TProbe {
  int Line, Position;
};
// How the right channel's scale factors are laid out.
struct TLayout {
  TBlock Block;
  int isc;                              // scalefac_compress >> 1 of the right channel
  std::vector<int> Partitions, Lengths; // values and bits per value of each partition
};
struct TCase {
  const char* Name;
  const TLayout& Layout;
  std::vector<int> Values;     // in stream order
  std::vector<int> RightLines; // non-zero lines of the right channel
  std::vector<TProbe> Probes;
};

// Long bands 0..6, 7..13, 14..20 in the partitions; short bands 0..3, 4..7, 8..11 (each with its
// three windows, lines 3 s[b] + w width); mixed: long bands 0..5, short bands 3..7 and 8..11.
const TLayout LongLayout{Long, 51, {7, 7, 7}, {1, 2, 3}};
const TLayout ShortLayout{Short, 51, {12, 12, 12}, {1, 2, 3}};
const TLayout MixedLayout{Mixed, 51, {6, 15, 12}, {1, 2, 3}};
const TLayout LongLayoutWithLengthZero{Long, 48, {7, 7, 7}, {1, 2, 0}}; // 0 is illegal there
const std::vector<int> LongValues = {0, 1, 0, 1, 0, 1, 0, 3, 1, 2, 0, 3, 2, 1, 7, 5, 6, 0, 1, 2, 4};

const TCase Cases[] = {
    {"LongBoundAndIllegalPositions",
     LongLayout,
     LongValues,
     {13},
     {{0, Plain},
      {13, Plain},
      {18, Plain}, // band 3: 1 is illegal at length 1
      {24, 0},
      {36, 0},
      {44, Plain}, // band 7: 3 is illegal at length 2
      {54, 1},
      {66, 2},
      {168, Plain}, // band 14: 7 at length 3
      {200, 5},
      {238, 6},
      {464, 4},
      {575, 4}}}, // band 21 follows band 20
    {"LongSilentRightChannelFromBandZero",
     LongLayout,
     LongValues,
     {},
     {{0, 0}, {6, Plain}, {54, 1}}},
    {"LongOnlyTheLastBandAboveTheBound",
     LongLayout,
     LongValues,
     {470},
     {{464, Plain}, {470, Plain}, {522, 0}, {575, 0}}},
    {"LongLastBandInsideTheBound", LongLayout, LongValues, {530}, {{464, Plain}, {540, Plain}}},
    {"LongPartitionOfLengthZero",
     LongLayoutWithLengthZero,
     {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1},
     {},
     {{54, 1}, {200, Plain}, {575, Plain}}},
    {"ShortWindowsAndTheirLastBand",
     ShortLayout,
     // bands 0..3 (w0 w1 w2): 0 1 0; bands 4..7: 1 3 2; bands 8..10: 7 5 6; band 11: 2 4 3
     {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 3, 2, 1, 3, 2,
      1, 3, 2, 1, 3, 2, 7, 5, 6, 7, 5, 6, 7, 5, 6, 2, 4, 3},
     {82, 500}, // window 1 of band 5 (80..87), window 2 of band 11 (480..521)
     {{0, 0},
      {54, 1},
      {168, Plain}, // band 8 window 0: 7 is illegal
      {396, 2},
      {522, 2}, // band 12 window 0 follows band 11 window 0
      {4, Plain},
      {82, Plain},
      {106, Plain}, // band 6 window 1: 3 is illegal
      {248, 5},
      {540, 4},
      {480, Plain},
      {558, 0}}}, // window 2: only band 12 above the bound
    {"MixedLongPartAndWindows",
     MixedLayout,
     // long bands 0..5; short bands 3..7 (w0 w1 w2): 0 3 1; bands 8..11: 7 2 5
     {0, 1, 0, 1, 0, 1, 0, 3, 1, 0, 3, 1, 0, 3, 1, 0, 3,
      1, 0, 3, 1, 7, 2, 5, 7, 2, 5, 7, 2, 5, 7, 2, 5},
     {},
     {{0, 0},
      {6, Plain},
      {36, 0},
      {42, Plain},
      {48, 1},
      {168, Plain},
      {186, 2},
      {522, Plain},
      {558, 5}}},
};

void PrintTo(const TCase& c, std::ostream* Out) {
  *Out << c.Name;
}
} // namespace lsf

class Layer3LSFIntensity : public testing::TestWithParam<lsf::TCase> {};

TEST_P(Layer3LSFIntensity, PositionsFromTheRightChannelsScaleFactors) {
  const lsf::TCase& c = GetParam();
  const lsf::TLayout& Layout = c.Layout;
  for (int ModeExtension : {1, 3})
    for (int Scale = 0; Scale < 2; ++Scale) {
      SCOPED_TRACE(testing::Message() << "mode extension " << ModeExtension << " scale " << Scale);
      TStereoRig r(true);
      r.Header.ModeExtension = ModeExtension;
      for (int Ch = 0; Ch < 2; ++Ch) {
        TLayerIIIGranuleInfo& g = A::Granule(r.D(), Ch);
        g = {};
        g.window_switching_flag = Layout.Block != lsf::Long;
        g.block_type = Layout.Block != lsf::Long ? 2 : 0;
        g.mixed_block_flag = Layout.Block == lsf::Mixed;
      }
      // The left channel's scalefac_compress plays no part; the right one's bit 0 is the scale.
      A::Granule(r.D(), 0).scalefac_compress = 1 - Scale;
      A::Granule(r.D(), 1).scalefac_compress = 2 * Layout.isc + Scale;
      TBitWriter w;
      size_t n = 0;
      for (size_t i = 0; i < Layout.Partitions.size(); ++i)
        for (int k = 0; k < Layout.Partitions[i] && Layout.Lengths[i] > 0; ++k)
          w.Put(static_cast<uint32_t>(c.Values[n++]), Layout.Lengths[i]);
      ASSERT_EQ(n, c.Values.size());
      w.Put(0, 16);
      for (uint8_t b : w.Bytes())
        A::Reserve(r.D()).PutByte(b);
      r.D().ReadLSFScaleFactors(1, 0);

      for (int i = 0; i < 576; ++i)
        r.L()[i] = 1.0f + static_cast<float>(i) / 1024.0f, r.R()[i] = 0.0f;
      for (int i : c.RightLines)
        r.R()[i] = 0.5f;
      A::NonZero(r.D(), 0) = A::NonZero(r.D(), 1) = 576;
      r.D().ProcessStereo(0);

      const double Ratio = std::pow(2.0, Scale == 0 ? -0.25 : -0.5);
      for (const lsf::TProbe& Probe : c.Probes) {
        SCOPED_TRACE(testing::Message() << "line " << Probe.Line);
        const int i = Probe.Line;
        const double L = r.L()[i], R = r.R()[i];
        double Left = L, Right = L; // position 0: the line in both channels
        if (Probe.Position == lsf::Plain) {
          Left = ModeExtension == 3 ? (L + R) / std::sqrt(2.0) : L;
          Right = ModeExtension == 3 ? (L - R) / std::sqrt(2.0) : R;
        } else if (Probe.Position % 2 == 1) {
          Left = L * std::pow(Ratio, (Probe.Position + 1) / 2);
        } else {
          Right = L * std::pow(Ratio, Probe.Position / 2);
        }
        EXPECT_NEAR(r.Out(0, i), Left, 1e-6);
        EXPECT_NEAR(r.Out(1, i), Right, 1e-6);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Layer3LSFIntensity, testing::ValuesIn(lsf::Cases),
                         [](const testing::TestParamInfo<lsf::TCase>& I) { return I.param.Name; });

TEST(Layer3Stereo, ShortBlockIntensityPerWindow) {
  TStereoRig r(false);
  for (int i = 0; i < 576; ++i)
    r.L()[i] = 1.0f, r.R()[i] = 0.0f;
  TLayerIIIGranuleInfo& g = A::Granule(r.D(), 0);
  g = {};
  g.window_switching_flag = 1;
  g.block_type = 2;
  TLayerIIIScaleFactors& sf = A::ScaleFac(r.D(), 1);
  sf = {};
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b < 12; ++b)
      sf.scalefac_s[w][b] = 0; // everything into the second channel
  sf.scalefac_s[1][11] = 3;
  // Window 1 of band 2 (44.1 kHz: lines 24 + 4 .. 24 + 7) is non-zero on the right.
  r.R()[29] = 0.25f;
  r.Run(1);
  EXPECT_EQ(r.Out(0, 24), 0.0f); // window 0 of band 2: intensity, position 0
  EXPECT_EQ(r.Out(1, 24), 1.0f);
  EXPECT_EQ(r.Out(0, 29), 1.0f); // window 1 of band 2: plain
  EXPECT_EQ(r.Out(1, 29), 0.25f);
  EXPECT_EQ(r.Out(0, 40), 0.0f);          // window 1 of band 3 (36 + 4 ..): intensity again
  EXPECT_NEAR(r.Out(0, 348), 0.5f, 1e-7); // window 1 of band 11 (318 + 30 ..): position 3
  EXPECT_NEAR(r.Out(0, 464), 0.5f, 1e-7); // window 1 of band 12 follows band 11's first line
  EXPECT_EQ(r.Out(0, 408), 0.0f);         // window 0 of band 12 follows its band 11: position 0
  EXPECT_EQ(r.Out(1, 408), 1.0f);
}

// Mixed blocks at 44.1 kHz: long bands 0..7 (lines 0..35) take intensity only while no window
// has a non-zero right-channel line in short bands 3..12; band 12 follows band 11 per window.
TEST(Layer3Stereo, MixedBlockIntensityLongPartAndWindows) {
  TStereoRig r(false);
  for (int i = 0; i < 576; ++i)
    r.L()[i] = 1.0f, r.R()[i] = 0.0f;
  TLayerIIIGranuleInfo& g = A::Granule(r.D(), 0);
  g = {};
  g.window_switching_flag = 1;
  g.block_type = 2;
  g.mixed_block_flag = 1;
  TLayerIIIScaleFactors& sf = A::ScaleFac(r.D(), 1);
  sf = {};
  sf.scalefac_l[7] = 3; // lines 30..35: half each
  for (auto& Window : sf.scalefac_s)
    for (int32_t& p : Window)
      p = 6;                // practically all into the first channel
  sf.scalefac_s[1][11] = 0; // window 1 of band 11 (318 + 30 ..) and so of band 12 (408 + 56 ..)
  r.Run(1);
  EXPECT_EQ(r.Out(0, 0), 0.0f); // long band 0: position 0
  EXPECT_EQ(r.Out(1, 0), 1.0f);
  EXPECT_NEAR(r.Out(0, 30), 0.5f, 1e-7);
  EXPECT_NEAR(r.Out(0, 36), 1.0f, 1e-6); // short band 3, window 0: position 6
  EXPECT_EQ(r.Out(0, 348), 0.0f);
  EXPECT_EQ(r.Out(0, 464), 0.0f); // band 12 window 1 follows band 11 window 1
  EXPECT_EQ(r.Out(1, 464), 1.0f);
  EXPECT_NEAR(r.Out(0, 408), 1.0f, 1e-6); // band 12 window 0 follows band 11 window 0

  // A non-zero line in window 0 of band 3: the long part is plain, and so is that window's band 3.
  r.R()[37] = 0.5f;
  r.Run(1);
  EXPECT_EQ(r.Out(0, 0), 1.0f);
  EXPECT_EQ(r.Out(1, 0), 0.0f);
  EXPECT_EQ(r.Out(1, 37), 0.5f);
  EXPECT_NEAR(r.Out(0, 48), 1.0f, 1e-6); // window 0 of band 4: intensity
  EXPECT_NEAR(r.Out(0, 40), 1.0f, 1e-6); // window 1 of band 3: intensity
  EXPECT_NEAR(r.Out(1, 40), 0.0f, 1e-10);
}

TEST(Layer3Stereo, SingleChannelCopiesAndDownmixAverages) {
  TReader m("");
  for (int i = 0; i < 576; ++i)
    A::Requantized(m.D())[i] = float(i) - 0.5f;
  A::Stereo(m.D(), 1)[7] = 42.0f;
  m.D().ProcessStereo(0);
  EXPECT_EQ(std::memcmp(A::Stereo(m.D()), A::Requantized(m.D()), 576 * sizeof(float)), 0);
  EXPECT_EQ(A::Stereo(m.D(), 1)[7], 42.0f);

  TStereoRig r(false);
  for (int i = 0; i < 576; ++i)
    A::Stereo(r.D(), 0)[i] = 1.0f, A::Stereo(r.D(), 1)[i] = 0.5f;
  r.D().Downmix();
  EXPECT_EQ(r.Out(0, 0), 0.75f);
  EXPECT_EQ(r.Out(1, 0), 0.5f);
}

TEST(Layer3Stages, ReorderAndAntiAlias) {
  float Lines[576], Hybrid[576];
  for (int i = 0; i < 576; ++i)
    Lines[i] = float(i);
  TLayerIIIGranuleInfo g{};
  Reorder(Lines, Hybrid, g, 3);
  EXPECT_EQ(std::memcmp(Lines, Hybrid, sizeof Lines), 0);
  g.window_switching_flag = 1;
  g.block_type = 2;
  Reorder(Lines, Hybrid, g, 3); // 44.1 kHz: band 0 has 4 lines per window
  EXPECT_EQ(Hybrid[0], 0.0f);
  EXPECT_EQ(Hybrid[1], 4.0f);
  EXPECT_EQ(Hybrid[2], 8.0f);
  EXPECT_EQ(Hybrid[3], 1.0f);
  EXPECT_EQ(Hybrid[575], 575.0f);
  EXPECT_EQ(Hybrid[574], 575.0f - 56);
  float Copy[576];
  std::memcpy(Copy, Hybrid, sizeof Copy);
  AntiAlias(Hybrid, g);
  EXPECT_EQ(std::memcmp(Copy, Hybrid, sizeof Copy), 0);

  g.mixed_block_flag = 1;
  Reorder(Lines, Hybrid, g, 3);
  for (int i = 0; i < 36; ++i)
    ASSERT_EQ(Hybrid[i], float(i));
  EXPECT_EQ(Hybrid[36], 36.0f); // band 3: 36 + window * 4 + f
  EXPECT_EQ(Hybrid[37], 40.0f);
  EXPECT_EQ(Hybrid[574], 575.0f - 56); // band 12 too
  std::memcpy(Copy, Hybrid, sizeof Copy);
  AntiAlias(Hybrid, g);
  for (int i = 0; i < 576; ++i)
    if (i < 10 || i > 25) {
      ASSERT_EQ(Hybrid[i], Copy[i]) << i;
    }
  EXPECT_NE(Hybrid[10], Copy[10]);
  EXPECT_NE(Hybrid[25], Copy[25]);

  g = {};
  for (float& h : Hybrid)
    h = 0.0f;
  Hybrid[17] = 1.0f;
  AntiAlias(Hybrid, g);
  EXPECT_EQ(Hybrid[17], AliasCs[0]);
  EXPECT_EQ(Hybrid[18], AliasCa[0]);
  EXPECT_NEAR(AliasCs[0], 0.8574929, 1e-7);
  EXPECT_NEAR(AliasCa[0], -0.5144957, 1e-7);
}

// The hybrid output and the overlap are in slot order (32 * slot + subband); a silent granule
// hands out the previous tail, frequency inversion applied (odd slots of odd subbands negated).
TEST(Layer3Stages, HybridOverlapsGranulesAndInvertsFrequencies) {
  TLayerIIIGranuleInfo g{};
  float Overlap[576] = {}, Lines[576], Slots[576], Tail[576];
  for (int i = 0; i < 576; ++i)
    Lines[i] = std::sin(float(i));
  Hybrid(Lines, Slots, Overlap, g);
  std::memcpy(Tail, Overlap, sizeof Tail);
  for (float& l : Lines)
    l = 0.0f;
  Hybrid(Lines, Slots, Overlap, g);
  for (int k = 0; k < 18; ++k)
    for (int sb = 0; sb < 32; ++sb) {
      const float t = Tail[32 * k + sb];
      ASSERT_EQ(Slots[32 * k + sb], (k & sb & 1) ? -t : t) << k << " " << sb;
    }
  Hybrid(Lines, Slots, Overlap, g);
  for (float l : Slots)
    ASSERT_EQ(l, 0.0f);

  for (float& o : Overlap)
    o = 1.0f;
  Hybrid(Lines, Slots, Overlap, g);
  EXPECT_EQ(Slots[32 * 1 + 1], -1.0f); // line 19: subband 1, slot 1
  EXPECT_EQ(Slots[32 * 0 + 1], 1.0f);  // line 18: subband 1, slot 0
  EXPECT_EQ(Slots[32 * 1 + 2], 1.0f);  // line 37: subband 2, slot 1
  EXPECT_EQ(Slots[32 * 17 + 31], -1.0f);
}

// Channel selection on a stereo stream: 1 and 2 give one channel each through filter 0,
// 3 their average.
TEST(Layer3Channels, SelectionsPickAndAverage) {
  REQUIRE_VECTOR(Path, "conformance/l3-hecommon.bit"); // no clipping: the average is exact
  const auto Bytes = testdata::ReadFile(Path);
  const l3test::TDecoded Both = l3test::DecodeLayer3(Bytes, 0);
  ASSERT_EQ(Both.Channels, 2);
  for (uint8_t Select : {1, 2, 3}) {
    SCOPED_TRACE(int(Select));
    const l3test::TDecoded One = l3test::DecodeLayer3(Bytes, Select);
    ASSERT_EQ(One.Channels, 1);
    ASSERT_EQ(One.Samples.size() * 2, Both.Samples.size());
    int MaxDiff = 0;
    for (size_t i = 0; i < One.Samples.size(); ++i) {
      const int l = Both.Samples[2 * i], r = Both.Samples[2 * i + 1];
      const int Want = Select == 1 ? l : Select == 2 ? r : (l + r) / 2;
      MaxDiff = std::max(MaxDiff, std::abs(One.Samples[i] - Want));
    }
    EXPECT_LE(MaxDiff, Select == 3 ? 1 : 0);
  }
}

// Layer I, then Layer III, then Layer I and Layer III again in one stream: the player makes a
// fresh Layer III decoder each time, so each Layer III run skips its leading frames again.
TEST(Layer3Player, LayerChangesCreateAndFreeTheDecoder) {
  REQUIRE_VECTOR(L1, "conformance/l1-fl2.bit");
  REQUIRE_VECTOR(L3, "conformance/l3-sin1k0db.bit");
  // Frames of a stream as byte ranges, found by the header reader.
  auto Frames = [](const std::vector<uint8_t>& Bytes, int Count) {
    TBitStream Stream(std::make_unique<TBytesStream>(Bytes.data(), Bytes.size()));
    THeader Header;
    TCRC16* CRC = nullptr;
    std::vector<uint8_t> Out;
    for (int f = 0; f < Count && Header.ReadHeader(Stream, CRC); ++f) {
      const int64_t End = Stream.Position();
      Out.insert(Out.end(), Bytes.begin() + (End - Header.FrameSize - 4), Bytes.begin() + End);
    }
    return Out;
  };
  const auto One = Frames(testdata::ReadFile(L1), 5), Three = Frames(testdata::ReadFile(L3), 10);
  const std::vector<uint8_t> Mixed = Concat({One, Three, One, Three});
  const size_t Skipped = l3test::DecodeLayer3(Three).Blocks;
  ASSERT_EQ(Skipped, 8u); // the first two frames' main data lies before the stream

  TMPEGPlayer Player;
  Player.LoadFromStream(std::make_unique<TBytesStream>(Mixed.data(), Mixed.size()));
  l3test::TRecordingSink Sink;
  Player.DecodeAll(Sink);
  EXPECT_EQ(Sink.Blocks, 2 * (5 + 8));
  EXPECT_EQ(Sink.Samples.size(), 2u * 2 * (5 * 384 + 8 * 1152));
}

// MPEG-2 mixed blocks as ISO/IEC 13818-3 lays them out: long bands 0..5 (lines 0..35), then
// short bands from 3 on, both in the scale factors and in requantisation.
TEST(Layer3ScaleFactors, LSFMixedBlockLayout) {
  // sfc 341 = (21 << 4) | 5: slen (4, 1, 1, 1) over partitions of 6, 9, 9, 9 values.
  TStereoRig r(true);
  TLayerIIIGranuleInfo& g = A::Granule(r.D(), 0);
  g = {};
  g.window_switching_flag = 1;
  g.block_type = 2;
  g.mixed_block_flag = 1;
  g.scalefac_compress = 341;
  TBitWriter w;
  for (int k = 0; k < 6; ++k)
    w.Put(static_cast<uint32_t>(k + 1), 4); // long bands 0..5
  for (int k = 0; k < 27; ++k)
    w.Put(k % 2, 1); // short bands 3..11
  w.Put(0, 8);
  for (uint8_t b : w.Bytes())
    A::Reserve(r.D()).PutByte(b);
  r.Header.ModeExtension = 0;
  r.D().ReadLSFScaleFactors(0, 0);
  const TLayerIIIScaleFactors& sf = A::ScaleFac(r.D(), 0);
  EXPECT_EQ(A::Reserve(r.D()).TotalBits(), 6 * 4 + 27);
  for (int b = 0; b < 6; ++b)
    EXPECT_EQ(sf.scalefac_l[b], b + 1);
  EXPECT_EQ(sf.scalefac_l[6], 0);
  EXPECT_EQ(sf.scalefac_s[0][3], 0);
  EXPECT_EQ(sf.scalefac_s[1][3], 1);
  EXPECT_EQ(sf.scalefac_s[2][11], 0); // value 26: even

  // Requantisation: line 35 is in long band 5 (30..35), line 36 starts short band 3 (22.05 kHz:
  // 3 x 12 = 36, width 6), window 1 of it is lines 42..47.
  int32_t* v = A::Values(r.D());
  for (int i = 0; i < 576; ++i)
    v[i] = 1;
  A::NonZero(r.D()) = 576;
  g.global_gain = 210;
  float* Out = A::Requantized(r.D());
  r.D().Requantize(Out, 0, 0);
  EXPECT_EQ(Out[35], HalfPowers[6]);
  EXPECT_EQ(Out[36], 1.0f);
  EXPECT_EQ(Out[42], HalfPowers[1]);
}
