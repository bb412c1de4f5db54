// SPDX-License-Identifier: MIT
// Encoded Layer III files through the cadenzo tool: an ID3v2 tag with a large picture changes no
// sample, and a VBR file's total time comes from its frame-count tag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "tests/support/Encoders.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;
using testdata::RunProgram;

namespace {

bool Have(const char* Tool) {
  return !testdata::FindProgram(Tool).empty();
}

// Three seconds of a chord with some noise, as 44.1 kHz stereo WAV.
fs::path MakeSource(const testdata::TTempDir& Dir) {
  const fs::path Wav = Dir / "source.wav";
  const auto R =
      RunProgram(testdata::FindProgram("sox"),
                 {"-n", "-r", "44100", "-c", "2", Wav.string(), "synth", "3", "pluck", "C3",
                  "pluck", "G3", "whitenoise", "remix", "1,3", "2,3", "norm", "-6"});
  EXPECT_EQ(R.ExitStatus, 0) << R.Err;
  return Wav;
}

fs::path Encode(const testdata::TTempDir& Dir, const fs::path& Wav, const std::string& Name,
                std::vector<std::string> Options) {
  Options.insert(Options.begin(), "--quiet");
  return testdata::Encode("lame", Options, Wav, Dir / Name);
}

// An ID3v2.3 tag with one APIC frame of Bytes of picture data; the data is full of bytes that
// look like frame headers.
std::vector<uint8_t> Id3Tag(size_t Bytes) {
  std::vector<uint8_t> Frame = {0}; // text encoding
  for (char c : std::string("image/jpeg"))
    Frame.push_back(static_cast<uint8_t>(c));
  Frame.insert(Frame.end(), {0, 3, 0}); // end of MIME type, front cover, empty description
  std::mt19937 Random(7);
  for (size_t i = 0; i < Bytes; ++i)
    Frame.push_back(i % 417 < 4 ? (i % 417 == 0   ? 0xFF
                                   : i % 417 == 1 ? 0xFB
                                                  : 0x90)
                                : static_cast<uint8_t>(Random()));
  std::vector<uint8_t> Tag = {'I', 'D', '3', 3, 0, 0};
  const size_t Size = 10 + Frame.size();
  for (int k = 3; k >= 0; --k)
    Tag.push_back(static_cast<uint8_t>((Size >> (7 * k)) & 0x7F)); // syncsafe
  Tag.insert(Tag.end(), {'A', 'P', 'I', 'C'});
  for (int k = 3; k >= 0; --k)
    Tag.push_back(static_cast<uint8_t>(Frame.size() >> (8 * k)));
  Tag.insert(Tag.end(), {0, 0});
  Tag.insert(Tag.end(), Frame.begin(), Frame.end());
  return Tag;
}

double InfoValue(const std::string& Out, const std::string& Key) {
  const size_t At = Out.find(Key + ": ");
  EXPECT_NE(At, std::string::npos) << Out;
  return At == std::string::npos ? -1 : std::stod(Out.substr(At + Key.size() + 2));
}

} // namespace

TEST(Layer3Files, Id3v2PictureChangesNoSample) {
  if (!Have("sox") || !Have("lame")) GTEST_SKIP() << "sox and lame are needed";
  testdata::TTempDir Dir;
  const fs::path Plain = Encode(Dir, MakeSource(Dir), "plain.mp3", {"-b", "128"});
  const fs::path Tagged = Dir / "tagged.mp3";
  std::vector<uint8_t> Bytes = Id3Tag(300000);
  const auto Audio = testdata::ReadFile(Plain);
  Bytes.insert(Bytes.end(), Audio.begin(), Audio.end());
  testdata::WriteFile(Tagged, Bytes);

  const auto A = RunProgram(testdata::CadenzoTool(), {"decode", Plain.string(), "-"});
  const auto B = RunProgram(testdata::CadenzoTool(), {"decode", Tagged.string(), "-"});
  ASSERT_EQ(A.ExitStatus, 0) << A.Err;
  ASSERT_EQ(B.ExitStatus, 0) << B.Err;
  EXPECT_GT(A.Out.size(), 3u * 44100 * 4 * 9 / 10);
  EXPECT_TRUE(A.Out == B.Out) << A.Out.size() << " vs " << B.Out.size();
}

// The total time of a VBR file: from its frame-count tag, and, without a tag, from the walk over
// its frames; its bit rate then averages the frames' (ffprobe's figure for the file).
TEST(Layer3Files, VbrTotalTimeWithinOneFrame) {
  if (!Have("sox") || !Have("lame")) GTEST_SKIP() << "sox and lame are needed";
  testdata::TTempDir Dir;
  const fs::path Source = MakeSource(Dir);
  for (const bool Tagged : {true, false}) {
    SCOPED_TRACE(Tagged ? "Xing tag" : "no tag");
    std::vector<std::string> Options = {"-V", "2"};
    if (!Tagged) Options.push_back("-t");
    const fs::path Vbr = Encode(Dir, Source, "vbr.mp3", Options);
    const auto Info = RunProgram(testdata::CadenzoTool(), {"info", Vbr.string()});
    const auto Pcm = RunProgram(testdata::CadenzoTool(), {"decode", Vbr.string(), "-"});
    ASSERT_EQ(Info.ExitStatus, 0) << Info.Err;
    ASSERT_EQ(Pcm.ExitStatus, 0) << Pcm.Err;
    const double FrameMs = 1152 * 1000.0 / 44100;
    const double Decoded = double(Pcm.Out.size()) / 4 / 44.1;
    EXPECT_NEAR(InfoValue(Info.Out, "total_ms"), Decoded, FrameMs);
    EXPECT_NEAR(InfoValue(Info.Out, "total_ms"), 3000.0, 3 * FrameMs); // encoder delay and padding
    if (!Tagged) {
      // Every byte of the file is a frame: its bytes over its time.
      const double Bits = 8.0 * double(fs::file_size(Vbr));
      EXPECT_NEAR(InfoValue(Info.Out, "bitrate"), Bits / (InfoValue(Info.Out, "total_ms") / 1000),
                  1.0);
    }
  }
}
