// SPDX-License-Identifier: MIT
// Encoder-made files behind junk, tags and containers decode sample for sample like the clean
// file; files without MPEG audio (noise, a program, PCM WAVE) are refused before any sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/robustness/Robustness.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

using namespace robust;
namespace fs = std::filesystem;

namespace {

// One folder of fixtures for the suite: a two-second tone with noise as 44.1 kHz stereo WAV,
// its 128 kbit/s Layer III encoding by lame, a Layer II one by twolame, and the same audio in
// WAVE files by ffmpeg.
class JunkAndContainers : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = std::make_unique<testdata::TTempDir>();
    const std::string Wav = (*Dir / "source.wav").string();
    Ready = RunTool({"sox", "-n", "-r", "44100", "-c", "2", Wav, "synth", "2", "sine", "440",
                     "sine", "660", "whitenoise", "remix", "1,3", "2,3", "norm", "-3"}) &&
            RunTool({"lame", "--quiet", "-b", "128", Wav, (*Dir / "clean.mp3").string()}) &&
            RunTool({"twolame", "--quiet", "-b", "192", Wav, (*Dir / "clean.mp2").string()}) &&
            RunTool({"ffmpeg", "-loglevel", "error", "-y", "-i", Wav, "-c:a", "libmp3lame", "-b:a",
                     "128k", "-f", "wav", (*Dir / "layer3.wav").string()}) &&
            RunTool({"ffmpeg", "-loglevel", "error", "-y", "-i", Wav, "-c:a", "mp2", "-b:a", "192k",
                     "-f", "wav", (*Dir / "layer2.wav").string()});
    if (!Ready) return;
    Clean = testdata::ReadFile(*Dir / "clean.mp3");
    CleanPCM = DecodeBytes(Clean, "clean", true).PCM;
    Layer2 = testdata::ReadFile(*Dir / "clean.mp2");
    Layer2PCM = DecodeBytes(Layer2, "clean Layer II", true).PCM;
  }
  static void TearDownTestSuite() { Dir.reset(); }
  void SetUp() override {
    if (!Ready) GTEST_SKIP() << "sox, lame, twolame or ffmpeg is not installed";
  }

  static std::unique_ptr<testdata::TTempDir> Dir;
  static bool Ready;
  static TBytes Clean, Layer2;
  static std::vector<int16_t> CleanPCM, Layer2PCM;
};

std::unique_ptr<testdata::TTempDir> JunkAndContainers::Dir;
bool JunkAndContainers::Ready = false;
TBytes JunkAndContainers::Clean, JunkAndContainers::Layer2;
std::vector<int16_t> JunkAndContainers::CleanPCM, JunkAndContainers::Layer2PCM;

void ExpectSamePCM(const TOutcome& Out, const std::vector<int16_t>& Expected,
                   const std::string& Name) {
  EXPECT_EQ(Out.Error, "") << Name;
  EXPECT_EQ(Out.Channels, 2) << Name;
  ASSERT_EQ(Out.PCM.size(), Expected.size()) << Name;
  EXPECT_TRUE(Out.PCM == Expected) << Name << ": samples differ";
}

// An ID3v2.4 tag whose header claims Size bytes of body, followed by Body.
TBytes ID3v2(uint32_t Size, const TBytes& Body) {
  TBytes Tag = {'I', 'D', '3', 4, 0, 0};
  for (int k = 3; k >= 0; --k)
    Tag.push_back(static_cast<uint8_t>((Size >> (7 * k)) & 0x7F));
  return Tag + Body;
}

// Noise full of false headers: every 50th byte pair is FF FB (MPEG-1 Layer III).
TBytes FalseSyncNoise(size_t Count, uint32_t Seed) {
  TBytes Noise = RandomBytes(Count, Seed);
  for (size_t i = 0; i + 1 < Count; i += 50) {
    Noise[i] = 0xFF;
    Noise[i + 1] = 0xFB;
  }
  return Noise;
}

// The data chunk of a RIFF/WAVE file, found by walking its chunks here.
TBytes DataChunk(const TBytes& Wave) {
  for (size_t At = 12; At + 8 <= Wave.size();) {
    uint32_t Length;
    std::memcpy(&Length, &Wave[At + 4], 4);
    if (std::memcmp(&Wave[At], "data", 4) == 0)
      return TBytes(Wave.begin() + static_cast<std::ptrdiff_t>(At + 8),
                    Wave.begin() + static_cast<std::ptrdiff_t>(At + 8 + Length));
    At += 8 + Length + (Length & 1);
  }
  return {};
}

} // namespace

TEST_F(JunkAndContainers, RandomPrefixesAndJunkBetweenFramesChangeNoSample) {
  // Seeds and lengths of the junk; every prefix ends right before the first frame.
  const struct {
    uint32_t Seed;
    size_t Bytes;
    bool FalseSyncs;
  } Cases[] = {{1, 1, false},     {2, 3, false},     {3, 17, false},    {4, 100, false},
               {5, 417, false},   {6, 999, false},   {7, 1731, false},  {8, 4096, false},
               {9, 20000, false}, {10, 100, true},   {11, 418, true},   {12, 1500, true},
               {13, 5000, true},  {14, 30000, true}, {15, 65536, true}, {16, 2, true}};
  for (const auto& C : Cases) {
    const TBytes Junk =
        C.FalseSyncs ? FalseSyncNoise(C.Bytes, C.Seed) : RandomBytes(C.Bytes, C.Seed);
    const std::string Name = "seed " + std::to_string(C.Seed) + ", " + std::to_string(C.Bytes) +
                             " bytes" + (C.FalseSyncs ? " of FF FB" : "");
    ExpectSamePCM(DecodeBytes(Junk + Clean, Name, true), CleanPCM, Name);
    ExpectSamePCM(DecodeBytes(Junk + Layer2, Name, true), Layer2PCM, "Layer II, " + Name);
  }
  ExpectSamePCM(DecodeBytes(TBytes{0xFF, 0xF3, 0x00} + Clean, "FF F3 00", true), CleanPCM,
                "FF F3 00 before the file");

  // Junk between frames: the reservoir's main data lies only in frames, so nothing changes.
  const std::vector<int64_t> Ends = FrameEnds(Clean);
  ASSERT_GT(Ends.size(), 40u);
  for (size_t k : {size_t{3}, size_t{20}, size_t{37}}) {
    const auto At = Clean.begin() + static_cast<std::ptrdiff_t>(Ends[k]);
    TBytes Spliced(Clean.begin(), At);
    Spliced = Spliced + FalseSyncNoise(700, static_cast<uint32_t>(k)) + TBytes(At, Clean.end());
    ExpectSamePCM(DecodeBytes(Spliced, "junk", true), CleanPCM,
                  "700 bytes of junk after frame " + std::to_string(k));
  }
}

TEST_F(JunkAndContainers, TagsInARowAndAnOversizeTagHideNoAudio) {
  const TBytes Text = {'T', 'I', 'T', '2', 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c'};
  const TBytes Two = ID3v2(14, Text) + ID3v2(14 + 300, Text + FalseSyncNoise(300, 3)) + Clean;
  ExpectSamePCM(DecodeBytes(Two, "two tags", true), CleanPCM, "two ID3v2 tags in a row");
  const TBytes Oversize = ID3v2(0x0FFFFFFF, {}) + Clean;
  ExpectSamePCM(DecodeBytes(Oversize, "oversize", true), CleanPCM,
                "an ID3v2 tag larger than the file");
}

TEST_F(JunkAndContainers, MPEGWaveFilesPlayTheirDataChunk) {
  for (const char* Name : {"layer3.wav", "layer2.wav"}) {
    const TBytes Wave = testdata::ReadFile(*Dir / Name);
    const TBytes Data = DataChunk(Wave);
    ASSERT_FALSE(Data.empty()) << Name;
    const TOutcome Alone = DecodeBytes(Data, Name, true);
    ASSERT_TRUE(Alone.FrameFound) << Name;
    ExpectSamePCM(DecodeFile(*Dir / Name, Name, true), Alone.PCM, Name);
  }
}

TEST_F(JunkAndContainers, FilesWithoutMPEGAudioAreRefusedWithTheirName) {
  const fs::path Noise = *Dir / "noise.mp3";
  testdata::WriteFile(Noise, RandomBytes(100 * 1024, 77));
  const fs::path Sync = *Dir / "false-syncs.mp3";
  testdata::WriteFile(Sync, FalseSyncNoise(100 * 1024, 78));
  for (const fs::path& File : {Noise, Sync, fs::path("/bin/ls"), *Dir / "source.wav"}) {
    const TOutcome Out = DecodeFile(File, File.string());
    EXPECT_FALSE(Out.FrameFound) << File;
    EXPECT_EQ(Out.Error, "No MPEG audio in " + File.string());
    EXPECT_EQ(Out.Frames, 0) << File;
    EXPECT_EQ(Out.Drains, 0) << File << ": the sink was never configured";
  }
}

// Free format: the frame length from the distance between the first headers. lame's Layer III
// against mpg123 (within 1 LSB); twolame's Layer II, which mpg123 decodes with other tables, is
// the same encoder's fixed-rate file with another bit-rate index, so it decodes identically.
TEST_F(JunkAndContainers, FreeFormatStreamsPlay) {
  const std::string Wav = (*Dir / "source.wav").string();
  const fs::path Lame = *Dir / "free.mp3", Free2 = *Dir / "free.mp2", Fixed2 = *Dir / "fixed.mp2";
  ASSERT_TRUE(RunTool({"lame", "--quiet", "--freeformat", "-b", "128", Wav, Lame.string()}));
  ASSERT_TRUE(RunTool({"twolame", "--quiet", "--freeformat", "-b", "192", Wav, Free2.string()}));
  ASSERT_TRUE(RunTool({"twolame", "--quiet", "-b", "192", Wav, Fixed2.string()}));
  const TOutcome Out = DecodeFile(Lame, "free Layer III", true);
  ASSERT_TRUE(Out.FrameFound);
  const auto R =
      testdata::RunProgram("/usr/bin/env", {"mpg123", "--no-gapless", "-q", "-s", Lame.string()});
  if (R.ExitStatus == 0) {
    ASSERT_EQ(Out.PCM.size() * 2, R.Out.size());
    int Worst = 0;
    for (size_t i = 0; i < Out.PCM.size(); ++i) {
      int16_t Want;
      std::memcpy(&Want, R.Out.data() + 2 * i, 2);
      Worst = std::max(Worst, std::abs(Out.PCM[i] - Want));
    }
    EXPECT_LE(Worst, 1);
  }
  const TOutcome Fixed = DecodeFile(Fixed2, "fixed Layer II", true);
  ASSERT_GT(Fixed.Frames, 50);
  ExpectSamePCM(DecodeFile(Free2, "free Layer II", true), Fixed.PCM, "free-format Layer II");
  // Junk before a free-format stream: the length comes from real headers, not from the junk.
  const TBytes Junked = FalseSyncNoise(3000, 9) + testdata::ReadFile(Free2);
  ExpectSamePCM(DecodeBytes(Junked, "junk + free", true), Fixed.PCM, "junk before free format");
}
