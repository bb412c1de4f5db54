// SPDX-License-Identifier: MIT
// Layer II streams from a real encoder: sox makes a test signal, twolame encodes it in every
// sampling frequency, mode and protection, and `cadenzo decode` must agree with mpg123 within
// 1 LSB over the whole stream. A frame damaged in its protected bits must yield no samples.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "decoder/Header.h"
#include "tests/support/Pcm.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace {

// The program's path from PATH; empty when it is not installed.
std::string FindProgram(const std::string& Name) {
  const char* Path = std::getenv("PATH");
  std::stringstream Dirs(Path ? Path : "/usr/bin:/bin");
  for (std::string Dir; std::getline(Dirs, Dir, ':');) {
    const auto Candidate = std::filesystem::path(Dir) / Name;
    if (!Dir.empty() && access(Candidate.c_str(), X_OK) == 0) return Candidate.string();
  }
  return {};
}

struct TEncoding {
  const char* Name;
  int Frequency, Channels;
  const char* Mode; // twolame's -m: m(ono), s(tereo), j(oint), d(ual)
  int Kbps;
  bool Protected;
};

void PrintTo(const TEncoding& E, std::ostream* Out) {
  *Out << E.Name;
}

const TEncoding Encodings[] = {
    // MPEG-1: every allocation table (low rate at 32 and 48 kbit/s per channel), every mode.
    {"m1_48k_mono_32_crc", 48000, 1, "m", 32, true},
    {"m1_48k_mono_192", 48000, 1, "m", 192, false},
    {"m1_48k_joint_384_crc", 48000, 2, "j", 384, true},
    {"m1_44k_stereo_128", 44100, 2, "s", 128, false},
    {"m1_44k_stereo_192_crc", 44100, 2, "s", 192, true},
    {"m1_44k_joint_96_crc", 44100, 2, "j", 96, true},
    {"m1_44k_dual_192", 44100, 2, "d", 192, false},
    {"m1_32k_mono_48", 32000, 1, "m", 48, false},
    {"m1_32k_joint_64", 32000, 2, "j", 64, false},
    {"m1_32k_stereo_256_crc", 32000, 2, "s", 256, true},
    // MPEG-2 lower sampling frequencies: one allocation table at every rate.
    {"m2_24k_mono_8", 24000, 1, "m", 8, false},
    {"m2_24k_stereo_160_crc", 24000, 2, "s", 160, true},
    {"m2_22k_joint_64_crc", 22050, 2, "j", 64, true},
    {"m2_22k_mono_32", 22050, 1, "m", 32, false},
    {"m2_16k_joint_32", 16000, 2, "j", 32, false},
    {"m2_16k_stereo_96_crc", 16000, 2, "s", 96, true},
};

class TEncoderStreams : public testing::TestWithParam<TEncoding> {
protected:
  void SetUp() override {
    for (const char* Name : {"sox", "twolame", "mpg123"})
      if ((Tools[Name] = FindProgram(Name)).empty())
        GTEST_SKIP() << Name << " is not installed (scripts/deps/test.txt)";
  }
  std::map<std::string, std::string> Tools;
  testdata::TTempDir Dir;

  // A 1.5 s test signal (a sine sweep in channel 0, pink noise in channel 1) encoded as E.
  std::filesystem::path Encode(const TEncoding& E) {
    const auto Wav = Dir / "signal.wav", Mp2 = Dir / (std::string(E.Name) + ".mp2");
    std::vector<std::string> Sox = {"-n",
                                    "-r",
                                    std::to_string(E.Frequency),
                                    "-c",
                                    std::to_string(E.Channels),
                                    "-b",
                                    "16",
                                    Wav.string(),
                                    "synth",
                                    "1.5",
                                    "sine",
                                    "60-9000"};
    if (E.Channels == 2) Sox.push_back("pinknoise");
    Sox.insert(Sox.end(), {"vol", "0.6"});
    auto Made = testdata::RunProgram(Tools["sox"], Sox);
    EXPECT_EQ(Made.ExitStatus, 0) << Made.Err;
    std::vector<std::string> Args = {"--quiet", "-m", E.Mode, "-b", std::to_string(E.Kbps)};
    if (E.Protected) Args.push_back("-p");
    Args.insert(Args.end(), {Wav.string(), Mp2.string()});
    Made = testdata::RunProgram(Tools["twolame"], Args);
    EXPECT_EQ(Made.ExitStatus, 0) << Made.Err;
    return Mp2;
  }

  std::vector<int16_t> Decode(const std::filesystem::path& File) {
    const auto Result =
        testdata::RunProgram(testdata::CadenzoTool(), {"decode", File.string(), "-"});
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    return testdata::PcmSamples(Result.Out);
  }
  std::vector<int16_t> Reference(const std::filesystem::path& File) {
    const auto Result =
        testdata::RunProgram(Tools["mpg123"], {"-q", "-s", "--no-gapless", File.string()});
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    return testdata::PcmSamples(Result.Out);
  }
};

// The first header of the file as the decoder reads it.
struct TFirstHeader {
  THeader Header;
  bool Found = false;
  explicit TFirstHeader(const std::filesystem::path& File) {
    const auto Bytes = testdata::ReadFile(File);
    TBitStream Stream(std::make_unique<TBytesStream>(Bytes.data(), Bytes.size()));
    TCRC16* CRC = nullptr;
    Found = Header.ReadHeader(Stream, CRC);
  }
};

TEST_P(TEncoderStreams, DecodeLikeTheReferenceDecoder) {
  const TEncoding& E = GetParam();
  const auto File = Encode(E);
  TFirstHeader First(File);
  ASSERT_TRUE(First.Found);
  EXPECT_EQ(First.Header.ProtectionBit == 0, E.Protected);

  const auto Decoded = Decode(File);
  const auto Expected = Reference(File);
  ASSERT_FALSE(Expected.empty());
  EXPECT_EQ(Decoded.size(), Expected.size()) << "decoded length";
  const testdata::TPcmMatch Match = testdata::ComparePcm(Decoded, Expected);
  EXPECT_LE(Match.MaxDiff, 1);
  EXPECT_GT(Match.Psnr, 96.0);
}

INSTANTIATE_TEST_SUITE_P(Twolame, TEncoderStreams, testing::ValuesIn(Encodings),
                         [](const testing::TestParamInfo<TEncoding>& I) { return I.param.Name; });

// 48 kHz at 192 kbit/s: every frame is 576 bytes. One bit of frame 5's first allocation
// field changes; the CRC no longer matches, so that frame is muted: it keeps its place, the
// frames before it are untouched, and those from two frames after it (the filters' history
// of 16 slots is its own by then) are the clean file's again.
class TDamagedFrame : public TEncoderStreams {};

TEST_F(TDamagedFrame, ProtectedFrameWithAWrongChecksumIsMuted) {
  const TEncoding E = {"m1_48k_stereo_192_crc", 48000, 2, "s", 192, true};
  const auto File = Encode(E);
  auto Bytes = testdata::ReadFile(File);
  constexpr size_t FrameBytes = 576, Damaged = 5, SamplesPerFrame = 1152 * 2;
  ASSERT_GT(Bytes.size(), FrameBytes * 8);
  ASSERT_EQ(Bytes.size() % FrameBytes, 0u);
  ASSERT_EQ(Bytes[Damaged * FrameBytes], 0xFF);
  Bytes[Damaged * FrameBytes + 6] ^= 0x80; // after the header and the CRC word
  const auto DamagedFile = Dir / "damaged.mp2";
  testdata::WriteFile(DamagedFile, Bytes);

  const auto Clean = Decode(File);
  const auto Decoded = Decode(DamagedFile);
  const size_t Frames = Bytes.size() / FrameBytes;
  ASSERT_EQ(Clean.size(), Frames * SamplesPerFrame);
  ASSERT_EQ(Decoded.size(), Clean.size());
  const auto At = [](const auto& Pcm, size_t Frame) {
    return Pcm.begin() + Frame * SamplesPerFrame;
  };
  EXPECT_TRUE(std::equal(At(Clean, 0), At(Clean, Damaged), At(Decoded, 0)));
  EXPECT_TRUE(std::equal(At(Clean, Damaged + 2), Clean.end(), At(Decoded, Damaged + 2)));
  // The muted frame: its second half, past the filters' 16 slots of history, is silence.
  const bool Silent = std::all_of(At(Decoded, Damaged) + SamplesPerFrame / 2,
                                  At(Decoded, Damaged + 1), [](int16_t S) { return S == 0; });
  EXPECT_TRUE(Silent);
  EXPECT_FALSE(std::all_of(At(Clean, Damaged) + SamplesPerFrame / 2, At(Clean, Damaged + 1),
                           [](int16_t S) { return S == 0; }));
}

} // namespace
