// SPDX-License-Identifier: MIT
// TDirectSoundOut against the capture device: the ring's filling and playing, waiting for the
// play cursor, the drained tail, the shared device object, CheckDSResult and the failures.
#include "listplayer/DirectSoundOut.h"

#include "platform/rtl/SysUtils.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <future>

using namespace audiotest;

namespace {

// Each test starts without the process's device object and leaves none behind.
class DirectSoundOutTest : public testing::Test {
protected:
  ~DirectSoundOutTest() override {
    TDirectSoundOut::ReleaseDirectSound();
    TDirectSoundOut::SetApplicationHandleSource(nullptr);
  }
  TCaptureFixture Fixture;
};

std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(nothing raised)";
}

TEST(CheckDSResult, ReportsEveryResultButZero) {
  struct {
    HRESULT Result;
    const char* Name;
    const char* Message;
  } Cases[] = {
      {DSERR_INVALIDPARAM, "Lock",
       "[Lock] DirectSound Error DSERR_INVALIDPARAM  - An invalid parameter was passed to the "
       "returning function."},
      {1, "Play", "[Play] DirectSound Error $00000001"},
      {DSERR_BUFFERLOST, "Lock", "[Lock] DirectSound Error $88780096"},
      {DSERR_OUTOFMEMORY, "CreateSoundBuffer", "[CreateSoundBuffer] DirectSound Error $8007000E"},
  };
  EXPECT_NO_THROW(TDirectSoundOut::CheckDSResult(DS_OK, "Play"));
  for (const auto& C : Cases)
    EXPECT_EQ(MessageOf([&] { TDirectSoundOut::CheckDSResult(C.Result, C.Name); }), C.Message);
}

std::atomic<int> HandleRequests{0};
HWND CountingHandle() {
  ++HandleRequests;
  return nullptr;
}

TEST_F(DirectSoundOutTest, SinksShareOneDeviceObjectSetUpOnce) {
  HandleRequests = 0;
  TDirectSoundOut::SetApplicationHandleSource(CountingHandle);
  TDirectSoundOut First, Second;
  First.Configure(2, 44100, 1, 3);
  Second.Configure(1, 22050, 0, 3);
  EXPECT_EQ(HandleRequests, 1); // SetCooperativeLevel ran once
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 1);
}

TEST(DirectSoundOutNoDevice, RaisesTheGeneralErrorAndTriesAgainNextTime) {
  TCaptureFixture Fixture(0);
  EXPECT_EQ(MessageOf([] { TDirectSoundOut Out; }), "DirectSound general error");
  Fixture.Capture.SetDeviceCount(1);
  EXPECT_NO_THROW(TDirectSoundOut Out);
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 2);
  TDirectSoundOut::ReleaseDirectSound();
}

// Stereo MPEG-1 Layer III: silence until the 96th frame starts looping playback of the three
// blocks; the 128th waits until the play cursor has left the first segment.
TEST_F(DirectSoundOutTest, PlaysOnceTheRingIsFullAndFollowsThePlayCursor) {
  TDirectSoundOut Out;
  Out.Configure(2, 44100, 1, 3);
  WriteFrames(Out, 2, 1152, 0, 95); // a playing buffer would be mixed even with the clock standing
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Fixture.Capture.Written(0), 0);
  WriteFrames(Out, 2, 1152, 95, 1);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) > 0; }));
  WriteFrames(Out, 2, 1152, 96, 31);
  auto Fourth = std::async(std::launch::async, [&] { WriteFrames(Out, 2, 1152, 127, 1); });
  EXPECT_EQ(Fourth.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  Fixture.Capture.Advance(60000);
  ASSERT_EQ(Fourth.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Fourth.get();
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) >= 96 * 1152; }));
  Out.Stop();
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  const auto Want = Expected(2, 1152, 96, 0);
  ASSERT_GE(Heard.size(), Want.size());
  EXPECT_TRUE(std::equal(Want.begin(), Want.end(), Heard.begin()));
}

// A second Configure with the same format keeps the buffer but cuts off what it was playing; the
// next stream plays from its own start.
TEST_F(DirectSoundOutTest, ConfigureAgainCutsOffAndStartsAfresh) {
  TDirectSoundOut Out;
  Out.Configure(2, 44100, 1, 1); // 12288 frames a block
  WriteFrames(Out, 2, 384, 0, 96);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) > 0; }));
  Out.Configure(2, 44100, 1, 1);
  // What the mixer had already handed over still comes out (one chunk at most), then nothing.
  Fixture.Capture.Advance(60000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long long Before = Fixture.Capture.Written(0);
  EXPECT_LE(Before, 2 * TCaptureBackend::LeadFrames);
  Fixture.Capture.Advance(60000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Fixture.Capture.Written(0), Before);
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 1);

  TRunningClock Clock(Fixture.Capture, 5);
  WriteFrames(Out, 2, 384, 1000, 40);
  Out.Drain();
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  const std::vector<int16_t> Start{Pattern(1000, 0, 0), Pattern(1000, 0, 1), Pattern(1000, 1, 0)};
  const auto At = std::search(Heard.begin(), Heard.end(), Start.begin(), Start.end());
  ASSERT_NE(At, Heard.end());
  EXPECT_EQ(At - Heard.begin(), Before * 2); // straight after what was cut off
}

struct TDrainCase {
  long Frames;
};

class DirectSoundOutDrain : public DirectSoundOutTest,
                            public testing::WithParamInterface<TDrainCase> {};

// Everything decoded is heard before Drain returns, a partial block and a stream shorter than
// the ring included; afterwards only silence follows.
TEST_P(DirectSoundOutDrain, TheWholeStreamIsHeard) {
  const long Frames = GetParam().Frames;
  TDirectSoundOut Out;
  Out.Configure(2, 44100, 1, 1);           // 12288 frames a block
  TRunningClock Clock(Fixture.Capture, 5); // slow enough for the writer to keep up
  WriteFrames(Out, 2, 384, 0, Frames);
  EXPECT_FALSE(Out.Finished());
  Out.Drain();
  EXPECT_TRUE(Out.Finished());
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  const auto Want = Expected(2, 384, Frames, 0);
  ASSERT_GE(Heard.size(), Want.size());
  EXPECT_TRUE(std::equal(Want.begin(), Want.end(), Heard.begin()));
  const auto Loud = std::find_if(Heard.begin() + static_cast<long>(Want.size()), Heard.end(),
                                 [](int16_t S) { return S != 0; });
  EXPECT_EQ(Loud, Heard.end()) << "sound at sample " << (Loud - Heard.begin()) << " of "
                               << Heard.size() << ", stream ends at " << Want.size();
}

INSTANTIATE_TEST_SUITE_P(Lengths, DirectSoundOutDrain,
                         testing::Values(TDrainCase{1}, TDrainCase{32}, TDrainCase{40},
                                         TDrainCase{95}, TDrainCase{96}, TDrainCase{100},
                                         TDrainCase{200}));

// Players on their own threads stream into the one device at once, in different formats.
TEST_F(DirectSoundOutTest, SinksOnSeveralThreadsPlayTogether) {
  TDirectSoundOut Stereo, Mono;
  Stereo.Configure(2, 44100, 1, 1);
  Mono.Configure(1, 22050, 0, 3);
  TRunningClock Clock(Fixture.Capture, 5);
  auto A = std::async(std::launch::async, [&] {
    WriteFrames(Stereo, 2, 384, 0, 150);
    Stereo.Drain();
  });
  auto B = std::async(std::launch::async, [&] {
    WriteFrames(Mono, 1, 576, 0, 70);
    Mono.Drain();
  });
  ASSERT_EQ(A.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(B.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  A.get();
  B.get();
  EXPECT_TRUE(Stereo.Finished());
  EXPECT_TRUE(Mono.Finished());
  // At least the longer stream's length was mixed into the one output.
  EXPECT_GE(Fixture.Capture.Written(0), 150 * 384);
}

// A writer waiting for the play cursor, which does not move while the clock stands, returns once
// the sink is abandoned, and Drain then writes nothing: a stopping player ends at once.
TEST_F(DirectSoundOutTest, AnAbandonedSinkLetsItsWaitingWriterGo) {
  TDirectSoundOut Out;
  Out.Configure(2, 44100, 1, 1);
  auto Writer = std::async(std::launch::async, [&] {
    WriteFrames(Out, 2, 384, 0, 200); // the fourth block waits for the first segment
    Out.Drain();
  });
  EXPECT_EQ(Writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  Out.Abandon();
  ASSERT_EQ(Writer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Writer.get();
  EXPECT_FALSE(Out.Finished());
}

TEST_F(DirectSoundOutTest, ADeviceThatDisappearsRaisesOnTheWritingThread) {
  TDirectSoundOut Out;
  Out.Configure(2, 44100, 1, 1);
  TRunningClock Clock(Fixture.Capture, 5); // slow enough for the writer to keep up
  WriteFrames(Out, 2, 384, 0, 100);
  Fixture.Capture.Disconnect();
  EXPECT_EQ(MessageOf([&] { WriteFrames(Out, 2, 384, 100, 300); }),
            "[GetCurrentPosition] DirectSound Error $88780096");
}

} // namespace
