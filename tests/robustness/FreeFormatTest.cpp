// SPDX-License-Identifier: MIT
// Free-format Layer I and II streams decode sample for sample like fixed-rate streams of the same
// frames: encoder output whose bit-rate index was cleared, and twolame's free format, at every
// allocation table's rates, MPEG-1 and MPEG-2, behind junk and through a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "decoder/Header.h"
#include "tests/robustness/Robustness.h"
#include "tests/support/BitWriter.h"
#include "tests/support/Encoders.h"
#include "tests/support/Pcm.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

using namespace robust;
namespace fs = std::filesystem;

namespace {

// Where each frame of an unframed (tagless) fixed-rate stream starts.
std::vector<size_t> FrameStarts(const TBytes& Stream) {
  std::vector<size_t> Starts = {0};
  for (const int64_t End : FrameEnds(Stream))
    Starts.push_back(static_cast<size_t>(End));
  Starts.pop_back();
  return Starts;
}

// The stream with every header's bit-rate index 0: the frames keep their lengths (padding
// included), their bodies and their CRC words.
TBytes ClearBitrateIndex(TBytes Stream) {
  for (const size_t At : FrameStarts(Stream))
    Stream[At + 2] &= 0x0F;
  return Stream;
}

// The frames of Free (laid out as those of Fixed, which has the same lengths) as fixed-rate
// frames of bit-rate index Index, unpadded and without CRC words (the header changed under them):
// each body followed by zeros up to the new length, which the decoder never reads.
TBytes Repack(const TBytes& Free, const TBytes& Fixed, uint32_t Index) {
  const std::vector<size_t> Starts = FrameStarts(Fixed);
  TBytes Out;
  for (size_t i = 0; i < Starts.size(); ++i) {
    const size_t End = i + 1 < Starts.size() ? Starts[i + 1] : Fixed.size();
    uint32_t Word = 0;
    for (int k = 0; k < 4; ++k)
      Word = Word << 8 | Free[Starts[i] + k];
    const bool Protected = ((Word >> 16) & 1) == 0;
    Word = (Word & ~0xF200u) | Index << 12 | 1u << 16;
    const size_t Body = Starts[i] + (Protected ? 6 : 4);
    TBytes Frame(THeader::FrameLength(Word), 0);
    EXPECT_GE(Frame.size(), 4 + End - Body);
    for (size_t k = 0; k < 4; ++k)
      Frame[k] = static_cast<uint8_t>(Word >> (24 - 8 * k));
    const size_t Copied = std::min(End - Body, Frame.size() - 4);
    std::copy_n(Free.begin() + static_cast<std::ptrdiff_t>(Body), Copied, Frame.begin() + 4);
    Out = Out + Frame;
  }
  return Out;
}

// What `cadenzo decode FILE -` writes (raw PCM), or what it writes with the file on its standard
// input.
std::string ToolDecode(const fs::path& File, bool Piped = false) {
  if (!Piped) {
    const auto R = testdata::RunProgram(testdata::CadenzoTool(), {"decode", File.string(), "-"});
    EXPECT_EQ(R.ExitStatus, 0) << File << ": " << R.Err;
    return R.Out;
  }
  const fs::path Out = File.string() + ".piped";
  const std::string Line = "'" + testdata::CadenzoTool() + "' decode - - < '" + File.string() +
                           "' > '" + Out.string() + "'";
  EXPECT_EQ(std::system(Line.c_str()), 0) << Line;
  const TBytes Got = testdata::ReadFile(Out);
  return std::string(Got.begin(), Got.end());
}

std::string AsString(const std::vector<int16_t>& PCM) {
  return std::string(reinterpret_cast<const char*>(PCM.data()), 2 * PCM.size());
}

// Junk that holds false frame headers of every layer, before a stream.
TBytes Junk(uint32_t Seed) {
  TBytes Noise = RandomBytes(2500, Seed);
  for (size_t i = 0; i + 2 < Noise.size(); i += 97) {
    Noise[i] = 0xFF;
    Noise[i + 1] = static_cast<uint8_t>(0xF9 + 2 * (i % 3)); // Layers III, II, I
  }
  return Noise;
}

// Expects Free to decode exactly as Fixed does: through the program (from the file and, when
// Piped, from a pipe), and behind junk through the decoder.
void ExpectSameDecode(const fs::path& Dir, const std::string& Name, const TBytes& Free,
                      const TBytes& Fixed, int Channels, int FrameSamples, bool Piped) {
  SCOPED_TRACE(Name);
  const fs::path FreeFile = Dir / (Name + ".free"), FixedFile = Dir / (Name + ".fixed");
  testdata::WriteFile(FreeFile, Free);
  testdata::WriteFile(FixedFile, Fixed);
  const std::string Want = ToolDecode(FixedFile);
  const size_t Frames = FrameStarts(Fixed).size();
  ASSERT_EQ(Want.size(), Frames * static_cast<size_t>(FrameSamples * Channels * 2));
  const std::string Got = ToolDecode(FreeFile);
  EXPECT_EQ(Got.size(), Want.size());
  EXPECT_TRUE(Got == Want) << "samples differ";
  if (!Piped) return;
  const std::string FromPipe = ToolDecode(FreeFile, true);
  EXPECT_EQ(FromPipe.size(), Want.size());
  EXPECT_TRUE(FromPipe == Want) << "samples from a pipe differ";
  const TOutcome Junked = DecodeBytes(Junk(static_cast<uint32_t>(Frames)) + Free, Name, true);
  EXPECT_EQ(Junked.Error, "");
  EXPECT_EQ(Junked.Channels, Channels);
  EXPECT_EQ(Junked.Violations, "");
  EXPECT_TRUE(AsString(Junked.PCM) == Want) << "samples behind junk differ";
}

class FreeFormat : public ::testing::Test {
protected:
  void SetUp() override {
    if (testdata::FindProgram("twolame").empty() || testdata::FindProgram("sox").empty())
      GTEST_SKIP() << "twolame and sox are needed";
  }
  // Two seconds of sox's signal at Rate, stereo; made once per rate.
  fs::path Signal(int Rate) {
    const fs::path Wav = *Dir / ("signal" + std::to_string(Rate) + ".wav");
    if (!fs::exists(Wav)) {
      EXPECT_TRUE(RunTool({"sox", "-n", "-r", std::to_string(Rate), "-c", "2", Wav.string(),
                           "synth", "2", "pluck", "C3", "pluck", "G3", "whitenoise", "remix", "1,3",
                           "2v0.5,3v0.3", "norm", "-6"}));
    }
    return Wav;
  }
  std::unique_ptr<testdata::TTempDir> Dir = std::make_unique<testdata::TTempDir>();
};

// Layer II's allocation table follows the bit rate per channel (MPEG-1) or is one for all rates
// (MPEG-2). A free-format frame's table is free format's own (that of the highest rates), which
// twolame uses; a stream whose bit-rate index was cleared keeps the table of its rate, which the
// decoder tells by what the frame can hold. Cases at each table: ≤ 48 kbit/s per channel, 56-80
// and ≥ 96 (44.1 and 32 kHz), and 48 kHz, mono and stereo, padded frames, CRC words.
TEST_F(FreeFormat, LayerIIAtEveryRateClass) {
  struct TCase {
    int Rate;
    const char* Mode; // twolame's: m, s, j
    int Kbps;
    std::vector<std::string> Options = {};
    bool Piped = false;
  } const Cases[] = {
      {44100, "m", 32, {}, true}, // the low-rate table, 8 subbands
      {44100, "m", 48, {"-d"}},   // padded frames
      {44100, "m", 56},           // 27 subbands
      {44100, "m", 80, {"-p"}},   // CRC words
      {44100, "m", 96},           // 30 subbands: free format's own table
      {44100, "j", 64},           // 32 kbit/s per channel
      {44100, "s", 96, {"-d", "-p"}},
      {44100, "s", 112},
      {44100, "j", 160, {}, true},
      {44100, "j", 192},
      {48000, "m", 32},
      {48000, "m", 56, {"-p"}},
      {48000, "j", 96},
      {48000, "s", 128},
      {32000, "m", 48, {"-p"}}, // the low-rate table of 32 kHz, 12 subbands
      {32000, "m", 64},
      {32000, "s", 64, {}, true},
      {32000, "j", 192},
      {24000, "m", 32, {"-p"}, true}, // MPEG-2: one table
      {22050, "s", 64, {"-d"}},
      {16000, "j", 96},
      {24000, "j", 160},
  };
  for (const TCase& C : Cases) {
    const std::string Name = std::to_string(C.Rate) + C.Mode + std::to_string(C.Kbps);
    SCOPED_TRACE(Name);
    std::vector<std::string> Options = {"--quiet", "-m", C.Mode, "-b", std::to_string(C.Kbps)};
    Options.insert(Options.end(), C.Options.begin(), C.Options.end());
    const fs::path Fixed = testdata::Encode("twolame", Options, Signal(C.Rate), *Dir / "x.mp2");
    const TBytes FixedBytes = testdata::ReadFile(Fixed);
    const int Channels = C.Mode[0] == 'm' ? 1 : 2;
    ExpectSameDecode(Dir->Path(), Name + "-cleared", ClearBitrateIndex(FixedBytes), FixedBytes,
                     Channels, 1152, C.Piped);

    Options.push_back("--freeformat");
    const TBytes Free =
        testdata::ReadFile(testdata::Encode("twolame", Options, Signal(C.Rate), *Dir / "f.mp2"));
    ASSERT_EQ(Free.size(), FixedBytes.size()) << "twolame's free format has other frame lengths";
    // Index 14 chooses the table of the highest rates in every mode and version.
    ExpectSameDecode(Dir->Path(), Name + "-twolame", Free, Repack(Free, FixedBytes, 14), Channels,
                     1152, C.Piped);
  }
}

// A low-rate single-channel Layer I stream at 44.1 kHz: 8.7 slots of 4 bytes per frame, so
// padded and unpadded frames alternate as an encoder pads them; three subbands carry samples
// (218 bits, which an unpadded frame holds).
TBytes LowRateLayer1(int Count, uint32_t Seed) {
  TFrameKind Kind;
  Kind.Layer = 1;
  Kind.BitrateIndex = 1; // 32 kbit/s
  Kind.Mode = 3;
  TBytes All;
  uint32_t Rest = 0, Random = Seed;
  const auto Next = [&Random](uint32_t Range) {
    Random = Random * 1103515245u + 12345u;
    return (Random >> 16) % Range;
  };
  for (int i = 0; i < Count; ++i) {
    Rest += 12 * 32000 % 44100;
    Kind.Padding = Rest >= 44100;
    if (Kind.Padding) Rest -= 44100;
    TBitWriter Body;
    for (int sb = 0; sb < 32; ++sb)
      Body.Put(sb < 3 ? 1 : 0, 4); // 2 bits a sample
    for (int sb = 0; sb < 3; ++sb)
      Body.Put(Next(63), 6);
    for (int s = 0; s < 12 * 3; ++s)
      Body.Put(Next(3), 2);
    EXPECT_LE(Body.Bytes().size(), static_cast<size_t>(FrameBytes(Kind) - 4));
    All = All + Frame(Kind, Body.Bytes());
  }
  return All;
}

// Layer I: the conformance streams (stereo and joint stereo at 384 kbit/s, 44.1 kHz padded,
// protected; single channel at 32 kbit/s) and a padded low-rate stream, with their bit-rate
// index cleared.
TEST_F(FreeFormat, LayerIStreams) {
  const TBytes LowRate = LowRateLayer1(120, 5);
  int Padded = 0;
  for (const size_t At : FrameStarts(LowRate))
    Padded += (LowRate[At + 2] >> 1) & 1;
  ASSERT_GT(Padded, 50);
  ASSERT_LT(Padded, 120);
  ExpectSameDecode(Dir->Path(), "layer1-low", ClearBitrateIndex(LowRate), LowRate, 1, 384, true);
  for (const std::string Vector : {"l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4"}) {
    const fs::path Path = testdata::Vector("conformance/" + Vector + ".bit");
    if (Path.empty()) GTEST_SKIP() << "no conformance vectors";
    const TBytes Fixed = testdata::ReadFile(Path);
    const bool Mono = ((Fixed[3] >> 6) & 3) == 3;
    ExpectSameDecode(Dir->Path(), Vector, ClearBitrateIndex(Fixed), Fixed, Mono ? 1 : 2, 384,
                     Vector == "l1-fl2" || Vector == "l1-fl4");
  }
}

// The robustness stream of free format is the 32 kHz conformance stream l2-fl10 with its bit-rate
// index cleared, CRC words left as they were: it decodes to that stream's reference.
TEST(FreeFormatVector, DecodesToTheReferenceOfItsFixedRateStream) {
  REQUIRE_VECTOR(Free, "robustness/l2-nonstandard-free_format.bit");
  REQUIRE_VECTOR(Reference, "conformance/l2-fl10.pcm");
  const auto R = testdata::RunProgram(testdata::CadenzoTool(), {"decode", Free.string(), "-"});
  ASSERT_EQ(R.ExitStatus, 0) << R.Err;
  const TBytes Ref = testdata::ReadFile(Reference);
  const auto Decoded = testdata::PcmSamples(R.Out);
  EXPECT_EQ(Decoded.size(), 49u * 1152 * 2); // every frame
  const testdata::TPcmMatch Match =
      testdata::ComparePcm(Decoded, testdata::PcmSamples(std::string(Ref.begin(), Ref.end())));
  EXPECT_EQ(Match.Compared, Decoded.size());
  EXPECT_LE(Match.MaxDiff, 1);
  EXPECT_GT(Match.Psnr, 96.0);
}

} // namespace
