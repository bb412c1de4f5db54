// SPDX-License-Identifier: MIT
// The mixing device: buffers of another rate and channel count are converted and summed into one
// stereo stream (compared with an offline conversion by the same library), sums saturate, locks
// hand out the requested bytes in at most two regions, notification positions are told as the
// play cursor passes them, and replaying sound not written again counts as an underrun.
#include "platform/audio/DirectSound.h"

#include "platform/audio/Backend.h"

#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <cstring>

using namespace audiotest;

namespace {

struct TSound {
  IDirectSound* Device = nullptr;
  TSound() { EXPECT_EQ(DirectSoundCreate(nullptr, &Device, nullptr), DS_OK); }
  ~TSound() {
    if (Device) Device->Release();
  }
};

IDirectSoundBuffer* MakeBuffer(IDirectSound& Device, int Channels, int Rate,
                               const std::vector<int16_t>& Samples) {
  WAVEFORMATEX Format{WAVE_FORMAT_PCM,
                      static_cast<WORD>(Channels),
                      static_cast<DWORD>(Rate),
                      static_cast<DWORD>(Rate * Channels * 2),
                      static_cast<WORD>(Channels * 2),
                      16,
                      0};
  DSBUFFERDESC Desc{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2,
                    static_cast<DWORD>(Samples.size() * 2), 0, &Format};
  IDirectSoundBuffer* Buffer = nullptr;
  EXPECT_EQ(Device.CreateSoundBuffer(&Desc, &Buffer, nullptr), DS_OK);
  void *P1 = nullptr, *P2 = nullptr;
  DWORD N1 = 0, N2 = 0;
  EXPECT_EQ(Buffer->Lock(0, 0, &P1, &N1, &P2, &N2, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::memcpy(P1, Samples.data(), N1);
  EXPECT_EQ(Buffer->Unlock(P1, N1, P2, N2), DS_OK);
  return Buffer;
}

bool Playing(IDirectSoundBuffer* Buffer) {
  DWORD Status = 0;
  Buffer->GetStatus(&Status);
  return (Status & DSBSTATUS_PLAYING) != 0;
}

// A mono buffer at 22050 Hz and a stereo one at the output rate: the output is the offline
// conversion of the first on both channels plus the second, from the chunk where it joined.
TEST(Mixer, ConvertsRatesAndChannelsAndSums) {
  TCaptureFixture Fixture;
  TSound Sound;
  std::vector<int16_t> Tone(22050);
  for (size_t I = 0; I < Tone.size(); ++I)
    Tone[I] = static_cast<int16_t>(std::lrint(8000 * std::sin(2 * M_PI * 440 * I / 22050.0)));
  const int16_t Left = 1000, Right = -3000;
  std::vector<int16_t> Steady(2 * 88200);
  for (size_t I = 0; I < Steady.size(); I += 2)
    Steady[I] = Left, Steady[I + 1] = Right;
  IDirectSoundBuffer* Mono = MakeBuffer(*Sound.Device, 1, 22050, Tone);
  IDirectSoundBuffer* Stereo = MakeBuffer(*Sound.Device, 2, MixerRate, Steady);
  ASSERT_EQ(Mono->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(Stereo->Play(0, 0, 0), DS_OK);
  Fixture.Capture.Advance(60000);
  ASSERT_TRUE(WaitUntil([&] { return !Playing(Mono) && !Playing(Stereo); }));
  const auto Heard = Fixture.Capture.Records().at(0).Samples;

  const soxr_io_spec_t Io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t Runtime = soxr_runtime_spec(1);
  std::vector<float> Offline(2 * Tone.size() + 1000);
  size_t Used = 0, Made = 0;
  ASSERT_EQ(soxr_oneshot(22050, MixerRate, 1, Tone.data(), Tone.size(), &Used, Offline.data(),
                         Offline.size(), &Made, &Io, &Quality, &Runtime),
            nullptr);
  ASSERT_GE(Made, 2 * Tone.size() - 2);
  ASSERT_GE(Heard.size() / 2, Made);

  // The stereo buffer joined at a chunk boundary (it started a moment after the mono one).
  size_t Join = Made;
  for (size_t I = 0; I < Made && Join == Made; ++I)
    if (Heard[2 * I] != static_cast<int16_t>(std::lrint(Offline[I]))) Join = I;
  ASSERT_LT(Join, 4096u);
  EXPECT_EQ(Join % 1024, 0u);
  int Worst = 0;
  for (size_t I = Join; I < Made; ++I) {
    Worst =
        std::max(Worst, std::abs(Heard[2 * I] - static_cast<int>(std::lrint(Offline[I] + Left))));
    Worst = std::max(Worst,
                     std::abs(Heard[2 * I + 1] - static_cast<int>(std::lrint(Offline[I] + Right))));
  }
  EXPECT_EQ(Worst, 0);
  // After the tone only the steady buffer is left.
  EXPECT_EQ(Heard[2 * (Made + 10)], Left);
  EXPECT_EQ(Heard[2 * (Made + 10) + 1], Right);
  Mono->Release();
  Stereo->Release();
}

TEST(Mixer, SumsSaturate) {
  TCaptureFixture Fixture;
  TSound Sound;
  std::vector<int16_t> Loud(2 * 4410);
  for (size_t I = 0; I < Loud.size(); I += 2)
    Loud[I] = 30000, Loud[I + 1] = -30000;
  IDirectSoundBuffer* A = MakeBuffer(*Sound.Device, 2, MixerRate, Loud);
  IDirectSoundBuffer* B = MakeBuffer(*Sound.Device, 2, MixerRate, Loud);
  A->Play(0, 0, DSBPLAY_LOOPING);
  B->Play(0, 0, DSBPLAY_LOOPING);
  Fixture.Capture.Advance(1000);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) >= 20000; }));
  const auto Heard = Fixture.Capture.Records().at(0).Samples; // while both still play
  A->Release();
  B->Release();
  for (size_t I = 0; I < Heard.size(); I += 2) {
    ASSERT_TRUE(Heard[I] == 30000 || Heard[I] == 32767) << I;
    ASSERT_TRUE(Heard[I + 1] == -30000 || Heard[I + 1] == -32768) << I;
  }
  // While both play (not at the edges, where one may start or stop first), the sum saturates.
  size_t Saturated = 0;
  for (size_t I = 0; I < Heard.size(); I += 2)
    if (Heard[I] == 32767 && Heard[I + 1] == -32768) ++Saturated;
  EXPECT_GT(Saturated, Heard.size() / 4);
}

// Half a ring refilled behind the play cursor each time the cursor passes its end is never
// replayed; once the refilling stops, every further period of sound counts as an underrun, but a
// ring of silence going round does not.
TEST(Mixer, NotificationsFollowThePlayCursorAndStaleSoundCountsAsUnderrun) {
  TCaptureFixture Fixture;
  TSound Sound;
  const DWORD Half = 4 * 8820; // 0.2 s of stereo
  std::vector<int16_t> Tone(Half / 2 * 2, 1000);
  IDirectSoundBuffer* B = MakeBuffer(*Sound.Device, 2, MixerRate, Tone);
  TEvent Passed;
  const DSBPOSITIONNOTIFY Positions[] = {{0, &Passed}, {Half, &Passed}};
  ASSERT_EQ(B->Notify()->SetNotificationPositions(2, Positions), DS_OK);
  const DSBPOSITIONNOTIFY Outside[] = {{2 * Half, &Passed}};
  EXPECT_EQ(B->Notify()->SetNotificationPositions(1, Outside), DSERR_INVALIDPARAM);
  const DSBPOSITIONNOTIFY NoEvent[] = {{0, nullptr}};
  EXPECT_EQ(B->Notify()->SetNotificationPositions(1, NoEvent), DSERR_INVALIDPARAM);

  const auto Refill = [&](DWORD Offset, int16_t Value) {
    void *P1 = nullptr, *P2 = nullptr;
    DWORD N1 = 0, N2 = 0;
    ASSERT_EQ(B->Lock(Offset, Half, &P1, &N1, &P2, &N2, 0), DS_OK);
    std::fill_n(static_cast<int16_t*>(P1), N1 / 2, Value);
    ASSERT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK);
  };
  const TUnderruns Before = Underruns();
  TRunningClock Clock(Fixture.Capture, 1);
  ASSERT_EQ(B->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  for (int Round = 0; Round < 6; ++Round) {
    Passed.Wait(); // the cursor has passed into the other half: refill the one it left
    DWORD Play = 0;
    ASSERT_EQ(B->GetCurrentPosition(&Play, nullptr), DS_OK);
    Refill(Play < Half ? Half : 0, static_cast<int16_t>(1000 + Round));
  }
  EXPECT_EQ(Underruns().Mixer, Before.Mixer);
  const long long Loud = Fixture.Capture.Written(0);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) > Loud + 4 * 4410; }));
  EXPECT_GT(Underruns().Mixer, Before.Mixer);

  Refill(0, 0);
  Refill(Half, 0);
  const long long Quiet = Fixture.Capture.Written(0);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) > Quiet + 4 * 4410; }));
  const long long Counted = Underruns().Mixer;
  const long long Silent = Fixture.Capture.Written(0);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) > Silent + 4 * 4410; }));
  EXPECT_EQ(Underruns().Mixer, Counted);
  B->Release();
}

TEST(Mixer, LocksHandOutAtMostTwoRegionsAndRefuseBadRequests) {
  TCaptureFixture Fixture;
  TSound Sound;
  IDirectSoundBuffer* B = MakeBuffer(*Sound.Device, 2, MixerRate, std::vector<int16_t>(500));
  void *P1 = nullptr, *P2 = nullptr;
  DWORD N1 = 0, N2 = 0;
  ASSERT_EQ(B->Lock(800, 400, &P1, &N1, &P2, &N2, 0), DS_OK);
  EXPECT_EQ(N1, 200u);
  EXPECT_EQ(N2, 200u);
  EXPECT_EQ(static_cast<char*>(P1) - static_cast<char*>(P2), 800);
  EXPECT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK);
  ASSERT_EQ(B->Lock(0, 1000, &P1, &N1, &P2, &N2, 0), DS_OK);
  EXPECT_EQ(N1, 1000u);
  EXPECT_EQ(P2, nullptr);
  EXPECT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK);
  EXPECT_EQ(B->Lock(1000, 4, &P1, &N1, &P2, &N2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Lock(0, 1004, &P1, &N1, &P2, &N2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Lock(0, 0, &P1, &N1, &P2, &N2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Lock(800, 400, &P1, &N1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  int Outside = 0;
  EXPECT_EQ(B->Unlock(&Outside, 4, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Play(1, 0, 0), DSERR_INVALIDPARAM);
  B->Release();

  WAVEFORMATEX Odd{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 8, 0};
  DSBUFFERDESC Desc{sizeof(DSBUFFERDESC), 0, 4000, 0, &Odd};
  IDirectSoundBuffer* None = nullptr;
  EXPECT_EQ(Sound.Device->CreateSoundBuffer(&Desc, &None, nullptr), DSERR_BADFORMAT);
  EXPECT_EQ(None, nullptr);
}

} // namespace
