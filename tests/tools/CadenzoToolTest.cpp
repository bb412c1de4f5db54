// SPDX-License-Identifier: MIT
// The cadenzo tool: output formats, usage and help, and info's keys (what it does to files is
// CadenzoFilesTest's table).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;
using testdata::RunProgram;

namespace {

testdata::TProcessResult Cadenzo(const std::vector<std::string>& Args) {
  return RunProgram(testdata::CadenzoTool(), Args);
}

uint32_t LE(const std::vector<uint8_t>& B, size_t At, int Bytes) {
  uint32_t V = 0;
  for (int i = Bytes - 1; i >= 0; --i)
    V = (V << 8) | B[At + i];
  return V;
}

} // namespace

TEST(CadenzoTool, DecodesToWavRawAndStandardOutputAlike) {
  REQUIRE_VECTOR(Vector, "conformance/l1-fl2.bit");
  testdata::TTempDir Dir;
  const auto Input = Dir / "song.mp1";
  fs::copy_file(Vector, Input);
  const auto Stdout = Cadenzo({"decode", Input.string(), "-"});
  ASSERT_EQ(Stdout.ExitStatus, 0) << Stdout.Err;
  ASSERT_EQ(Cadenzo({"decode", Input.string()}).ExitStatus, 0); // song.wav beside it
  ASSERT_EQ(Cadenzo({"decode", Input.string(), (Dir / "song.pcm").string()}).ExitStatus, 0);

  const auto Raw = testdata::ReadFile(Dir / "song.pcm");
  EXPECT_EQ(std::string(Raw.begin(), Raw.end()), Stdout.Out);
  const auto Wav = testdata::ReadFile(Dir / "song.wav");
  ASSERT_EQ(Wav.size(), Raw.size() + 44);
  EXPECT_EQ(std::memcmp(Wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(LE(Wav, 4, 4), Raw.size() + 36);
  EXPECT_EQ(std::memcmp(Wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(LE(Wav, 20, 2), 1u); // PCM
  EXPECT_EQ(LE(Wav, 22, 2), 2u); // channels
  EXPECT_EQ(LE(Wav, 24, 4), 44100u);
  EXPECT_EQ(LE(Wav, 28, 4), 44100u * 4);
  EXPECT_EQ(LE(Wav, 34, 2), 16u);
  EXPECT_EQ(LE(Wav, 40, 4), Raw.size());
  EXPECT_EQ(std::memcmp(Wav.data() + 44, Raw.data(), Raw.size()), 0);
  EXPECT_EQ(fs::status(Dir / "song.wav").permissions() & fs::perms::others_read,
            fs::perms::others_read);
}

TEST(CadenzoTool, UsageErrorsExitTwoAndHelpExitsZero) {
  for (const std::vector<std::string>& Args :
       std::vector<std::vector<std::string>>{{},
                                             {"frobnicate"},
                                             {"decode"},
                                             {"decode", "--fast", "a"},
                                             {"decode", "-j", "0", "a"},
                                             {"decode", "-j"},
                                             {"decode", "--format", "mp3", "a"},
                                             {"info", "--json=x", "a"},
                                             {"info"},
                                             {"help", "frobnicate"}}) {
    EXPECT_EQ(Cadenzo(Args).ExitStatus, 2) << (Args.empty() ? "(none)" : Args[0]);
  }
  const auto Help = Cadenzo({"--help"});
  EXPECT_EQ(Help.ExitStatus, 0);
  EXPECT_NE(Help.Out.find("decode"), std::string::npos);
  EXPECT_NE(Help.Out.find("info"), std::string::npos);
  const auto DecodeHelp = Cadenzo({"help", "decode"});
  EXPECT_EQ(DecodeHelp.ExitStatus, 0);
  EXPECT_NE(DecodeHelp.Out.find("--force"), std::string::npos);
  const auto Version = Cadenzo({"--version"});
  EXPECT_EQ(Version.ExitStatus, 0);
  EXPECT_EQ(Version.Out.rfind("cadenzo ", 0), 0u);
}

TEST(CadenzoTool, InfoPrintsTheKeysInOrderForEachFile) {
  REQUIRE_VECTOR(Stereo, "conformance/l1-fl1.bit");
  REQUIRE_VECTOR(Mono, "conformance/l1-fl4.bit");
  const auto R = Cadenzo({"info", Stereo.string(), Mono.string()});
  ASSERT_EQ(R.ExitStatus, 0) << R.Err;
  const std::string Expected =
      "file: " + Stereo.string() +
      "\nlayer: 1\nversion: MPEG-1\nmode: stereo\nfrequency: 32000\nbitrate: 384000\n"
      "channels: 2\nframes: 49\ntotal_ms: 588.000\nduration: 1\n\n"
      "file: " +
      Mono.string() +
      "\nlayer: 1\nversion: MPEG-1\nmode: single channel\nfrequency: 32000\n"
      "bitrate: 32000\nchannels: 1\nframes: 49\ntotal_ms: 588.000\nduration: 1\n";
  EXPECT_EQ(R.Out, Expected);
}
