// SPDX-License-Identifier: MIT
// TWaveOut against the capture device: block sizes, priming and rotation, waiting for the device,
// the drained tail, reconfiguring, and the failures.
#include "miniplayer/WaveOut.h"

#include "platform/rtl/SysUtils.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <future>

using namespace audiotest;

namespace {

constexpr long Lead = TCaptureBackend::LeadFrames;

struct TFormatCase {
  int Layer;
  uint8_t Version;
  int Channels;
  int Frequency;
  long BlockBytes;
};

class WaveOutBlocks : public testing::TestWithParam<TFormatCase> {};

// Two blocks reach the device at the 64th frame, not before, each of the format's block size.
TEST_P(WaveOutBlocks, TwoBlocksQueuedAtThe64thFrame) {
  const TFormatCase P = GetParam();
  TCaptureFixture Fixture;
  TWaveOut Out;
  Out.Configure(P.Channels, P.Frequency, P.Version, P.Layer);
  const int Samples = SamplesPerFrame(P.Layer, P.Version);
  WriteFrames(Out, P.Channels, Samples, 0, 63);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Fixture.Capture.Written(0), 0);
  WriteFrames(Out, P.Channels, Samples, 63, 1);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == Lead; }));
  Fixture.Capture.Advance(60000);
  const long BlockFrames = P.BlockBytes / (2 * P.Channels);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == 2 * BlockFrames; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto Record = Fixture.Capture.Records().at(0);
  EXPECT_EQ(Record.Channels, P.Channels);
  EXPECT_EQ(Record.Rate, P.Frequency);
  EXPECT_EQ(Record.Samples, Expected(P.Channels, Samples, 64, Record.Samples.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WaveOutBlocks,
    testing::Values(TFormatCase{1, 1, 2, 44100, 49152}, TFormatCase{2, 1, 2, 48000, 147456},
                    TFormatCase{3, 1, 2, 44100, 147456}, TFormatCase{3, 1, 1, 32000, 73728},
                    TFormatCase{3, 0, 2, 22050, 73728}, TFormatCase{3, 0, 1, 24000, 36864},
                    TFormatCase{2, 0, 1, 16000, 73728}, TFormatCase{1, 0, 1, 16000, 24576}));

// The 96th frame queues the third block and then waits until the device returns the first.
TEST(WaveOut, WaitsForTheDeviceToReturnTheOldestBuffer) {
  TCaptureFixture Fixture;
  TWaveOut Out;
  Out.Configure(2, 44100, 1, 3);
  WriteFrames(Out, 2, 1152, 0, 95); // the clock stands still: nothing is played yet
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == Lead; }));
  auto Third = std::async(std::launch::async, [&] { WriteFrames(Out, 2, 1152, 95, 1); });
  EXPECT_EQ(Third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  Fixture.Capture.Advance(840); // a little more than one block of 36864 frames
  ASSERT_EQ(Third.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Third.get();
  Fixture.Capture.Advance(60000);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == 3 * 36864; }));
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  EXPECT_EQ(Heard, Expected(2, 1152, 96, Heard.size()));
}

class WaveOutDrain : public testing::TestWithParam<long> {};

// Whatever was decoded is heard when the stream ends, and nothing after it: the partial block is
// queued as long as it is, and a stream shorter than two blocks starts playing.
TEST_P(WaveOutDrain, TheWholeStreamIsHeardAndNothingMore) {
  const long Frames = GetParam();
  TCaptureFixture Fixture;
  TRunningClock Clock(Fixture.Capture);
  TWaveOut Out;
  Out.Configure(1, 48000, 1, 1); // 12288 frames a block
  WriteFrames(Out, 1, 384, 0, Frames);
  Out.Drain();
  EXPECT_TRUE(WaitUntil([&] { return Out.Finished(); }));
  const long Total = Frames * 384;
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == Total; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  EXPECT_EQ(Heard, Expected(1, 384, Frames, static_cast<size_t>(Total)));
}

INSTANTIATE_TEST_SUITE_P(Lengths, WaveOutDrain, testing::Values(1, 31, 32, 40, 64, 70, 130));

// A stream that ends with a shorter frame (cut to its music), and a second stream of the same
// format configured while the first is still heard: the device gets the first to its last
// sample and the second right after it, in one stream. Once the first has been heard, the next
// stream starts afresh; one of another format opens the device again.
TEST(WaveOut, AStreamAfterADrainedOneFollowsItWithoutAGap) {
  TCaptureFixture Fixture;
  TWaveOut Out;
  Out.Configure(2, 44100, 1, 3);
  WriteFrames(Out, 2, 1152, 0, 39);
  const std::vector<int16_t> Short(100, 7);
  Out.AppendSamples(0, Short.data(), 100);
  Out.AppendSamples(1, Short.data(), 100);
  Out.WriteBlock();
  Out.Drain(); // two blocks queued, the clock stands: all of it is still to be heard
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == Lead; }));
  Out.Configure(2, 44100, 1, 3);
  const long First = 39 * 1152 + 100, Second = 40 * 1152;
  {
    TRunningClock Clock(Fixture.Capture);
    WriteFrames(Out, 2, 1152, 1000, 40);
    Out.Drain();
    ASSERT_TRUE(WaitUntil([&] { return Out.Finished(); }));
  }
  ASSERT_EQ(Fixture.Capture.OpenCalls(), 1);
  const auto Heard = Fixture.Capture.Records().at(0).Samples;
  ASSERT_EQ(Heard.size(), static_cast<size_t>(2 * (First + Second)));
  std::vector<int16_t> Want = Expected(2, 1152, 39, 0);
  Want.insert(Want.end(), 200, 7);
  const std::vector<int16_t> Both = Expected(2, 1152, 1040, 0);
  Want.insert(Want.end(), Both.end() - 2 * Second, Both.end());
  EXPECT_EQ(Heard, Want);

  // Heard to the end: the next stream is primed as a first one again.
  Out.Configure(2, 44100, 1, 3);
  WriteFrames(Out, 2, 1152, 0, 63);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Fixture.Capture.Written(0), First + Second);
  Out.Configure(1, 44100, 1, 3);
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 2);
}

// A stream of another format waits for a drained one to be heard to its end before the device
// changes: the end of a song is never cut off.
TEST(WaveOut, AnotherFormatAfterADrainedStreamLetsItEnd) {
  TCaptureFixture Fixture;
  TWaveOut Out;
  Out.Configure(2, 44100, 1, 3);
  WriteFrames(Out, 2, 1152, 0, 40);
  Out.Drain();
  {
    TRunningClock Clock(Fixture.Capture);
    Out.Configure(1, 48000, 1, 2);
  }
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 2);
  const auto First = Fixture.Capture.Records().at(0).Samples;
  EXPECT_EQ(First, Expected(2, 1152, 40, 0));
}

// A new Configure with the same format keeps the device but cuts off what was queued; another
// frequency opens the device again. Stop leaves queued sound playing.
TEST(WaveOut, ConfigureResetsTheDeviceAndReopensOnlyForANewFormat) {
  TCaptureFixture Fixture;
  TWaveOut Out;
  Out.Configure(2, 44100, 1, 3);
  WriteFrames(Out, 2, 1152, 0, 64);
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == Lead; }));
  Out.Configure(2, 44100, 1, 2);
  Fixture.Capture.Advance(60000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Fixture.Capture.Written(0), Lead);
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 1);

  WriteFrames(Out, 2, 1152, 0, 64);
  Out.Stop();
  ASSERT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == 2 * Lead; }));
  Fixture.Capture.Advance(60000); // the clock counts from the stream's new start
  EXPECT_TRUE(WaitUntil([&] { return Fixture.Capture.Written(0) == Lead + 2 * 36864; }))
      << Fixture.Capture.Written(0);

  Out.Configure(2, 48000, 1, 3);
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 2);
  EXPECT_FALSE(Fixture.Capture.Records().at(0).Open);
  EXPECT_EQ(Fixture.Capture.Records().at(1).Rate, 48000);
}

TEST(WaveOut, NoDeviceRaisesWithoutOpeningAndTheNextConfigureTriesAgain) {
  TCaptureFixture Fixture(0);
  TWaveOut Out;
  try {
    Out.Configure(2, 44100, 1, 3);
    FAIL() << "Configure without a device returned";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Output device failure");
  }
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 0);
  Fixture.Capture.SetDeviceCount(1);
  Out.Configure(2, 44100, 1, 3);
  EXPECT_EQ(Fixture.Capture.OpenCalls(), 1);
}

// A device that goes away while playing ends the decoding thread with the device's message.
TEST(WaveOut, ADeviceThatDisappearsRaisesOnTheWritingThread) {
  TCaptureFixture Fixture;
  TRunningClock Clock(Fixture.Capture);
  TWaveOut Out;
  Out.Configure(1, 48000, 1, 1);
  WriteFrames(Out, 1, 384, 0, 100);
  Fixture.Capture.Disconnect();
  try {
    WriteFrames(Out, 1, 384, 100, 200);
    FAIL() << "writing to a vanished device went on";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Output device failure");
  }
}

} // namespace
