// SPDX-License-Identifier: MIT
// Pinned output: the FNV-1a hash of what `cadenzo decode IN -` writes for every conformance and
// damaged stream and for encoder-made files, on every instruction set the decoder can pick.
// Speed work must leave every output bit-identical; a hash that changes means it did not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/Encoders.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace {

uint64_t Fnv1a(const void* Data, size_t Size) {
  uint64_t Hash = 0xcbf29ce484222325ull;
  const auto* P = static_cast<const uint8_t*>(Data);
  for (size_t i = 0; i < Size; ++i)
    Hash = (Hash ^ P[i]) * 0x100000001b3ull;
  return Hash;
}

std::string Hex(uint64_t Value) {
  char Text[20];
  std::snprintf(Text, sizeof Text, "%016llx", static_cast<unsigned long long>(Value));
  return Text;
}

struct TPinned {
  const char* File; // under ../shared/vectors
  uint64_t Output;  // hash of the decoded raw PCM
};

void PrintTo(const TPinned& P, std::ostream* Out) {
  *Out << P.File;
}

// Instruction sets to force through CADENZO_SIMD (one the processor lacks leaves the choice to
// the decoder); "" lets the decoder choose.
const char* const SimdChoices[] = {"", "scalar", "sse2", "avx2"};

std::string Decoded(const std::filesystem::path& In, const char* Simd) {
  if (*Simd)
    setenv("CADENZO_SIMD", Simd, 1);
  else
    unsetenv("CADENZO_SIMD");
  const auto Result =
      testdata::RunProgram(testdata::CadenzoTool(), {"decode", "--no-gapless", In.string(), "-"});
  unsetenv("CADENZO_SIMD");
  EXPECT_TRUE(Result.ExitStatus == 0 || Result.ExitStatus == 1) << Result.Err;
  return Result.Out;
}

const TPinned Vectors[] = {
#include "tests/tools/OutputChecksums.inc"
};

class OutputChecksum : public testing::TestWithParam<TPinned> {};

TEST_P(OutputChecksum, Unchanged) {
  const TPinned& P = GetParam();
  REQUIRE_VECTOR(In, P.File);
  for (const char* Simd : SimdChoices) {
    const std::string Out = Decoded(In, Simd);
    EXPECT_EQ(Hex(Fnv1a(Out.data(), Out.size())), Hex(P.Output))
        << P.File << " (CADENZO_SIMD=" << Simd << ", " << Out.size() << " bytes)";
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, OutputChecksum, testing::ValuesIn(Vectors),
                         [](const testing::TestParamInfo<TPinned>& I) {
                           std::string N = I.param.File;
                           for (char& C : N)
                             if (!isalnum(static_cast<unsigned char>(C))) C = '_';
                           return N;
                         });

// Encoder-made streams of the benchmark's kinds. An encoder whose output differs from the one
// pinned here (another version, another machine's code path) skips the case rather than fail.
struct TEncoded {
  const char* Name;
  const char* Encoder;
  std::vector<std::string> Args; // before the input and output names
  uint64_t Stream;               // hash of the encoded file
  uint64_t Output;
};

void PrintTo(const TEncoded& E, std::ostream* Out) {
  *Out << E.Name;
}

const TEncoded Encoded[] = {
    {"l3_128_joint",
     "lame",
     {"--quiet", "-b", "128", "-m", "j"},
     0x415cf75a28c52af3ull,
     0x0ff85cdc35bd45fdull},
    {"l3_320_joint",
     "lame",
     {"--quiet", "-b", "320", "-m", "j"},
     0xccb04860eab28de0ull,
     0xd43531b3c77de6afull},
    {"l3_mpeg2_22k",
     "lame",
     {"--quiet", "-b", "64", "--resample", "22.05"},
     0x3e1252c65edc3e99ull,
     0xb727153a88cb9592ull},
    {"l3_mono_vbr",
     "lame",
     {"--quiet", "-V", "4", "-m", "m"},
     0x579315203348a3a9ull,
     0xc4919c1c92719bc8ull},
    {"l2_192_stereo",
     "twolame",
     {"--quiet", "-b", "192"},
     0xaaa3c94bba880b49ull,
     0x15fd745649495d36ull},
    {"l2_64_mono",
     "twolame",
     {"--quiet", "-b", "64", "-m", "m"},
     0x4a6f8b60f6462b03ull,
     0x25d64e64fc8a1032ull},
};

// 3 s of stereo 44.1 kHz from integer arithmetic alone, so it is the same everywhere: two
// square-ish tones with a decaying envelope and pseudo-random noise in both channels.
std::vector<uint8_t> SignalWav() {
  const uint32_t Rate = 44100, Frames = 3 * Rate;
  std::vector<uint8_t> W(44 + Frames * 4);
  auto Put = [&](size_t At, uint32_t V, int Bytes) {
    for (int i = 0; i < Bytes; ++i)
      W[At + i] = static_cast<uint8_t>(V >> (8 * i));
  };
  std::memcpy(W.data(), "RIFF", 4);
  Put(4, 36 + Frames * 4, 4);
  std::memcpy(W.data() + 8, "WAVEfmt ", 8);
  Put(16, 16, 4), Put(20, 1, 2), Put(22, 2, 2), Put(24, Rate, 4), Put(28, Rate * 4, 4);
  Put(32, 4, 2), Put(34, 16, 2);
  std::memcpy(W.data() + 36, "data", 4);
  Put(40, Frames * 4, 4);
  uint32_t Noise = 12345;
  for (uint32_t i = 0; i < Frames; ++i) {
    Noise = Noise * 1664525u + 1013904223u;
    const int32_t N = static_cast<int32_t>(Noise >> 20) - 2048; // +-2048
    const int32_t Envelope = 16384 - static_cast<int32_t>(i % 22050) * 16384 / 22050;
    const int32_t A = ((i / 50) & 1 ? 1 : -1) * Envelope / 2; // 441 Hz
    const int32_t B = ((i / 17) & 1 ? 1 : -1) * 3000;         // ~1297 Hz
    Put(44 + i * 4, static_cast<uint16_t>(static_cast<int16_t>(A + N)), 2);
    Put(46 + i * 4, static_cast<uint16_t>(static_cast<int16_t>(B - A / 2 + N)), 2);
  }
  return W;
}

class EncodedChecksum : public testing::TestWithParam<TEncoded> {};

TEST_P(EncodedChecksum, Unchanged) {
  const TEncoded& E = GetParam();
  const std::string Encoder = testdata::FindProgram(E.Encoder);
  if (Encoder.empty()) GTEST_SKIP() << E.Encoder << " is not installed (scripts/deps/test.txt)";
  testdata::TTempDir Dir;
  testdata::WriteFile(Dir / "signal.wav", SignalWav());
  const auto Stream = Dir / "stream.mpa";
  auto Args = E.Args;
  Args.insert(Args.end(), {(Dir / "signal.wav").string(), Stream.string()});
  const auto Made = testdata::RunProgram(Encoder, Args);
  ASSERT_EQ(Made.ExitStatus, 0) << Made.Err;
  const auto Bytes = testdata::ReadFile(Stream);
  const uint64_t StreamHash = Fnv1a(Bytes.data(), Bytes.size());
  if (StreamHash != E.Stream)
    GTEST_SKIP() << E.Encoder << " made another stream than the pinned one (" << Hex(StreamHash)
                 << ")";
  for (const char* Simd : SimdChoices) {
    const std::string Out = Decoded(Stream, Simd);
    EXPECT_EQ(Hex(Fnv1a(Out.data(), Out.size())), Hex(E.Output))
        << E.Name << " (CADENZO_SIMD=" << Simd << ", " << Out.size() << " bytes)";
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncodedChecksum, testing::ValuesIn(Encoded),
                         [](const testing::TestParamInfo<TEncoded>& I) {
                           return std::string(I.param.Name);
                         });

} // namespace
