// SPDX-License-Identifier: MIT
// libcadenzo on files made by Debian's encoders: the music alone by default (mpg123's and lame's
// lengths and samples), every sample on request (mpg123 --no-gapless), exact frame counts and
// seeks in that timeline, MPEG-2.5, files joined from parts of other formats (the tool's
// conversion), damaged frames counted, and the new functions' symbol versions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "include/cadenzo/cadenzo.h"
#include "tests/libcadenzo/LibCadenzo.h"
#include "tests/support/Encoders.h"
#include "tests/support/TestData.h"

using namespace libtest;
using testdata::WavDataBytes;
namespace fs = std::filesystem;

namespace {

bool HaveTools() {
  for (const char* Tool : {"lame", "sox", "mpg123"})
    if (testdata::FindProgram(Tool).empty()) return false;
  return true;
}

void RunTool(const std::string& Program, const std::vector<std::string>& Args) {
  const auto R = testdata::RunProgram(testdata::FindProgram(Program), Args);
  ASSERT_EQ(R.ExitStatus, 0) << Program << ": " << R.Err;
}

// Rate Hz of Channels tones (440 Hz, and 661 Hz in the second), Seconds long, encoded by lame
// with Options into Dir/Name.
fs::path Encoded(const testdata::TTempDir& Dir, const std::string& Name, int Rate, int Channels,
                 const std::vector<std::string>& Options, const char* Seconds = "1.37") {
  const fs::path Wav = Dir / (Name + ".wav"), Mp3 = Dir / Name;
  std::vector<std::string> Sox = {
      "-n",   "-r", std::to_string(Rate), "-c",    std::to_string(Channels),
      "-b",   "16", Wav.string(),         "synth", Seconds,
      "sine", "440"};
  if (Channels == 2) Sox.insert(Sox.end(), {"sine", "661"});
  Sox.insert(Sox.end(), {"gain", "-4"});
  RunTool("sox", Sox);
  std::vector<std::string> Lame = {"--quiet"};
  Lame.insert(Lame.end(), Options.begin(), Options.end());
  Lame.insert(Lame.end(), {Wav.string(), Mp3.string()});
  RunTool("lame", Lame);
  return Mp3;
}

cadenzo_stream* OpenFile(const fs::path& File, bool Gapless = true) {
  cadenzo_stream* S = nullptr;
  EXPECT_EQ(cadenzo_open_file(File.c_str(), &S), CADENZO_OK) << File;
  if (S && !Gapless) {
    EXPECT_EQ(cadenzo_set_gapless(S, 0), CADENZO_OK);
  }
  return S;
}

cadenzo_info InfoOf(cadenzo_stream* S) {
  cadenzo_info I{};
  EXPECT_EQ(cadenzo_get_info(S, &I), CADENZO_OK);
  return I;
}

// Seeks to each of To and reads Count sample frames: they are Whole's from there, every channel,
// and the positions follow.
void ExpectSeeksMatch(cadenzo_stream* S, const std::vector<int16_t>& Whole, int Channels,
                      const std::vector<long long>& To, size_t Count = 3000) {
  const long long Total = static_cast<long long>(Whole.size()) / Channels;
  std::vector<int16_t> Pcm(Count * static_cast<size_t>(Channels));
  for (const long long At : To) {
    SCOPED_TRACE("seek to " + std::to_string(At));
    ASSERT_EQ(cadenzo_seek(S, At), CADENZO_OK);
    EXPECT_EQ(cadenzo_tell(S), std::min(At, Total));
    size_t Got = 0;
    ASSERT_EQ(cadenzo_read_s16(S, Pcm.data(), Count, &Got), CADENZO_OK);
    ASSERT_EQ(static_cast<long long>(Got),
              std::clamp(Total - At, 0LL, static_cast<long long>(Count)));
    EXPECT_TRUE(std::equal(Pcm.begin(), Pcm.begin() + static_cast<long>(Got * Channels),
                           Whole.begin() + static_cast<long>(std::min(At, Total) * Channels)));
    EXPECT_EQ(cadenzo_tell(S), std::min(At, Total) + static_cast<long long>(Got));
  }
}

struct TEncoding {
  const char* Name;
  int Rate, Channels, Version;
  std::vector<std::string> Lame;
};
void PrintTo(const TEncoding& E, std::ostream* Out) {
  *Out << E.Name;
}

class LibCadenzoEncoded : public testing::TestWithParam<TEncoding> {};

TEST_P(LibCadenzoEncoded, TheMusicAloneByDefaultEverySampleOnRequest) {
  if (!HaveTools()) GTEST_SKIP() << "needs lame, sox and mpg123";
  const TEncoding& E = GetParam();
  testdata::TTempDir Dir;
  const fs::path Mp3 = Encoded(Dir, "file.mp3", E.Rate, E.Channels, E.Lame);
  RunTool("lame", {"--quiet", "--decode", Mp3.string(), (Dir / "lame.wav").string()});
  const std::vector<int16_t> Music = Mpg123Pcm(Mp3, true), All = Mpg123Pcm(Mp3, false);
  ASSERT_GT(All.size(), Music.size());
  ASSERT_EQ(Music.size() * 2, WavDataBytes(Dir / "lame.wav")) << "the oracles disagree";
  const long long MusicFrames = static_cast<long long>(Music.size()) / E.Channels;

  // Gapless: the length, the stream's description and the samples of every channel.
  cadenzo_stream* S = OpenFile(Mp3);
  ASSERT_NE(S, nullptr);
  const cadenzo_info I = InfoOf(S);
  EXPECT_EQ(I.layer, 3);
  EXPECT_EQ(I.mpeg_version, E.Version);
  EXPECT_EQ(I.sample_rate, E.Rate);
  EXPECT_EQ(I.channels, E.Channels);
  EXPECT_EQ(I.frames, MusicFrames);
  EXPECT_DOUBLE_EQ(I.duration, static_cast<double>(MusicFrames) / E.Rate);
  const std::vector<int16_t> Got = ReadAll(S, 1000);
  ASSERT_EQ(Got.size(), Music.size());
  for (const int Worst : ChannelDiffs(Got, Music, E.Channels))
    EXPECT_LE(Worst, 1);
  // Seeks in the music's timeline, around frame boundaries and the ends.
  ExpectSeeksMatch(S, Got, E.Channels,
                   {MusicFrames / 2 + 17, 0, 1, 575, 576, 1151, 1152, 1153, 2 * 1152 + 7,
                    MusicFrames - 10, MusicFrames, MusicFrames + 5000, 3});
  EXPECT_EQ(cadenzo_set_gapless(S, 0), CADENZO_ERROR_UNSUPPORTED); // read already
  EXPECT_EQ(cadenzo_concealed_frames(S), 0);
  cadenzo_close(S);

  // From memory and from a read callback: the same music and, but for the callback's stream
  // (whose size is not known), the length.
  const std::vector<uint8_t> Bytes = testdata::ReadFile(Mp3);
  ASSERT_EQ(cadenzo_open_memory(Bytes.data(), Bytes.size(), &S), CADENZO_OK);
  EXPECT_EQ(InfoOf(S).frames, MusicFrames);
  EXPECT_EQ(ReadAll(S, 777), Got) << "memory";
  cadenzo_close(S);
  TSource Source{Bytes, 0};
  ASSERT_EQ(cadenzo_open_callback(ReadSource, &Source, &S), CADENZO_OK);
  EXPECT_EQ(InfoOf(S).frames, -1);
  ASSERT_EQ(cadenzo_seek(S, 1000), CADENZO_OK); // forward only
  EXPECT_EQ(cadenzo_tell(S), 1000);
  std::vector<int16_t> Rest = ReadAll(S, 4096);
  EXPECT_TRUE(std::equal(Rest.begin(), Rest.end(), Got.begin() + 1000 * E.Channels, Got.end()));
  EXPECT_EQ(Rest.size(), Got.size() - 1000u * E.Channels) << "callback";
  cadenzo_close(S);

  // Every sample: mpg123 --no-gapless's length and samples; seeks in that timeline.
  S = OpenFile(Mp3, false);
  ASSERT_NE(S, nullptr);
  const long long AllFrames = static_cast<long long>(All.size()) / E.Channels;
  EXPECT_EQ(InfoOf(S).frames, AllFrames);
  const std::vector<int16_t> GotAll = ReadAll(S, 1152);
  ASSERT_EQ(GotAll.size(), All.size());
  for (const int Worst : ChannelDiffs(GotAll, All, E.Channels))
    EXPECT_LE(Worst, 1);
  ExpectSeeksMatch(S, GotAll, E.Channels, {0, 1105, AllFrames - 1, AllFrames / 3});
  cadenzo_close(S);
}

INSTANTIATE_TEST_SUITE_P(
    Lame, LibCadenzoEncoded,
    testing::Values(TEncoding{"cbr_stereo_44k", 44100, 2, 1, {"-b", "128"}},
                    TEncoding{"vbr_mono_48k", 48000, 1, 1, {"-V", "2"}},
                    TEncoding{"crc_stereo_32k", 32000, 2, 1, {"-p", "-b", "96"}},
                    TEncoding{"vbr_stereo_mpeg2_22k", 22050, 2, 2, {"-V", "5"}},
                    TEncoding{"crc_mono_mpeg2_16k", 16000, 1, 2, {"-p", "-b", "64"}},
                    TEncoding{"mpeg25_mono_8k", 8000, 1, CADENZO_MPEG_2_5, {"-b", "32"}},
                    TEncoding{"mpeg25_stereo_11k", 11025, 2, CADENZO_MPEG_2_5, {"-b", "32"}},
                    TEncoding{"mpeg25_vbr_stereo_12k", 12000, 2, CADENZO_MPEG_2_5, {"-V", "6"}}),
    [](const testing::TestParamInfo<TEncoding>& I) { return std::string(I.param.Name); });

// Files joined that change rate, channels and MPEG version: one format, the first part's, for
// the whole stream, sample for sample what the tool writes (its converter), cut or not.
TEST(LibCadenzoJoined, LaterPartsComeInTheFirstPartsFormat) {
  if (!HaveTools()) GTEST_SKIP() << "needs lame, sox and mpg123";
  testdata::TTempDir Dir;
  const std::vector<uint8_t> Stereo44 =
      testdata::ReadFile(Encoded(Dir, "a.mp3", 44100, 2, {"-b", "128"}, "2"));
  const std::vector<uint8_t> Mono22 =
      testdata::ReadFile(Encoded(Dir, "b.mp3", 22050, 1, {"-b", "64"}, "1.5"));
  const std::vector<uint8_t> Stereo48 =
      testdata::ReadFile(Encoded(Dir, "c.mp3", 48000, 2, {"-V", "4"}, "1"));
  struct TCase {
    const char* Name;
    std::vector<std::vector<uint8_t>> Parts;
    int Rate, Channels, Version;
  } const Cases[] = {
      {"44.1k stereo, 22.05k mono, 48k stereo", {Stereo44, Mono22, Stereo48}, 44100, 2, 1},
      {"22.05k mono, 44.1k stereo", {Mono22, Stereo44}, 22050, 1, 2}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Joined;
    for (const auto& Part : C.Parts)
      Joined.insert(Joined.end(), Part.begin(), Part.end());
    const fs::path File = Dir / "joined.mp3";
    testdata::WriteFile(File, Joined);
    for (const bool Gapless : {true, false}) {
      SCOPED_TRACE(Gapless ? "gapless" : "every sample");
      const std::vector<int16_t> Want = ToolPcm(
          File, Gapless ? std::vector<std::string>{} : std::vector<std::string>{"--no-gapless"});
      cadenzo_stream* S = OpenFile(File, Gapless);
      ASSERT_NE(S, nullptr);
      const cadenzo_info I = InfoOf(S);
      EXPECT_EQ(I.sample_rate, C.Rate);
      EXPECT_EQ(I.channels, C.Channels);
      EXPECT_EQ(I.mpeg_version, C.Version);
      const std::vector<int16_t> Got = ReadAll(S, 1000);
      EXPECT_EQ(Got, Want);
      const long long Frames = static_cast<long long>(Got.size()) / C.Channels;
      // An estimate: each part's time at the first part's rate, within a frame of the parts.
      EXPECT_NEAR(static_cast<double>(I.frames), static_cast<double>(Frames),
                  1152.0 * C.Parts.size());
      // Seeks within the first part are exact; a seek into a later part counts that part's own
      // samples, but still reads the first part's format.
      ExpectSeeksMatch(S, Got, C.Channels, {0, 5000, 20000});
      ASSERT_EQ(cadenzo_seek(S, Frames - 30000), CADENZO_OK);
      const long long Rest = static_cast<long long>(ReadAll(S, 4096).size()) / C.Channels;
      EXPECT_GT(Rest, 0);
      EXPECT_LT(Rest, Frames);
      cadenzo_close(S);

      TSource Source{Joined, 0};
      ASSERT_EQ(cadenzo_open_callback(ReadSource, &Source, &S), CADENZO_OK);
      if (!Gapless) {
        ASSERT_EQ(cadenzo_set_gapless(S, 0), CADENZO_OK);
      }
      EXPECT_EQ(ReadAll(S, 4096), Want) << "callback";
      cadenzo_close(S);
    }
  }
}

// Frames of a lame file cut short where they begin: muted, counted as the tool counts them (also
// when a part of another format follows), the PCM the tool's; the clean file counts none.
TEST(LibCadenzoDamaged, MutedFramesAreCounted) {
  if (!HaveTools()) GTEST_SKIP() << "needs lame, sox and mpg123";
  testdata::TTempDir Dir;
  const fs::path Wav = testdata::SoxSignal(Dir / "in.wav", 4);
  const std::vector<uint8_t> Clean =
      testdata::ReadFile(testdata::Encode("lame", {"--quiet", "-b", "128"}, Wav, Dir / "c.mp3"));
  // MPEG-1 Layer III at 44.1 kHz: 144 * bit rate / 44100 bytes, and the padding byte.
  static const int Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  std::vector<size_t> Starts;
  for (size_t At = 0; At + 4 <= Clean.size();) {
    if (Clean[At] != 0xFF || (Clean[At + 1] & 0xFE) != 0xFA) {
      ++At;
      continue;
    }
    Starts.push_back(At);
    At += 144000 * Kbps[Clean[At + 2] >> 4] / 44100 + (Clean[At + 2] >> 1 & 1);
  }
  ASSERT_GT(Starts.size(), 150u);
  std::vector<uint8_t> Damaged;
  size_t From = 0;
  for (const size_t Frame : {30u, 70u, 71u, 120u}) {
    // The frame's first 40 bytes, then the next frame.
    Damaged.insert(Damaged.end(), Clean.begin() + static_cast<long>(From),
                   Clean.begin() + static_cast<long>(Starts[Frame] + 40));
    From = Starts[Frame + 1];
  }
  Damaged.insert(Damaged.end(), Clean.begin() + static_cast<long>(From), Clean.end());
  const fs::path File = Dir / "damaged.mp3";
  testdata::WriteFile(File, Damaged);

  const auto Tool =
      testdata::RunProgram(testdata::CadenzoTool(), {"decode", "-v", File.string(), "-"});
  ASSERT_EQ(Tool.ExitStatus, 0) << Tool.Err;
  std::smatch M;
  ASSERT_TRUE(std::regex_search(Tool.Err, M, std::regex("(\\d+) damaged frames muted")))
      << Tool.Err;
  const long long Muted = std::stoll(M[1]);
  EXPECT_GE(Muted, 4);

  cadenzo_stream* S = OpenFile(File);
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(cadenzo_concealed_frames(S), 0);
  EXPECT_EQ(ReadAll(S, 4096), testdata::PcmSamples(Tool.Out));
  EXPECT_EQ(cadenzo_concealed_frames(S), Muted);
  cadenzo_close(S);
  // A clean part of another format after it: the count goes on across the part.
  std::vector<uint8_t> Joined = Damaged;
  const std::vector<uint8_t> Other =
      testdata::ReadFile(Encoded(Dir, "other.mp3", 22050, 1, {"-b", "64"}, "1"));
  Joined.insert(Joined.end(), Other.begin(), Other.end());
  ASSERT_EQ(cadenzo_open_memory(Joined.data(), Joined.size(), &S), CADENZO_OK);
  ReadAll(S, 4096);
  EXPECT_EQ(cadenzo_concealed_frames(S), Muted);
  cadenzo_close(S);
  ASSERT_EQ(cadenzo_open_memory(Clean.data(), Clean.size(), &S), CADENZO_OK);
  ReadAll(S, 4096);
  EXPECT_EQ(cadenzo_concealed_frames(S), 0);
  cadenzo_close(S);
  EXPECT_EQ(cadenzo_concealed_frames(nullptr), -1);
  EXPECT_EQ(cadenzo_set_gapless(nullptr, 0), CADENZO_ERROR_ARGUMENT);
}

// Functions added after the first release carry their own symbol version, so that a program
// that uses them asks for a library that has them; the first release's keep theirs.
TEST(LibCadenzoSymbols, VersionedByRelease) {
  for (const char* Name : {"cadenzo_open_file", "cadenzo_read_s16", "cadenzo_seek", "cadenzo_tell"})
    EXPECT_NE(dlvsym(RTLD_DEFAULT, Name, "CADENZO_0"), nullptr) << Name;
  for (const char* Name : {"cadenzo_set_gapless", "cadenzo_concealed_frames"}) {
    EXPECT_NE(dlvsym(RTLD_DEFAULT, Name, "CADENZO_0.2"), nullptr) << Name;
    EXPECT_EQ(dlvsym(RTLD_DEFAULT, Name, "CADENZO_0"), nullptr) << Name;
  }
}

} // namespace
