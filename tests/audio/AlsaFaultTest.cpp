// SPDX-License-Identifier: MIT
// Faults of a real ALSA device, injected into ALSA's own write at a random point while a file
// plays through each player's sink into ALSA's file plugin: an underrun, a suspend and a write
// that blocks for seconds are survived with every sample heard once, in order; an unplugged
// device ends the decoding thread with the design's device error, and the next file plays.
#include "listplayer/DirectSoundOut.h"
#include "miniplayer/WaveOut.h"

#include "decoder/MPEGPlayer.h"
#include "platform/audio/DeviceError.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/AlsaFaults.h"
#include "tests/support/CheckingSink.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

using namespace audiotest;
using alsafaults::TFault;

namespace {

struct TFaultCase {
  const char* Name;
  TFault Fault;
  bool Mixed; // TDirectSoundOut, else TWaveOut
};

void PrintTo(const TFaultCase& C, std::ostream* Out) {
  *Out << C.Name << (C.Mixed ? ", mixed" : ", wave");
}

std::vector<int16_t> WithoutSilence(const std::vector<int16_t>& Samples) {
  std::vector<int16_t> Sound;
  std::copy_if(Samples.begin(), Samples.end(), std::back_inserter(Sound),
               [](int16_t S) { return S != 0; });
  return Sound;
}

class AlsaFaults : public testing::TestWithParam<TFaultCase> {
protected:
  // A stereo tone at the mixer's rate (so that both sinks pass its samples unchanged), by lame,
  // long enough that a fault in its first second and a half comes while it is still decoded.
  static void SetUpTestSuite() {
    Files = std::make_unique<testdata::TTempDir>();
    const std::string Wav = (*Files / "tone.wav").string();
    Song = (*Files / "tone.mp3").string();
    ASSERT_EQ(
        testdata::RunProgram("/usr/bin/sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", Wav,
                                              "synth", "3.5", "sine", "440", "vol", "0.3"})
            .ExitStatus,
        0);
    ASSERT_EQ(testdata::RunProgram("/usr/bin/lame", {"--quiet", "-b", "128", Wav, Song}).ExitStatus,
              0);
    TCheckingSink Sink;
    Sink.KeepPCM(true);
    TMPEGPlayer Player;
    Player.LoadFromFile(Song);
    Player.DecodeAll(Sink);
    Decoded = WithoutSilence(Sink.PCM());
  }
  static void TearDownTestSuite() { Files.reset(); }

  void SetUp() override {
    SetAudioBackendForTests(nullptr);
    Heard = Dir / "heard.raw";
    std::ofstream(Dir / "asound.conf")
        << "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
        << "  file \"" << Heard.string() << "\"\n  format \"raw\"\n}\n";
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", (Dir / "asound.conf").c_str(), 1), 0);
  }
  void TearDown() override {
    alsafaults::Disarm();
    TDirectSoundOut::ReleaseDirectSound();
    unsetenv("ALSA_CONFIG_PATH");
  }

  std::unique_ptr<TOBuffer> Sink() const {
    if (GetParam().Mixed) return std::make_unique<TDirectSoundOut>();
    return std::make_unique<TWaveOut>();
  }
  // Waits until the device has had the whole file (its sound, the silence aside).
  bool HeardWhole() const {
    return WaitUntil(
        [&] {
          std::error_code E;
          if (std::filesystem::file_size(Heard, E) < Decoded.size() * 2 || E) return false;
          const std::vector<uint8_t> Bytes = testdata::ReadFile(Heard);
          std::vector<int16_t> Samples(Bytes.size() / 2);
          std::memcpy(Samples.data(), Bytes.data(), Samples.size() * 2);
          return WithoutSilence(Samples).size() >= Decoded.size();
        },
        std::chrono::seconds(15));
  }
  std::vector<int16_t> HeardSound() const {
    const std::vector<uint8_t> Bytes = testdata::ReadFile(Heard);
    std::vector<int16_t> Samples(Bytes.size() / 2);
    std::memcpy(Samples.data(), Bytes.data(), Samples.size() * 2);
    return WithoutSilence(Samples);
  }

  inline static std::unique_ptr<testdata::TTempDir> Files;
  inline static std::string Song;
  inline static std::vector<int16_t> Decoded;
  testdata::TTempDir Dir;
  std::filesystem::path Heard;
};

TEST_P(AlsaFaults, AreSurvivedOrEndTheFileWithTheDeviceError) {
  const TFaultCase& C = GetParam();
  ASSERT_FALSE(Decoded.empty());
  // Somewhere in the first second and a half of writes (a period is 25 ms).
  std::mt19937 Random(static_cast<unsigned>(std::hash<std::string>()(C.Name) + C.Mixed));
  const int At = std::uniform_int_distribution<int>(2, 60)(Random);
  const long long UnderrunsBefore = Underruns().Device;
  const int InjectedBefore = alsafaults::Injected();
  auto Out = Sink();
  TMPEGPlayer Player;
  Player.LoadFromFile(Song);
  alsafaults::Arm(C.Fault, At, std::chrono::milliseconds(3500));
  Player.Play(Out.get());

  if (C.Fault != TFault::Gone) {
    ASSERT_TRUE(HeardWhole()) << "fault at write " << At << ": " << HeardSound().size()
                              << " samples heard of " << Decoded.size();
    Player.Stop();
    EXPECT_EQ(alsafaults::Injected() - InjectedBefore, 1) << "fault at write " << At;
    EXPECT_EQ(Player.ThreadError(), "") << "fault at write " << At;
    EXPECT_TRUE(HeardSound() == Decoded) << "fault at write " << At << ": " << HeardSound().size()
                                         << " samples heard, " << Decoded.size() << " decoded";
    const long long Counted = Underruns().Device - UnderrunsBefore;
    if (C.Fault == TFault::Suspend)
      EXPECT_EQ(Counted, 0) << "a suspend counted as an underrun";
    else
      EXPECT_GE(Counted, 1) << "the underrun was not counted";
    return;
  }

  // Unplugged: the decoding thread ends by itself with the device error.
  ASSERT_TRUE(WaitUntil([&] { return !Player.ThreadError().empty(); }, std::chrono::seconds(10)));
  const auto Stopping = std::chrono::steady_clock::now();
  Player.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - Stopping, std::chrono::milliseconds(500));
  EXPECT_FALSE(Player.Playing());
  const std::string Error = Player.ThreadError();
  if (C.Mixed)
    EXPECT_NE(Error.find("DirectSound Error $88780096"), std::string::npos) << Error;
  else
    EXPECT_EQ(Error, "Output device failure");
  try {
    std::rethrow_exception(Player.ThreadException());
  } catch (const EDeviceError& E) {
    EXPECT_EQ(E.Fault(), TDeviceFault::Vanished);
    EXPECT_EQ(E.Reason(), "No such device");
  } catch (...) {
    ADD_FAILURE() << "not a device error: " << Error;
  }
  // The device is back: the next file plays whole on a new sink.
  alsafaults::Disarm();
  Out.reset();
  std::filesystem::remove(Heard);
  auto Next = Sink();
  TMPEGPlayer Again;
  Again.LoadFromFile(Song);
  Again.Play(Next.get());
  ASSERT_TRUE(HeardWhole()) << "the next file did not play";
  Again.Stop();
  EXPECT_EQ(Again.ThreadError(), "");
  EXPECT_TRUE(HeardSound() == Decoded);
}

INSTANTIATE_TEST_SUITE_P(Sinks, AlsaFaults,
                         testing::Values(TFaultCase{"underrun", TFault::Underrun, false},
                                         TFaultCase{"underrun", TFault::Underrun, true},
                                         TFaultCase{"suspend", TFault::Suspend, false},
                                         TFaultCase{"suspend", TFault::Suspend, true},
                                         TFaultCase{"unplugged", TFault::Gone, false},
                                         TFaultCase{"unplugged", TFault::Gone, true},
                                         TFaultCase{"stall", TFault::Block, false},
                                         TFaultCase{"stall", TFault::Block, true}),
                         [](const testing::TestParamInfo<TFaultCase>& I) {
                           return std::string(I.param.Name) + (I.param.Mixed ? "Mixed" : "Wave");
                         });

} // namespace
