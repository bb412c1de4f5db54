// SPDX-License-Identifier: MIT
// The real ALSA path: the default device is pointed at ALSA's file plugin through this test's own
// ALSA configuration; what ALSA received must equal what was written, at playback pace, and a
// stream that runs dry while its writer streams counts as an underrun, a pause after its end not.
#include "miniplayer/WaveOut.h"

#include "platform/audio/AlsaBackend.h"

#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace audiotest;

namespace {

TEST(Alsa, TheFilePluginReceivesExactlyWhatWasPlayedInRealTime) {
  const TUnderruns Before = Underruns();
  testdata::TTempDir Dir;
  const auto Raw = Dir / "heard.raw";
  const auto Config = Dir / "asound.conf";
  std::ofstream(Config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                        << Raw.string() << "\"\n  format \"raw\"\n}\n";
  // Only this process reads the configuration: the sound device is ALSA's, the target a file.
  ASSERT_EQ(setenv("ALSA_CONFIG_PATH", Config.c_str(), 1), 0);

  const long Frames = 40; // one block of 12288 frames and a part of the next: 0.32 s
  const size_t Bytes = Frames * 384 * 2 * 2;
  {
    TWaveOut Out;
    Out.Configure(2, 48000, 1, 1);
    const auto Start = std::chrono::steady_clock::now();
    WriteFrames(Out, 2, 384, 0, Frames);
    Out.Drain();
    auto Size = [&] {
      std::error_code E;
      const auto N = std::filesystem::file_size(Raw, E);
      return E ? 0 : N;
    };
    ASSERT_TRUE(WaitUntil([&] { return Size() >= Bytes; })) << Size() << " bytes";
    const auto Took = std::chrono::steady_clock::now() - Start;
    // The device buffer (0.1 s) may run ahead; the rest plays at its own pace.
    EXPECT_GE(Took, std::chrono::milliseconds(200));
    // The last buffer comes back once silence has pushed it out of the device.
    EXPECT_TRUE(WaitUntil([&] { return Out.Finished(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(300));
  }
  unsetenv("ALSA_CONFIG_PATH");
  EXPECT_EQ(Underruns().Device, Before.Device);
  const auto Heard = testdata::ReadFile(Raw);
  // What was written, then silence only.
  ASSERT_GE(Heard.size(), Bytes);
  const auto Want = Expected(2, 384, Frames, Heard.size() / 2);
  EXPECT_EQ(std::memcmp(Heard.data(), Want.data(), Heard.size() & ~size_t{1}), 0);
}

TEST(Alsa, RunningDryWhileStreamingIsAnUnderrunAPauseAfterTheEndIsNot) {
  testdata::TTempDir Dir;
  const auto Config = Dir / "asound.conf";
  std::ofstream(Config) << "pcm.!default { type null }\n";
  ASSERT_EQ(setenv("ALSA_CONFIG_PATH", Config.c_str(), 1), 0);
  TAlsaBackend Alsa;
  auto Out = Alsa.Open(2, 44100);
  ASSERT_NE(Out, nullptr);
  const std::vector<int16_t> Period(static_cast<size_t>(2 * Out->PeriodFrames()), 0);
  const auto Write = [&] {
    ASSERT_EQ(Out->Write(Period.data(), Out->PeriodFrames()), Out->PeriodFrames());
  };
  const auto Gap = std::chrono::microseconds(Out->BufferFrames() * 3000000LL / 44100);
  const long long Start = Underruns().Device;
  for (int I = 0; I < 8; ++I)
    Write(); // paced: the writer keeps ahead
  EXPECT_EQ(Underruns().Device, Start);
  std::this_thread::sleep_for(Gap);
  Write();
  EXPECT_EQ(Underruns().Device, Start + 1);
  Out->EndOfSound();
  std::this_thread::sleep_for(Gap);
  Write();
  Write();
  EXPECT_EQ(Underruns().Device, Start + 1);
  Out.reset();
  unsetenv("ALSA_CONFIG_PATH");
}

} // namespace
