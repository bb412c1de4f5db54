// SPDX-License-Identifier: MIT
// TMPEGPlayer: state machine, position and duration, the loop rule, CRC skips, thread errors,
// and loading while playing, against a recording sink and synthetic Layer I streams.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"
#include "tests/support/BitWriter.h"
#include "tests/support/TestData.h"

namespace {

// A single-channel MPEG-1 Layer I frame at 32 kHz: 384 kbit/s gives 576 bytes, 32 kbit/s 48.
// Loud: subband 0 carries 2-bit samples at full scale; otherwise all allocations are 0.
std::vector<uint8_t> LayerIFrame(bool Loud, uint32_t BitrateIndex = 12, bool Protected = false,
                                 bool GoodCRC = true) {
  const uint32_t Header =
      0xFFFE0000u | (Protected ? 0 : 0x10000u) | (BitrateIndex << 12) | 0x0800u | 0xC0u;
  TBitWriter W;
  W.Put(Header, 32);
  if (Protected) W.Put(0, 16); // CRC word, filled in below
  const uint32_t Allocation0 = Loud ? 1 : 0;
  W.Put(Allocation0, 4);
  for (int sb = 1; sb < 32; ++sb)
    W.Put(0, 4);
  if (Loud) {
    W.Put(0, 6); // scale factor 2.0
    for (int s = 0; s < 12; ++s)
      W.Put(3, 2); // 4/3 before scaling
  }
  const size_t Size = BitrateIndex == 12 ? 576 : 48;
  auto F = W.Bytes(Size);
  if (Protected) {
    TCRC16 C;
    C.AddBits(Header, 16);
    C.AddBits(Allocation0, 4);
    for (int sb = 1; sb < 32; ++sb)
      C.AddBits(0, 4);
    uint16_t Sum = C.Checksum();
    if (!GoodCRC) Sum ^= 1;
    F[4] = static_cast<uint8_t>(Sum >> 8);
    F[5] = static_cast<uint8_t>(Sum);
  }
  return F;
}

std::vector<uint8_t> Frames(int Count, bool Loud = false) {
  std::vector<uint8_t> Out;
  for (int i = 0; i < Count; ++i) {
    auto F = LayerIFrame(Loud);
    Out.insert(Out.end(), F.begin(), F.end());
  }
  return Out;
}

std::unique_ptr<TStream> StreamOf(const std::vector<uint8_t>& Bytes) {
  return std::make_unique<TBytesStream>(Bytes.data(), Bytes.size());
}

// Records what the player does to it; can hold the decoding thread in WriteBlock or fail there.
class TRecordingSink : public TOBuffer {
public:
  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override {
    ++Configures;
    Config = {Channels, Frequency, Version, Layer};
  }
  void Drain() override { ++Drains; }
  void AppendSample(int Channel, int16_t Sample) override {
    ++Appended[Channel & 1];
    if (Sample != 0) NonZero = true;
  }
  void WriteBlock() override {
    const int N = ++Blocks;
    if (FailAt == N) throw Exception("Output device failure");
    std::unique_lock<std::mutex> Lock(M);
    InWriteBlock = true;
    Changed.notify_all();
    Changed.wait(Lock, [&] { return !HoldAt || N < HoldAt || Released; });
    InWriteBlock = false;
  }
  void Clear() override {}
  void Stop() override {}

  bool WaitForBlocks(int N) {
    for (int i = 0; i < 5000 && Blocks < N; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Blocks >= N;
  }
  void Release() {
    std::lock_guard<std::mutex> Lock(M);
    Released = true;
    Changed.notify_all();
  }

  struct {
    int Channels, Frequency;
    uint8_t Version;
    int Layer;
  } Config{};
  std::atomic<int> Configures{0}, Drains{0}, Blocks{0};
  std::atomic<int> Appended[2] = {0, 0};
  std::atomic<bool> NonZero{false};
  int HoldAt = 0; // block number at which WriteBlock waits for Release
  int FailAt = 0; // block number at which WriteBlock raises
  std::atomic<bool> InWriteBlock{false};

private:
  std::mutex M;
  std::condition_variable Changed;
  bool Released = false;
};

std::atomic<uint32_t> FakeNow{1000};
uint32_t FakeTicks() {
  return FakeNow.load();
}

struct TFakeClock {
  TFakeClock() { SetTickSource(FakeTicks); }
  ~TFakeClock() { SetTickSource(nullptr); }
};

void WaitUntilEnded(TMPEGPlayer& P, TRecordingSink& S) {
  for (int i = 0; i < 5000 && S.Drains == 0 && P.ThreadError().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(MPEGPlayer, BeforeAnyLoadEverythingIsZero) {
  TMPEGPlayer P;
  EXPECT_EQ(P.Position(), 0);
  EXPECT_EQ(P.Duration(), 0);
  EXPECT_EQ(P.Layer(), 0);
  EXPECT_EQ(P.Frequency(), 0);
  EXPECT_EQ(P.BitRate(), 0);
  EXPECT_FALSE(P.Playing());
  TRecordingSink S;
  P.Play(&S); // nothing loaded: nothing to play
  EXPECT_FALSE(P.Playing());
  EXPECT_EQ(S.Configures, 0);
}

TEST(MPEGPlayer, PlaysAStreamToItsEndAndStaysPlayingUntilStop) {
  TFakeClock Clock;
  TRecordingSink S;
  TMPEGPlayer P;
  P.LoadFromStream(StreamOf(Frames(10, true)));
  EXPECT_EQ(P.Layer(), 1);
  EXPECT_EQ(P.Frequency(), 32000);
  EXPECT_EQ(P.BitRate(), 384000);
  EXPECT_EQ(P.Position(), 0);
  FakeNow = 5000;
  P.Play(&S);
  EXPECT_EQ(S.Configures, 1);
  EXPECT_EQ(S.Config.Channels, 1);
  EXPECT_EQ(S.Config.Frequency, 32000);
  EXPECT_EQ(S.Config.Layer, 1);
  WaitUntilEnded(P, S);
  EXPECT_EQ(S.Blocks, 10);
  EXPECT_EQ(S.Appended[0], 10 * 384);
  EXPECT_EQ(S.Appended[1], 0);
  EXPECT_TRUE(S.NonZero);
  EXPECT_EQ(S.Drains, 1);
  EXPECT_TRUE(P.Playing()); // ended by itself, not yet stopped
  FakeNow = 5000 + 2999;
  EXPECT_EQ(P.Position(), 2);
  P.Stop();
  EXPECT_FALSE(P.Playing());
  EXPECT_EQ(P.Position(), 0);
}

TEST(MPEGPlayer, PositionCountsInUnsignedTicksAcrossTheWrap) {
  TFakeClock Clock;
  TRecordingSink S; // outlives the player, which stops on destruction
  TMPEGPlayer P;
  P.LoadFromStream(StreamOf(Frames(2)));
  FakeNow = 0xFFFFF000u;
  P.Play(&S);
  FakeNow = 0xFFFFF000u + 7500; // wrapped past 2^32
  EXPECT_EQ(P.Position(), 7);
  P.Stop(); // the sink, declared after the player, must outlive the thread
}

TEST(MPEGPlayer, DurationRoundsHalvesToEven) {
  // 32 kHz Layer I frames last 12 ms: 125 frames 1500 ms, 375 frames 4500 ms.
  struct Case {
    int FrameCount, Duration;
  } Cases[] = {{125, 2}, {375, 4}, {376, 5}};
  for (const Case& C : Cases) {
    TMPEGPlayer P;
    P.LoadFromStream(StreamOf(Frames(C.FrameCount)));
    EXPECT_EQ(P.Duration(), C.Duration) << C.FrameCount;
  }
}

// A protected frame whose CRC does not match keeps its place in time: it decodes as a silent
// frame would (the filters' history fading out), and the frames after it as they would after
// that one.
TEST(MPEGPlayer, ProtectedFrameWithWrongCRCIsMuted) {
  struct TPcm : TOBuffer {
    void AppendSample(int Channel, int16_t Sample) override {
      if (Channel == 0) Samples.push_back(Sample);
    }
    void WriteBlock() override { ++Blocks; }
    void Clear() override {}
    void Stop() override {}
    std::vector<int16_t> Samples;
    int Blocks = 0;
  };
  const auto Decode = [](std::initializer_list<std::vector<uint8_t>> Frames, uint64_t& Concealed) {
    std::vector<uint8_t> Bytes;
    for (const auto& F : Frames)
      Bytes.insert(Bytes.end(), F.begin(), F.end());
    TMPEGPlayer P;
    P.LoadFromStream(StreamOf(Bytes));
    TPcm S;
    P.DecodeAll(S);
    EXPECT_EQ(S.Blocks, 3);
    Concealed = P.ConcealedFrames();
    return S.Samples;
  };
  const auto Loud = LayerIFrame(true, 12, true, true);
  uint64_t Concealed = 0, None = 0;
  const auto Damaged = Decode({Loud, LayerIFrame(true, 12, true, false), Loud}, Concealed);
  const auto Silent = Decode({Loud, LayerIFrame(false, 12, true, true), Loud}, None);
  ASSERT_EQ(Damaged.size(), 3u * 384);
  EXPECT_EQ(Damaged, Silent);
  EXPECT_EQ(Concealed, 1u);
  EXPECT_EQ(None, 0u);
}

TEST(MPEGPlayer, LoopRewindsAtTheWalkedEnd) {
  // 76 frames, then zeros that an estimate from the bytes would take for 24 more: the walk over
  // the headers gives M = 76, so the failed read after the last frame rewinds.
  auto Bytes = Frames(76);
  Bytes.resize(100 * 576, 0);
  TRecordingSink S;
  TMPEGPlayer P;
  P.SetLoop(true);
  P.LoadFromStream(StreamOf(Bytes));
  EXPECT_EQ(P.MaxNumberOfFrames(), 100u); // the estimate until the walk has run
  P.Play(&S);
  EXPECT_TRUE(S.WaitForBlocks(3 * 76));
  EXPECT_EQ(P.MaxNumberOfFrames(), 76u);
  P.Stop();
  EXPECT_EQ(S.Drains, 0);
}

TEST(MPEGPlayer, LoopPlaysEveryFrameOfAStreamWhoseBitRateChanges) {
  // 28 quiet 48-byte frames, then 10 loud 672-byte ones: the walk counts M = 38, so the loud
  // frames play before the rewind (an estimate from the header read last gave 12 and skipped
  // them).
  std::vector<uint8_t> Bytes;
  for (int i = 0; i < 28; ++i) {
    auto F = LayerIFrame(false, 1);
    Bytes.insert(Bytes.end(), F.begin(), F.end());
  }
  for (int i = 0; i < 10; ++i) {
    auto F = LayerIFrame(true, 14);
    F.resize(672, 0);
    Bytes.insert(Bytes.end(), F.begin(), F.end());
  }
  TRecordingSink S;
  TMPEGPlayer P;
  P.SetLoop(true);
  P.LoadFromStream(StreamOf(Bytes));
  P.Play(&S);
  EXPECT_TRUE(S.WaitForBlocks(100));
  P.Stop();
  EXPECT_EQ(P.MaxNumberOfFrames(), 38u);
  EXPECT_TRUE(S.NonZero);
  EXPECT_EQ(S.Drains, 0);
}

namespace {
// A stream that notes whether the sink was still in use by the decoding thread when it closed.
class TWatchedStream : public TBytesStream {
public:
  TWatchedStream(const std::vector<uint8_t>& Bytes, TRecordingSink& Sink, bool& ClosedWhileDecoding)
      : TBytesStream(Bytes.data(), static_cast<int64_t>(Bytes.size())), FSink(Sink),
        FClosed(ClosedWhileDecoding) {}
  ~TWatchedStream() override { FClosed = FSink.InWriteBlock; }

private:
  TRecordingSink& FSink;
  bool& FClosed;
};
} // namespace

TEST(MPEGPlayer, LoadingWhilePlayingStopsTheThreadBeforeTheFileCloses) {
  TRecordingSink S;
  S.HoldAt = 3;
  bool ClosedWhileDecoding = true;
  TMPEGPlayer P;
  P.LoadFromStream(std::make_unique<TWatchedStream>(Frames(50), S, ClosedWhileDecoding));
  P.Play(&S);
  ASSERT_TRUE(S.WaitForBlocks(3));
  std::thread Releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    S.Release();
  });
  P.LoadFromStream(StreamOf(Frames(5))); // stops (joins) first, then frees the old stream
  Releaser.join();
  EXPECT_FALSE(ClosedWhileDecoding);
  EXPECT_FALSE(P.Playing());
  EXPECT_LE(S.Blocks, 4);
}

TEST(MPEGPlayer, ErrorOnTheDecodingThreadEndsItCleanly) {
  TRecordingSink S;
  S.FailAt = 5;
  TMPEGPlayer P;
  P.LoadFromStream(StreamOf(Frames(20)));
  P.Play(&S);
  WaitUntilEnded(P, S);
  EXPECT_EQ(P.ThreadError(), "Output device failure");
  EXPECT_EQ(S.Drains, 0);
  EXPECT_TRUE(P.Playing());
  P.Stop();
  EXPECT_FALSE(P.Playing());
}

// A file without MPEG audio never reaches the sink: playing it raises a message naming it.
TEST(MPEGPlayer, AStreamWithoutFramesNeverReachesTheSink) {
  testdata::TTempDir Dir;
  const auto Text = Dir / "notes.mp3";
  const std::string Words = "A text file renamed, with a false sync \xFF\xFB\x90\x64 in it.";
  testdata::WriteFile(Text, std::vector<uint8_t>(Words.begin(), Words.end()));
  TRecordingSink S;
  TMPEGPlayer P;
  P.LoadFromFile(Text.string());
  EXPECT_FALSE(P.FrameFound());
  try {
    P.Play(&S);
    ADD_FAILURE() << "Play did not raise";
  } catch (const Exception& E) {
    EXPECT_EQ(std::string(E.what()), "No MPEG audio in " + Text.string());
  }
  EXPECT_FALSE(P.Playing());
  P.LoadFromStream(StreamOf(std::vector<uint8_t>(5000, 0x00)));
  EXPECT_THROW(P.DecodeAll(S), Exception);
  EXPECT_EQ(S.Configures, 0);
  EXPECT_EQ(S.Drains, 0);
}

TEST(MPEGPlayer, ANewStreamStartsWithNothingOfTheLastOnesSound) {
  TMPEGPlayer P;
  TRecordingSink Loud, Silent;
  P.LoadFromStream(StreamOf(Frames(3, true)));
  P.DecodeAll(Loud);
  ASSERT_TRUE(Loud.NonZero);
  P.LoadFromStream(StreamOf(Frames(3, false)));
  P.DecodeAll(Silent);
  EXPECT_FALSE(Silent.NonZero) << "the synthesis history of the last stream was heard";
}

TEST(MPEGPlayer, MissingFileRaisesAndKeepsTheLoadedStream) {
  TMPEGPlayer P;
  P.LoadFromStream(StreamOf(Frames(125)));
  EXPECT_THROW(
      {
        try {
          P.LoadFromFile("/nonexistent/x.mp3");
        } catch (const Exception& E) {
          EXPECT_STREQ(E.what(), "Unable to open /nonexistent/x.mp3");
          throw;
        }
      },
      Exception);
  EXPECT_EQ(P.Duration(), 2);
}

TEST(MPEGPlayer, DestroyingWhilePlayingJoinsAndNeverPlayedWaitsForNothing) {
  TRecordingSink S;
  {
    TMPEGPlayer P;
    P.SetLoop(true);
    P.LoadFromStream(StreamOf(Frames(10)));
    P.Play(&S);
    ASSERT_TRUE(S.WaitForBlocks(20));
  }
  const int After = S.Blocks;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(S.Blocks, After);
  TMPEGPlayer Never;
  Never.LoadFromStream(StreamOf(Frames(3)));
}
