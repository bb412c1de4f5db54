// SPDX-License-Identifier: MIT
// Conformance: each reference bitstream decoded by `cadenzo decode IN -` against the reference
// decoder's output: max |difference| <= 1 LSB, PSNR > 96 dB, and the decoded length right.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decoder/BitStream.h"
#include "decoder/Header.h"
#include "decoder/OBuffer.h"
#include "tests/support/Pcm.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace {

struct TVector {
  const char* Name;
  int Channels;
};

void PrintTo(const TVector& V, std::ostream* Out) {
  *Out << V.Name;
}

// Every conformance stream whose layer decodes; the others join as their layers land.
const TVector Vectors[] = {
    {"l1-fl1", 2},       {"l1-fl2", 2},     {"l1-fl3", 2},      {"l1-fl4", 1},
    {"l2-fl10", 2},      {"l2-fl11", 2},    {"l2-fl12", 2},     {"l2-fl13", 1},
    {"l2-test32", 2},    {"l3-compl", 1},   {"l3-hecommon", 2}, {"l3-si", 1},
    {"l3-si_block", 1},  {"l3-si_huff", 1}, {"l3-sin1k0db", 2}, {"M2L3_bitrate_22_all", 1},
    {"M2L3_compl24", 1}, {"l3-test45", 2},
};

// Frames in the stream and samples per channel of each, as the header reader finds them.
struct TFrameCount {
  uint64_t Frames = 0;
  int SamplesPerFrame = 0;
  int Layer = 0;
  uint64_t Skipped = 0; // leading Layer III frames whose main data begins before the stream
};

TFrameCount CountFrames(const std::filesystem::path& Path) {
  const auto Bytes = testdata::ReadFile(Path);
  TBitStream Stream(std::make_unique<TBytesStream>(Bytes.data(), Bytes.size()));
  THeader Header;
  TCRC16* CRC = nullptr;
  TFrameCount Count;
  int64_t MainData = 0; // main-data bytes of the frames so far
  bool Decoding = false;
  while (Header.ReadHeader(Stream, CRC)) {
    if (Header.Layer == 3 && !Decoding) {
      const int64_t Begin = Stream.GetBits(Header.Version == 1 ? 9 : 8);
      Decoding = Begin <= MainData;
      if (!Decoding) ++Count.Skipped;
      MainData += Header.Slots;
    }
    if (Count.Frames++ == 0) {
      Count.Layer = Header.Layer;
      Count.SamplesPerFrame = SamplesPerFrame(Header.Layer, Header.Version);
    }
  }
  return Count;
}

class Conformance : public testing::TestWithParam<TVector> {};

TEST_P(Conformance, MatchesTheReference) {
  const TVector& V = GetParam();
  REQUIRE_VECTOR(Bit, std::string("conformance/") + V.Name + ".bit");
  const auto Reference =
      testdata::ReadFile(testdata::Vector(std::string("conformance/") + V.Name + ".pcm"));
  const auto Result = testdata::RunProgram(testdata::CadenzoTool(), {"decode", Bit.string(), "-"});
  ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
  const auto Decoded = testdata::PcmSamples(Result.Out);
  const auto Ref = testdata::PcmSamples(std::string(Reference.begin(), Reference.end()));

  const TFrameCount Count = CountFrames(Bit);
  const uint64_t FrameSamples = static_cast<uint64_t>(Count.SamplesPerFrame) * V.Channels;
  EXPECT_EQ(Decoded.size(), (Count.Frames - Count.Skipped) * FrameSamples) << "decoded length";
  if (Count.Layer == 3) // some Layer III references lack the stream's last frame
    EXPECT_TRUE(Ref.size() == Decoded.size() || Ref.size() + FrameSamples == Decoded.size())
        << "reference " << Ref.size() << " decoded " << Decoded.size();
  else // Layer I and II references carry padding after the end
    EXPECT_GE(Ref.size(), Decoded.size());

  const testdata::TPcmMatch Match = testdata::ComparePcm(Decoded, Ref);
  ASSERT_GT(Match.Compared, 0u);
  EXPECT_LE(Match.MaxDiff, 1);
  EXPECT_GT(Match.Psnr, 96.0);
  RecordProperty("max_diff", Match.MaxDiff);
  RecordProperty("psnr", std::isinf(Match.Psnr) ? std::string("inf") : std::to_string(Match.Psnr));
}

INSTANTIATE_TEST_SUITE_P(Vectors, Conformance, testing::ValuesIn(Vectors),
                         [](const testing::TestParamInfo<TVector>& I) {
                           std::string N = I.param.Name;
                           for (char& C : N)
                             if (!isalnum(static_cast<unsigned char>(C))) C = '_';
                           return N;
                         });

} // namespace
