// SPDX-License-Identifier: MIT
// MPEG-2.5 Layer III files (8, 11.025 and 12 kHz) made by lame, through the tool: every sample
// against mpg123 as the oracle, the length with and without gapless trimming, what `info` says,
// and what `play` hands the sound device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/robustness/Robustness.h"
#include "tests/support/Pcm.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

using namespace robust;
namespace fs = std::filesystem;

namespace {

// One lame run and what the decoded file must then report. Name ends up in the test's name, so it
// has to be unique in the table and hold only letters, digits and underscores.
struct TEncoding {
  const char* Name;
  const char* Rate; // lame's --resample, kHz
  int Hz, Channels;
  // Extra lame options, placed after --resample and before the two file names.
  std::vector<std::string> Lame;
};

const TEncoding Encodings[] = {
    {"k8_stereo_cbr", "8", 8000, 2, {"-b", "32"}},
    {"k8_mono_cbr", "8", 8000, 1, {"-m", "m", "-b", "16"}},
    {"k8_stereo_vbr", "8", 8000, 2, {"-V", "4"}},
    {"k11_stereo_cbr", "11.025", 11025, 2, {"-b", "32"}},
    {"k11_mono_vbr", "11.025", 11025, 1, {"-m", "m", "-V", "4"}},
    {"k12_stereo_vbr", "12", 12000, 2, {"-V", "4"}},
    {"k12_mono_cbr", "12", 12000, 1, {"-m", "m", "-b", "16"}},
};

// GoogleTest finds this through the argument's namespace and prints the name when a case fails,
// instead of the struct's raw bytes.
void PrintTo(const TEncoding& E, std::ostream* Out) {
  *Out << E.Name;
}

// Every parameter gets a fresh object, hence its own folder, source and encoded file; no case
// depends on another.
class MPEG25Files : public testing::TestWithParam<TEncoding> {
protected:
  // The source is always 44.1 kHz with the channel count of the case, so lame does the resampling.
  // A skip here also keeps the test body from running.
  void SetUp() override {
    const TEncoding& E = GetParam();
    const fs::path Source = Dir.Path() / "source.wav";
    // Silence around the sound: long and short blocks.
    if (!MakeNoise(Source, 44100, E.Channels, 2, "0.3")) GTEST_SKIP() << "sox is not installed";
    std::vector<std::string> Lame = {"lame", "--quiet", "--resample", E.Rate};
    Lame.insert(Lame.end(), E.Lame.begin(), E.Lame.end());
    Lame.insert(Lame.end(), {Source.string(), File.string()});
    if (!RunTool(Lame)) GTEST_SKIP() << "lame is not installed";
  }

  // With -s mpg123 writes raw 16-bit samples to standard output, which becomes the result's Out.
  static testdata::TProcessResult Mpg123(const std::vector<std::string>& Options,
                                         const fs::path& In) {
    std::vector<std::string> Args = {"mpg123", "-q", "-s"};
    Args.insert(Args.end(), Options.begin(), Options.end());
    Args.push_back(In.string());
    return testdata::RunProgram("/usr/bin/env", Args);
  }

  testdata::TTempDir Dir;
  // Initialised from Dir, so it must stay declared after it.
  const fs::path File = Dir.Path() / "file.mp3";
};

TEST_P(MPEG25Files, DecodeMatchesMpg123AndInfoNamesTheVersion) {
  const TEncoding& E = GetParam();
  const std::string Tool = testdata::CadenzoTool();
  for (const bool Gapless : {false, true}) {
    SCOPED_TRACE(Gapless ? "gapless" : "every sample");
    const auto Oracle = Mpg123(
        Gapless ? std::vector<std::string>{} : std::vector<std::string>{"--no-gapless"}, File);
    // env exits with 127 when it cannot find the program. This has to come before the check for 0,
    // or a missing mpg123 would fail the test instead of skipping it.
    if (Oracle.ExitStatus == 127) GTEST_SKIP() << "mpg123 is not installed";
    ASSERT_EQ(Oracle.ExitStatus, 0) << Oracle.Err;
    std::vector<std::string> Args = {"decode"};
    if (!Gapless) Args.push_back("--no-gapless");
    Args.insert(Args.end(), {File.string(), "-"});
    const auto Decoded = testdata::RunProgram(Tool, Args);
    ASSERT_EQ(Decoded.ExitStatus, 0) << Decoded.Err;
    const auto Ours = testdata::PcmSamples(Decoded.Out), Theirs = testdata::PcmSamples(Oracle.Out);
    ASSERT_EQ(Ours.size(), Theirs.size());
    ASSERT_GT(Ours.size(), static_cast<size_t>(E.Hz)); // more than a second per channel
    // Every channel: interleaved samples, compared one by one.
    const testdata::TPcmMatch Match = testdata::ComparePcm(Ours, Theirs);
    EXPECT_LE(Match.MaxDiff, 1);
    // Bounds how many samples may be off by one, which MaxDiff alone does not. Measured against a
    // 16-bit full scale, an error of 1 in every sample gives about 90 dB, while 96 dB allows it in
    // roughly a quarter of them.
    EXPECT_GT(Match.Psnr, 96.0);
    // An MPEG-2.5 Layer III frame holds 576 samples per channel, so 1152 interleaved values in
    // stereo. Gapless trimming may cut inside a frame, so this holds only for the untrimmed
    // output.
    if (!Gapless) {
      EXPECT_EQ(Ours.size() % (576u * E.Channels), 0u) << "whole frames of 576";
    }
  }
  const auto Info = testdata::RunProgram(Tool, {"info", File.string()});
  ASSERT_EQ(Info.ExitStatus, 0) << Info.Err;
  // The newline in each expected string pins the whole value: "frames: 3" would otherwise also
  // match "frames: 30".
  EXPECT_NE(Info.Out.find("version: MPEG-2.5\n"), std::string::npos) << Info.Out;
  EXPECT_NE(Info.Out.find("frequency: " + std::to_string(E.Hz) + "\n"), std::string::npos)
      << Info.Out;
  EXPECT_NE(Info.Out.find("channels: " + std::to_string(E.Channels) + "\n"), std::string::npos)
      << Info.Out;
  const auto Every = Mpg123({"--no-gapless"}, File);
  // Bytes to frames: 2 bytes a sample, then the channels, then 576. A stereo frame is 2304 bytes
  // and a mono one 1152.
  const size_t Frames = Every.Out.size() / 2 / E.Channels / 576;
  EXPECT_NE(Info.Out.find("frames: " + std::to_string(Frames) + "\n"), std::string::npos)
      << Info.Out << " mpg123 decodes " << Frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(Lame, MPEG25Files, testing::ValuesIn(Encodings),
                         [](const testing::TestParamInfo<TEncoding>& I) { return I.param.Name; });

// `cadenzo play` opens the device at the file's rate and hands it what `decode` writes (ALSA's
// file plugin records it as a WAVE file).
TEST(MPEG25Play, TheDeviceGetsTheDecodedSamplesAtTheFilesRate) {
  if (!testdata::PlayBuilt()) GTEST_SKIP() << "cadenzo play is not built (CADENZO_PROGRAMS=OFF)";
  testdata::TTempDir Dir;
  const fs::path Source = Dir / "source.wav", File = Dir / "file.mp3", Heard = Dir / "heard.wav",
                 Config = Dir / "asound.conf";
  if (!MakeNoise(Source, 44100, 2, 1)) GTEST_SKIP() << "sox is not installed";
  if (!RunTool({"lame", "--quiet", "--resample", "8", "-b", "32", Source.string(), File.string()}))
    GTEST_SKIP() << "lame is not installed";
  // The temporary stream closes at the end of this statement, so the configuration is on disk
  // before the player starts.
  std::ofstream(Config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                        << Heard.string() << "\"\n  format \"wav\"\n}\n";
  const std::string Tool = testdata::CadenzoTool();
  const auto Decoded = testdata::RunProgram(Tool, {"decode", File.string(), "-"});
  ASSERT_EQ(Decoded.ExitStatus, 0) << Decoded.Err;
  // The variable is set for this one command only, and the single quotes keep paths with spaces
  // whole.
  const std::string Line = "ALSA_CONFIG_PATH='" + Config.string() + "' '" + Tool + "' play '" +
                           File.string() + "' 2>'" + (Dir / "err.txt").string() + "'";
  ASSERT_EQ(std::system(Line.c_str()), 0) << testdata::ReadFile(Dir / "err.txt").size();
  const auto Wave = testdata::ReadFile(Heard);
  // 44 bytes is the WAVE header in front of the samples. The recording may be longer than the
  // decoded output, but not shorter.
  ASSERT_GE(Wave.size(), 44u + Decoded.Out.size());
  // The sample rate, little-endian at offset 24: 8000 is 40 1F 00 00. The cast keeps the top
  // byte's shift out of the sign bit of an int.
  const uint32_t Rate = Wave[24] | Wave[25] << 8 | Wave[26] << 16 | uint32_t{Wave[27]} << 24;
  EXPECT_EQ(Rate, 8000u);
  EXPECT_EQ(Wave[22], 2); // channels
  // Where char is signed, byte FF would be -1 on one side and 255 on the other, hence the cast.
  // Only the decoded length is compared; anything recorded after it is ignored.
  EXPECT_TRUE(std::equal(Decoded.Out.begin(), Decoded.Out.end(), Wave.begin() + 44,
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

} // namespace
