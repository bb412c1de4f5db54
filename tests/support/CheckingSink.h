// SPDX-License-Identifier: MIT
// TCheckingSink: a test sink that holds its callers to the TOBuffer contract and keeps what they
// wrote, for the fuzzers, the hostile-file tests and any suite that decodes into a sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "decoder/OBuffer.h"

// What it checks:
// - Configure comes first and asks for 1 or 2 channels;
// - a sample goes only to a configured channel (0, or 1 with two channels);
// - before each WriteBlock every configured channel got exactly one frame's samples (the count
//   ExpectFrameSamples gives, or else one of 384, 576, 1152, the same for all channels), but for
//   a last, shorter frame (a stream cut to its music), the same in all channels;
// - nothing is appended after Drain, Drain comes at most once per Configure, and no frame is left
//   half written at Drain or Finish;
// - all streaming calls come from one thread.
// Like a device sink it fills blocks of 32 frames sized at Configure, dropping a sample whose place
// lies beyond the block (a later frame longer than the first); Dropped counts them.
class TCheckingSink : public TOBuffer {
public:
  enum class TOnViolation { Record, Abort };

  explicit TCheckingSink(TOnViolation OnViolation = TOnViolation::Record);

  // The samples per channel the frame being written must have, asked at each WriteBlock.
  void ExpectFrameSamples(std::function<int()> Samples) { FExpected = std::move(Samples); }
  // Keep the interleaved samples of every completed frame (off by default: fuzzing runs long).
  void KeepPCM(bool Keep) { FKeepPCM = Keep; }

  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override;
  void Drain() override;
  void AppendSample(int Channel, int16_t Sample) override;
  void WriteBlock() override;
  void Clear() override;
  void Stop() override;

  // The decode is over: a frame left half written is a violation too.
  void Finish();

  bool Ok() const { return FViolationCount == 0; }
  // The first violations, as readable lines (at most MaxKept), and how many there were.
  const std::vector<std::string>& Violations() const { return FViolations; }
  int ViolationCount() const { return FViolationCount; }
  std::string Report() const;

  int Configures() const { return FConfigures; }
  int Channels() const { return FChannels; }
  int Frequency() const { return FFrequency; }
  int Frames() const { return FFrames; } // WriteBlock calls since Configure
  int Blocks() const { return FBlocks; } // blocks completed since Configure
  int Drains() const { return FDrains; }
  int64_t Dropped() const { return FDropped; }
  const std::vector<int16_t>& PCM() const { return FPCM; }

  static constexpr int MaxKept = 20;

private:
  TOnViolation FOnViolation;
  std::function<int()> FExpected;
  bool FKeepPCM = false;

  int FConfigures = 0;
  int FChannels = 0;
  int FFrequency = 0;
  int FFrames = 0;
  int FBlocks = 0;
  int FDrains = 0;
  int64_t FDropped = 0;

  std::vector<int16_t> FBlock;    // one block, sized at Configure
  size_t FWritePos[2] = {0, 1};   // next place of each channel in the block
  std::vector<int16_t> FFrame[2]; // the current frame's samples of each channel (kept)
  int FFrameCount[2] = {0, 0};    // the current frame's samples of each channel (all)
  bool FShortFrame = false;       // a shorter frame came: it must be the last
  std::vector<int16_t> FPCM;

  bool FStreamThreadKnown = false;
  std::thread::id FStreamThread;

  std::vector<std::string> FViolations;
  int FViolationCount = 0;

  void Violation(const std::string& What);
  void CheckStreamThread(const char* Operation);
  void RestartBlock();
  bool FramePending() const { return FFrameCount[0] != 0 || FFrameCount[1] != 0; }
};
