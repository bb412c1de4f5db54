// SPDX-License-Identifier: MIT
// The file sink: interleaving of samples that arrive one by one, in runs and by direct writes,
// silence for a channel that fell short, dropping beyond a frame, and the output across writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/cadenzo/FileSink.h"

namespace {

// Everything written to File, from its start.
std::vector<int16_t> Contents(FILE* File) {
  std::fflush(File);
  std::fseek(File, 0, SEEK_END);
  const long Bytes = std::ftell(File);
  std::vector<int16_t> Pcm(static_cast<size_t>(Bytes) / 2);
  std::rewind(File);
  EXPECT_EQ(std::fread(Pcm.data(), 2, Pcm.size(), File), Pcm.size());
  return Pcm;
}

int16_t Value(int Frame, int Channel, int i) {
  return static_cast<int16_t>(Frame * 4096 + Channel * 2048 + i - 30000);
}

TEST(FileSinkTest, InterleavesEveryWayOfAppendingAndPadsAShortChannel) {
  // A file with a descriptor (written around stdio) and a memory stream without one (fwrite).
  for (const bool WithDescriptor : {true, false}) {
    SCOPED_TRACE(WithDescriptor ? "tmpfile" : "fmemopen");
    std::vector<char> Memory(1 << 20);
    FILE* File = WithDescriptor ? std::tmpfile() : fmemopen(Memory.data(), Memory.size(), "w+");
    ASSERT_NE(File, nullptr);
    TFileSink Sink(File, TFileSink::TFormat::Raw);
    Sink.Configure(2, 44100, 1, 2);
    constexpr int Frames = 19; // more than one write's worth
    std::vector<int16_t> Expected;
    for (int f = 0; f < Frames; ++f) {
      // Channel 0: one sample, a run of 39 and the rest straight into the block.
      Sink.AppendSample(0, Value(f, 0, 0));
      std::vector<int16_t> Run(39);
      for (int i = 0; i < 39; ++i)
        Run[i] = Value(f, 0, 1 + i);
      Sink.AppendSamples(0, Run.data(), 39);
      TOBuffer::TDirectPCM& Direct = Sink.DirectPCM();
      ASSERT_EQ(Direct.Channels, 2);
      ASSERT_EQ(Direct.Left[0], 1152 - 40);
      for (int i = 40; i < 1152; ++i)
        Direct.Next[0][2 * (i - 40)] = Value(f, 0, i);
      Direct.Next[0] += 2 * (1152 - 40);
      Direct.Left[0] = 0;
      // Channel 1 falls short in every other frame.
      const int Short = f % 2 ? 1000 : 1152;
      for (int i = 0; i < Short; ++i)
        Sink.AppendSample(1, Value(f, 1, i));
      Sink.AppendSample(0, 1); // beyond the frame: dropped
      Sink.AppendSamples(1, Run.data(), f % 2 ? 0 : 39);
      Sink.AppendSample(2, 1); // no such channel
      Sink.WriteBlock();
      for (int i = 0; i < 1152; ++i) {
        Expected.push_back(Value(f, 0, i));
        Expected.push_back(i < Short ? Value(f, 1, i) : int16_t{0});
      }
    }
    ASSERT_TRUE(Sink.Finish());
    EXPECT_EQ(Sink.Frames(), uint64_t{Frames});
    if (WithDescriptor) {
      EXPECT_EQ(Contents(File), Expected);
    } else {
      std::vector<int16_t> Written(Expected.size());
      std::memcpy(Written.data(), Memory.data(), 2 * Written.size());
      EXPECT_EQ(Written, Expected);
    }
    std::fclose(File);
  }
}

TEST(FileSinkTest, WavHeaderCountsTheFramesWrittenAndMonoTakesOneChannel) {
  FILE* File = std::tmpfile();
  ASSERT_NE(File, nullptr);
  TFileSink Sink(File, TFileSink::TFormat::Wav);
  Sink.Configure(1, 22050, 0, 3);
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 576; ++i)
      Sink.AppendSample(0, Value(f, 0, i));
    Sink.AppendSample(1, 7); // a mono sink has no channel 1
    Sink.WriteBlock();
  }
  ASSERT_TRUE(Sink.Finish());
  const std::vector<int16_t> All = Contents(File);
  ASSERT_EQ(All.size(), size_t{22 + 3 * 576});
  uint32_t DataBytes;
  std::memcpy(&DataBytes, All.data() + 20, 4);
  EXPECT_EQ(DataBytes, 3u * 576 * 2);
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 576; ++i)
      ASSERT_EQ(All[22 + 576 * f + i], Value(f, 0, i)) << f << " " << i;
  std::fclose(File);
}

} // namespace
