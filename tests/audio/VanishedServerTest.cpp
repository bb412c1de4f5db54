// SPDX-License-Identifier: MIT
// A sound server that dies while playing, injected under ALSA's null device: its plugin goes on
// taking writes at once, holding them for ever or discarding them while it claims they played.
// Each player's sink ends its decoding thread with the error of a vanished device, and the dead
// device is handed no more than about a buffer.
#include "listplayer/DirectSoundOut.h"
#include "miniplayer/WaveOut.h"

#include "decoder/MPEGPlayer.h"
#include "platform/audio/AlsaBackend.h"
#include "platform/audio/Watchdog.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace audiotest;

namespace {

// Wraps the ALSA backend in one whose outputs forward every call until Die sets a flag; from then
// on Write and Delay answer by themselves and the rest still forwards. The parameterized test
// plays a file through one of the two sinks, sets the flag after a second and waits for the
// decoding thread to record an error. The backend's outputs share its flag and its count of frames
// taken after death, which the test checks last.
enum class TDeath { Holds, Discards };

class TDyingBackend : public TAudioBackend {
public:
  explicit TDyingBackend(TDeath How) : FHow(How) {}

  int DeviceCount() override { return FAlsa.DeviceCount(); }
  std::unique_ptr<TPcmOutput> Open(int Channels, int Rate) override;

  void Die() { FDead = true; }
  long long TakenAfterDeath() const { return FTaken; }

private:
  friend class TDyingOutput;
  TAlsaBackend FAlsa;
  const TDeath FHow;
  std::atomic<bool> FDead{false};
  std::atomic<long long> FTaken{0};
};

class TDyingOutput : public TPcmOutput {
public:
  TDyingOutput(TDyingBackend& Backend, std::unique_ptr<TPcmOutput> Alsa)
      : FBackend(Backend), FAlsa(std::move(Alsa)) {}

  // Once dead, it accepts the full Count without passing it to ALSA, so the caller sees neither an
  // error nor a short write.
  long Write(const int16_t* Frames, long Count) override {
    if (!FBackend.FDead) return FAlsa->Write(Frames, Count);
    FBackend.FTaken += Count;
    FHeld += Count;
    return Count;
  }
  // Holding adds the frames kept since death: 4410 of them raise ALSA's own delay by 4410 and
  // never drain. Discarding reports 0, as if all had been played.
  long Delay() override {
    if (!FBackend.FDead) return FAlsa->Delay();
    return FBackend.FHow == TDeath::Holds ? FAlsa->Delay() + FHeld : 0;
  }
  void Interrupt() override { FAlsa->Interrupt(); }
  void Drop() override { FAlsa->Drop(); }
  long PeriodFrames() const override { return FAlsa->PeriodFrames(); }
  long BufferFrames() const override { return FAlsa->BufferFrames(); }
  void EndOfSound() override { FAlsa->EndOfSound(); }

private:
  TDyingBackend& FBackend;
  std::unique_ptr<TPcmOutput> FAlsa;
  long FHeld = 0;
};

// Each output keeps a reference to this backend, which must therefore outlive it.
std::unique_ptr<TPcmOutput> TDyingBackend::Open(int Channels, int Rate) {
  auto Alsa = FAlsa.Open(Channels, Rate);
  if (!Alsa) return nullptr;
  return std::make_unique<TDyingOutput>(*this, std::move(Alsa));
}

struct TDeathCase {
  bool Mixed; // TDirectSoundOut, else TWaveOut
  TDeath How;
};

void PrintTo(const TDeathCase& C, std::ostream* Out) {
  *Out << (C.Mixed ? "TDirectSoundOut" : "TWaveOut") << ", "
       << (C.How == TDeath::Holds ? "holds" : "discards");
}

class VanishedServer : public testing::TestWithParam<TDeathCase> {
protected:
  void SetUp() override {
    std::ofstream(Dir / "asound.conf") << "pcm.!default { type null }\n";
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", (Dir / "asound.conf").c_str(), 1), 0);
  }
  // The test body's backend is already destroyed here, so the global pointer to it has to be
  // cleared.
  void TearDown() override {
    SetAudioBackendForTests(nullptr);
    unsetenv("ALSA_CONFIG_PATH");
  }
  testdata::TTempDir Dir;
};

TEST_P(VanishedServer, TheDecodingThreadEndsWithTheDeviceError) {
  const auto [Mixed, How] = GetParam();
  TDyingBackend Backend(How);
  SetAudioBackendForTests(&Backend);
  // Declared after Backend but before Sink and Player, so it is destroyed between them: the sink
  // is gone and the backend still exists, even when an ASSERT returns early.
  struct TReleaseDevice {
    ~TReleaseDevice() { TDirectSoundOut::ReleaseDirectSound(); }
  } Release;
  std::unique_ptr<TOBuffer> Sink;
  if (Mixed)
    Sink = std::make_unique<TDirectSoundOut>();
  else
    Sink = std::make_unique<TWaveOut>();
  TMPEGPlayer Player;
  Player.LoadFromFile(CADENZO_SOURCE_DIR "/samples/sample.mp3"); // 6 s
  Player.Play(Sink.get());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // An error already present would satisfy the wait below without the death having caused it.
  ASSERT_EQ(Player.ThreadError(), "");
  Backend.Die();
  const auto Died = std::chrono::steady_clock::now();
  // Waits two seconds beyond the bound checked next, so an error that is only late fails there
  // with its time.
  ASSERT_TRUE(WaitUntil([&] { return !Player.ThreadError().empty(); },
                        StallLimit + std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - Died, StallLimit + std::chrono::seconds(1));
  Player.Stop();
  EXPECT_FALSE(Player.Playing());
  if (Mixed) {
    const std::string Error = Player.ThreadError();
    // Compares only from the first ']' on, leaving the text before it open.
    EXPECT_EQ(Error.substr(Error.find(']')), "] DirectSound Error $88780096") << Error;
  } else {
    EXPECT_EQ(Player.ThreadError(), "Output device failure");
  }
  // About a device buffer (0.1 s) and a period or a mixing chunk, not the file's seconds.
  EXPECT_LT(Backend.TakenAfterDeath(), 44100 / 2);
}

INSTANTIATE_TEST_SUITE_P(Sinks, VanishedServer,
                         testing::Values(TDeathCase{false, TDeath::Holds},
                                         TDeathCase{false, TDeath::Discards},
                                         TDeathCase{true, TDeath::Holds},
                                         TDeathCase{true, TDeath::Discards}));

} // namespace
