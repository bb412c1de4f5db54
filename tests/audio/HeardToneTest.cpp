// SPDX-License-Identifier: MIT
// A real encoded tone (sox and lame) at every MPEG sampling frequency, mono and stereo, decoded
// and played through each player's sink into the capture device, and once through ALSA's file
// plugin: every channel is heard at the decoded file's level and at its pitch, for as long.
#include "listplayer/DirectSoundOut.h"
#include "miniplayer/WaveOut.h"

#include "decoder/MPEGPlayer.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/audio/ToneMeasure.h"
#include "tests/support/CheckingSink.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

using namespace audiotest;

namespace {

// The mixing sink's writer must keep ahead of the clock.
constexpr uint32_t MixSpeed = Sanitized ? 2 : 5;

constexpr double ToneSeconds = 3;
const double Pitch[2] = {440, 660}; // Hz, of channel 0 and channel 1

enum class TSinkKind { WaveOut, DirectSoundOut };

struct TToneCase {
  int Rate;
  int Channels;
  TSinkKind Sink;
};

void PrintTo(const TToneCase& C, std::ostream* Out) {
  *Out << C.Rate << " Hz, " << C.Channels << " channel(s), "
       << (C.Sink == TSinkKind::WaveOut ? "TWaveOut" : "TDirectSoundOut");
}

// A tone file and what it decodes to.
struct TToneFile {
  std::filesystem::path Mp3;
  std::vector<int16_t> Decoded; // interleaved, at the file's rate
};

// Encodes 440 Hz at -12 dBFS (mono), or that on the left and 660 Hz at -18 dBFS on the right, at
// Rate, with lame keeping the rate. Returns an empty path when the tools fail.
std::filesystem::path EncodeTone(const std::filesystem::path& Dir, int Rate, int Channels) {
  const std::string Name = "tone" + std::to_string(Rate) + "-" + std::to_string(Channels);
  const auto Wav = Dir / (Name + ".wav"), Mp3 = Dir / (Name + ".mp3");
  std::vector<std::string> Sox = {
      "-n",   "-r", std::to_string(Rate), "-c",    std::to_string(Channels),
      "-b",   "16", Wav.string(),         "synth", std::to_string(ToneSeconds),
      "sine", "440"};
  if (Channels == 2)
    Sox.insert(Sox.end(), {"sine", "660", "remix", "1v0.25", "2v0.125"});
  else
    Sox.insert(Sox.end(), {"vol", "0.25"});
  const std::string Bitrate = Rate >= 32000 ? "128" : Rate >= 16000 ? "64" : "32";
  char Khz[16];
  std::snprintf(Khz, sizeof Khz, "%g", Rate / 1000.0);
  if (testdata::RunProgram("/usr/bin/sox", Sox).ExitStatus != 0 ||
      testdata::RunProgram("/usr/bin/lame",
                           {"--quiet", "-m", Channels == 1 ? "m" : "j", "-b", Bitrate, "--resample",
                            Khz, Wav.string(), Mp3.string()})
              .ExitStatus != 0)
    return {};
  return Mp3;
}

class HeardTone : public testing::TestWithParam<TToneCase> {
protected:
  static void SetUpTestSuite() { Dir = std::make_unique<testdata::TTempDir>(); }
  static void TearDownTestSuite() {
    Files.clear();
    Dir.reset();
  }

  // Made once per rate and channel count for the whole suite.
  static const TToneFile* Tone(int Rate, int Channels) {
    auto& F = Files[{Rate, Channels}];
    if (!F.Mp3.empty()) return &F;
    F.Mp3 = EncodeTone(Dir->Path(), Rate, Channels);
    if (F.Mp3.empty()) return nullptr;
    TMPEGPlayer Player;
    TCheckingSink Sink;
    Sink.KeepPCM(true);
    Player.LoadFromFile(F.Mp3.string());
    if (Player.FrameFound()) Player.DecodeAll(Sink);
    EXPECT_EQ(Sink.Frequency(), Rate) << "the file does not decode at its rate";
    EXPECT_EQ(Sink.Channels(), Channels);
    F.Decoded = Sink.PCM();
    return &F;
  }

  static inline std::unique_ptr<testdata::TTempDir> Dir;
  static inline std::map<std::pair<int, int>, TToneFile> Files;
};

// Plays File through Sink to its end; the decoding thread's error, if any.
template <typename TSink> std::string Play(TSink& Sink, const TToneFile& File) {
  TMPEGPlayer Player;
  Player.LoadFromFile(File.Mp3.string());
  Player.Play(&Sink);
  const bool Ended = WaitUntil([&] { return Sink.Finished() || !Player.ThreadError().empty(); },
                               std::chrono::seconds(60));
  Player.Stop();
  return Ended ? Player.ThreadError() : "not finished";
}

// Every output channel against the decoded channel it comes from (a single one feeds both).
void ExpectHeardAsDecoded(const TCaptureBackend::TRecord& Heard, const TToneFile& File, int Rate,
                          int Channels) {
  for (int C = 0; C < Heard.Channels; ++C) {
    SCOPED_TRACE("output channel " + std::to_string(C));
    const int From = Channels == 1 ? 0 : C;
    const TTone Want = MeasureTone(File.Decoded, Channels, From, Rate);
    const TTone Got = MeasureTone(Heard.Samples, Heard.Channels, C, Heard.Rate);
    ASSERT_GT(Want.Rms, 1000) << "the decoded tone is silent";
    ASSERT_GT(Got.Rms, 0) << "nothing was heard";
    EXPECT_NEAR(Decibels(Got.Rms / Want.Rms), 0, 1) << Got.Rms << " vs " << Want.Rms;
    EXPECT_NEAR(Got.Frequency, Pitch[From], Pitch[From] / 100);
    EXPECT_NEAR(Got.Seconds, Want.Seconds, 0.05 * Want.Seconds);
  }
}

TEST_P(HeardTone, EveryChannelAtItsLevelAndPitch) {
  const auto [Rate, Channels, Kind] = GetParam();
  if (!std::filesystem::exists("/usr/bin/sox") || !std::filesystem::exists("/usr/bin/lame"))
    GTEST_SKIP() << "sox and lame make this test's files";
  const TToneFile* File = Tone(Rate, Channels);
  ASSERT_NE(File, nullptr) << "sox or lame failed";
  TCaptureFixture Fixture;
  if (Kind == TSinkKind::WaveOut) {
    TRunningClock Clock(Fixture.Capture);
    TWaveOut Sink;
    ASSERT_EQ(Play(Sink, *File), "");
  } else {
    struct TReleaseDevice { // before the capture device goes
      ~TReleaseDevice() { TDirectSoundOut::ReleaseDirectSound(); }
    } ReleaseDevice;
    TRunningClock Clock(Fixture.Capture, MixSpeed);
    TDirectSoundOut Sink;
    ASSERT_EQ(Play(Sink, *File), "");
  }
  const auto Heard = AllHeard(Fixture.Capture);
  if (Kind == TSinkKind::WaveOut) {
    EXPECT_EQ(Heard.Rate, Rate);
    EXPECT_EQ(Heard.Channels, Channels);
  }
  ExpectHeardAsDecoded(Heard, *File, Rate, Channels);
}

std::vector<TToneCase> AllCases() {
  std::vector<TToneCase> Cases;
  for (int Rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
    for (int Channels : {1, 2})
      for (TSinkKind Kind : {TSinkKind::WaveOut, TSinkKind::DirectSoundOut})
        Cases.push_back({Rate, Channels, Kind});
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Every, HeardTone, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<TToneCase>& I) {
                           return std::to_string(I.param.Rate) +
                                  (I.param.Channels == 1 ? "Mono" : "Stereo") +
                                  (I.param.Sink == TSinkKind::WaveOut ? "WaveOut"
                                                                      : "DirectSoundOut");
                         });

// The real ALSA path, its default device pointed at the file plugin by this test's own
// configuration: a 48 kHz stereo file through the mixer.
TEST_F(HeardTone, ThroughAlsaAt48kHzStereoMixed) {
  if (!std::filesystem::exists("/usr/bin/sox") || !std::filesystem::exists("/usr/bin/lame"))
    GTEST_SKIP() << "sox and lame make this test's file";
  const TToneFile* File = Tone(48000, 2);
  ASSERT_NE(File, nullptr);
  testdata::TTempDir Out;
  const auto Raw = Out / "heard.raw";
  const auto Config = Out / "asound.conf";
  std::ofstream(Config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                        << Raw.string() << "\"\n  format \"raw\"\n}\n";
  ASSERT_EQ(setenv("ALSA_CONFIG_PATH", Config.c_str(), 1), 0);
  {
    TDirectSoundOut Sink;
    EXPECT_EQ(Play(Sink, *File), "");
  }
  TDirectSoundOut::ReleaseDirectSound();
  unsetenv("ALSA_CONFIG_PATH");
  TCaptureBackend::TRecord Heard;
  Heard.Channels = MixerChannels;
  Heard.Rate = MixerRate;
  const auto Bytes = testdata::ReadFile(Raw);
  Heard.Samples.resize(Bytes.size() / 2);
  std::memcpy(Heard.Samples.data(), Bytes.data(), Heard.Samples.size() * 2);
  ExpectHeardAsDecoded(Heard, *File, 48000, 2);
}

} // namespace
