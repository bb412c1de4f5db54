// SPDX-License-Identifier: MIT
// Lengths of encoder-made files against mpg123 as the oracle: the frames decoded and the frame
// count a player reports, for tagged, CRC-protected and tagless files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "decoder/MPEGPlayer.h"
#include "tests/robustness/Robustness.h"
#include "tests/support/CheckingSink.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

using namespace robust;
namespace fs = std::filesystem;

namespace {

// Samples per channel that mpg123 decodes from File, every frame kept; -1 without mpg123.
int64_t OracleSamples(const fs::path& File, int Channels) {
  const auto R =
      testdata::RunProgram("/usr/bin/env", {"mpg123", "--no-gapless", "-q", "-s", File.string()});
  if (R.ExitStatus != 0) return -1;
  return static_cast<int64_t>(R.Out.size()) / 2 / Channels;
}

struct TEncoded {
  std::string Name;
  std::vector<std::string> Command; // {tool, options...}; IN and OUT stand for the files
  bool Tagless = false;             // the file is frames alone: its bit rate is its size's
};

class EncodedLengths : public ::testing::TestWithParam<TEncoded> {
protected:
  static void SetUpTestSuite() {
    Dir = std::make_unique<testdata::TTempDir>();
    Ready = RunTool({"sox", "-n", "-r", "44100", "-c", "2", (*Dir / "source.wav").string(), "synth",
                     "3", "pluck", "C3", "pluck", "G3", "whitenoise", "remix", "1,3", "2,3", "norm",
                     "-6"});
  }
  static void TearDownTestSuite() { Dir.reset(); }

  static std::unique_ptr<testdata::TTempDir> Dir;
  static bool Ready;
};

std::unique_ptr<testdata::TTempDir> EncodedLengths::Dir;
bool EncodedLengths::Ready = false;

} // namespace

TEST_P(EncodedLengths, FramesDecodedAndReportedAreTheOracles) {
  if (!Ready) GTEST_SKIP() << "sox is not installed";
  const TEncoded& E = GetParam();
  const fs::path File = *Dir / (E.Name + ".mp3");
  std::vector<std::string> Command = E.Command;
  for (std::string& A : Command)
    A = A == "IN" ? (*Dir / "source.wav").string() : A == "OUT" ? File.string() : A;
  if (!RunTool(Command)) GTEST_SKIP() << E.Command[0] << " is not installed";

  // Every frame's length: what is cut from a tagged file is tested with the oracles' gapless
  // output (GaplessFilesTest.cpp).
  TMPEGPlayer Player;
  Player.SetGapless(false);
  Player.LoadFromFile(File.string());
  ASSERT_TRUE(Player.FrameFound());
  const int Channels = Player.OutputChannels();
  const int64_t Expected = OracleSamples(File, Channels);
  if (Expected < 0) GTEST_SKIP() << "mpg123 is not installed";
  const TOutcome Out = DecodeFile(File, E.Name, true);
  EXPECT_EQ(static_cast<int64_t>(Out.PCM.size()) / Channels, Expected) << E.Name;

  // Asked for, the walk makes the length exact; playing does it on the decoding thread.
  const int Samples = SamplesPerFrame(Player.Layer(), Player.Version());
  Player.WalkFrames();
  EXPECT_EQ(int64_t{Player.MaxNumberOfFrames()} * Samples, Expected) << E.Name;
  const double Seconds = static_cast<double>(Expected) / Player.Frequency();
  EXPECT_NEAR(Player.TotalMS(), 1000.0 * Seconds, 0.01) << E.Name;
  TMPEGPlayer Played;
  Played.SetGapless(false);
  Played.LoadFromFile(File.string());
  TCheckingSink Sink;
  Played.DecodeAll(Sink);
  EXPECT_EQ(int64_t{Played.MaxNumberOfFrames()} * Samples, Expected) << E.Name;
  if (E.Tagless) {
    const double Bits = 8.0 * static_cast<double>(fs::file_size(File));
    EXPECT_NEAR(Player.AverageBitRate(), Bits / Seconds, 1.0) << E.Name;
    // What the windows and the terminal player show: the whole length and the rate the encoder
    // was given (-b), or a VBR file's average.
    const int Whole = static_cast<int>(Seconds);
    int Kbps = static_cast<int>(Bits / Seconds) / 1000;
    for (size_t I = 0; I + 1 < E.Command.size(); ++I)
      if (E.Command[I] == "-b") Kbps = std::stoi(E.Command[I + 1]);
    char Shown[64];
    std::snprintf(Shown, sizeof Shown, "0:00 of %d:%.2d (%d KBps)", Whole / 60, Whole % 60, Kbps);
    EXPECT_EQ(StatusText(StatusFormat(Player), 0), Shown) << E.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, EncodedLengths,
    ::testing::Values(
        // CRC-protected: the Info/Xing tag sits where it does in unprotected frames.
        TEncoded{"crc_cbr_stereo", {"lame", "--quiet", "-p", "-b", "128", "IN", "OUT"}},
        TEncoded{"crc_vbr_stereo", {"lame", "--quiet", "-p", "-V", "2", "IN", "OUT"}},
        TEncoded{"crc_mpeg2_mono",
                 {"lame", "--quiet", "-p", "-m", "m", "--resample", "22.05", "IN", "OUT"}},
        TEncoded{"crc_mono_48k",
                 {"lame", "--quiet", "-p", "-m", "m", "--resample", "48", "IN", "OUT"}},
        // No VBR tag: the length from the walk over the headers.
        TEncoded{"tagless_vbr", {"lame", "--quiet", "-t", "-V", "2", "IN", "OUT"}, true},
        TEncoded{
            "tagless_vbr_mpeg2_mono",
            {"lame", "--quiet", "-t", "-V", "5", "-m", "m", "--resample", "22.05", "IN", "OUT"},
            true},
        TEncoded{"tagless_padded_cbr", {"lame", "--quiet", "-t", "-b", "128", "IN", "OUT"}, true},
        TEncoded{"layer2_padded", {"twolame", "--quiet", "-b", "192", "IN", "OUT"}, true},
        TEncoded{"layer2_48k",
                 {"ffmpeg", "-loglevel", "error", "-y", "-i", "IN", "-ar", "48000", "-c:a", "mp2",
                  "-b:a", "128k", "-f", "mp2", "OUT"},
                 true}),
    [](const auto& Info) { return Info.param.Name; });
