// SPDX-License-Identifier: MIT
// The mixing device: buffers at every MPEG rate, mono and stereo, come out as libsoxr converts
// them offline (computed here on its own), buffers at several rates sum and saturate, locks
// hand out the requested bytes in at most two regions, notification positions are told as the
// play cursor passes them, and replaying sound not written again counts as an underrun.
#include "platform/audio/DirectSound.h"

#include "platform/audio/Backend.h"

#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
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

// Waits until the mixer has written at least Frames and then no more for a while: the buffers
// have ended and their last period is out.
void WaitForTheEnd(TCaptureBackend& Capture, size_t Frames) {
  ASSERT_TRUE(WaitUntil([&] { return Capture.Written(0) >= static_cast<long long>(Frames); }));
  for (long long Seen = -1; Seen != Capture.Written(0);) {
    Seen = Capture.Written(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

bool Playing(IDirectSoundBuffer* Buffer) {
  DWORD Status = 0;
  Buffer->GetStatus(&Status);
  return (Status & DSBSTATUS_PLAYING) != 0;
}

// A tone per channel (440 Hz left, 660 Hz right, at different levels; a mono buffer has the
// first) at Rate Hz.
std::vector<int16_t> TwoTones(int Channels, int Rate, size_t Frames, double Amplitude) {
  std::vector<int16_t> S(Frames * static_cast<size_t>(Channels));
  for (size_t I = 0; I < Frames; ++I)
    for (int C = 0; C < Channels; ++C)
      S[I * static_cast<size_t>(Channels) + static_cast<size_t>(C)] = static_cast<int16_t>(
          std::lrint(Amplitude / (C + 1) * std::sin(2 * M_PI * (440 + 220 * C) * I / Rate)));
  return S;
}

// What libsoxr makes of Samples at the output rate, computed on its own from full-scale floats,
// in 16-bit units, as stereo (a single channel feeds both).
std::vector<double> Offline(const std::vector<int16_t>& Samples, int Channels, int Rate) {
  const size_t Frames = Samples.size() / static_cast<size_t>(Channels);
  std::vector<float> In(Samples.size());
  for (size_t I = 0; I < In.size(); ++I)
    In[I] = static_cast<float>(Samples[I] / 32768.0);
  std::vector<float> Out;
  if (Rate == MixerRate) {
    Out = In;
  } else {
    Out.resize((Frames * MixerRate / static_cast<size_t>(Rate) + 1000) *
               static_cast<size_t>(Channels));
    const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t Used = 0, Made = 0;
    EXPECT_EQ(soxr_oneshot(Rate, MixerRate, static_cast<unsigned>(Channels), In.data(), Frames,
                           &Used, Out.data(), Out.size() / static_cast<size_t>(Channels), &Made,
                           &Io, &Quality, nullptr),
              nullptr);
    Out.resize(Made * static_cast<size_t>(Channels));
  }
  std::vector<double> Stereo;
  for (size_t I = 0; I < Out.size(); I += static_cast<size_t>(Channels))
    for (int C = 0; C < 2; ++C)
      Stereo.push_back(32768.0 * Out[I + static_cast<size_t>(Channels == 2 ? C : 0)]);
  return Stereo;
}

// The largest difference between Heard from frame At on and the rounded, saturated Want.
int Worst(const std::vector<int16_t>& Heard, size_t At, const std::vector<double>& Want) {
  int Result = 0;
  for (size_t I = 0; I < Want.size(); ++I) {
    const double Saturated = std::clamp(std::nearbyint(Want[I]), -32768.0, 32767.0);
    const int Got = 2 * At + I < Heard.size() ? Heard[2 * At + I] : 0;
    Result = std::max(Result, std::abs(Got - static_cast<int>(Saturated)));
  }
  return Result;
}

const int MpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

struct TRateCase {
  int Rate;
  int Channels;
};

void PrintTo(const TRateCase& C, std::ostream* Out) {
  *Out << C.Rate << " Hz, " << C.Channels << " channel(s)";
}

class MixerRates : public testing::TestWithParam<TRateCase> {};

// At every MPEG sampling frequency, mono and stereo, the output is what libsoxr makes of the
// samples offline, within a rounding, from the mixing period where the buffer joined.
TEST_P(MixerRates, OutputIsTheOfflineConversion) {
  const auto [Rate, Channels] = GetParam();
  TCaptureFixture Fixture;
  TSound Sound;
  const auto Tone = TwoTones(Channels, Rate, static_cast<size_t>(Rate / 2), 12000);
  IDirectSoundBuffer* B = MakeBuffer(*Sound.Device, Channels, Rate, Tone);
  ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
  TRunningClock Clock(Fixture.Capture);
  const auto Want = Offline(Tone, Channels, Rate);
  ASSERT_TRUE(WaitUntil([&] { return !Playing(B); }));
  WaitForTheEnd(Fixture.Capture, Want.size() / 2);
  B->Release();
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  ASSERT_GT(Want.size(), 2u * MixerRate / 2 - 100);
  size_t Join = 0;
  int Best = 65536;
  for (size_t At = 0; At <= 8192; At += 256)
    if (const int W = Worst(Heard, At, Want); W < Best) Best = W, Join = At;
  EXPECT_LE(Best, 1) << "joined at frame " << Join;
}

std::vector<TRateCase> AllRates() {
  std::vector<TRateCase> Cases;
  for (int Rate : MpegRates)
    for (int Channels : {1, 2})
      Cases.push_back({Rate, Channels});
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Every, MixerRates, testing::ValuesIn(AllRates()),
                         [](const testing::TestParamInfo<TRateCase>& I) {
                           return std::to_string(I.param.Rate) +
                                  (I.param.Channels == 1 ? "Mono" : "Stereo");
                         });

// A looping silent buffer that keeps the mixer waiting in the device after its second period,
// with the clock standing: what starts meanwhile is heard from frame GateStart on.
IDirectSoundBuffer* StartGate(TCaptureFixture& Fixture, IDirectSound& Device) {
  IDirectSoundBuffer* Gate = MakeBuffer(Device, 2, MixerRate, std::vector<int16_t>(8192));
  EXPECT_EQ(Gate->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(WaitUntil([&] { return Fixture.Capture.BlockedWriters() == 1; }));
  return Gate;
}
constexpr size_t GateStart = 2 * TCaptureBackend::LeadFrames;

// The first frame from which channel Channel of the heard stereo is not silent.
size_t Onset(const std::vector<int16_t>& Heard, int Channel) {
  for (size_t I = static_cast<size_t>(Channel); I < Heard.size(); I += 2)
    if (Heard[I] != 0) return I / 2;
  return Heard.size();
}

// A stereo buffer sounding on one channel only.
IDirectSoundBuffer* OneSided(IDirectSound& Device, int Channel, int16_t Level) {
  std::vector<int16_t> S(2 * 4410, 0);
  for (size_t I = static_cast<size_t>(Channel); I < S.size(); I += 2)
    S[I] = Level;
  return MakeBuffer(Device, 2, MixerRate, S);
}

// Three loud buffers at three rates started in one mixing period: the output is the saturated
// sum of their offline conversions.
TEST(Mixer, BuffersAtSeveralRatesSumAndSaturate) {
  TCaptureFixture Fixture;
  TSound Sound;
  IDirectSoundBuffer* Gate = StartGate(Fixture, *Sound.Device);
  const size_t Start = GateStart;
  const TRateCase Cases[] = {{22050, 1}, {48000, 2}, {32000, 2}};
  std::vector<IDirectSoundBuffer*> Buffers;
  std::vector<double> Want;
  for (const auto& [Rate, Channels] : Cases) {
    const auto Tone = TwoTones(Channels, Rate, static_cast<size_t>(Rate / 4), 16000);
    Buffers.push_back(MakeBuffer(*Sound.Device, Channels, Rate, Tone));
    const auto One = Offline(Tone, Channels, Rate);
    Want.resize(std::max(Want.size(), One.size()), 0.0);
    for (size_t I = 0; I < One.size(); ++I)
      Want[I] += One[I];
  }
  for (IDirectSoundBuffer* B : Buffers)
    ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
  // Made together, they start together once no other buffer can join them.
  std::this_thread::sleep_for(MixerGroupWindow + std::chrono::milliseconds(50));
  Fixture.Capture.Advance(60000);
  ASSERT_TRUE(WaitUntil([&] { return std::none_of(Buffers.begin(), Buffers.end(), Playing); }));
  Gate->Stop();
  WaitForTheEnd(Fixture.Capture, Start + Want.size() / 2);
  for (IDirectSoundBuffer* B : Buffers)
    B->Release();
  Gate->Release();
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  size_t Clipped = 0;
  for (double W : Want)
    Clipped += std::abs(W) > 32767;
  EXPECT_GT(Clipped, Want.size() / 20); // the sum does go beyond the 16-bit range
  EXPECT_LE(Worst(Heard, Start, Want), 2);
}

// The files of one drop are a group: a group of one starts in the first mixing period after it
// is asked to play, without waiting for buffers that could still join it.
TEST(Mixer, AGroupOfOneStartsAtOnce) {
  TCaptureFixture Fixture;
  TSound Sound;
  IDirectSoundBuffer* Gate = StartGate(Fixture, *Sound.Device);
  Sound.Device->BeginGroup();
  IDirectSoundBuffer* B = OneSided(*Sound.Device, 0, 1000);
  Sound.Device->EndGroup();
  ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
  Fixture.Capture.Advance(1000); // far more than the tenth of a second of the buffer
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) >= MixerRate; }));
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  EXPECT_EQ(Onset(Heard, 0), GateStart);
  Gate->Stop();
  B->Release();
  Gate->Release();
}

// A group waits for its last member, however long after the first it was made (later than the
// window that joins buffers made outside a group), and all start in one mixing period; groups
// nest. The mixer stops waiting once the first has been held for MixerHoldLimit: a run whose
// last member was asked to play later than that (a loaded machine) is tried again.
void PlayAGroupWhoseLastMemberIsLate(bool& Timely) {
  TCaptureFixture Fixture;
  TSound Sound;
  IDirectSoundBuffer* Gate = StartGate(Fixture, *Sound.Device);
  Sound.Device->BeginGroup();
  IDirectSoundBuffer* Left = OneSided(*Sound.Device, 0, 1000);
  Sound.Device->BeginGroup();
  std::this_thread::sleep_for(MixerGroupWindow + std::chrono::milliseconds(50));
  IDirectSoundBuffer* Right = OneSided(*Sound.Device, 1, 2000);
  Sound.Device->EndGroup();
  Sound.Device->EndGroup();
  const auto Asked = std::chrono::steady_clock::now();
  ASSERT_EQ(Left->Play(0, 0, 0), DS_OK);
  // The mixer goes on with the gate alone for a while before the last member is ready.
  Fixture.Capture.Advance(100);
  ASSERT_TRUE(WaitUntil(
      [&] { return Fixture.Capture.BlockedWriters() == 1 && Fixture.Capture.Written(0) >= 4410; }));
  ASSERT_EQ(Right->Play(0, 0, 0), DS_OK);
  Timely = std::chrono::steady_clock::now() - Asked < MixerHoldLimit;
  Fixture.Capture.Advance(1000);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) >= MixerRate; }));
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  if (Timely) {
    EXPECT_GT(Onset(Heard, 0), GateStart + 4410 - TCaptureBackend::LeadFrames);
    EXPECT_EQ(Onset(Heard, 0), Onset(Heard, 1));
  }
  Gate->Stop();
  Left->Release();
  Right->Release();
  Gate->Release();
}

TEST(Mixer, AGroupStartsTogetherOnceItsLastMemberIsAskedToPlay) {
  bool Timely = false;
  for (int Run = 0; Run < 5 && !Timely && !HasFatalFailure(); ++Run)
    PlayAGroupWhoseLastMemberIsLate(Timely);
  if (!Timely && !HasFatalFailure())
    GTEST_SKIP() << "the last member was never asked to play within the hold limit";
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
  TRunningClock Clock(Fixture.Capture, 1);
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
