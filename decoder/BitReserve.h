// TBitReserve: the Layer III bit reservoir, a ring of the last 4096 main-data bytes read bit by
// bit.
#pragma once

#include <cstdint>

class TBitReserve {
public:
  static constexpr int32_t Size = 4096;

  TBitReserve();
  TBitReserve(const TBitReserve&) = delete;
  TBitReserve& operator=(const TBitReserve&) = delete;

  // Appends one byte, overwriting the entry 4096 places back.
  void PutByte(int32_t Value) {
    FBuffer[FWritePos] = static_cast<uint32_t>(Value) & 0xFF;
    FWritePos = (FWritePos + 1) & (Size - 1);
  }

  // Appends N bytes, Byte(k) giving the k-th: PutByte N times, with the ring's wrap taken
  // once per run rather than per byte.
  template <class TByteAt> void PutBytes(int32_t N, TByteAt Byte) {
    int32_t k = 0;
    while (k < N) {
      const int32_t Room = Size - FWritePos;
      const int32_t Run = N - k < Room ? N - k : Room;
      uint32_t* To = FBuffer + FWritePos;
      for (int32_t j = 0; j < Run; ++j)
        To[j] = static_cast<uint32_t>(Byte(k + j)) & 0xFF;
      k += Run;
      FWritePos = (FWritePos + Run) & (Size - 1);
    }
  }

  uint32_t ReadBit() {
    ++FTotalBits;
    if (FBitsLeft == 0) {
      FBitsLeft = 8;
      ++FReadPos;
    }
    --FBitsLeft;
    return (FBuffer[FReadPos & (Size - 1)] >> FBitsLeft) & 1;
  }

  // Reads N bits, the first one most significant. Any N consumes exactly N bits; for N above 32
  // (used only to skip) the result is 0.
  uint32_t ReadBits(uint32_t N);
  void RewindBits(uint32_t N);
  // Steps the read position back by N entries without moving the bits left in the current one.
  void RewindBytes(int32_t N);
  int32_t TotalBits() const { return FTotalBits; }

private:
  int32_t FWritePos = 0;
  int32_t FTotalBits = 0;
  int32_t FReadPos = 0;        // used modulo 4096: may run past 4095 or below 0 after a rewind
  uint32_t FBuffer[Size] = {}; // one byte per entry, widened so that a read is load, mask, shift
  uint32_t FBitsLeft = 8;
  uint32_t FMasks[32];
};
