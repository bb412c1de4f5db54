// SPDX-License-Identifier: MIT
// Damaged Layer III frames in encoder-made files: spliced partial frames, frames cut short and
// corrupted part2_3_length fields are muted, never a burst the clean file does not hold; the
// frames before the damage are untouched, the length stays the clean one's less what was lost,
// and the muted frames are counted. Clean files count none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "decoder/Header.h"
#include "tests/robustness/Robustness.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

using namespace robust;
namespace fs = std::filesystem;

namespace {

struct TEncoding {
  const char* Name;
  int Rate, Channels;
  std::vector<std::string> Lame; // options
};

const TEncoding Encodings[] = {
    {"mpeg1_joint_cbr128", 44100, 2, {"-b", "128"}},
    {"mpeg1_stereo_cbr320", 48000, 2, {"-m", "s", "-b", "320"}},
    {"mpeg1_mono_vbr0", 48000, 1, {"-V", "0"}},
    {"mpeg2_joint_cbr64", 22050, 2, {"-b", "64"}},
    {"mpeg2_mono_cbr32", 16000, 1, {"-b", "32"}},
};

void PrintTo(const TEncoding& E, std::ostream* Out) {
  *Out << E.Name;
}

// Offsets and lengths of the frames after the leading tag frame, as the frame headers give them.
std::vector<std::pair<size_t, size_t>> FrameSpans(const TBytes& File) {
  const std::vector<int64_t> Ends = FrameEnds(File);
  std::vector<std::pair<size_t, size_t>> Spans;
  for (size_t k = 1; k < Ends.size(); ++k)
    Spans.push_back({static_cast<size_t>(Ends[k - 1]), static_cast<size_t>(Ends[k] - Ends[k - 1])});
  return Spans;
}

int16_t Peak(const std::vector<int16_t>& Pcm, size_t From, size_t To, int Channel, int Channels) {
  int Most = 0;
  for (size_t i = From + static_cast<size_t>(Channel); i < To && i < Pcm.size();
       i += static_cast<size_t>(Channels))
    Most = std::max(Most, std::abs(int{Pcm[i]}));
  return static_cast<int16_t>(Most);
}

enum TDamage { Splice, Cut, Part23 };

class Concealment : public testing::TestWithParam<TEncoding> {
protected:
  void SetUp() override {
    const TEncoding& E = GetParam();
    const fs::path Source = Dir.Path() / "source.wav", Mp3 = Dir.Path() / "file.mp3";
    if (!MakeNoise(Source, E.Rate, E.Channels, 4)) GTEST_SKIP() << "sox is not installed";
    std::vector<std::string> Lame = {"lame", "--quiet"};
    Lame.insert(Lame.end(), E.Lame.begin(), E.Lame.end());
    Lame.insert(Lame.end(), {Source.string(), Mp3.string()});
    if (!RunTool(Lame)) GTEST_SKIP() << "lame is not installed";
    File = testdata::ReadFile(Mp3);
    Clean = DecodeBytes(File, E.Name, true, false);
    ASSERT_TRUE(Clean.Violations.empty()) << Clean.Violations;
  }

  // File with one damage at frame Frame (counted after the tag frame).
  TBytes Damaged(TDamage Kind, size_t Frame, std::mt19937& Random) const {
    const auto Spans = FrameSpans(File);
    const auto [At, Length] = Spans.at(Frame);
    auto Pick = [&Random](size_t Low, size_t High) {
      return std::uniform_int_distribution<size_t>(Low, High)(Random);
    };
    TBytes Out;
    switch (Kind) {
    case Splice: { // the first bytes of another frame, header included, before this one
      const auto [From, Size] = Spans.at(Pick(0, Spans.size() - 1));
      Out.assign(File.begin(), File.begin() + static_cast<long>(At));
      Out.insert(Out.end(), File.begin() + static_cast<long>(From),
                 File.begin() + static_cast<long>(From + Pick(8, Size - 1)));
      Out.insert(Out.end(), File.begin() + static_cast<long>(At), File.end());
      break;
    }
    case Cut: // this frame loses its end: the next one follows early
      Out.assign(File.begin(), File.begin() + static_cast<long>(At + Pick(4, Length - 1)));
      Out.insert(Out.end(), File.begin() + static_cast<long>(At + Length), File.end());
      break;
    case Part23: { // one granule's part2_3_length (12 bits) changed
      Out = File;
      const bool MPEG1 = (File[At + 1] >> 3 & 1) == 1, Mono = (File[At + 3] >> 6) == 3;
      const size_t Body = At + 4 + ((File[At + 1] & 1) == 0 ? 2 : 0);
      const int First = MPEG1 ? 9 + (Mono ? 5 + 4 : 3 + 8) : 8 + (Mono ? 1 : 2);
      const int Granules = (MPEG1 ? 2 : 1) * (Mono ? 1 : 2);
      const int Bit = First + static_cast<int>(Pick(0, Granules - 1)) * (MPEG1 ? 59 : 63);
      const uint32_t Old = (uint32_t{Out[Body + Bit / 8]} << 16 | Out[Body + Bit / 8 + 1] << 8 |
                            Out[Body + Bit / 8 + 2]) >>
                               (12 - Bit % 8) &
                           0xFFF;
      // Far from the true length, as damage makes it: it cannot pass for it.
      const uint32_t New = (Old + static_cast<uint32_t>(Pick(200, 3800))) & 0xFFF;
      for (int i = 0; i < 12; ++i) {
        uint8_t& Byte = Out[Body + (Bit + i) / 8];
        const int Shift = 7 - (Bit + i) % 8;
        Byte = static_cast<uint8_t>((Byte & ~(1 << Shift)) | ((New >> (11 - i) & 1) << Shift));
      }
      break;
    }
    }
    return Out;
  }

  testdata::TTempDir Dir;
  TBytes File;
  TOutcome Clean;
};

TEST_P(Concealment, CleanFileCountsNothing) {
  EXPECT_EQ(Clean.Concealed, 0u);
  EXPECT_GT(Clean.Frames, 100);
}

TEST_P(Concealment, DamageIsMutedNeverLouder) {
  const TEncoding& E = GetParam();
  const int Channels = E.Channels;
  const size_t FrameSamples = Clean.PCM.size() / static_cast<size_t>(Clean.Frames);
  struct TCase {
    TDamage Kind;
    int Frames; // the output's frames less the clean one's
  };
  for (const TCase& c : {TCase{Splice, 0}, TCase{Cut, -1}, TCase{Part23, 0}})
    for (uint32_t Seed = 1; Seed <= 6; ++Seed) {
      SCOPED_TRACE(testing::Message() << "damage " << c.Kind << " seed " << Seed);
      std::mt19937 Random(Seed);
      const size_t Frame = std::uniform_int_distribution<size_t>(10, 90)(Random);
      // Every sample: damage may leave the LAME tag's trimming unusable.
      const TOutcome Out = DecodeBytes(Damaged(c.Kind, Frame, Random), E.Name, true, false);
      EXPECT_TRUE(Out.Violations.empty()) << Out.Violations;
      EXPECT_EQ(Out.Frames, Clean.Frames + c.Frames);
      EXPECT_GT(Out.Concealed, 0u);
      // The frames before the damage (and the one before them, whose overlap it feeds) decode
      // as in the clean file.
      const size_t Before = (Frame - 2) * FrameSamples;
      ASSERT_GE(Out.PCM.size(), Before);
      EXPECT_TRUE(std::equal(Clean.PCM.begin(), Clean.PCM.begin() + static_cast<long>(Before),
                             Out.PCM.begin()));
      // A muted granule takes away the overlap that its neighbour's aliasing cancellation needs,
      // which may rise a little above the clean peak; a burst of damaged data is many times it.
      for (int Ch = 0; Ch < Channels; ++Ch)
        EXPECT_LE(Peak(Out.PCM, 0, Out.PCM.size(), Ch, Channels),
                  Peak(Clean.PCM, 0, Clean.PCM.size(), Ch, Channels) * 5 / 4)
            << "channel " << Ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Concealment, testing::ValuesIn(Encodings),
                         [](const testing::TestParamInfo<TEncoding>& I) { return I.param.Name; });

// What the tool tells of it: `cadenzo decode -v` names the muted frames of a damaged file, and
// says nothing of them for a clean one.
TEST(ConcealmentTool, VerboseDecodeCountsMutedFrames) {
  testdata::TTempDir Dir;
  const fs::path Source = Dir.Path() / "source.wav", Mp3 = Dir.Path() / "file.mp3",
                 Broken = Dir.Path() / "broken.mp3";
  if (!MakeNoise(Source, 44100, 2, 3)) GTEST_SKIP() << "sox is not installed";
  if (!RunTool({"lame", "--quiet", "-b", "128", Source.string(), Mp3.string()}))
    GTEST_SKIP() << "lame is not installed";
  TBytes File = testdata::ReadFile(Mp3);
  const auto Spans = FrameSpans(File);
  const auto [At, Length] = Spans.at(40);
  File.erase(File.begin() + static_cast<long>(At + Length / 2),
             File.begin() + static_cast<long>(At + Length));
  testdata::WriteFile(Broken, File);
  const auto Tool = testdata::CadenzoTool();
  const auto Damaged = testdata::RunProgram(Tool, {"decode", "-v", Broken.string(), "-"});
  EXPECT_EQ(Damaged.ExitStatus, 0) << Damaged.Err;
  EXPECT_NE(Damaged.Err.find("damaged frames muted"), std::string::npos) << Damaged.Err;
  const auto Fine = testdata::RunProgram(Tool, {"decode", "-v", Mp3.string(), "-"});
  EXPECT_EQ(Fine.ExitStatus, 0) << Fine.Err;
  EXPECT_EQ(Fine.Err.find("muted"), std::string::npos) << Fine.Err;
}

} // namespace
