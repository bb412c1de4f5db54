// Layer III conformance vectors decoded by the Layer III decoder against their reference PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/decoder/Layer3Decode.h"
#include "tests/support/TestData.h"

namespace {

// Decodes each named vector and measures its 16-bit samples against the reference by largest
// difference and by PSNR. Only the length both share is compared, so the total length is checked
// separately.
class Layer3Conformance : public testing::TestWithParam<const char*> {};

TEST_P(Layer3Conformance, MatchesReference) {
  const std::string Name = GetParam();
  REQUIRE_VECTOR(Bit, "conformance/" + Name + ".bit");
  REQUIRE_VECTOR(Pcm, "conformance/" + Name + ".pcm");
  const l3test::TDecoded Out = l3test::DecodeLayer3(testdata::ReadFile(Bit));
  const std::vector<uint8_t> RefBytes = testdata::ReadFile(Pcm);
  const size_t RefCount = RefBytes.size() / 2;
  const size_t n = std::min(RefCount, Out.Samples.size());
  int MaxDiff = 0;
  double SumSq = 0;
  for (size_t i = 0; i < n; ++i) {
    // The reference is little-endian, and the cast restores the sign: bytes FF FF give 65535, then
    // -1.
    const int16_t r = static_cast<int16_t>(RefBytes[2 * i] | (RefBytes[2 * i + 1] << 8));
    const int d = std::abs(Out.Samples[i] - r);
    MaxDiff = std::max(MaxDiff, d);
    SumSq += double(d) * d;
  }
  const double Rms = std::sqrt(SumSq / double(n ? n : 1));
  // Identical samples would divide by zero, so 999 takes the place of an infinite ratio.
  const double Psnr = Rms == 0 ? 999.0 : 20 * std::log10(32768.0 / Rms);
  std::printf("%s: %zu samples (reference %zu), max diff %d, PSNR %.1f dB\n", Name.c_str(), Out.Samples.size(),
              RefCount, MaxDiff, Psnr);
  EXPECT_LE(MaxDiff, 1);
  // Differences of 1 on every sample would give only 90.3 dB, so this limit also lets at most
  // about 27% of the samples be off by one.
  EXPECT_GT(Psnr, 96.0);
  // The decoder may give one frame more than the reference holds, but no other length difference
  // passes.
  const size_t FrameSamples = Out.Samples.size() / size_t(Out.Frames ? Out.Frames : 1);
  EXPECT_TRUE(Out.Samples.size() == RefCount || Out.Samples.size() == RefCount + FrameSamples)
      << Out.Samples.size() << " vs " << RefCount;
}

INSTANTIATE_TEST_SUITE_P(Vectors, Layer3Conformance,
                         testing::Values("l3-compl", "l3-hecommon", "l3-si", "l3-si_block", "l3-si_huff",
                                         "l3-sin1k0db", "M2L3_bitrate_22_all", "M2L3_compl24"),
                         [](const auto& Info) {
                           // Test names may hold only letters, digits and underscores, so "l3-si"
                           // becomes "l3_si".
                           std::string s = Info.param;
                           for (char& c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

} // namespace
