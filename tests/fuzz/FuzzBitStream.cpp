// SPDX-License-Identifier: MIT
// Fuzz target: frame finding, header decoding and bit reading alone, over any bytes. Every frame
// found is checked against what the layer decoders rely on, then read far past its end.
#include <cstdint>
#include <memory>

#include "decoder/BitStream.h"
#include "decoder/Header.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Pulls fields of every width through the whole buffer and beyond: a damaged frame may ask for
// more bits than its body holds, and the reader must stay inside its buffer.
void ReadPastTheEnd(TBitStream& Bits, uint32_t Seed) {
  constexpr int Bits_ = (TBitStream::BufferBytes + 64) * 8;
  uint32_t N = Seed % 18;
  for (int Read = 0; Read < Bits_; Read += static_cast<int>(N) + 1) {
    const uint32_t Value = Bits.GetBits(N);
    FUZZ_REQUIRE(Value <= TBitStream::Masks[N], "GetBits returned more than N bits");
    N = (N + 7) % 18;
  }
}

struct TFirstFrame {
  int32_t Layer, BitrateIndex, FrameSize;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TBitStream Bits(std::make_unique<TBytesStream>(Data, static_cast<int64_t>(Size)));
  THeader Header;
  TCRC16* CRC = nullptr;
  TFirstFrame First{};
  uint32_t Frames = 0;

  while (Header.ReadHeader(Bits, CRC)) {
    ++Frames;
    // Each frame takes at least its four header bytes: more frames would mean a loop in place.
    FUZZ_REQUIRE(Frames <= Size / 4, "more frames than the input holds headers");
    FUZZ_REQUIRE(Bits.CurrentFrame() == static_cast<int32_t>(Frames - 1), "frame counter");
    FUZZ_REQUIRE(Header.Layer >= 1 && Header.Layer <= 3, "a frame of no layer was accepted");
    FUZZ_REQUIRE(Header.FrameSize >= 0 && Header.FrameSize <= TBitStream::BufferBytes,
                 "frame size outside the frame buffer");
    FUZZ_REQUIRE(Header.NumberOfSubbands <= 32, "more than 32 subbands");
    FUZZ_REQUIRE(Header.IntensityStereoBound <= Header.NumberOfSubbands, "bound past the subbands");
    FUZZ_REQUIRE(Header.Layer != 3 || (Header.Slots >= 0 && Header.Slots <= Header.FrameSize),
                 "Layer III main data size outside the frame");
    FUZZ_REQUIRE((CRC != nullptr) == (Header.ProtectionBit == 0), "CRC handed out wrongly");
    FUZZ_REQUIRE(Header.Frequency() > 1, "frame of the reserved sampling frequency accepted");
    FUZZ_REQUIRE(Header.BitRate() > 0, "a free-format or forbidden bit rate accepted");
    if (Frames == 1) First = {Header.Layer, Header.BitrateIndex, Header.FrameSize};

    if (CRC) (void)Header.ChecksumOK();
    ReadPastTheEnd(Bits, Frames + (Size ? Data[Size / 2] : 0));
    (void)Header.MaxNumberOfFrames(Bits);
    (void)Header.TotalMS(Bits);
  }
  // The estimates must not fault after a failed read either (a header of bit rate 0).
  (void)Header.MaxNumberOfFrames(Bits);
  (void)Header.TotalMS(Bits);

  // Rewinding, as the player does in loop mode, finds the same first frame again.
  if (Frames > 0) {
    Header.Rewind(Bits);
    FUZZ_REQUIRE(Header.ReadHeader(Bits, CRC), "the first frame is gone after a rewind");
    FUZZ_REQUIRE(Bits.CurrentFrame() == 0, "frame counter after a rewind");
    FUZZ_REQUIRE(Header.Layer == First.Layer && Header.BitrateIndex == First.BitrateIndex &&
                     Header.FrameSize == First.FrameSize,
                 "a rewind found another first frame");
  }
  return 0;
}
