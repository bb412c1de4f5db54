// SPDX-License-Identifier: MIT
// Helpers of the robustness suite: hand-made streams, a whole-file decode into a checking sink
// that cannot hang the suite, and what the process holds open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace robust {

using TBytes = std::vector<uint8_t>;

// The fields of a frame header that the hand-made streams vary.
struct TFrameKind {
  int Layer = 2;       // 1..3, or 4 for the reserved layer code
  uint8_t Version = 1; // 1 MPEG-1, 0 lower sampling frequencies
  int BitrateIndex = 8;
  int FrequencyIndex = 0;
  int Mode = 0; // 3 single channel
  bool Padding = false;
  bool Protected = false;
};

TBytes HeaderBytes(const TFrameKind& Kind);
// The whole frame's length in bytes as the decoder's header computes it (0 when it has none).
int FrameBytes(const TFrameKind& Kind);
// One frame of Kind with Body at the start of its body (the rest zero; a zero body is silence in
// every layer), and Count such frames.
TBytes Frame(const TFrameKind& Kind, const TBytes& Body = {});
TBytes Frames(const TFrameKind& Kind, int Count);
TBytes operator+(TBytes A, const TBytes& B);

// Reproducible noise.
TBytes RandomBytes(size_t Count, uint32_t Seed);

// The end offset of every frame as the decoder's own header reader walks the stream.
std::vector<int64_t> FrameEnds(const TBytes& Bytes);

struct TOutcome {
  bool FrameFound = false;
  int Frames = 0;         // WriteBlock calls
  uint64_t Concealed = 0; // frames the decoder muted
  int Channels = 0;
  int Drains = 0;
  int64_t Dropped = 0;
  std::string Violations;   // the sink contract broken, one line each; empty when kept
  std::string Error;        // what the decode raised; empty when nothing
  std::vector<int16_t> PCM; // with KeepPCM
};

// Loads the file (or the bytes, through a memory stream) into a fresh player and decodes every
// frame (nothing cut by a LAME tag) to the end into a checking sink. It runs on a worker watched by
// a deadline: a decode that hangs ends the test program with Name in the message instead of
// stalling the suite.
TOutcome DecodeFile(const std::filesystem::path& Path, const std::string& Name,
                    bool KeepPCM = false);
// Gapless false keeps the samples a LAME tag would have cut.
TOutcome DecodeBytes(const TBytes& Bytes, const std::string& Name, bool KeepPCM = false,
                     bool Gapless = true);

// Runs a Debian tool (an encoder, sox) found through PATH, failing the test when it fails; false
// when it failed or is not installed.
bool RunTool(const std::vector<std::string>& Args);

// Music-like test audio made by sox, the same every run: pink noise and a sine sweep of
// Seconds, with Pad seconds of silence before and after. False when sox is not installed.
bool MakeNoise(const std::filesystem::path& Wave, int Rate, int Channels, int Seconds,
               const std::string& Pad = "0");

// Open file descriptors of this process, and whether a file is still mapped into it.
int OpenFileDescriptors();
bool IsMapped(const std::filesystem::path& Path);

} // namespace robust
