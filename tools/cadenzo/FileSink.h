// SPDX-License-Identifier: MIT
// TFileSink: a sink that writes every decoded frame as 16-bit PCM, raw or in a WAV file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "decoder/InterleavedSink.h"

class TFileSink : public TInterleavedSink {
public:
  enum class TFormat { Raw, Wav };

  // Writes to File (not owned). A WAV header starts with the largest sizes, as a stream of
  // unknown length has them (a pipe); Finish puts in the real ones when File is seekable.
  TFileSink(FILE* File, TFormat Format) : FFile(File), FFormat(Format) {}

  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override;
  void WriteBlock() override;
  void Clear() override;
  void Stop() override {}

  // Flushes and completes the WAV header; false when anything could not be written.
  bool Finish();
  // The errno of the first write that failed (0 when none did).
  int Error() const { return FError; }
  uint64_t Frames() const { return FFrames; }
  // Writes only the sample frames from Skip on, Length of them (-1: to the end), of all it is
  // given; set before the first frame.
  void SetWindow(int64_t Skip, int64_t Length) {
    FSkip = Skip;
    FLeft = Length;
  }
  // The window's last sample frame is written: what follows is dropped.
  bool Full() const { return FLeft == 0; }
  // Called after every frame written, e.g. to show progress.
  std::function<void(uint64_t Frames)> OnFrame;

private:
  FILE* FFile;
  TFormat FFormat;
  int FChannels = 0;
  int FFrequency = 0;
  // The most samples per channel that any frame carries.
  static constexpr int MaxFrameSamples = 1152;
  // Complete frames collected before one write; the current frame follows them.
  static constexpr int FramesPerWrite = 2;
  // Interleaved PCM: the frames not yet written, then the current one from FStart, which is
  // being filled.
  std::vector<int16_t> FPcm;
  size_t FStart = 0;
  uint64_t FDataBytes = 0;
  uint64_t FFrames = 0;
  int64_t FSkip = 0;  // sample frames still to drop before the window
  int64_t FLeft = -1; // sample frames of the window still to write; -1: all
  bool FFailed = false;
  int FError = 0;

  void Fail();
  void WriteWavHeader(bool Streaming);
  // Writes the complete frames collected so far.
  void Flush();
};
