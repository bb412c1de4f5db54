// SPDX-License-Identifier: MIT
// Sixteen decoding threads at once through TDirectSoundOut into the capture device, with its
// clock running in real time: no buffer is ever replayed for want of data, and the output is
// exactly the sum of the sixteen decoded streams.
#include "listplayer/DirectSoundOut.h"

#include "decoder/MPEGPlayer.h"
#include "platform/audio/Backend.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/CheckingSink.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

using namespace audiotest;

namespace {

constexpr double ClockSpeed = Sanitized ? 0.25 : 1.0;

constexpr int Voices = 16;

double ProcessCpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}
constexpr long FramesPerBlock = 32;

// Forwards to a TDirectSoundOut and counts the frames, so that the test knows when the sink has
// started playing (at the third completed block).
class TCountingSink : public TOBuffer {
public:
  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override {
    Out.Configure(Channels, Frequency, Version, Layer);
  }
  void Drain() override { Out.Drain(); }
  void AppendSample(int Channel, int16_t Sample) override { Out.AppendSample(Channel, Sample); }
  void AppendSamples(int Channel, const int16_t* Samples, int Count) override {
    Out.AppendSamples(Channel, Samples, Count);
  }
  void WriteBlock() override {
    Out.WriteBlock();
    ++Frames;
  }
  void Clear() override { Out.Clear(); }
  void Stop() override { Out.Stop(); }

  TDirectSoundOut Out;
  std::atomic<long> Frames{0};
};

// Quiet two-tone stereo streams, a different pair of tones each, so that the sum never saturates
// and a voice out of place shows.
std::vector<std::filesystem::path> MakeStreams(const std::filesystem::path& Dir) {
  std::vector<std::filesystem::path> Files;
  for (int I = 0; I < Voices; ++I) {
    const auto Wav = Dir / ("tone" + std::to_string(I) + ".wav");
    const auto Mp3 = Dir / ("tone" + std::to_string(I) + ".mp3");
    const auto Sox = testdata::RunProgram("/usr/bin/sox",
                                          {"-n", "-r", "44100", "-c", "2", "-b", "16", Wav.string(),
                                           "synth", "5", "sine", std::to_string(220 + 37 * I),
                                           "sine", std::to_string(330 + 53 * I), "vol", "0.05"});
    const auto Lame =
        testdata::RunProgram("/usr/bin/lame", {"--quiet", "-b", "128", Wav.string(), Mp3.string()});
    if (Sox.ExitStatus != 0 || Lame.ExitStatus != 0) return {};
    Files.push_back(Mp3);
  }
  return Files;
}

TEST(RealTimeMix, SixteenPlayersKeepUpAndAreMixedExactly) {
  if (!std::filesystem::exists("/usr/bin/sox") || !std::filesystem::exists("/usr/bin/lame"))
    GTEST_SKIP() << "sox and lame make this test's streams";
  testdata::TTempDir Dir;
  const auto Files = MakeStreams(Dir.Path());
  ASSERT_EQ(Files.size(), size_t{Voices});

  // What each stream decodes to on its own.
  std::vector<std::vector<int16_t>> Alone;
  for (const auto& File : Files) {
    TMPEGPlayer Player;
    TCheckingSink Sink;
    Sink.KeepPCM(true);
    Player.LoadFromFile(File.string());
    Player.DecodeAll(Sink);
    ASSERT_EQ(Sink.Channels(), 2);
    ASSERT_EQ(Sink.Frequency(), 44100);
    Alone.push_back(Sink.PCM());
  }

  TCaptureFixture Fixture;
  struct TReleaseDevice { // before the capture device goes
    ~TReleaseDevice() { TDirectSoundOut::ReleaseDirectSound(); }
  } ReleaseDevice;
  // A silent sink plays first and the clock stands, so that the mixer has mixed its first two
  // periods and waits in the device when the players start: every player joins at the third.
  TDirectSoundOut Gate;
  Gate.Configure(2, 44100, 1, 3);
  const std::vector<int16_t> Silence(1152, 0);
  for (long F = 0; F < 3 * FramesPerBlock; ++F) {
    for (int C = 0; C < 2; ++C)
      Gate.AppendSamples(C, Silence.data(), 1152);
    Gate.WriteBlock();
  }
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.BlockedWriters() == 1; }));
  const long Start = 2 * TCaptureBackend::LeadFrames; // frames before the players' sound

  const TUnderruns Before = Underruns();
  std::vector<std::unique_ptr<TMPEGPlayer>> Players;
  std::vector<std::unique_ptr<TCountingSink>> Sinks;
  for (const auto& File : Files) {
    Players.push_back(std::make_unique<TMPEGPlayer>());
    Sinks.push_back(std::make_unique<TCountingSink>());
    Players.back()->LoadFromFile(File.string());
    Players.back()->Play(Sinks.back().get());
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::all_of(Sinks.begin(), Sinks.end(),
                           [](const auto& S) { return S->Frames >= 3 * FramesPerBlock; });
      },
      std::chrono::seconds(60)));
  // Made together, they start together once no other buffer can join them.
  std::this_thread::sleep_for(MixerGroupWindow + std::chrono::milliseconds(50));
  {
    TRealTimeClock Clock(Fixture.Capture, ClockSpeed);
    const auto Wall = std::chrono::steady_clock::now();
    const double Cpu = ProcessCpuSeconds();
    const auto Until = Wall + std::chrono::seconds(static_cast<long>(60 / ClockSpeed));
    while (
        !std::all_of(Sinks.begin(), Sinks.end(), [](const auto& S) { return S->Out.Finished(); })) {
      ASSERT_LT(std::chrono::steady_clock::now(), Until) << "the players did not finish";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // For bench/players.sh: what playing cost, the test's own clock thread included.
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Wall).count();
    std::printf("16 players in real time: %.2f %% of one core over %.1f s, %lld device underruns\n",
                (ProcessCpuSeconds() - Cpu) / Seconds * 100, Seconds,
                Underruns().Device - Before.Device);
  }
  for (size_t I = 0; I < Players.size(); ++I) {
    Players[I]->Stop();
    EXPECT_EQ(Players[I]->ThreadError(), "") << Files[I];
  }
  EXPECT_EQ(Underruns().Mixer, Before.Mixer) << "a buffer was replayed for want of data";

  size_t Longest = 0;
  for (const auto& A : Alone)
    Longest = std::max(Longest, A.size());
  std::vector<int16_t> Want(static_cast<size_t>(2 * Start) + Longest, 0);
  for (size_t I = 0; I < Want.size() - static_cast<size_t>(2 * Start); ++I) {
    long Sum = 0;
    for (const auto& A : Alone)
      Sum += I < A.size() ? A[I] : 0;
    Want[static_cast<size_t>(2 * Start) + I] =
        static_cast<int16_t>(std::clamp(Sum, -32768L, 32767L));
  }
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  ASSERT_GE(Heard.size(), Want.size());
  const auto Differ = std::mismatch(Want.begin(), Want.end(), Heard.begin());
  EXPECT_TRUE(Differ.first == Want.end())
      << "first difference at sample " << (Differ.first - Want.begin()) << " of " << Want.size();
  EXPECT_TRUE(std::all_of(Heard.begin() + static_cast<long>(Want.size()), Heard.end(),
                          [](int16_t S) { return S == 0; }))
      << "sound after the streams' end";
}

} // namespace
