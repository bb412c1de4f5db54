// TBitReserve: multi-bit reads and the rewinds of the Layer III bit reservoir.
#include "decoder/BitReserve.h"

TBitReserve::TBitReserve() {
  FMasks[0] = 0;
  for (uint32_t i = 1; i < 32; ++i)
    FMasks[i] = FMasks[i - 1] + (1u << (i - 1));
}

uint32_t TBitReserve::ReadBits(uint32_t N) {
  FTotalBits += static_cast<int32_t>(N);
  if (N > 32) {
    // A skip: the rest of the current entry, whole entries, then the first bits of one more.
    const uint32_t Take = N < FBitsLeft ? N : FBitsLeft;
    FBitsLeft -= Take;
    N -= Take;
    FReadPos += static_cast<int32_t>(N / 8);
    if (N % 8 != 0) {
      ++FReadPos;
      FBitsLeft = 8 - N % 8;
    }
    return 0;
  }
  uint32_t Result = 0;
  while (N != 0) {
    if (FBitsLeft == 0) {
      FBitsLeft = 8;
      ++FReadPos;
    }
    const uint32_t Take = N < FBitsLeft ? N : FBitsLeft;
    uint32_t Value = FBuffer[FReadPos & (Size - 1)] & FMasks[FBitsLeft];
    FBitsLeft -= Take;
    Value >>= FBitsLeft;
    N -= Take;
    Result |= Value << N;
  }
  return Result;
}

void TBitReserve::RewindBits(uint32_t N) {
  FTotalBits -= static_cast<int32_t>(N);
  // Whole bytes first, so that a large N cannot overflow the bits-left counter.
  FReadPos -= static_cast<int32_t>(N / 8);
  FBitsLeft += N % 8;
  if (FBitsLeft >= 8) {
    FBitsLeft -= 8;
    --FReadPos;
  }
}

void TBitReserve::RewindBytes(int32_t N) {
  FTotalBits -= 8 * N;
  FReadPos -= N;
}
