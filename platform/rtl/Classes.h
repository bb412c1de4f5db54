// SPDX-License-Identifier: MIT
// The stream family: TStream and the memory-stream base TCustomMemoryStream.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/Relaxed.h"

// Seek origins.
enum : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// A seekable byte stream. Sizes and positions are 64-bit.
class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Copies up to Count bytes at the position into Buffer; returns how many were copied.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Moves the position (origin 0: from the start, 1: from the position, 2: from the end); not
  // clamped. Returns the new position.
  virtual int64_t Seek(int64_t Offset, int Origin) = 0;
  // The stream's size; never moves the position.
  virtual int64_t Size() const = 0;
  // Writing is not part of any stream the decoder reads.
  virtual int64_t Write(const void* Buffer, int64_t Count);

protected:
  // Where Seek(Offset, Origin) goes from Position in a stream of Size bytes.
  static int64_t SeekTarget(int64_t Position, int64_t Size, int64_t Offset, int Origin);
};

// A stream over a block of memory that it does not own. Descendants set the memory.
class TCustomMemoryStream : public TStream {
public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  // The size may shrink (a truncated file) while another thread asks for it.
  int64_t Size() const override { return FSize; }
  int64_t Position() const { return FPosition; }
  const uint8_t* Memory() const { return FMemory; }

protected:
  void SetPointer(const uint8_t* Memory, int64_t Size) {
    FMemory = Memory;
    FSize = Size;
  }
  void ShrinkTo(int64_t Size) {
    if (Size < FSize) FSize = Size;
  }
  // Copies Count bytes at Offset (within the memory) to Buffer; returns the bytes copied. A
  // descendant whose memory can vanish (a truncated mapping) overrides it to copy safely.
  virtual int64_t CopyOut(void* Buffer, int64_t Offset, int64_t Count);

private:
  const uint8_t* FMemory = nullptr;
  TRelaxed<int64_t> FSize = 0;
  int64_t FPosition = 0;
};

// A memory stream over bytes it keeps itself; for streams built in memory (tests, fuzzing).
class TBytesStream : public TCustomMemoryStream {
public:
  TBytesStream(const void* Data, int64_t Size);
  explicit TBytesStream(const char* Text);

private:
  std::unique_ptr<uint8_t[]> FBytes;
};
