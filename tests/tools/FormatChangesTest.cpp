// SPDX-License-Identifier: MIT
// Files joined from parts of other sampling frequencies, channel counts, versions, layers and
// free-format lengths: `cadenzo decode` writes them whole in the first part's format (from a file
// and from a pipe alike), each part at its own pitch and level in every channel, nothing louder
// at the joins; `cadenzo info` describes the first part and the whole length. The parts' lengths
// and levels are mpg123's of each part alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/audio/ToneMeasure.h"
#include "tests/support/Pcm.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;

namespace {

struct TPart {
  int Rate, Channels;
  double Tone;         // Hz, in every channel
  const char* Encoder; // turns in.wav into out (IN, OUT)
};

struct TJoin {
  const char* Name;
  TPart First, Second;
};

std::string Replaced(std::string S, const std::string& From, const std::string& To) {
  for (size_t At; (At = S.find(From)) != std::string::npos;)
    S.replace(At, From.size(), To);
  return S;
}

// Encodes a second of the part's tone; its samples as mpg123 decodes the part alone.
std::vector<int16_t> MakePart(const TPart& P, const fs::path& Dir, const std::string& Name) {
  const std::string Wav = (Dir / (Name + ".wav")).string(), Out = (Dir / Name).string();
  const std::string Command = "sox -n -r " + std::to_string(P.Rate) + " -c " +
                              std::to_string(P.Channels) + " -b 16 " + Wav + " synth 1 sine " +
                              std::to_string(P.Tone) + " gain -8 && " +
                              Replaced(Replaced(P.Encoder, "IN", Wav), "OUT", Out);
  EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
  const auto R = testdata::RunProgram("/usr/bin/env", {"mpg123", "-q", "--no-gapless", "-s", Out});
  EXPECT_EQ(R.ExitStatus, 0) << R.Err;
  return testdata::PcmSamples(R.Out);
}

// Samples [From, To) (per channel) of interleaved PCM.
std::vector<int16_t> Slice(const std::vector<int16_t>& Pcm, int Channels, size_t From, size_t To) {
  return {Pcm.begin() + static_cast<long>(From * Channels),
          Pcm.begin() + static_cast<long>(std::min(To * Channels, Pcm.size()))};
}

int Peak(const std::vector<int16_t>& Pcm) {
  int Most = 0;
  for (const int16_t S : Pcm)
    Most = std::max(Most, std::abs(int{S}));
  return Most;
}

class FormatChanges : public testing::TestWithParam<TJoin> {};

TEST_P(FormatChanges, EveryPartIsHeardInTheFirstPartsFormat) {
  if (std::system("command -v lame >/dev/null && command -v twolame >/dev/null && command -v sox "
                  ">/dev/null && command -v mpg123 >/dev/null") != 0)
    GTEST_SKIP() << "needs lame, twolame, sox and mpg123";
  const TJoin& J = GetParam();
  testdata::TTempDir Dir;
  const std::vector<int16_t> A = MakePart(J.First, Dir.Path(), "a");
  const std::vector<int16_t> B = MakePart(J.Second, Dir.Path(), "b");
  std::vector<uint8_t> Joined = testdata::ReadFile(Dir / "a");
  const std::vector<uint8_t> Tail = testdata::ReadFile(Dir / "b");
  Joined.insert(Joined.end(), Tail.begin(), Tail.end());
  const fs::path File = Dir / "joined.mp3";
  testdata::WriteFile(File, Joined);

  const auto R =
      testdata::RunProgram(testdata::CadenzoTool(), {"decode", "--no-gapless", File.string(), "-"});
  ASSERT_EQ(R.ExitStatus, 0) << R.Err;
  const std::vector<int16_t> Out = testdata::PcmSamples(R.Out);
  // Read forward through a pipe: the same samples.
  const std::string Piped = "'" + testdata::CadenzoTool() + "' decode --no-gapless - - < '" +
                            File.string() + "' > '" + (Dir / "piped.raw").string() + "'";
  ASSERT_EQ(std::system(Piped.c_str()), 0);
  const std::vector<uint8_t> FromPipe = testdata::ReadFile(Dir / "piped.raw");
  EXPECT_TRUE(std::string(FromPipe.begin(), FromPipe.end()) == R.Out) << J.Name << " from a pipe";
  const int Ch = J.First.Channels, Rate = J.First.Rate;
  const size_t LengthA = A.size() / static_cast<size_t>(J.First.Channels);
  const size_t LengthB = B.size() / static_cast<size_t>(J.Second.Channels);
  // The second part at the first one's rate; the resampler may round within a frame.
  const double Want = static_cast<double>(LengthA) +
                      static_cast<double>(LengthB) * Rate / static_cast<double>(J.Second.Rate);
  const double Got = static_cast<double>(Out.size()) / Ch;
  EXPECT_NEAR(Got, Want, 1152) << J.Name;

  // Each part at its pitch and level in every channel of the output.
  const std::vector<int16_t> HeardA = Slice(Out, Ch, 0, LengthA);
  const std::vector<int16_t> HeardB = Slice(Out, Ch, LengthA, Out.size() / Ch);
  for (int C = 0; C < Ch; ++C) {
    const auto ToneA = audiotest::MeasureTone(HeardA, Ch, C, Rate);
    const auto ToneB = audiotest::MeasureTone(HeardB, Ch, C, Rate);
    const auto AloneA = audiotest::MeasureTone(A, J.First.Channels, 0, J.First.Rate);
    const auto AloneB = audiotest::MeasureTone(B, J.Second.Channels, 0, J.Second.Rate);
    EXPECT_NEAR(ToneA.Frequency, J.First.Tone, J.First.Tone * 0.005) << J.Name << " ch " << C;
    EXPECT_NEAR(ToneB.Frequency, J.Second.Tone, J.Second.Tone * 0.005) << J.Name << " ch " << C;
    EXPECT_NEAR(audiotest::Decibels(ToneA.Rms / AloneA.Rms), 0, 0.2) << J.Name << " ch " << C;
    EXPECT_NEAR(audiotest::Decibels(ToneB.Rms / AloneB.Rms), 0, 0.2) << J.Name << " ch " << C;
  }
  // No click at the join: nothing louder than the parts are (but for the peaks between a
  // part's samples that converting its rate brings out: 0.1 dB).
  const std::vector<int16_t> Join = Slice(Out, Ch, LengthA - 2048, LengthA + 4096);
  EXPECT_LE(Peak(Join), std::max(Peak(A), Peak(B)) * 1.012) << J.Name;

  // info: the first part's format, the length of both.
  const auto I = testdata::RunProgram(testdata::CadenzoTool(), {"info", File.string()});
  ASSERT_EQ(I.ExitStatus, 0) << I.Err;
  EXPECT_NE(I.Out.find("\nfrequency: " + std::to_string(Rate) + "\n"), std::string::npos) << I.Out;
  EXPECT_NE(I.Out.find("\nchannels: " + std::to_string(Ch) + "\n"), std::string::npos) << I.Out;
  const size_t At = I.Out.find("total_ms: ");
  ASSERT_NE(At, std::string::npos);
  // The music's length: the first part's delay and padding are cut (at most two frames).
  EXPECT_NEAR(std::stod(I.Out.substr(At + 10)), 1000 * Want / Rate, 60) << J.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Joins, FormatChanges,
    testing::Values(TJoin{"rate_44k_to_48k",
                          {44100, 2, 440, "lame --quiet -b 128 IN OUT"},
                          {48000, 2, 1000, "lame --quiet -b 128 IN OUT"}},
                    TJoin{"stereo_to_mono",
                          {44100, 2, 440, "lame --quiet -b 128 IN OUT"},
                          {44100, 1, 700, "lame --quiet -b 64 IN OUT"}},
                    TJoin{"mono_to_stereo",
                          {44100, 1, 700, "lame --quiet -b 64 IN OUT"},
                          {44100, 2, 440, "lame --quiet -b 128 IN OUT"}},
                    TJoin{"mpeg1_to_mpeg2",
                          {44100, 2, 440, "lame --quiet -b 128 IN OUT"},
                          {22050, 2, 500, "lame --quiet -b 64 IN OUT"}},
                    TJoin{"layer3_to_layer2",
                          {44100, 2, 440, "lame --quiet -b 128 IN OUT"},
                          {48000, 2, 1000, "twolame --quiet -b 192 IN OUT"}},
                    TJoin{"layer2_mono_to_layer3_stereo_32k",
                          {48000, 1, 600, "twolame --quiet -m m -b 96 IN OUT"},
                          {32000, 2, 300, "lame --quiet -b 96 IN OUT"}},
                    // Free-format parts: each part's own length.
                    TJoin{"fixed_to_free_layer2",
                          {44100, 2, 440, "lame --quiet -b 128 IN OUT"},
                          {48000, 2, 1000, "twolame --quiet --freeformat -b 192 IN OUT"}},
                    TJoin{"free_to_free_mono",
                          {44100, 2, 440, "lame --quiet --freeformat -b 128 IN OUT"},
                          {48000, 1, 600, "twolame --quiet --freeformat -m m -b 96 IN OUT"}},
                    TJoin{"free_layer2_to_fixed_mpeg2",
                          {48000, 1, 600, "twolame --quiet --freeformat -m m -b 96 IN OUT"},
                          {22050, 2, 500, "lame --quiet -b 64 IN OUT"}},
                    TJoin{"fixed_to_free_same_format",
                          {44100, 2, 440, "lame --quiet -b 128 IN OUT"},
                          {44100, 2, 700, "lame --quiet --freeformat -b 160 IN OUT"}},
                    TJoin{"free_to_free_of_another_length",
                          {44100, 2, 440, "lame --quiet --freeformat -b 128 IN OUT"},
                          {44100, 2, 700, "lame --quiet --freeformat -b 160 IN OUT"}}),
    [](const testing::TestParamInfo<TJoin>& I) { return std::string(I.param.Name); });

} // namespace
