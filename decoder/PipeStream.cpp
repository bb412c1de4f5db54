// SPDX-License-Identifier: MIT
// TPipeStream: reading a pipe in pieces into a window that slides along with the position.
#include "decoder/PipeStream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr size_t PieceBytes = 64 * 1024;
} // namespace

TPipeStream::TPipeStream(int Fd, bool Owned) : FFd(Fd), FOwned(Owned) {
  FWindow.reserve(KeepBehind + 2 * PieceBytes);
}

TPipeStream::~TPipeStream() {
  if (FOwned && FFd >= 0) close(FFd);
}

bool TPipeStream::ReadMore() {
  if (FAtEnd) return false;
  // What lies well behind the position will not be asked for again: the window stays small.
  // Only whole pieces go, so that the bytes are moved seldom.
  const int64_t Keep = FPosition - KeepBehind;
  if (Keep - FBase >= static_cast<int64_t>(PieceBytes)) {
    const int64_t Drop = Keep < FEnd ? Keep - FBase : FEnd - FBase;
    FWindow.erase(FWindow.begin(), FWindow.begin() + Drop);
    FBase += Drop;
  }
  const size_t Old = FWindow.size();
  FWindow.resize(Old + PieceBytes);
  ssize_t Got;
  do
    Got = read(FFd, FWindow.data() + Old, PieceBytes);
  while (Got < 0 && errno == EINTR);
  FWindow.resize(Old + (Got > 0 ? static_cast<size_t>(Got) : 0));
  if (Got <= 0) {
    FAtEnd = true;
    FError = Got < 0 ? errno : 0;
    return false;
  }
  FEnd += Got;
  return true;
}

int64_t TPipeStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < FBase) return 0;
  // A position past the window skips forward: ReadMore drops what lies behind it.
  while (FEnd < FPosition + Count && ReadMore()) {
  }
  if (FPosition >= FEnd || FPosition < FBase) return 0;
  const int64_t N = FEnd - FPosition < Count ? FEnd - FPosition : Count;
  std::memcpy(Buffer, FWindow.data() + (FPosition - FBase), static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TPipeStream::Seek(int64_t Offset, int Origin) {
  FPosition = SeekTarget(FPosition, Size(), Offset, Origin);
  return FPosition;
}
