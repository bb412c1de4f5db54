// SPDX-License-Identifier: MIT
// TCheckingSink: the TOBuffer contract checked call by call, with a block like a device sink's.
#include "tests/support/CheckingSink.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The longest frame any layer yields, per channel.
constexpr int MostFrameSamples = 1152;

bool IsFrameLength(int Samples) {
  return Samples == 384 || Samples == 576 || Samples == 1152;
}

} // namespace

TCheckingSink::TCheckingSink(TOnViolation OnViolation) : FOnViolation(OnViolation) {
  FFrame[0].reserve(MostFrameSamples);
  FFrame[1].reserve(MostFrameSamples);
}

// In Abort mode this never returns. In Record mode the count goes on past MaxKept while the lines
// stop, so after 25 violations 20 lines are kept and Report ends with "... and 5 more".
void TCheckingSink::Violation(const std::string& What) {
  const std::string Line = What + " (after " + std::to_string(FFrames) + " frames)";
  if (FOnViolation == TOnViolation::Abort) {
    std::fprintf(stderr, "TCheckingSink: sink contract broken: %s\n", Line.c_str());
    std::abort();
  }
  if (FViolationCount++ < MaxKept) FViolations.push_back(Line);
}

std::string TCheckingSink::Report() const {
  std::string Text;
  for (const auto& Line : FViolations)
    Text += Line + "\n";
  if (FViolationCount > MaxKept)
    Text += "... and " + std::to_string(FViolationCount - MaxKept) + " more\n";
  return Text;
}

// The first streaming call after Configure fixes the thread, and later calls are held to it. A
// call from another thread doesn't replace it, so each further call from there is reported too.
void TCheckingSink::CheckStreamThread(const char* Operation) {
  const auto Me = std::this_thread::get_id();
  if (!FStreamThreadKnown) {
    FStreamThread = Me;
    FStreamThreadKnown = true;
  } else if (FStreamThread != Me) {
    Violation(std::string(Operation) + " from a second thread");
  }
}

// Samples are interleaved in the block: channel 0 starts at place 0, channel 1 at place 1, and
// AppendSample steps by the channel count.
void TCheckingSink::RestartBlock() {
  FWritePos[0] = 0;
  FWritePos[1] = 1;
}

void TCheckingSink::Configure(int Channels, int Frequency, uint8_t Version, int Layer) {
  ++FConfigures;
  if (Channels != 1 && Channels != 2)
    Violation("Configure with " + std::to_string(Channels) + " channels");
  // A wrong channel count is reported and then treated as mono, which keeps every later index
  // within the two-element arrays.
  FChannels = Channels == 2 ? 2 : 1;
  FFrequency = Frequency;
  // These counts start over with each Configure, whereas the dropped samples, the kept PCM and the
  // violations add up over the sink's whole life.
  FFrames = 0;
  FBlocks = 0;
  FDrains = 0;
  FBlock.assign(static_cast<size_t>(BlockBytes(FChannels, Layer, Version) / 2), 0);
  RestartBlock();
  FFrame[0].clear();
  FFrame[1].clear();
  FFrameCount[0] = FFrameCount[1] = 0;
  FShortFrame = false;
  // A new Play may come from another decoding thread.
  FStreamThreadKnown = false;
}

void TCheckingSink::AppendSample(int Channel, int16_t Sample) {
  CheckStreamThread("AppendSample");
  if (FConfigures == 0) {
    Violation("AppendSample before Configure");
    return;
  }
  if (FDrains > 0) Violation("AppendSample after Drain");
  if (Channel < 0 || Channel >= FChannels) {
    Violation("AppendSample to channel " + std::to_string(Channel) + " of a " +
              std::to_string(FChannels) + "-channel sink");
    return;
  }
  // Comparing for equality reports an overlong frame once per channel, at sample 1153, and not
  // again for each sample after it.
  if (++FFrameCount[Channel] == MostFrameSamples + 1)
    Violation("channel " + std::to_string(Channel) + " got more than " +
              std::to_string(MostFrameSamples) + " samples in one frame");
  if (FKeepPCM && FFrame[Channel].size() < MostFrameSamples) FFrame[Channel].push_back(Sample);

  size_t& At = FWritePos[Channel];
  if (At < FBlock.size()) {
    FBlock[At] = Sample;
    At += static_cast<size_t>(FChannels);
  } else {
    ++FDropped;
  }
}

void TCheckingSink::WriteBlock() {
  CheckStreamThread("WriteBlock");
  if (FConfigures == 0) Violation("WriteBlock before Configure");
  if (FDrains > 0) Violation("WriteBlock after Drain");

  const int Got0 = FFrameCount[0];
  // Without an expected count, channel 0 sets the length that the other channels must match.
  const int Expected = FExpected ? FExpected() : Got0;
  // Tested before the flag is updated below, so the short frame itself passes and only a
  // WriteBlock after it is reported.
  if (FShortFrame) Violation("WriteBlock after a shorter frame");
  // A stream whose end was cut off ends with a shorter frame, the same in every channel.
  bool Short = Got0 > 0 && (FExpected ? Got0 < Expected : !IsFrameLength(Got0));
  // With 1152 expected, 700 samples in both channels make a short frame, but 700 and 699 don't,
  // and then the loop below reports both channels.
  for (int Ch = 1; Ch < FChannels; ++Ch)
    Short = Short && FFrameCount[Ch] == Got0;
  FShortFrame = FShortFrame || Short;
  for (int Ch = 0; Ch < FChannels && !Short; ++Ch) {
    const int Got = FFrameCount[Ch];
    if (Got != Expected || !IsFrameLength(Got))
      Violation("WriteBlock after " + std::to_string(Got) + " samples of channel " +
                std::to_string(Ch) + ", expected " +
                (FExpected ? std::to_string(Expected) : std::string("384, 576 or 1152, alike")));
  }

  if (FKeepPCM) {
    // Channel 0 sets the length; a channel with fewer samples is filled with zeros so that the
    // interleaving holds.
    const size_t N = FFrame[0].size();
    for (size_t i = 0; i < N; ++i)
      for (int Ch = 0; Ch < FChannels; ++Ch)
        FPCM.push_back(i < FFrame[Ch].size() ? FFrame[Ch][i] : 0);
  }
  FFrame[0].clear();
  FFrame[1].clear();
  FFrameCount[0] = FFrameCount[1] = 0;

  // The 32nd frame completes a block, and the next one writes over it from the start.
  if (++FFrames % FramesPerBlock == 0) {
    ++FBlocks;
    RestartBlock();
  }
}

void TCheckingSink::Drain() {
  CheckStreamThread("Drain");
  if (++FDrains > 1) Violation("Drain called twice");
  if (FramePending()) Violation("Drain with a frame half written");
}

// Drops the frame being written, so a Drain right after this finds nothing pending. The frame
// count, the short-frame flag and the drain count stay as they are.
void TCheckingSink::Clear() {
  RestartBlock();
  FFrame[0].clear();
  FFrame[1].clear();
  FFrameCount[0] = FFrameCount[1] = 0;
}

void TCheckingSink::Stop() {}

void TCheckingSink::Finish() {
  if (FramePending()) Violation("decode ended with a frame half written");
}
