// SPDX-License-Identifier: MIT
// Synthesis filter: impulse response, agreement with the textbook filter bank, PCM rounding
// and saturation, and the clearing of the subband samples after every slot.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

#include "decoder/SynthFilter.h"
#include "tests/support/TestData.h"

namespace {

struct TRecordingSink : TOBuffer {
  std::vector<int> Channels;
  std::vector<int16_t> Samples;
  void AppendSample(int Channel, int16_t Sample) override {
    Channels.push_back(Channel);
    Samples.push_back(Sample);
  }
  void WriteBlock() override {}
  void Clear() override {}
  void Stop() override {}
};

// D[0..511] read straight from the ISO table file, independent of the generated table: the
// printed decimals as singles (for the larger entries that is the exact multiple of 1/65536).
std::vector<double> WindowFromCSV() {
  const auto Dir = testdata::SharedDir();
  if (Dir.empty()) return {};
  std::ifstream In(Dir / "iso-tables" / "synthesis_window.csv");
  std::vector<double> D(512);
  std::string Line;
  std::getline(In, Line);
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::string I, Value;
    std::getline(Fields, I, ',');
    std::getline(Fields, Value);
    D.at(std::stoul(I)) = std::stof(Value);
  }
  return D;
}

// The filter bank as the standard writes it: shift a 1024-entry V, matrix, build U, window, sum.
class TReferenceFilter {
public:
  explicit TReferenceFilter(const std::vector<double>& Window) : D(Window), V(1024, 0.0) {}
  std::vector<double> Slot(const std::vector<double>& S) {
    for (int i = 1023; i >= 64; --i)
      V[i] = V[i - 64];
    for (int i = 0; i < 64; ++i) {
      double Sum = 0.0;
      for (int k = 0; k < 32; ++k)
        Sum += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * S[k];
      V[i] = Sum;
    }
    std::vector<double> Out(32, 0.0);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 32; ++j) {
        Out[j] += V[128 * i + j] * D[64 * i + j];
        Out[j] += V[128 * i + 96 + j] * D[64 * i + 32 + j];
      }
    return Out;
  }

private:
  const std::vector<double>& D;
  std::vector<double> V;
};

int16_t Saturated(double Value) {
  return static_cast<int16_t>(std::clamp(std::nearbyint(Value), -32768.0, 32767.0));
}

std::vector<int16_t> RunSlot(TSynthesisFilter& Filter) {
  TRecordingSink Sink;
  Filter.CalculatePCMSamples(Sink);
  return Sink.Samples;
}

TEST(SynthFilterTest, ImpulseResponseGivesTheKnownSamples) {
  TSynthesisFilter Filter(0, 32768.0f);
  Filter.InputSample(0, 1.0f);
  std::vector<std::vector<int16_t>> Slots;
  for (int n = 0; n < 20; ++n)
    Slots.push_back(RunSlot(Filter));

  const std::vector<int16_t> Slot0Tail = {1, 1, 1, 1, 2, 2, 3, 4, 4, 5, 6, 8, 9};
  for (int j = 0; j < 19; ++j)
    EXPECT_EQ(Slots[0][j], 0) << "slot 0 sample " << j;
  EXPECT_EQ(std::vector<int16_t>(Slots[0].begin() + 19, Slots[0].end()), Slot0Tail);
  EXPECT_EQ(std::vector<int16_t>(Slots[1].begin(), Slots[1].begin() + 4),
            (std::vector<int16_t>{10, 11, 14, 15}));
  EXPECT_EQ(std::vector<int16_t>(Slots[1].end() - 4, Slots[1].end()),
            (std::vector<int16_t>{79, 79, 78, 77}));
  for (int j = 18; j <= 25; ++j)
    EXPECT_EQ(Slots[7][j], 32767) << "slot 7 sample " << j;
  for (int n = 16; n < 20; ++n)
    for (int j = 0; j < 32; ++j)
      EXPECT_EQ(Slots[n][j], 0) << "slot " << n << " sample " << j;

  const auto D = WindowFromCSV();
  if (D.empty()) GTEST_SKIP() << "../shared is absent: the full impulse response is not checked";
  for (int n = 0; n < 16; ++n)
    for (int j = 0; j < 32; ++j) {
      const double c = std::cos((16 + j + 32 * (n % 2)) * std::numbers::pi / 64);
      EXPECT_EQ(Slots[n][j], Saturated(32768.0 * c * D[32 * n + j]))
          << "slot " << n << " sample " << j;
    }
}

// Two filters run interleaved on different noise; each must match the textbook filter bank
// within one step of rounding, so the fast matrixing, the buffer swapping and the window
// order are right, and the filters share no state.
TEST(SynthFilterTest, MatchesTheStandardFilterBankOnNoise) {
  const auto D = WindowFromCSV();
  if (D.empty()) GTEST_SKIP() << "../shared is absent: no window to compare with";
  std::mt19937 Random(7);
  std::uniform_real_distribution<float> Level(-0.3f, 0.3f);
  TSynthesisFilter Filters[2] = {{0, 32768.0f}, {1, 32768.0f}};
  TReferenceFilter References[2] = {TReferenceFilter(D), TReferenceFilter(D)};
  int Differences = 0;
  for (int Slot = 0; Slot < 200; ++Slot)
    for (int f = 0; f < 2; ++f) {
      std::vector<double> S(32, 0.0);
      for (int k = 0; k < 32; ++k) {
        if (f == 1 && k > 7) break; // a band-limited second channel
        S[k] = Level(Random);
        Filters[f].InputSample(k, static_cast<float>(S[k]));
      }
      TRecordingSink Sink;
      Filters[f].CalculatePCMSamples(Sink);
      const auto Expected = References[f].Slot(S);
      ASSERT_EQ(Sink.Samples.size(), 32u);
      for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(Sink.Channels[j], f);
        const int Want = Saturated(32768.0 * Expected[j]);
        EXPECT_LE(std::abs(Sink.Samples[j] - Want), 1) << "filter " << f << " slot " << Slot;
        Differences += Sink.Samples[j] != Want;
      }
    }
  EXPECT_LT(Differences, 200 * 64 / 50) << "off by one far more often than rounding explains";
}

TEST(SynthFilterTest, ZeroInputGivesSilenceAndEachSlotStartsFromZero) {
  TSynthesisFilter Filter(1, 32768.0f);
  for (int Slot = 0; Slot < 17; ++Slot)
    EXPECT_EQ(RunSlot(Filter), std::vector<int16_t>(32, 0));
  Filter.InputSample(5, 0.25f);
  Filter.InputSample(31, -0.5f);
  RunSlot(Filter);
  for (int k = 0; k < 32; ++k)
    EXPECT_EQ(Filter.Samples()[k], 0.0f) << "subband " << k;
}

// A sink offering its interleaved PCM for direct writes, with guard words around it; what does
// not fit goes through AppendSample and is recorded.
struct TDirectSink : TRecordingSink {
  static constexpr int Guard = 64;
  static constexpr int16_t Untouched = 0x5A5A;
  std::vector<int16_t> Pcm;
  TDirectSink(int Channels, int Room) : Pcm(Channels * Room + 2 * Guard, Untouched) {
    FDirect.Channels = Channels;
    for (int c = 0; c < Channels; ++c) {
      FDirect.Next[c] = Pcm.data() + Guard;
      FDirect.Left[c] = Room;
    }
  }
};

// Straight writes give the bits that AppendSamples receives, at channel c's places only, and
// once the room left is less than a slot the samples go to AppendSamples instead.
TEST(SynthFilterTest, WritesSlotsStraightIntoTheSinksPCMWhileTheyFit) {
  constexpr int Slots = 5, Room = 3 * 32 + 4;
  for (int Channels = 1; Channels <= 2; ++Channels) {
    std::mt19937 Random(11);
    std::uniform_real_distribution<float> Level(-1.2f, 1.2f); // some samples saturate
    TSynthesisFilter Direct[2] = {{0, 32768.0f}, {1, 32768.0f}};
    TSynthesisFilter Reference[2] = {{0, 32768.0f}, {1, 32768.0f}};
    TDirectSink Sink(Channels, Room);
    TRecordingSink Expected[2];
    for (int Slot = 0; Slot < Slots; ++Slot)
      for (int c = 0; c < Channels; ++c) {
        for (int k = 0; k < 32; ++k) {
          const float Sample = Level(Random);
          Direct[c].InputSample(k, Sample);
          Reference[c].InputSample(k, Sample);
        }
        Direct[c].CalculatePCMSamples(Sink);
        Reference[c].CalculatePCMSamples(Expected[c]);
      }
    std::vector<int16_t> Appended[2];
    for (size_t i = 0; i < Sink.Samples.size(); ++i)
      Appended[Sink.Channels[i]].push_back(Sink.Samples[i]);
    for (int c = 0; c < Channels; ++c) {
      SCOPED_TRACE("channels " + std::to_string(Channels) + ", channel " + std::to_string(c));
      ASSERT_EQ(Expected[c].Samples.size(), size_t{32 * Slots});
      for (int i = 0; i < 96; ++i)
        ASSERT_EQ(Sink.Pcm[TDirectSink::Guard + i * Channels + c], Expected[c].Samples[i]) << i;
      EXPECT_EQ(Appended[c],
                std::vector<int16_t>(Expected[c].Samples.begin() + 96, Expected[c].Samples.end()));
      EXPECT_EQ(Sink.DirectPCM().Left[c], Room - 96);
    }
    const size_t Written = TDirectSink::Guard + 96 * Channels;
    for (size_t i = 0; i < Sink.Pcm.size(); ++i) {
      if (i < TDirectSink::Guard || i >= Written) {
        EXPECT_EQ(Sink.Pcm[i], TDirectSink::Untouched) << "word " << i << " of " << Channels;
      }
    }
  }
}

// Both channels in one call give the PCM of one call per channel, bit for bit: as whole pairs
// while the sink has room for a slot, through AppendSamples once it has not, and one channel
// after the other when the channels are not in step (channel 0 a slot ahead).
TEST(SynthFilterTest, StereoSlotsGiveThePCMOfOneFilterAtATime) {
  constexpr int Slots = 40, Room = 30 * 32 + 7;
  for (const bool InStep : {true, false}) {
    SCOPED_TRACE(InStep ? "in step" : "channel 0 a slot ahead");
    std::mt19937 Random(5);
    std::uniform_real_distribution<float> Level(-1.2f, 1.2f); // some samples saturate
    TSynthesisFilter Both[2] = {{0, 32768.0f}, {1, 32768.0f}};
    TSynthesisFilter Reference[2] = {{0, 32768.0f}, {1, 32768.0f}};
    TDirectSink Sink(2, Room);
    TRecordingSink Expected[2];
    float In[2][32];
    const auto Fill = [&](int c) {
      for (float& Sample : In[c])
        Sample = Level(Random);
    };
    if (!InStep) {
      Fill(0);
      Both[0].CalculatePCMSamples(In[0], Sink);
      Reference[0].CalculatePCMSamples(In[0], Expected[0]);
    }
    for (int Slot = 0; Slot < Slots; ++Slot) {
      Fill(0);
      Fill(1);
      TSynthesisFilter::CalculatePCMSamples(Both[0], In[0], Both[1], In[1], Sink);
      for (int c = 0; c < 2; ++c)
        Reference[c].CalculatePCMSamples(In[c], Expected[c]);
    }
    std::vector<int16_t> Appended[2];
    for (size_t i = 0; i < Sink.Samples.size(); ++i)
      Appended[Sink.Channels[i]].push_back(Sink.Samples[i]);
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE("channel " + std::to_string(c));
      const size_t Direct = Room - Sink.DirectPCM().Left[c];
      ASSERT_EQ(Direct % 32, 0u);
      ASSERT_EQ(Direct + Appended[c].size(), Expected[c].Samples.size());
      for (size_t i = 0; i < Direct; ++i)
        ASSERT_EQ(Sink.Pcm[TDirectSink::Guard + 2 * i + c], Expected[c].Samples[i]) << i;
      EXPECT_EQ(Appended[c], std::vector<int16_t>(Expected[c].Samples.begin() + Direct,
                                                  Expected[c].Samples.end()));
      for (int k = 0; k < 32; ++k)
        EXPECT_EQ(Both[c].Samples()[k], 0.0f);
    }
    EXPECT_EQ(Room - Sink.DirectPCM().Left[1], 30 * 32);
  }
}

TEST(SynthFilterTest, PCMSampleRoundsToSingleThenHalfToEvenAndSaturates) {
  const struct {
    double Scaled;
    int16_t Sample;
  } Cases[] = {
      {2.5, 2},           {3.5, 4},           {-2.5, -2},         {-3.5, -4},
      {2.4999, 2},        {2.5001, 3},        {2.5 + 1e-9, 2},    {3.5 - 1e-9, 4}, // single first
      {32766.5, 32766},   {32767.4, 32767},   {32767.6, 32767},   {40000.0, 32767},
      {-32768.4, -32768}, {-32769.0, -32768}, {-40000.0, -32768}, {1e300, 32767},
      {-1e300, -32768},   {INFINITY, 32767},  {NAN, 0},           {0.0, 0},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(TSynthesisFilter::PCMSample(Case.Scaled), Case.Sample) << Case.Scaled;
}

} // namespace
