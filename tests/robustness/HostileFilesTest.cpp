// SPDX-License-Identifier: MIT
// Hostile input through the whole decode: the player's frame loop into a checking sink. Whatever
// the bytes, the decode ends (or skips what it cannot use), keeps the sink contract and raises
// nothing; only opening a file raises, with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decoder/MPEGPlayer.h"
#include "tests/robustness/Robustness.h"
#include "tests/support/BitWriter.h"
#include "tests/support/CheckingSink.h"
#include "tests/support/TestData.h"

using namespace robust;

namespace {

TFrameKind Kind(int Layer, int BitrateIndex = 8, int Mode = 0) {
  TFrameKind S;
  S.Layer = Layer;
  S.BitrateIndex = BitrateIndex;
  S.Mode = Mode;
  return S;
}

// Side information of one MPEG-1 single-channel Layer III frame whose granules claim the largest
// big_values field holds (511, where 288 is the most a granule can use) and the longest
// part2_3_length, then noise as main data.
TBytes BigValuesFrame(bool WindowSwitching, uint32_t Seed) {
  TBitWriter W;
  W.Put(0, 9); // main_data_begin
  W.Put(0, 5); // private bits
  W.Put(0, 4); // scfsi
  for (int gr = 0; gr < 2; ++gr) {
    W.Put(4095, 12); // part2_3_length
    W.Put(511, 9);   // big_values
    W.Put(210, 8);   // global_gain
    W.Put(15, 4);    // scalefac_compress
    W.Put(WindowSwitching, 1);
    if (WindowSwitching) {
      W.Put(2, 2); // block_type: short
      W.Put(1, 1); // mixed_block_flag
      W.Put(31, 5);
      W.Put(24, 5); // table_select
      W.Put(7, 3);
      W.Put(7, 3);
      W.Put(7, 3); // subblock_gain
    } else {
      W.Put(24, 5);
      W.Put(31, 5);
      W.Put(16, 5); // table_select, escape tables and the unused 4 and 14
      W.Put(15, 4); // region0_count
      W.Put(7, 3);  // region1_count
    }
    W.Put(1, 1); // preflag
    W.Put(1, 1); // scalefac_scale
    W.Put(1, 1); // count1table_select
  }
  TBytes Body = W.Bytes();
  const TBytes Noise = RandomBytes(400, Seed);
  Body.insert(Body.end(), Noise.begin(), Noise.end());
  return Frame(Kind(3, 9, 3), Body);
}

// An ID3v2.3 tag of Size bytes (as its header claims) holding Body.
TBytes Id3v2(uint32_t Size, const TBytes& Body) {
  TBytes Tag = {'I',
                'D',
                '3',
                3,
                0,
                0,
                static_cast<uint8_t>(Size >> 21 & 0x7F),
                static_cast<uint8_t>(Size >> 14 & 0x7F),
                static_cast<uint8_t>(Size >> 7 & 0x7F),
                static_cast<uint8_t>(Size & 0x7F)};
  return Tag + Body;
}

// A Layer III first frame holding a Xing (or Info) tag with the given flags and counts.
TBytes XingFrame(const char* Mark, uint32_t Flags, uint32_t Frames, uint32_t Bytes) {
  TBytes Body(32, 0); // MPEG-1 stereo side information
  for (int i = 0; i < 4; ++i)
    Body.push_back(static_cast<uint8_t>(Mark[i]));
  for (uint32_t V : {Flags, Frames, Bytes})
    for (int Shift = 24; Shift >= 0; Shift -= 8)
      Body.push_back(static_cast<uint8_t>(V >> Shift));
  return Frame(Kind(3, 9), Body);
}

TBytes VbriFrame(uint32_t Frames) {
  TBytes Body(32, 0);
  for (char C : std::string("VBRI"))
    Body.push_back(static_cast<uint8_t>(C));
  Body.resize(32 + 14, 0xFF); // version, delay, quality, bytes: all ones
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Body.push_back(static_cast<uint8_t>(Frames >> Shift));
  return Frame(Kind(3, 9), Body);
}

// A stream with frames plays to its end and is drained once; one without never reaches the sink.
void ExpectContractKept(const TOutcome& Out, const std::string& Name) {
  EXPECT_EQ(Out.Violations, "") << Name;
  if (!Out.FrameFound) {
    EXPECT_EQ(Out.Error.rfind("No MPEG audio in ", 0), 0u) << Name << ": " << Out.Error;
    EXPECT_EQ(Out.Frames, 0) << Name;
    EXPECT_EQ(Out.Drains, 0) << Name;
    return;
  }
  EXPECT_EQ(Out.Error, "") << Name;
  EXPECT_EQ(Out.Drains, 1) << Name << ": a stream that ends by itself is drained once";
}

struct THostileCase {
  std::string Name;
  TBytes Bytes;
  int MostFrames;      // frames (WriteBlock calls) at most
  int LeastFrames = 0; // and at least
};

std::vector<THostileCase> HostileCases() {
  std::vector<THostileCase> Cases;
  auto Exactly = [&](std::string Name, TBytes Bytes, int Frames) {
    Cases.push_back({std::move(Name), std::move(Bytes), Frames, Frames});
  };
  auto AtMost = [&](std::string Name, TBytes Bytes, int Frames) {
    Cases.push_back({std::move(Name), std::move(Bytes), Frames, 0});
  };

  Exactly("one byte", {0xFF}, 0);
  Exactly("all 0xFF", TBytes(4096, 0xFF), 0);
  Exactly("all zero", TBytes(4096, 0), 0);
  for (uint32_t Seed : {1u, 2u, 3u})
    Exactly("random bytes " + std::to_string(Seed), RandomBytes(65536, Seed), 0);

  const TBytes Junk(100, 0);
  for (int L = 1; L <= 3; ++L) {
    const std::string Layer = "Layer " + std::to_string(L);
    Exactly(Layer + " silent frames", Frames(Kind(L), 5), 5);
    // A free-format header with no other of its kind after it is junk.
    Exactly(Layer + " free-format first frame", HeaderBytes(Kind(L, 0)) + Junk + Frames(Kind(L), 5),
            5);
    Exactly(Layer + " bit-rate index 15 first",
            HeaderBytes(Kind(L, 15)) + Junk + Frames(Kind(L), 5), 5);
    for (int Index : {0, 15})
      Exactly(Layer + " bit-rate index " + std::to_string(Index) + " mid-stream",
              Frames(Kind(L), 5) + HeaderBytes(Kind(L, Index)) + Junk + Frames(Kind(L), 5), 10);
    Exactly(Layer + " reserved layer first", HeaderBytes(Kind(4)) + Junk + Frames(Kind(L), 5), 5);
    Exactly(Layer + " reserved layer mid-stream",
            Frames(Kind(L), 5) + HeaderBytes(Kind(4)) + Junk + Frames(Kind(L), 5), 10);
  }

  for (bool Switching : {false, true}) {
    TBytes Stream;
    for (uint32_t Seed = 0; Seed < 8; ++Seed)
      Stream = Stream + BigValuesFrame(Switching, Seed);
    AtMost(std::string("Layer III big_values 511") + (Switching ? ", short blocks" : ""), Stream,
           8);
  }

  const TBytes Audio = Frames(Kind(3), 5);
  const TBytes FakeSync = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0};
  Exactly("ID3v2 tag", Id3v2(200, FakeSync + TBytes(192, 0)) + Audio, 5);
  Exactly("ID3v2 tag whose size runs past the end", Id3v2(0x0FFFFFFF, FakeSync) + Audio, 5);
  AtMost("ID3v2 tag whose size ends mid-frame", Id3v2(300, TBytes(10, 0)) + Audio, 5);
  Exactly("Xing tag of absurd counts", XingFrame("Xing", 0x0F, 0xFFFFFFFF, 0xFFFFFFFF) + Audio, 5);
  Exactly("Info tag of no frames", XingFrame("Info", 0x0F, 0, 0) + Audio, 5);
  Exactly("Xing tag alone", XingFrame("Xing", 0x01, 1000, 0), 0);
  Exactly("VBRI tag of absurd counts", VbriFrame(0xFFFFFFFF) + Audio, 5);
  Exactly("ID3v1 tag after the audio", Audio + TBytes{'T', 'A', 'G'} + TBytes(125, 0xFF), 5);
  return Cases;
}

} // namespace

TEST(HostileFiles, EndWithinTheContract) {
  for (const auto& Case : HostileCases()) {
    const TOutcome Out = DecodeBytes(Case.Bytes, Case.Name);
    ExpectContractKept(Out, Case.Name);
    EXPECT_LE(Out.Frames, Case.MostFrames) << Case.Name;
    EXPECT_GE(Out.Frames, Case.LeastFrames) << Case.Name;
  }
}

TEST(HostileFiles, AbsurdTagCountsDoNotBecomeTheLength) {
  const TBytes Audio = Frames(Kind(3), 5);
  for (const TBytes& Stream :
       {XingFrame("Xing", 0x0F, 0xFFFFFFFF, 0xFFFFFFFF) + Audio, VbriFrame(0xFFFFFFFF) + Audio}) {
    TMPEGPlayer Player;
    Player.LoadFromStream(
        std::make_unique<TBytesStream>(Stream.data(), static_cast<int64_t>(Stream.size())));
    EXPECT_LE(Player.MaxNumberOfFrames(), 6u);
    EXPECT_LE(Player.Duration(), 1);
  }
}

// In loop mode a read that fails more than 20 frames before the length a tag claims ends
// playing; within 20 it rewinds (a decode that would then never end).
TEST(HostileFiles, LoopEndsAtAReadFailureFarBeforeTheTaggedLength) {
  const TBytes Stream = XingFrame("Xing", 0x0F, 100, 0) + Frames(Kind(3), 76);
  TMPEGPlayer Player;
  Player.SetLoop(true);
  Player.LoadFromStream(
      std::make_unique<TBytesStream>(Stream.data(), static_cast<int64_t>(Stream.size())));
  EXPECT_EQ(Player.MaxNumberOfFrames(), 100u);
  TCheckingSink Sink;
  Player.DecodeAll(Sink);
  Sink.Finish();
  EXPECT_EQ(Sink.Frames(), 76);
  EXPECT_EQ(Sink.Drains(), 1);
}

TEST(HostileFiles, OpeningFailsWithItsMessage) {
  testdata::TTempDir Dir;
  const auto Empty = Dir / "empty.mp3";
  testdata::WriteFile(Empty, {});
  EXPECT_EQ(DecodeFile(Empty, "empty file").Error, "Empty file " + Empty.string());
  const auto Missing = Dir / "missing.mp3";
  EXPECT_EQ(DecodeFile(Missing, "missing file").Error, "Unable to open " + Missing.string());
  const auto Folder = Dir / "folder.mp3";
  std::filesystem::create_directory(Folder);
  EXPECT_NE(DecodeFile(Folder, "a folder").Error, "");
}

namespace {

// The first Count frames of a stream as the decoder finds them, and where each ends.
struct TCutStream {
  TBytes Bytes;
  std::vector<int64_t> Ends;
};

TCutStream FirstFrames(const TBytes& Stream, size_t Count) {
  std::vector<int64_t> Ends = FrameEnds(Stream);
  if (Ends.size() > Count) Ends.resize(Count);
  const size_t Length = Ends.empty() ? 0 : static_cast<size_t>(Ends.back());
  return {TBytes(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(Length)), Ends};
}

// Streams to cut and damage: hand-made silence of each layer and, when present, a conformance
// stream of each layer.
std::vector<std::pair<std::string, int>> RealStreams() {
  return {{"conformance/l1-fl4.bit", 1},
          {"conformance/l2-fl13.bit", 2},
          {"conformance/l3-si.bit", 3},
          {"conformance/M2L3_compl24.bit", 3}};
}

// Frames a clean prefix of k frames decodes to: all of them for Layers I and II; Layer III may
// skip frames whose main data lies before the cut's start, never more than it holds.
void ExpectCutFrames(const TOutcome& Out, int Layer, int k, const std::string& Name) {
  ExpectContractKept(Out, Name);
  if (Layer == 3) {
    EXPECT_LE(Out.Frames, k) << Name;
  } else {
    EXPECT_EQ(Out.Frames, k) << Name;
  }
}

void CutEverywhere(const TBytes& Whole, int Layer, const std::string& Name) {
  const TCutStream S = FirstFrames(Whole, 24);
  ASSERT_FALSE(S.Ends.empty()) << Name;
  int64_t Start = 0;
  for (size_t k = 0; k < S.Ends.size(); ++k) {
    const int64_t End = S.Ends[k];
    const TBytes AtBoundary(S.Bytes.begin(), S.Bytes.begin() + End);
    ExpectCutFrames(DecodeBytes(AtBoundary, Name), Layer, static_cast<int>(k + 1),
                    Name + " cut after frame " + std::to_string(k));
    for (int64_t Into : {int64_t{2}, (End - Start) / 2, End - Start - 1}) {
      const TBytes Mid(S.Bytes.begin(), S.Bytes.begin() + Start + Into);
      ExpectCutFrames(DecodeBytes(Mid, Name), Layer, static_cast<int>(k),
                      Name + " cut " + std::to_string(Into) + " bytes into frame " +
                          std::to_string(k));
    }
    Start = End;
  }
}

void DamageEveryFrame(const TBytes& Whole, const std::string& Name) {
  const TCutStream S = FirstFrames(Whole, 48);
  ASSERT_FALSE(S.Ends.empty()) << Name;
  const int64_t Shortest = S.Ends.front();
  for (int64_t At :
       {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}, int64_t{6}, int64_t{8},
        int64_t{12}, int64_t{20}, int64_t{33}, Shortest / 2, Shortest - 1}) {
    for (uint8_t Value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
      TBytes Damaged = S.Bytes;
      int64_t Start = 0;
      for (int64_t End : S.Ends) {
        if (Start + At < End) Damaged[static_cast<size_t>(Start + At)] ^= Value ? Value : 0xFF;
        Start = End;
      }
      const std::string Case = Name + " byte " + std::to_string(At) + " of every frame ^ " +
                               std::to_string(Value ? Value : 0xFF);
      const TOutcome Out = DecodeBytes(Damaged, Case);
      ExpectContractKept(Out, Case);
      EXPECT_LE(Out.Frames, static_cast<int>(Damaged.size() / 24)) << Case;
    }
  }
}

} // namespace

TEST(HostileFiles, StreamsCutAtEveryFrameBoundaryAndMidFrame) {
  for (int L = 1; L <= 3; ++L)
    CutEverywhere(Frames(Kind(L), 12), L, "silent Layer " + std::to_string(L));
  for (const auto& [Relative, Layer] : RealStreams()) {
    const auto Path = testdata::Vector(Relative);
    if (Path.empty()) continue;
    CutEverywhere(testdata::ReadFile(Path), Layer, Relative);
  }
}

TEST(HostileFiles, StreamsWithADamagedByteInEveryFrame) {
  for (int L = 1; L <= 3; ++L)
    DamageEveryFrame(Frames(Kind(L), 12), "silent Layer " + std::to_string(L));
  for (const auto& [Relative, Layer] : RealStreams()) {
    const auto Path = testdata::Vector(Relative);
    if (Path.empty()) continue;
    DamageEveryFrame(testdata::ReadFile(Path), Relative);
  }
}

// Every shared stream, damaged or not, through the real file path (mapping and all).
TEST(VectorSweep, EveryRobustnessAndConformanceStream) {
  const auto Shared = testdata::SharedDir();
  if (Shared.empty()) GTEST_SKIP() << "../shared/vectors is absent";
  std::vector<std::filesystem::path> Files;
  for (const char* Folder : {"robustness", "conformance"})
    for (const auto& Entry : std::filesystem::directory_iterator(Shared / "vectors" / Folder))
      if (Entry.path().extension() == ".bit") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  ASSERT_FALSE(Files.empty());
  for (const auto& File : Files) {
    const std::string Name =
        File.parent_path().filename().string() + "/" + File.filename().string();
    const TOutcome Out = DecodeFile(File, Name);
    ExpectContractKept(Out, Name);
    if (File.parent_path().filename() == "conformance") {
      EXPECT_TRUE(Out.FrameFound) << Name;
      EXPECT_GT(Out.Frames, 0) << Name;
    }
  }
}
