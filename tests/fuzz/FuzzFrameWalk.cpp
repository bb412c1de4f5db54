// SPDX-License-Identifier: MIT
// Fuzz target: the walk over a stream's frame headers against the frames the frame loop reads from
// the same bytes (the layer decoders never move the stream, so the loop's headers are its
// frames). The walk's count is the frame count, its bytes give the average bit rate, and it
// leaves the stream where it was.
#include <cmath>
#include <cstdint>
#include <memory>

#include "decoder/BitStream.h"
#include "decoder/Header.h"
#include "decoder/OBuffer.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

struct TCount {
  uint32_t Frames = 0;
  int64_t Bytes = 0;
  int64_t Samples = 0;
  bool OneLayer = true;
  int32_t Layer = 0;
  int32_t Frequency = 0;
};

// Reads every frame as the frame loop does; with Walk, walks the headers after the first.
TCount ReadAll(const uint8_t* Data, size_t Size, bool Walk, uint32_t& Walked, int32_t& Average) {
  TBitStream Bits(std::make_unique<TBytesStream>(Data, static_cast<int64_t>(Size)));
  THeader Header;
  TCRC16* CRC = nullptr;
  TCount Count;
  bool More = Header.ReadHeader(Bits, CRC);
  if (More && Walk) {
    Header.WalkFrames(Bits);
    Walked = Header.MaxNumberOfFrames(Bits);
    Average = Header.AverageBitRate(Bits);
  }
  for (; More; More = Header.ReadHeader(Bits, CRC)) {
    if (Count.Frames == 0) {
      Count.Layer = Header.Layer;
      Count.Frequency = Header.Frequency();
    }
    Count.OneLayer =
        Count.OneLayer && Header.Layer == Count.Layer && Header.Frequency() == Count.Frequency;
    ++Count.Frames;
    Count.Bytes += Header.FrameSize + 4;
    Count.Samples += SamplesPerFrame(Header.Layer, Header.Version);
  }
  return Count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  uint32_t Walked = 0;
  int32_t Average = 0;
  const TCount Plain = ReadAll(Data, Size, false, Walked, Average);
  const TCount After = ReadAll(Data, Size, true, Walked, Average);
  FUZZ_REQUIRE(After.Frames == Plain.Frames && After.Bytes == Plain.Bytes,
               "the walk moved the stream: other frames read after it");
  if (Plain.Frames == 0) return 0;
  TBitStream Bits(std::make_unique<TBytesStream>(Data, static_cast<int64_t>(Size)));
  THeader Header;
  TCRC16* CRC = nullptr;
  Header.ReadHeader(Bits, CRC);
  // A VBR tag's count stands in for the walk, which does not run then.
  if (Header.VBRFrames() != 0) return 0;
  FUZZ_REQUIRE(Walked == Plain.Frames, "the walk counted other frames than were read");
  // Bits per second from the bytes and samples of the frames read; a stream that changes layer
  // or sampling frequency has no one length of frame to count it in.
  if (!Plain.OneLayer) return 0;
  const double Expected = 8.0 * static_cast<double>(Plain.Bytes) * Header.Frequency() /
                          static_cast<double>(Plain.Samples);
  FUZZ_REQUIRE(std::fabs(Average - Expected) <= 1.0, "the average bit rate of other bytes");
  return 0;
}
