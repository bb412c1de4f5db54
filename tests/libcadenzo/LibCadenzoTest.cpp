// SPDX-License-Identifier: MIT
// libcadenzo through its C interface: the PCM of every conformance stream and of an encoder's
// file equals what `cadenzo decode` writes (the music alone, parts of other formats converted),
// from a file, from memory and from a read callback in any chunking; stream information; float
// samples; seeking; and the errors of each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "include/cadenzo/cadenzo.h"
#include "tests/libcadenzo/LibCadenzo.h"
#include "tests/support/TestData.h"

using namespace libtest;

namespace {

const char* const Streams[] = {
    "conformance/l1-fl1.bit", "conformance/l1-fl4.bit", "conformance/l2-fl10.bit",
    "conformance/l2-fl13.bit", "conformance/l2-test32.bit", "conformance/l3-compl.bit",
    "conformance/l3-hecommon.bit", "conformance/l3-si_block.bit", "conformance/l3-sin1k0db.bit",
    "conformance/M2L3_compl24.bit", "conformance/M2L3_bitrate_22_all.bit",
    "conformance/l3-test45.bit",
    // Parts of another rate, and stereo frames in a mono stream:
    // converted to the first format.
    "robustness/l3-nonstandard-he_44_48khz.bit", "robustness/l3-he_mode.bit"};

class LibCadenzoStreams : public testing::TestWithParam<const char*> {};

TEST_P(LibCadenzoStreams, EverySourceGivesTheToolsPcm) {
  REQUIRE_VECTOR(File, GetParam());
  const std::vector<int16_t> Want = ToolPcm(File);
  ASSERT_FALSE(Want.empty());

  cadenzo_stream* S = nullptr;
  ASSERT_EQ(cadenzo_open_file(File.c_str(), &S), CADENZO_OK);
  EXPECT_EQ(ReadAll(S, 1000), Want) << "file";
  cadenzo_close(S);

  const std::vector<uint8_t> Bytes = testdata::ReadFile(File);
  ASSERT_EQ(cadenzo_open_memory(Bytes.data(), Bytes.size(), &S), CADENZO_OK);
  EXPECT_EQ(ReadAll(S, 1), Want) << "memory";
  cadenzo_close(S);

  for (size_t Step : {size_t{1}, size_t{0}}) {
    TSource Source{Bytes, Step};
    ASSERT_EQ(cadenzo_open_callback(ReadSource, &Source, &S), CADENZO_OK);
    EXPECT_EQ(ReadAll(S, 4096), Want) << "callback, step " << Step;
    cadenzo_close(S);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, LibCadenzoStreams, testing::ValuesIn(Streams),
                         [](const testing::TestParamInfo<const char*>& I) {
                           std::string N = std::filesystem::path(I.param).stem().string();
                           for (char& C : N)
                             if (!isalnum(static_cast<unsigned char>(C))) C = '_';
                           return N;
                         });

// The stream information against what the vectors are (their README), and an encoder's file
// with tags.
TEST(LibCadenzo, InformationDescribesTheStream) {
  struct TCase {
    const char* File;
    int Layer, Version, Rate, Channels, BitRate;
  } const Cases[] = {
      {"conformance/l1-fl4.bit", 1, 1, 32000, 1, 32000},
      {"conformance/l2-fl12.bit", 2, 1, 48000, 2, 192000},
      {"conformance/l2-test32.bit", 2, 2, 24000, 2, -1},
      {"conformance/l3-compl.bit", 3, 1, 48000, 1, -1},
      {"conformance/M2L3_bitrate_22_all.bit", 3, 2, 22050, 1, -1},
  };
  for (const TCase& C : Cases) {
    const std::filesystem::path File = testdata::Vector(C.File);
    if (File.empty()) GTEST_SKIP() << "../shared/vectors is absent";
    cadenzo_stream* S = nullptr;
    ASSERT_EQ(cadenzo_open_file(File.c_str(), &S), CADENZO_OK) << C.File;
    cadenzo_info I;
    ASSERT_EQ(cadenzo_get_info(S, &I), CADENZO_OK);
    EXPECT_EQ(I.layer, C.Layer) << C.File;
    EXPECT_EQ(I.mpeg_version, C.Version) << C.File;
    EXPECT_EQ(I.sample_rate, C.Rate) << C.File;
    EXPECT_EQ(I.channels, C.Channels) << C.File;
    if (C.BitRate > 0) {
      EXPECT_EQ(I.bit_rate, C.BitRate) << C.File;
    }
    // The frames counted at the open are the frames read, whatever the bit rates.
    const std::vector<int16_t> Pcm = ReadAll(S, 4096);
    EXPECT_EQ(I.frames, static_cast<long long>(Pcm.size()) / I.channels) << C.File;
    EXPECT_DOUBLE_EQ(I.duration, static_cast<double>(I.frames) / I.sample_rate) << C.File;
    cadenzo_close(S);
  }
}

// lame's file (an Info tag in its first frame) between an ID3v2 tag and an ID3v1 tag: the tags
// are no audio, from a file and from a callback, whose length is not known.
TEST(LibCadenzo, AnEncodersFileBetweenTags) {
  const uint8_t Id3v2[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0}; // 128 bytes of frames
  std::vector<uint8_t> Tagged(10 + 128, 'x');
  std::copy(std::begin(Id3v2), std::end(Id3v2), Tagged.begin());
  const std::vector<uint8_t> Mp3 =
      testdata::ReadFile(std::filesystem::path(CADENZO_SOURCE_DIR) / "samples/sample.mp3");
  Tagged.insert(Tagged.end(), Mp3.begin(), Mp3.end());
  Tagged.insert(Tagged.end(), {'T', 'A', 'G'});
  Tagged.resize(Tagged.size() + 125, 0xFF);
  const std::filesystem::path File = std::filesystem::path(CADENZO_BINARY_DIR) / "tagged.mp3";
  testdata::WriteFile(File, Tagged);
  const std::vector<int16_t> Want = ToolPcm(File);
  ASSERT_GT(Want.size(), 44100u * 2 * 5); // six seconds, two channels

  cadenzo_stream* S = nullptr;
  ASSERT_EQ(cadenzo_open_file(File.c_str(), &S), CADENZO_OK);
  cadenzo_info I;
  ASSERT_EQ(cadenzo_get_info(S, &I), CADENZO_OK);
  EXPECT_NEAR(I.duration, 6.0, 0.1);
  EXPECT_EQ(ReadAll(S, 333), Want);
  cadenzo_close(S);

  TSource Source{Tagged, 0};
  ASSERT_EQ(cadenzo_open_callback(ReadSource, &Source, &S), CADENZO_OK);
  ASSERT_EQ(cadenzo_get_info(S, &I), CADENZO_OK);
  // Not known: the stream's size is not.
  EXPECT_EQ(I.frames, -1);
  EXPECT_EQ(I.duration, -1.0);
  EXPECT_EQ(ReadAll(S, 333), Want);
  cadenzo_close(S);
  std::filesystem::remove(File);
}

TEST(LibCadenzo, FloatSamplesAreTheSixteenBitOnesOver32768) {
  REQUIRE_VECTOR(File, "conformance/l3-sin1k0db.bit");
  const std::vector<int16_t> Want = ToolPcm(File);
  cadenzo_stream* S = nullptr;
  ASSERT_EQ(cadenzo_open_file(File.c_str(), &S), CADENZO_OK);
  std::vector<float> Got(Want.size() + 64);
  size_t Frames = 0, Read = 0;
  do {
    ASSERT_EQ(cadenzo_read_float(S, Got.data() + 2 * Frames, 577, &Read), CADENZO_OK);
    Frames += Read;
  } while (Read == 577);
  cadenzo_close(S);
  ASSERT_EQ(2 * Frames, Want.size());
  for (size_t i = 0; i < Want.size(); ++i)
    ASSERT_EQ(Got[i], Want[i] / 32768.0f) << i;
  EXPECT_TRUE(std::any_of(Want.begin(), Want.end(), [](int16_t v) { return v == -32768; }) ||
              std::any_of(Got.begin(), Got.end(), [](float v) { return v < -0.9f; }));
}

TEST(LibCadenzo, ErrorsAreValues) {
  cadenzo_stream* S = reinterpret_cast<cadenzo_stream*>(1);
  EXPECT_EQ(cadenzo_open_file("/nonexistent/x.mp3", &S), CADENZO_ERROR_OPEN);
  EXPECT_EQ(S, nullptr);
  const uint8_t Noise[4000] = {1, 2, 3};
  EXPECT_EQ(cadenzo_open_memory(Noise, sizeof Noise, &S), CADENZO_ERROR_NOT_MPEG);
  // A free-format stream opens: its frame length comes from the distance between its headers.
  if (const auto Free = testdata::Vector("robustness/l3-he_free.bit"); !Free.empty()) {
    EXPECT_EQ(cadenzo_open_file(Free.c_str(), &S), CADENZO_OK);
    cadenzo_close(S);
    S = nullptr;
  }
  EXPECT_EQ(cadenzo_open_memory(nullptr, 0, &S), CADENZO_ERROR_NOT_MPEG);
  EXPECT_EQ(cadenzo_open_memory(nullptr, 10, &S), CADENZO_ERROR_ARGUMENT);
  EXPECT_EQ(cadenzo_open_file(nullptr, &S), CADENZO_ERROR_ARGUMENT);
  EXPECT_EQ(cadenzo_open_memory(Noise, sizeof Noise, nullptr), CADENZO_ERROR_ARGUMENT);
  EXPECT_EQ(cadenzo_open_callback(nullptr, nullptr, &S), CADENZO_ERROR_ARGUMENT);
  TSource Failing{{}, 0, 0};
  EXPECT_EQ(cadenzo_open_callback(ReadSource, &Failing, &S), CADENZO_ERROR_READ);
  EXPECT_EQ(S, nullptr);
  size_t Read = 7;
  int16_t Pcm[2];
  EXPECT_EQ(cadenzo_read_s16(nullptr, Pcm, 1, &Read), CADENZO_ERROR_ARGUMENT);
  EXPECT_EQ(Read, 0u);
  EXPECT_EQ(cadenzo_get_info(nullptr, nullptr), CADENZO_ERROR_ARGUMENT);
  cadenzo_close(nullptr);
  for (int E = CADENZO_OK; E <= CADENZO_ERROR_UNSUPPORTED; ++E)
    EXPECT_GT(std::strlen(cadenzo_error_text(static_cast<cadenzo_error>(E))), 0u);

  REQUIRE_VECTOR(File, "conformance/l3-compl.bit");
  // A source that fails midway: what came before it is handed out, then the failure.
  TSource Source{testdata::ReadFile(File), 0, 20000};
  ASSERT_EQ(cadenzo_open_callback(ReadSource, &Source, &S), CADENZO_OK);
  EXPECT_EQ(cadenzo_seek(S, -1), CADENZO_ERROR_ARGUMENT);
  EXPECT_EQ(cadenzo_seek(nullptr, 0), CADENZO_ERROR_ARGUMENT);
  EXPECT_EQ(cadenzo_tell(nullptr), -1);
  EXPECT_EQ(cadenzo_read_s16(S, nullptr, 1, &Read), CADENZO_ERROR_ARGUMENT);
  std::vector<int16_t> Buffer(1 << 20);
  EXPECT_EQ(cadenzo_read_s16(S, Buffer.data(), Buffer.size(), &Read), CADENZO_ERROR_READ);
  EXPECT_GT(Read, 0u);
  EXPECT_LT(Read, ToolPcm(File).size());
  cadenzo_close(S);
}

// Seeking gives, from the sample frame asked for, the samples of every channel that reading from
// the start gives; positions are exact. From a file and from memory alike; a read callback's
// stream goes only forward.
TEST(LibCadenzo, SeekLandsOnTheSampleAsked) {
  const std::filesystem::path Mp3 =
      std::filesystem::path(CADENZO_SOURCE_DIR) / "samples/sample.mp3";
  std::vector<std::filesystem::path> Files = {Mp3};
  if (const auto L2 = testdata::Vector("conformance/l2-fl10.bit"); !L2.empty()) Files.push_back(L2);
  for (const std::filesystem::path& File : Files) {
    SCOPED_TRACE(File.string());
    const std::vector<int16_t> Want = ToolPcm(File);
    const std::vector<uint8_t> Bytes = testdata::ReadFile(File);
    const long long Total = static_cast<long long>(Want.size() / 2); // both are stereo
    ASSERT_GT(Total, 40000);
    for (const bool FromFile : {true, false}) {
      cadenzo_stream* S = nullptr;
      ASSERT_EQ(FromFile ? cadenzo_open_file(File.c_str(), &S)
                         : cadenzo_open_memory(Bytes.data(), Bytes.size(), &S),
                CADENZO_OK);
      std::vector<int16_t> Pcm(2 * 5000);
      size_t Got = 0;
      ASSERT_EQ(cadenzo_read_s16(S, Pcm.data(), 100, &Got), CADENZO_OK);
      for (const long long To : {Total / 2 + 17, 0LL, 1152LL, 1151LL, 40000LL, 40003LL, 39000LL,
                                 Total - 10, Total / 3}) {
        SCOPED_TRACE(To);
        ASSERT_EQ(cadenzo_seek(S, To), CADENZO_OK);
        EXPECT_EQ(cadenzo_tell(S), To);
        ASSERT_EQ(cadenzo_read_s16(S, Pcm.data(), 5000, &Got), CADENZO_OK);
        ASSERT_EQ(Got, static_cast<size_t>(std::min(5000LL, Total - To)));
        EXPECT_TRUE(std::equal(Pcm.begin(), Pcm.begin() + static_cast<long>(2 * Got),
                               Want.begin() + 2 * To));
        EXPECT_EQ(cadenzo_tell(S), To + static_cast<long long>(Got));
      }
      // Past the end: at the end, nothing more to read; back again from there.
      ASSERT_EQ(cadenzo_seek(S, Total + 100000), CADENZO_OK);
      EXPECT_EQ(cadenzo_tell(S), Total);
      ASSERT_EQ(cadenzo_read_s16(S, Pcm.data(), 10, &Got), CADENZO_OK);
      EXPECT_EQ(Got, 0u);
      ASSERT_EQ(cadenzo_seek(S, 5), CADENZO_OK);
      ASSERT_EQ(cadenzo_read_s16(S, Pcm.data(), 10, &Got), CADENZO_OK);
      ASSERT_EQ(Got, 10u);
      EXPECT_TRUE(std::equal(Pcm.begin(), Pcm.begin() + 20, Want.begin() + 10));
      cadenzo_close(S);
    }

    TSource Source{Bytes, 0};
    cadenzo_stream* S = nullptr;
    ASSERT_EQ(cadenzo_open_callback(ReadSource, &Source, &S), CADENZO_OK);
    ASSERT_EQ(cadenzo_seek(S, 30001), CADENZO_OK);
    EXPECT_EQ(cadenzo_tell(S), 30001);
    std::vector<int16_t> Pcm(2 * 100);
    size_t Got = 0;
    ASSERT_EQ(cadenzo_read_s16(S, Pcm.data(), 100, &Got), CADENZO_OK);
    EXPECT_TRUE(std::equal(Pcm.begin(), Pcm.end(), Want.begin() + 2 * 30001));
    EXPECT_EQ(cadenzo_seek(S, 20000), CADENZO_ERROR_UNSUPPORTED);
    EXPECT_EQ(cadenzo_tell(S), 30101);
    ASSERT_EQ(cadenzo_seek(S, 30150), CADENZO_OK); // within the frame decoded last
    ASSERT_EQ(cadenzo_read_s16(S, Pcm.data(), 100, &Got), CADENZO_OK);
    EXPECT_TRUE(std::equal(Pcm.begin(), Pcm.end(), Want.begin() + 2 * 30150));
    ASSERT_EQ(cadenzo_seek(S, Total + 1), CADENZO_OK);
    EXPECT_EQ(cadenzo_tell(S), Total);
    ASSERT_EQ(cadenzo_read_s16(S, Pcm.data(), 100, &Got), CADENZO_OK);
    EXPECT_EQ(Got, 0u);
    cadenzo_close(S);
  }
}

} // namespace
