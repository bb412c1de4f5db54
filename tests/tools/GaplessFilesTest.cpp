// SPDX-License-Identifier: MIT
// `cadenzo decode` and `cadenzo info` on files whose LAME tag gives the encoder's delay and
// padding: the music alone by default, with lame's decoder for the length and mpg123 for the
// samples as oracles, every sample with --no-gapless; tags that lie, files cut and joined.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Pcm.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;
using testdata::ChannelDiffs;
using testdata::WavDataBytes;

namespace {

bool Have(const char* Tool) {
  return std::system((std::string("command -v ") + Tool + " >/dev/null").c_str()) == 0;
}

void Shell(const std::string& Command) {
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
}

std::string Quiet(const std::string& Program, const std::vector<std::string>& Args) {
  const auto R = testdata::RunProgram(Program, Args);
  EXPECT_EQ(R.ExitStatus, 0) << Program << ": " << R.Err;
  return R.Out;
}

std::vector<int16_t> Cadenzo(const std::vector<std::string>& Args) {
  return testdata::PcmSamples(Quiet(testdata::CadenzoTool(), Args));
}

std::vector<int16_t> Mpg123(const fs::path& File, bool Gapless = true) {
  std::vector<std::string> Args{"mpg123", "-q", "-s"};
  if (!Gapless) Args.push_back("--no-gapless");
  Args.push_back(File.string());
  return testdata::PcmSamples(Quiet("/usr/bin/env", Args));
}

std::string InfoValue(const fs::path& File, const std::string& Key) {
  const std::string Out = Quiet(testdata::CadenzoTool(), {"info", File.string()});
  const size_t At = Out.find("\n" + Key + ": ");
  if (At == std::string::npos) return {};
  const size_t From = At + Key.size() + 3;
  return Out.substr(From, Out.find('\n', From) - From);
}

struct TEncoding {
  const char* Name;
  int Rate, Channels;
  const char* Encoder; // the command that turns in.wav into out.mp3
};

class GaplessFiles : public testing::TestWithParam<TEncoding> {};

// A tone of its own pitch in each channel, of a length no frame count divides.
TEST_P(GaplessFiles, TheMusicAloneAsLameAndMpg123DecodeIt) {
  if (!Have("lame") || !Have("sox") || !Have("mpg123")) GTEST_SKIP() << "needs lame, sox, mpg123";
  const TEncoding& E = GetParam();
  testdata::TTempDir Dir;
  const std::string D = Dir.Path().string();
  Shell("cd " + D + " && sox -n -r " + std::to_string(E.Rate) + " -c " +
        std::to_string(E.Channels) + " -b 16 in.wav synth 1.37 sine 440 sine 661 gain -4 && " +
        E.Encoder + " && lame --quiet --decode out.mp3 lame.wav");
  const fs::path Mp3 = Dir / "out.mp3";

  // The length: lame's own decoder's, written as a WAV file as well as raw.
  const std::vector<int16_t> Music = Cadenzo({"decode", Mp3.string(), "-"});
  EXPECT_EQ(Music.size() * 2, WavDataBytes(Dir / "lame.wav")) << E.Name;
  Quiet(testdata::CadenzoTool(), {"decode", Mp3.string(), (Dir / "ours.wav").string()});
  EXPECT_EQ(WavDataBytes(Dir / "ours.wav"), Music.size() * 2) << E.Name;

  // The samples: mpg123's gapless output, within 1 LSB in every channel.
  const std::vector<int16_t> Oracle = Mpg123(Mp3);
  ASSERT_EQ(Music.size(), Oracle.size()) << E.Name;
  for (const int Worst : ChannelDiffs(Music, Oracle, E.Channels))
    EXPECT_LE(Worst, 1) << E.Name;

  // Every sample with --no-gapless, the music at the place mpg123 --no-gapless has it.
  const std::vector<int16_t> All = Cadenzo({"decode", "--no-gapless", Mp3.string(), "-"});
  const std::vector<int16_t> AllOracle = Mpg123(Mp3, false);
  EXPECT_EQ(All.size(), AllOracle.size()) << E.Name;
  ASSERT_GT(All.size(), Music.size());
  size_t Skip = 0;
  while (Skip + Music.size() <= All.size() &&
         !std::equal(Music.begin(), Music.end(), All.begin() + static_cast<long>(Skip)))
    Skip += static_cast<size_t>(E.Channels);
  EXPECT_LE(Skip + Music.size(), All.size()) << E.Name << ": the music is not in the whole";

  // info: the music's length.
  const int Rate = std::stoi(InfoValue(Mp3, "frequency"));
  const double Seconds = static_cast<double>(Music.size()) / E.Channels / Rate;
  EXPECT_NEAR(std::stod(InfoValue(Mp3, "total_ms")), 1000 * Seconds, 0.001) << E.Name;
  EXPECT_EQ(InfoValue(Mp3, "duration"), "1") << E.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, GaplessFiles,
    testing::Values(TEncoding{"cbr_stereo_44k", 44100, 2, "lame --quiet -b 128 in.wav out.mp3"},
                    TEncoding{"vbr_stereo_44k", 44100, 2, "lame --quiet -V 2 in.wav out.mp3"},
                    TEncoding{"cbr_mono_32k", 32000, 1, "lame --quiet -b 64 in.wav out.mp3"},
                    TEncoding{"vbr_stereo_48k", 48000, 2, "lame --quiet -V 4 in.wav out.mp3"},
                    TEncoding{"cbr_mono_mpeg2_22k", 22050, 1, "lame --quiet -b 64 in.wav out.mp3"},
                    TEncoding{"vbr_stereo_mpeg2_16k", 16000, 2, "lame --quiet -V 6 in.wav out.mp3"},
                    TEncoding{"crc_protected", 44100, 2, "lame --quiet -p -b 160 in.wav out.mp3"},
                    // FFmpeg's encoder writes the same tag, its frame with other header bits, after
                    // an ID3v2 tag.
                    TEncoding{"ffmpeg_libmp3lame", 44100, 2,
                              "ffmpeg -v error -i in.wav -c:a libmp3lame -b:a 128k out.mp3"}),
    [](const testing::TestParamInfo<TEncoding>& I) { return std::string(I.param.Name); });

// Tags that do not fit their stream, files cut short and joined: the lengths are mpg123's, and
// nothing is cut from the middle.
TEST(GaplessTags, LyingTagsCutAndJoinedFilesAsMpg123) {
  if (!Have("lame") || !Have("sox") || !Have("mpg123")) GTEST_SKIP() << "needs lame, sox, mpg123";
  testdata::TTempDir Dir;
  const std::string D = Dir.Path().string();
  Shell("cd " + D +
        " && sox -n -r 44100 -c 2 -b 16 in.wav synth 1 sine 440 sine 550 gain -4"
        " && lame --quiet -b 128 in.wav a.mp3 && sox -n -r 44100 -c 2 -b 16 tiny.wav synth 700s"
        " sine 300 && lame --quiet -b 128 tiny.wav tiny.mp3");
  const std::vector<uint8_t> A = testdata::ReadFile(Dir / "a.mp3");
  const std::vector<uint8_t> Tiny = testdata::ReadFile(Dir / "tiny.mp3");
  // The Info tag's frame count at byte 8 of the tag, the delay and padding at byte 21 of the
  // LAME extension 120 bytes after it (lame writes every field), whose CRC is left stale.
  const auto Tagged = [](std::vector<uint8_t> File, long Frames, int Delay, int Padding) {
    const auto Tag =
        std::search(File.begin(), File.end(), std::begin("Info"), std::end("Info") - 1);
    const size_t X = static_cast<size_t>(Tag - File.begin());
    if (Frames >= 0)
      for (int I = 0; I < 4; ++I)
        File[X + 8 + I] = static_cast<uint8_t>(Frames >> (24 - 8 * I));
    File[X + 120 + 21] = static_cast<uint8_t>(Delay >> 4);
    File[X + 120 + 22] = static_cast<uint8_t>((Delay & 15) << 4 | Padding >> 8);
    File[X + 120 + 23] = static_cast<uint8_t>(Padding & 255);
    return File;
  };
  std::vector<uint8_t> Joined = A;
  Joined.insert(Joined.end(), A.begin(), A.end());
  struct TCase {
    std::string Name;
    std::vector<uint8_t> Bytes;
    bool TagHolds; // its frame count is the stream's: info's length is the music's
  };
  const std::vector<TCase> Files = {
      {"most delay and padding", Tagged(A, -1, 4095, 4095), true},
      {"nothing to cut", Tagged(A, -1, 0, 0), true},
      {"padding within the decoder's delay", Tagged(A, -1, 576, 100), true},
      {"more to cut than there is", Tagged(Tiny, -1, 4095, 4095), true},
      {"more frames than there are", Tagged(A, 1000, 576, 1404), false},
      {"fewer frames than there are", Tagged(A, 10, 576, 1404), false},
      {"cut short", {A.begin(), A.begin() + static_cast<long>(A.size() / 2)}, false},
      {"two files joined", Joined, false},
  };
  for (const auto& [Name, Bytes, TagHolds] : Files) {
    const fs::path File = Dir / "case.mp3";
    testdata::WriteFile(File, Bytes);
    const std::vector<int16_t> Music = Cadenzo({"decode", File.string(), "-"});
    const std::vector<int16_t> Oracle = Mpg123(File);
    EXPECT_EQ(Music.size(), Oracle.size()) << Name;
    for (const int Worst : ChannelDiffs(Music, Oracle, 2))
      EXPECT_LE(Worst, 1) << Name;
    const double Ms = 1000.0 * static_cast<double>(Music.size() / 2) / 44100;
    if (TagHolds) {
      EXPECT_NEAR(std::stod(InfoValue(File, "total_ms")), Ms, 0.001) << Name;
    }
  }
}

} // namespace
