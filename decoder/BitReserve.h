// SPDX-License-Identifier: MIT
// TBitReserve: the Layer III bit reservoir, a ring of the last 4096 main-data bytes read bit by
// bit.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

class TBitReserve {
public:
  static constexpr int32_t Size = 4096;
  // Bits of a Peek that are the reservoir's: a load of 8 bytes less the up to 7 bits of the
  // first byte already read.
  static constexpr uint32_t PeekBits = 57;

  TBitReserve() = default;
  TBitReserve(const TBitReserve&) = delete;
  TBitReserve& operator=(const TBitReserve&) = delete;

  // Appends one byte, overwriting the entry 4096 places back.
  void PutByte(int32_t Value) {
    const auto Byte = static_cast<uint8_t>(Value);
    FBytes[FWritePos] = Byte;
    if (FWritePos < Tail) FBytes[Size + FWritePos] = Byte;
    FWritePos = (FWritePos + 1) & (Size - 1);
  }

  // Appends N bytes as PutByte N times would, run by run between the ring's wraps:
  // Copy(k, n, To) writes bytes k..k+n-1 of them to To.
  template <class TCopy> void PutBytes(int32_t N, TCopy Copy) {
    int32_t k = 0;
    while (k < N) {
      const int32_t Room = Size - FWritePos;
      const int32_t Run = N - k < Room ? N - k : Room;
      Copy(k, Run, FBytes + FWritePos);
      if (FWritePos < Tail) std::memcpy(FBytes + Size, FBytes, Tail);
      k += Run;
      FWritePos = (FWritePos + Run) & (Size - 1);
    }
  }

  // The bits from the read point on, the next one most significant; the top PeekBits of them
  // are the reservoir's. Reads nothing.
  uint64_t Peek() const { return PeekAt(FTotalBits); }
  // The read point as a bit count (see FTotalBits): a loop may keep it in a register, peek at
  // it with PeekAt and hand the bits it used to SkipBits at the end.
  uint32_t ReadPoint() const { return FTotalBits; }
  uint64_t PeekAt(uint32_t Point) const {
    const uint32_t Bit = Point & (8 * Size - 1);
    uint64_t Word;
    std::memcpy(&Word, FBytes + (Bit >> 3), sizeof Word);
    if constexpr (std::endian::native == std::endian::little) Word = __builtin_bswap64(Word);
    return Word << (Bit & 7);
  }
  // Consumes N bits that a Peek has shown.
  void SkipBits(uint32_t N) { FTotalBits += N; }

  uint32_t ReadBit() {
    const uint32_t Bit = FTotalBits++ & (8 * Size - 1);
    return (FBytes[Bit >> 3] >> (7 - (Bit & 7))) & 1;
  }

  // Reads N bits, the first one most significant. Any N consumes exactly N bits; for N above 32
  // (used only to skip) the result is 0.
  uint32_t ReadBits(uint32_t N) {
    const uint64_t Bits = Peek();
    FTotalBits += N;
    return N - 1 < 32 ? static_cast<uint32_t>(Bits >> (64 - N)) : 0;
  }
  void RewindBits(uint32_t N) { FTotalBits -= N; }
  // Steps the read point back by N bytes. Whole buffers (the only use) leave it where it was
  // and lower only the count.
  void RewindBytes(int32_t N) { FTotalBits -= 8 * static_cast<uint32_t>(N); }
  int32_t TotalBits() const { return static_cast<int32_t>(FTotalBits); }

private:
  // Bytes 0..7 again past the end, so that Peek loads 8 bytes from any entry without a wrap.
  static constexpr int32_t Tail = 8;

  // Bits read less bits rewound. Every read and rewind moves the read point by as many bits
  // as it moves this count, so modulo the ring's 32768 bits it IS the read point.
  uint32_t FTotalBits = 0;
  int32_t FWritePos = 0;
  uint8_t FBytes[Size + Tail] = {};
};

// A run of reads kept in registers: the read point and a window of the bits after it, loaded
// again from the ring only when fewer than a read's worth are left. Close hands the bits used
// to the reservoir, which is not to be read in between.
class TBitCursor {
public:
  explicit TBitCursor(TBitReserve& Reserve)
      : FReserve(Reserve), FStart(Reserve.ReadPoint()), FPoint(FStart),
        FWindow(Reserve.PeekAt(FPoint)) {}

  // The window with at least N (up to PeekBits) of the reservoir's bits at its top. The reader
  // shifts it past the bits it takes and hands their count to Use.
  uint64_t& Window(uint32_t N) {
    if (FFresh < N) {
      FWindow = FReserve.PeekAt(FPoint);
      FFresh = TBitReserve::PeekBits;
    }
    return FWindow;
  }
  void Use(uint32_t N) {
    FPoint += N;
    FFresh -= N;
  }
  // What the reservoir's TotalBits will be after Close.
  int32_t TotalBits() const { return static_cast<int32_t>(FPoint); }
  void Close() { FReserve.SkipBits(FPoint - FStart); }

private:
  TBitReserve& FReserve;
  uint32_t FStart;
  uint32_t FPoint;
  uint64_t FWindow;
  uint32_t FFresh = TBitReserve::PeekBits;
};
