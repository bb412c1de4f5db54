// SPDX-License-Identifier: MIT
// Faults of a real ALSA device, injected into ALSA's own write at a random point while a file
// plays through each player's sink into ALSA's file plugin: an underrun, a suspend and a write
// that blocks for seconds are survived with every sample heard once, in order; an unplugged
// device ends the decoding thread with the design's device error, and the next file plays. A
// device unplugged while the wave sink plays a drained stream out ends it with that error too;
// a stop while the device stalls returns at once, and nothing more of the file is heard.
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
#include <thread>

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

// Through ALSA's file plugin into the test's own file, the sound it heard.
class TAlsaFileDevice : public testing::Test {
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

  static std::unique_ptr<TOBuffer> Sink(bool Mixed) {
    if (Mixed) return std::make_unique<TDirectSoundOut>();
    return std::make_unique<TWaveOut>();
  }
  // Waits until the device has had the whole file (its sound, the silence aside).
  bool HeardWhole() const {
    return WaitUntil([&] { return HeardSound().size() >= Decoded.size(); },
                     std::chrono::seconds(15));
  }
  // Waits until the device has had the whole file after whatever it had before.
  bool HeardWholeAtTheEnd() const {
    return WaitUntil(
        [&] {
          const std::vector<int16_t> Sound = HeardSound();
          return Sound.size() >= Decoded.size() &&
                 std::equal(Decoded.begin(), Decoded.end(), Sound.end() - Decoded.size());
        },
        std::chrono::seconds(15));
  }
  std::vector<int16_t> HeardSound() const {
    std::error_code E;
    if (!std::filesystem::exists(Heard, E)) return {};
    const std::vector<uint8_t> Bytes = testdata::ReadFile(Heard);
    std::vector<int16_t> Samples(Bytes.size() / 2);
    if (!Samples.empty()) std::memcpy(Samples.data(), Bytes.data(), Samples.size() * 2);
    return WithoutSilence(Samples);
  }

  inline static std::unique_ptr<testdata::TTempDir> Files;
  inline static std::string Song;
  inline static std::vector<int16_t> Decoded;
  testdata::TTempDir Dir;
  std::filesystem::path Heard;
};

class AlsaFaults : public TAlsaFileDevice, public testing::WithParamInterface<TFaultCase> {
protected:
  std::unique_ptr<TOBuffer> Sink() const { return TAlsaFileDevice::Sink(GetParam().Mixed); }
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

namespace {

// The wave sink's Drain returns at once, so that the next file can follow while the last blocks
// (1.7 s here) are still heard: a device unplugged then ends the stream with the device error,
// from Finished, and the next file plays on the same sink (as miniplayer and cadenzo play go on)
// or on a new one.
class AlsaDrain : public TAlsaFileDevice, public testing::WithParamInterface<bool> {};

TEST_P(AlsaDrain, ADeviceLostWhileTheDrainedStreamPlaysOutIsItsError) {
  const bool SameSink = GetParam();
  auto Out = std::make_unique<TWaveOut>();
  TMPEGPlayer Player;
  Player.LoadFromFile(Song);
  Player.Play(Out.get());
  ASSERT_TRUE(WaitUntil([&] { return Player.Ended(); }, std::chrono::seconds(10)));
  alsafaults::Arm(TFault::Gone, 0);
  ASSERT_LT(HeardSound().size() + 2 * 22050, Decoded.size()) << "less than 0.5 s was still to play";
  std::string Message, Reason;
  TDeviceFault Fault = TDeviceFault::NoDevice;
  const bool Ended = WaitUntil(
      [&] {
        try {
          return Out->Finished();
        } catch (const EDeviceError& E) {
          Message = E.what();
          Fault = E.Fault();
          Reason = E.Reason();
          return true;
        }
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(Ended);
  EXPECT_EQ(Message, "Output device failure") << "the lost end counted as heard";
  EXPECT_EQ(Fault, TDeviceFault::Vanished);
  EXPECT_EQ(Reason, "No such device");
  EXPECT_LT(HeardSound().size(), Decoded.size());
  EXPECT_EQ(Player.ThreadError(), "");

  // The device is back.
  alsafaults::Disarm();
  if (!SameSink) Out = std::make_unique<TWaveOut>();
  std::filesystem::remove(Heard);
  Player.LoadFromFile(Song);
  Player.Play(Out.get());
  ASSERT_TRUE(HeardWhole()) << "the next file did not play";
  EXPECT_TRUE(WaitUntil([&] { return Out->Finished(); }));
  Player.Stop();
  EXPECT_EQ(Player.ThreadError(), "");
  EXPECT_TRUE(HeardSound() == Decoded);
}

INSTANTIATE_TEST_SUITE_P(Sinks, AlsaDrain, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& I) {
                           return I.param ? "SameSink" : "NewSink";
                         });

// A stop while the device stalls (a sound server that hangs) returns at once: the decoding
// thread stops waiting, and the sink lets go (the wave sink cut off as a skip to another file
// does it; a list player's row removed, then its window closed). Once the stall is over, nothing
// more of the file is heard but the mixer's one period in the stalled write (the mixer plays other
// rows on), and the next file plays whole.
class AlsaStall : public TAlsaFileDevice, public testing::WithParamInterface<bool> {};

TEST_P(AlsaStall, AStopDuringAStallReturnsAtOnceAndNothingMoreIsHeard) {
  const bool Mixed = GetParam();
  const auto Stall = std::chrono::milliseconds(4000);
  auto Out = Sink(Mixed);
  TMPEGPlayer Player;
  Player.LoadFromFile(Song);
  Player.Play(Out.get());
  ASSERT_TRUE(WaitUntil([&] { return HeardSound().size() > 2 * 22050; }));
  const int Before = alsafaults::Injected();
  alsafaults::Arm(TFault::Block, 0, Stall);
  ASSERT_TRUE(WaitUntil([&] { return alsafaults::Injected() > Before; }));
  const auto Stalled = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the decoder waits for the device
  const long long WrittenAtStop = alsafaults::SoundWritten();

  const auto Stopping = std::chrono::steady_clock::now();
  Player.Stop();
  if (Mixed) {
    Out.reset();
    TDirectSoundOut::ReleaseDirectSound(); // the list player's window closed: the mixer ends
  } else {
    Out->Clear();
  }
  const auto Took = std::chrono::steady_clock::now() - Stopping;
  EXPECT_LT(Took, std::chrono::milliseconds(1500)) << "the stop waited for the stall";

  std::this_thread::sleep_until(Stalled + Stall + std::chrono::milliseconds(700));
  EXPECT_LE(alsafaults::SoundWritten() - WrittenAtStop, Mixed ? 2 * 2048 : 0)
      << "sound written after the stop";
  const std::vector<int16_t> After = HeardSound();
  ASSERT_LE(After.size(), Decoded.size());
  EXPECT_TRUE(std::equal(After.begin(), After.end(), Decoded.begin()));

  if (Mixed) Out = Sink(true);
  Player.LoadFromFile(Song);
  Player.Play(Out.get());
  ASSERT_TRUE(HeardWholeAtTheEnd()) << "the next file did not play whole";
  Player.Stop();
  EXPECT_EQ(Player.ThreadError(), "");
  // Before it, the stopped file's start (unless the device was closed and opened again since).
  const std::vector<int16_t> All = HeardSound();
  const size_t Head = All.size() - Decoded.size();
  EXPECT_TRUE(Head == 0 || Head == After.size()) << Head << " samples before the next file";
  EXPECT_TRUE(std::equal(All.begin(), All.begin() + static_cast<long>(Head), Decoded.begin()));
}

INSTANTIATE_TEST_SUITE_P(Sinks, AlsaStall, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& I) {
                           return I.param ? "Mixed" : "Wave";
                         });

} // namespace
