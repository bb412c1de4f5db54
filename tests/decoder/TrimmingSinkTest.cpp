// SPDX-License-Identifier: MIT
// TTrimmingSink: what is cut from the start and the end of a stream, across frame boundaries,
// for every channel, and the frames the sink behind it gets.
#include "decoder/TrimmingSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "decoder/InterleavedSink.h"
#include "decoder/MPEGPlayer.h"
#include "tests/support/TestData.h"

namespace {

// Keeps every sample per channel and the length of every frame: taken one by one, or (Direct)
// written into a window of interleaved PCM, as the programs' sinks offer it.
class TKeepFrames : public TInterleavedSink {
public:
  explicit TKeepFrames(bool Direct = false) : FDirectWindow(Direct) {}
  void Configure(int C, int, uint8_t, int) override {
    Channels = C;
    Refill();
  }
  void AppendSample(int Channel, int16_t Sample) override { AppendSamples(Channel, &Sample, 1); }
  void AppendSamples(int Channel, const int16_t* Samples, int Count) override {
    if (FDirectWindow) return TInterleavedSink::AppendSamples(Channel, Samples, Count);
    Rows[static_cast<size_t>(Channel)].insert(Rows[static_cast<size_t>(Channel)].end(), Samples,
                                              Samples + Count);
  }
  void WriteBlock() override {
    if (FDirectWindow) {
      const int N = PadToLongest();
      for (int I = 0; I < N; ++I)
        for (int C = 0; C < Channels; ++C)
          Rows[C].push_back(FBlock[static_cast<size_t>(I * Channels + C)]);
      Refill();
    }
    Frames.push_back(static_cast<int>(Rows[0].size()) - Before);
    Before = static_cast<int>(Rows[0].size());
  }
  void Drain() override { ++Drains; }
  void Clear() override {}
  void Stop() override {}
  int Channels = 0, Drains = 0, Before = 0;
  std::vector<int16_t> Rows[2];
  std::vector<int> Frames;

private:
  bool FDirectWindow;
  int16_t FBlock[2 * 1152] = {};
  void Refill() {
    if (FDirectWindow) StartFilling(FBlock, Channels, 1152);
  }
};

// Sample I of channel C of the decoded stream: distinct, and different in each channel.
int16_t At(long I, int C) {
  return static_cast<int16_t>((I * 7 + C * 10007) % 30011 + 1);
}

// Writes Frames frames of FrameSamples through the direct window where it has room, as the
// synthesis filters do: 32 samples of a channel at a time.
void Decode(TOBuffer& Sink, int Channels, int FrameSamples, int Frames, long& Next) {
  for (int F = 0; F < Frames; ++F) {
    for (int Slot = 0; Slot < FrameSamples / 32; ++Slot)
      for (int C = 0; C < Channels; ++C) {
        int16_t Pcm[32];
        for (int i = 0; i < 32; ++i)
          Pcm[i] = At(Next + Slot * 32 + i, C);
        TOBuffer::TDirectPCM& D = Sink.DirectPCM();
        if (D.Left[C] >= 32) {
          for (int i = 0; i < 32; ++i)
            D.Next[C][i * D.Channels + (D.Channels == 2 ? C : 0)] = Pcm[i];
          D.Next[C] += 32 * D.Channels;
          D.Left[C] -= 32;
        } else {
          Sink.AppendSamples(C, Pcm, 32);
        }
      }
    Next += FrameSamples;
    Sink.WriteBlock();
  }
}

struct TCase {
  const char* Name;
  TTrimmingSink::TTrim Trim;
  int Frames; // of 1152 samples
  // The samples of the decoded stream that the sink behind must get: [From, To) of each range.
  std::vector<std::pair<long, long>> Music;
};

class TrimmingSink : public testing::TestWithParam<TCase> {};

TEST_P(TrimmingSink, PassesExactlyTheMusicInWholeFrames) {
  const TCase& P = GetParam();
  std::vector<long> Want; // indices into the decoded stream
  for (const auto& [From, To] : P.Music)
    for (long I = From; I < To; ++I)
      Want.push_back(I);
  // Where each sample of the music lies in the decoded stream, both ways (for seeking).
  for (size_t I = 0; I < Want.size(); ++I) {
    ASSERT_EQ(TTrimmingSink::DecodedAt(P.Trim, I), static_cast<uint64_t>(Want[I])) << P.Name;
    ASSERT_EQ(TTrimmingSink::MusicBefore(P.Trim, static_cast<uint64_t>(Want[I])), I) << P.Name;
  }
  for (const int Channels : {1, 2})
    for (const bool Direct : {false, true}) {
      SCOPED_TRACE(testing::Message() << Channels << " channels, direct " << Direct);
      TKeepFrames Behind(Direct);
      TTrimmingSink Trimmer;
      Trimmer.Start(Behind, P.Trim);
      Trimmer.Configure(Channels, 44100, 1, 3);
      long Next = 0;
      Decode(Trimmer, Channels, 1152, P.Frames, Next);
      Trimmer.Drain();
      EXPECT_EQ(Behind.Drains, 1);
      EXPECT_EQ(TTrimmingSink::MusicSamples(P.Trim, 1152ull * P.Frames), Want.size()) << P.Name;
      for (int C = 0; C < Channels; ++C) {
        ASSERT_EQ(Behind.Rows[C].size(), Want.size()) << P.Name << ", channel " << C;
        for (size_t I = 0; I < Want.size(); ++I)
          ASSERT_EQ(Behind.Rows[C][I], At(Want[I], C))
              << P.Name << ", channel " << C << ", sample " << I;
      }
      // Whole frames but for the last.
      for (size_t F = 0; F + 1 < Behind.Frames.size(); ++F)
        EXPECT_EQ(Behind.Frames[F], 1152) << P.Name << ", frame " << F;
      for (const int Samples : Behind.Frames)
        EXPECT_GT(Samples, 0) << P.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TrimmingSink,
    testing::Values(
        // lame's usual: delay 576 and padding 1404 over 40 frames.
        TCase{"lame", {1105, 875, 46080}, 40, {{1105, 46080 - 875}}},
        TCase{"nothing to cut", {0, 0, 0}, 3, {{0, 3456}}},
        TCase{"start only, within the first frame", {100, 0, 3456}, 3, {{100, 3456}}},
        TCase{"start beyond the first frames", {2500, 0, 4608}, 4, {{2500, 4608}}},
        TCase{"end within the last frame", {0, 52, 3456}, 3, {{0, 3404}}},
        TCase{"end across frames", {0, 2000, 4608}, 4, {{0, 2608}}},
        // Shorter than its tag says: cut short, its padding is gone too.
        TCase{"cut short", {1105, 875, 46080}, 20, {{1105, 23040}}},
        TCase{"cut within the padding", {1105, 875, 46580}, 40, {{1105, 45705}}},
        TCase{"cut a little before the padding", {1105, 1500, 46080}, 39, {{1105, 44580}}},
        // Longer than its tag says (files joined): the padding goes where the tag ends.
        TCase{"longer than its tag", {1105, 875, 23040}, 40, {{1105, 22165}, {23040, 46080}}},
        // Without the tag's length, the stream's last samples are the padding.
        TCase{"no length in the tag", {1105, 875, 0}, 40, {{1105, 46080 - 875}}},
        // Hostile: more to cut than there is.
        TCase{"all delay", {4624, 3566, 2304}, 2, {}},
        TCase{"delay past the end", {9000, 0, 2304}, 2, {}},
        TCase{"padding past the start", {0, 4095, 0}, 2, {}},
        TCase{"padding past the start, with a length", {0, 4095, 2304}, 2, {}}));

// A rewind (loop mode) ends the pass as the stream's end would and cuts the next pass the same
// way, without a shorter frame between the passes.
TEST(TrimmingSinkRestart, EachPassIsCutAndTheFramesStayWhole) {
  TKeepFrames Behind(true);
  TTrimmingSink Trimmer;
  Trimmer.Start(Behind, {1105, 875, 46080});
  Trimmer.Configure(2, 44100, 1, 3);
  long Next = 0;
  Decode(Trimmer, 2, 1152, 40, Next);
  Trimmer.Restart();
  Next = 0;
  Decode(Trimmer, 2, 1152, 40, Next);
  Trimmer.Drain();
  const long Pass = 46080 - 875 - 1105;
  for (int C = 0; C < 2; ++C) {
    ASSERT_EQ(static_cast<long>(Behind.Rows[C].size()), 2 * Pass);
    for (long I = 0; I < 2 * Pass; ++I)
      ASSERT_EQ(Behind.Rows[C][static_cast<size_t>(I)], At(1105 + I % Pass, C)) << I;
  }
  for (size_t F = 0; F + 1 < Behind.Frames.size(); ++F)
    EXPECT_EQ(Behind.Frames[F], 1152) << F;
  EXPECT_EQ(Behind.Drains, 1);
}

// A player cutting lame's file seeks in the music: it lands on the frame that holds the sample,
// says where that frame's music starts, and goes on as the whole cut decode does from there.
TEST(TrimmingPlayer, SeeksInTheMusic) {
  testdata::TTempDir Dir;
  const std::string D = Dir.Path().string();
  if (std::system(("cd " + D +
                   " && sox -n -r 44100 -c 2 -b 16 t.wav synth 2 sine 440 sine 550 2>/dev/null"
                   " && lame --quiet -b 128 t.wav t.mp3 2>/dev/null")
                      .c_str()) != 0)
    GTEST_SKIP() << "sox and lame make the file";
  const std::string File = (Dir / "t.mp3").string();
  const auto Decode = [&](int64_t From, int64_t& Landed) {
    TMPEGPlayer Player;
    Player.LoadFromFile(File);
    Landed = Player.Seek(From);
    TKeepFrames Sink;
    Player.DecodeAll(Sink);
    return Sink.Rows[1];
  };
  int64_t Landed = -1;
  const std::vector<int16_t> Whole = Decode(0, Landed);
  ASSERT_EQ(Landed, 0);
  ASSERT_EQ(Whole.size(), 88200u);
  for (const int64_t Sample : {int64_t{1}, int64_t{1152}, int64_t{40000}, int64_t{88199}}) {
    const std::vector<int16_t> Tail = Decode(Sample, Landed);
    ASSERT_GE(Landed, 0);
    EXPECT_LE(Landed, Sample);
    EXPECT_GT(Landed + 1152, Sample);
    ASSERT_EQ(Tail.size(), Whole.size() - static_cast<size_t>(Landed)) << Sample;
    EXPECT_TRUE(std::equal(Tail.begin(), Tail.end(), Whole.begin() + Landed)) << Sample;
  }
}

} // namespace
