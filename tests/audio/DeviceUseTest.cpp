// SPDX-License-Identifier: MIT
// How the sinks use the device: files started together are heard together, however long the
// second took to load, and an output stream is open only while something plays.
#include "listplayer/DirectSoundOut.h"
#include "miniplayer/WaveOut.h"

#include "decoder/MPEGPlayer.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/CheckingSink.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace audiotest;

namespace {

struct TReleaseDevice { // before the capture device goes
  ~TReleaseDevice() { TDirectSoundOut::ReleaseDirectSound(); }
};

// The first frame of channel Channel louder than a codec's noise.
size_t Onset(const std::vector<int16_t>& Samples, int Channels, int Channel) {
  for (size_t I = static_cast<size_t>(Channel); I < Samples.size(); I += Channels)
    if (std::abs(Samples[I]) > 300) return I / static_cast<size_t>(Channels);
  return Samples.size();
}

// A 44.1 kHz stereo file with a tone on channel Channel only.
std::filesystem::path OneSided(const testdata::TTempDir& Dir, int Channel) {
  const auto Wav = Dir / ("side" + std::to_string(Channel) + ".wav");
  const auto Mp3 = Dir / ("side" + std::to_string(Channel) + ".mp3");
  const std::string Remix[2][2] = {{"1v0.25", "0"}, {"0", "2v0.25"}};
  if (testdata::RunProgram("/usr/bin/sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                            Wav.string(), "synth", "2", "sine", "440", "sine",
                                            "660", "remix", Remix[Channel][0], Remix[Channel][1]})
              .ExitStatus != 0 ||
      testdata::RunProgram("/usr/bin/lame", {"--quiet", "-b", "128", Wav.string(), Mp3.string()})
              .ExitStatus != 0)
    return {};
  return Mp3;
}

// Two files given one after the other, the second a good while later (as when loading it took
// long): their sound starts in the same mixing period.
TEST(DeviceUse, FilesStartedTogetherAreHeardTogether) {
  if (!std::filesystem::exists("/usr/bin/sox") || !std::filesystem::exists("/usr/bin/lame"))
    GTEST_SKIP() << "sox and lame make this test's files";
  testdata::TTempDir Dir;
  const std::filesystem::path Files[2] = {OneSided(Dir, 0), OneSided(Dir, 1)};
  ASSERT_FALSE(Files[0].empty() || Files[1].empty());
  size_t Decoded[2];
  for (int C = 0; C < 2; ++C) {
    TMPEGPlayer Player;
    TCheckingSink Sink;
    Sink.KeepPCM(true);
    Player.LoadFromFile(Files[C].string());
    Player.DecodeAll(Sink);
    Decoded[C] = Onset(Sink.PCM(), 2, C);
  }

  TCaptureFixture Fixture;
  TReleaseDevice Release;
  TRunningClock Clock(Fixture.Capture, 5);
  TDirectSoundOut Sinks[2];
  TMPEGPlayer Players[2];
  for (int C = 0; C < 2; ++C) {
    if (C == 1) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Players[C].LoadFromFile(Files[C].string());
    Players[C].Play(&Sinks[C]);
  }
  ASSERT_TRUE(WaitUntil([&] { return Sinks[0].Finished() && Sinks[1].Finished(); },
                        std::chrono::seconds(30)));
  for (TMPEGPlayer& P : Players) {
    P.Stop();
    EXPECT_EQ(P.ThreadError(), "");
  }
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  const long Left = static_cast<long>(Onset(Heard, 2, 0) - Decoded[0]);
  const long Right = static_cast<long>(Onset(Heard, 2, 1) - Decoded[1]);
  EXPECT_LE(std::abs(Left - Right), TCaptureBackend::LeadFrames)
      << "left starts at frame " << Left << ", right at " << Right;
}

IDirectSoundBuffer* ToneBuffer(IDirectSound& Device, size_t Frames) {
  WAVEFORMATEX Format = PcmFormat(2, MixerRate);
  DSBUFFERDESC Desc{sizeof(DSBUFFERDESC), 0, static_cast<DWORD>(Frames * 4), 0, &Format};
  IDirectSoundBuffer* Buffer = nullptr;
  EXPECT_EQ(Device.CreateSoundBuffer(&Desc, &Buffer, nullptr), DS_OK);
  void *P1 = nullptr, *P2 = nullptr;
  DWORD N1 = 0, N2 = 0;
  EXPECT_EQ(Buffer->Lock(0, 0, &P1, &N1, &P2, &N2, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::fill_n(static_cast<int16_t*>(P1), N1 / 2, int16_t{1000});
  EXPECT_EQ(Buffer->Unlock(P1, N1, P2, N2), DS_OK);
  return Buffer;
}

// A buffer made with another that is never played still starts, once it has waited a while.
TEST(DeviceUse, ABufferDoesNotWaitForeverForOneMadeWithIt) {
  TCaptureFixture Fixture;
  IDirectSound* Sound = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &Sound, nullptr), DS_OK);
  IDirectSoundBuffer* Played = ToneBuffer(*Sound, 4410);
  IDirectSoundBuffer* Idle = ToneBuffer(*Sound, 4410);
  ASSERT_EQ(Played->Play(0, 0, 0), DS_OK);
  TRunningClock Clock(Fixture.Capture);
  EXPECT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) >= 4410; }));
  Played->Release();
  Idle->Release();
  Sound->Release();
}

// The mixing device: open while a stream plays, closed a while after the last one is gone (and
// when nothing played at all), open again for the next one.
TEST(DeviceUse, TheMixerOpensTheOutputOnlyWhileSomethingPlays) {
  TCaptureFixture Fixture;
  TReleaseDevice Release;
  TRunningClock Clock(Fixture.Capture, 5);
  const auto Open = [&](size_t I) { return Fixture.Capture.Records().at(I).Open; };
  auto First = std::make_unique<TDirectSoundOut>();
  EXPECT_TRUE(Open(0));
  EXPECT_TRUE(WaitUntil([&] { return !Open(0); })) << "open with nothing to play";
  for (size_t Stream = 1; Stream <= 2; ++Stream) {
    auto Out = Stream == 1 ? std::move(First) : std::make_unique<TDirectSoundOut>();
    Out->Configure(2, 44100, 1, 1);
    EXPECT_EQ(Fixture.Capture.OpenCalls(), static_cast<int>(Stream + 1));
    WriteFrames(*Out, 2, 384, 0, 50);
    Out->Drain();
    EXPECT_TRUE(Open(Stream)) << "closed while its buffer is still there";
    Out.reset();
    EXPECT_TRUE(WaitUntil([&] { return !Open(Stream); })) << "stream " << Stream;
    EXPECT_GE(Fixture.Capture.Written(Stream), 50 * 384);
  }
}

// The wave device: open from Configure on while the stream plays, closed a while after its last
// buffer came back, opened again by the next stream's first block.
TEST(DeviceUse, TheWaveDeviceOpensTheOutputOnlyWhileSomethingPlays) {
  TCaptureFixture Fixture;
  TRunningClock Clock(Fixture.Capture);
  const auto Open = [&](size_t I) { return Fixture.Capture.Records().at(I).Open; };
  TWaveOut Out;
  for (size_t Stream = 0; Stream < 2; ++Stream) {
    Out.Configure(1, 48000, 1, 1);
    WriteFrames(Out, 1, 384, 0, 70);
    Out.Drain();
    ASSERT_EQ(Fixture.Capture.OpenCalls(), static_cast<int>(Stream + 1));
    EXPECT_TRUE(WaitUntil([&] { return Out.Finished(); }));
    EXPECT_TRUE(WaitUntil([&] { return !Open(Stream); })) << "stream " << Stream;
    EXPECT_EQ(Fixture.Capture.Written(Stream), 70 * 384); // the last block as long as written
  }
}

} // namespace
