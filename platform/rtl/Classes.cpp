// SPDX-License-Identifier: MIT
// The stream family: Read / Seek / Size of the memory-stream base.
#include "platform/rtl/Classes.h"

#include <cstring>

#include "platform/rtl/SysUtils.h"

// Serves a block of memory as a stream. Read cuts the request to what is left after the position,
// lets CopyOut fetch it and moves on by what CopyOut reports; the base Write throws.
int64_t TStream::Write(const void*, int64_t) {
  throw Exception("Stream write error");
}

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
  // Seek may leave the position before the start or past the end; reading there gives 0 bytes, not
  // an error.
  if (FPosition < 0 || Count < 0 || FPosition >= FSize) return 0;
  int64_t N = FSize - FPosition;
  if (N > Count) N = Count;
  // A descendant's CopyOut may return fewer bytes, so the position follows its result and not the
  // request.
  N = CopyOut(Buffer, FPosition, N);
  FPosition += N;
  return N;
}

int64_t TStream::SeekTarget(int64_t Position, int64_t Size, int64_t Offset, int Origin) {
  switch (Origin) {
  case soFromBeginning:
    return Offset;
  case soFromCurrent:
    return Position + Offset;
  case soFromEnd:
    return Size + Offset;
  default:
    return Position;
  }
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, int Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

int64_t TCustomMemoryStream::CopyOut(void* Buffer, int64_t Offset, int64_t Count) {
  std::memcpy(Buffer, FMemory + Offset, static_cast<size_t>(Count));
  return Count;
}

TBytesStream::TBytesStream(const void* Data, int64_t Size)
    : FBytes(std::make_unique<uint8_t[]>(static_cast<size_t>(Size > 0 ? Size : 1))) {
  // An empty block still has one byte allocated, so Memory() is not null.
  if (Size > 0) std::memcpy(FBytes.get(), Data, static_cast<size_t>(Size));
  SetPointer(FBytes.get(), Size > 0 ? Size : 0);
}

TBytesStream::TBytesStream(const char* Text)
    : TBytesStream(Text, static_cast<int64_t>(std::strlen(Text))) {}
