// SPDX-License-Identifier: MIT
// Long runs of real decoding threads: a thousand load/play/stop cycles of one player, and sixteen
// players decoding at once. Nothing may stay open or mapped, nothing may leak (LeakSanitizer in
// the sanitizer stage), no two threads may race (ThreadSanitizer), and a player on a thread of its
// own must decode exactly what a lone decode does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "tests/robustness/Robustness.h"
#include "tests/support/CheckingSink.h"
#include "tests/support/TestData.h"

using namespace robust;

namespace {

// A checking sink whose progress the test thread may watch while the decoding thread writes.
class TWatchedSink : public TCheckingSink {
public:
  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override {
    TCheckingSink::Configure(Channels, Frequency, Version, Layer);
    FBlocks.store(0);
    FDrained.store(false);
  }
  void WriteBlock() override {
    TCheckingSink::WriteBlock();
    FBlocks.fetch_add(1, std::memory_order_release);
  }
  void Drain() override {
    TCheckingSink::Drain();
    FDrained.store(true, std::memory_order_release);
  }
  bool Drained() const { return FDrained.load(std::memory_order_acquire); }
  int WrittenFrames() const { return FBlocks.load(std::memory_order_acquire); }

private:
  std::atomic<int> FBlocks{0};
  std::atomic<bool> FDrained{false};
};

// Waits for Done, polling the way a window does; false after a minute.
template <typename Condition> bool WaitFor(Condition&& Done) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Layer I frames of noise after their header: every allocation, scale factor and sample code
// the bits make, so the output is far from silence. The first two are silent: noise is no
// stream's start (its forbidden allocations tell it from audio).
TBytes NoisyLayer1(int Count, uint32_t Seed) {
  TFrameKind Kind;
  Kind.Layer = 1;
  Kind.BitrateIndex = 6;
  TBytes All = Frames(Kind, 2);
  for (int i = 2; i < Count; ++i)
    All = All + Frame(Kind, RandomBytes(static_cast<size_t>(FrameBytes(Kind)), Seed + i));
  return All;
}

// Silent stereo Layer I frames with a CRC word that matches: the zero allocations (4 bits for each
// of 32 subbands and 2 channels) after the header's last two bytes.
TBytes ProtectedSilentLayer1(int Count) {
  TFrameKind Kind;
  Kind.Layer = 1;
  Kind.Protected = true;
  const TBytes Header = HeaderBytes(Kind);
  TCRC16 CRC;
  CRC.AddBits(uint32_t{Header[2]} << 8 | Header[3], 16);
  for (int i = 0; i < 64; ++i)
    CRC.AddBits(0, 4);
  const uint16_t Sum = CRC.Checksum();
  const TBytes One = Frame(Kind, {static_cast<uint8_t>(Sum >> 8), static_cast<uint8_t>(Sum)});
  TBytes All;
  for (int i = 0; i < Count; ++i)
    All = All + One;
  return All;
}

} // namespace

TEST(LongRun, ThousandLoadPlayStopCyclesLeaveNothingOpen) {
  testdata::TTempDir Dir;
  const auto A = Dir / "a.mp3";
  const auto B = Dir / "b.mp3";
  testdata::WriteFile(A, NoisyLayer1(40, 7));
  testdata::WriteFile(B, ProtectedSilentLayer1(30)); // the CRC accumulator comes and goes
  const int FramesOfA = 40;
  const int FramesOfB = 30;
  const int FdsBefore = OpenFileDescriptors();

  TMPEGPlayer Player;
  TWatchedSink Sink;
  for (int Cycle = 0; Cycle < 1000; ++Cycle) {
    const bool OnA = Cycle % 2 == 0;
    Player.LoadFromFile((OnA ? A : B).string());
    ASSERT_FALSE(IsMapped(OnA ? B : A))
        << "cycle " << Cycle << ": the previous file is still mapped";
    Player.SetLoop(Cycle % 10 == 5);
    Player.Play(&Sink);
    if (Cycle % 10 == 5) {
      // Loop mode: let it go round the stream a few times.
      ASSERT_TRUE(WaitFor([&] { return Sink.WrittenFrames() > 100; })) << "cycle " << Cycle;
    } else if (Cycle % 3 == 0) {
      ASSERT_TRUE(WaitFor([&] { return Sink.Drained(); })) << "cycle " << Cycle << " never ended";
    }
    if (Cycle % 50 == 0) {
      // A file that cannot be opened leaves the playing stream alone.
      EXPECT_THROW(Player.LoadFromFile((Dir / "missing.mp3").string()), Exception);
      EXPECT_TRUE(Player.Playing());
    }
    (void)Player.Position();
    (void)Player.Duration();
    Player.Stop();
    EXPECT_FALSE(Player.Playing());
    Sink.Finish();
    ASSERT_TRUE(Sink.Ok()) << "cycle " << Cycle << ": " << Sink.Report();
    if (Cycle % 3 == 0 && Cycle % 10 != 5) {
      ASSERT_EQ(Sink.Frames(), OnA ? FramesOfA : FramesOfB) << "cycle " << Cycle;
    }
    ASSERT_EQ(Player.ThreadError(), "") << "cycle " << Cycle;
  }
  Player.LoadFromStream(std::make_unique<TBytesStream>("no audio"));
  EXPECT_EQ(OpenFileDescriptors(), FdsBefore);
  EXPECT_FALSE(IsMapped(A));
  EXPECT_FALSE(IsMapped(B));
}

TEST(LongRun, SixteenPlayersAtOnceDecodeWhatEachDecodesAlone) {
  testdata::TTempDir Dir;
  std::vector<std::filesystem::path> Files;
  // Conformance streams when present, hand-made noise to make up sixteen.
  if (const auto Shared = testdata::SharedDir(); !Shared.empty())
    for (const auto& Entry :
         std::filesystem::directory_iterator(Shared / "vectors" / "conformance"))
      if (Entry.path().extension() == ".bit" && Files.size() < 12) Files.push_back(Entry.path());
  const size_t Real = Files.size();
  for (uint32_t Seed = 0; Files.size() < 16; ++Seed) {
    Files.push_back(Dir / ("noise" + std::to_string(Seed) + ".mp3"));
    testdata::WriteFile(Files.back(), NoisyLayer1(60, 100 * Seed));
  }
  const int FdsBefore = OpenFileDescriptors();

  std::vector<TOutcome> Alone;
  for (const auto& File : Files)
    Alone.push_back(DecodeFile(File, File.string(), true));
  for (size_t i = Real; i < Files.size(); ++i)
    ASSERT_EQ(Alone[i].Frames, 60) << Files[i];

  std::vector<std::unique_ptr<TMPEGPlayer>> Players;
  std::vector<std::unique_ptr<TWatchedSink>> Sinks;
  for (const auto& File : Files) {
    Players.push_back(std::make_unique<TMPEGPlayer>());
    Sinks.push_back(std::make_unique<TWatchedSink>());
    Sinks.back()->KeepPCM(true);
    Players.back()->LoadFromFile(File.string());
  }
  for (size_t i = 0; i < Files.size(); ++i)
    Players[i]->Play(Sinks[i].get());
  // The window's polling while the threads decode.
  ASSERT_TRUE(WaitFor([&] {
    bool All = true;
    for (size_t i = 0; i < Files.size(); ++i) {
      (void)Players[i]->Position();
      (void)Players[i]->Duration();
      (void)Players[i]->BitRate();
      EXPECT_TRUE(Players[i]->Playing());
      All = All && Sinks[i]->Drained();
    }
    return All;
  }));
  for (auto& P : Players)
    P->Stop();

  for (size_t i = 0; i < Files.size(); ++i) {
    const std::string Name = Files[i].filename().string();
    Sinks[i]->Finish();
    EXPECT_TRUE(Sinks[i]->Ok()) << Name << ": " << Sinks[i]->Report();
    EXPECT_EQ(Alone[i].Violations, "") << Name;
    EXPECT_EQ(Sinks[i]->Frames(), Alone[i].Frames) << Name;
    EXPECT_TRUE(Sinks[i]->PCM() == Alone[i].PCM) << Name << ": the threaded decode differs";
    EXPECT_EQ(Players[i]->ThreadError(), "") << Name;
  }
  Players.clear();
  EXPECT_EQ(OpenFileDescriptors(), FdsBefore);
  for (const auto& File : Files)
    EXPECT_FALSE(IsMapped(File)) << File;
}
