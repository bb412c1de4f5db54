// SPDX-License-Identifier: MIT
// TFileMapStream: open, map and unmap a whole file read-only; reads that survive truncation and
// leave no page of the file resident.
#include "decoder/FileMapStreams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/SysUtils.h"

TFileMapStream::TFileMapStream(const std::string& FileName) {
  // O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular file is refused.
  FFile = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat Status {};
  if (FFile < 0 || fstat(FFile, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    Release();
    throw Exception("Unable to open " + FileName);
  }
  if (Status.st_size == 0) {
    Release();
    throw Exception("Empty file " + FileName);
  }
  if (static_cast<uint64_t>(Status.st_size) > SIZE_MAX / 2) {
    Release();
    throw Exception("Can't map file " + FileName);
  }
  FViewSize = static_cast<size_t>(Status.st_size);
  void* View = mmap(nullptr, FViewSize, PROT_READ, MAP_SHARED, FFile, 0);
  if (View == MAP_FAILED) {
    FViewSize = 0;
    Release();
    throw Exception("Can't view file " + FileName);
  }
  FView = View;
  SetPointer(static_cast<const uint8_t*>(FView), static_cast<int64_t>(Status.st_size));
}

TFileMapStream::~TFileMapStream() {
  Release();
}

void TFileMapStream::Release() noexcept {
  if (FView) munmap(FView, FViewSize);
  FView = nullptr;
  if (FFile >= 0) close(FFile);
  FFile = -1;
}

int64_t TFileMapStream::ReadFile(void* Buffer, int64_t Offset, int64_t Count) {
  int64_t Done = 0;
  while (Done < Count) {
    const ssize_t N = pread(FFile, static_cast<uint8_t*>(Buffer) + Done,
                            static_cast<size_t>(Count - Done), Offset + Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

// The bytes are read from the file rather than from the mapping: no page of the mapping is ever
// touched, so a decode of any length keeps only the read-ahead window resident (a page cache
// that maps whole large folios would otherwise keep megabytes of the file resident around the
// read point), and a file that another program truncated under us reads short, as its end,
// instead of raising SIGBUS. Reads within the window are copied from it; a read beyond it moves
// the window there, unless it is larger than the window.
int64_t TFileMapStream::CopyOut(void* Buffer, int64_t Offset, int64_t Count) {
  int64_t Done;
  if (Offset >= FWindowStart && Offset + Count <= FWindowStart + FWindowCount) {
    Done = Count;
  } else if (Count > WindowBytes) {
    return ShrinkOnShortRead(Offset, ReadFile(Buffer, Offset, Count), Count);
  } else {
    FWindow.resize(WindowBytes);
    FWindowStart = Offset;
    FWindowCount = ReadFile(FWindow.data(), Offset, WindowBytes);
    Done = Count < FWindowCount ? Count : FWindowCount;
  }
  // An empty read may meet a window that was never filled (no storage to copy from).
  if (Done > 0)
    std::memcpy(Buffer, FWindow.data() + (Offset - FWindowStart), static_cast<size_t>(Done));
  return ShrinkOnShortRead(Offset, Done, Count);
}

int64_t TFileMapStream::ShrinkOnShortRead(int64_t Offset, int64_t Done, int64_t Count) {
  if (Done < Count) {
    // The file shrank: what is gone is past the end from now on.
    struct stat Status {};
    ShrinkTo(fstat(FFile, &Status) == 0 && Status.st_size < Offset + Done ? Status.st_size
                                                                          : Offset + Done);
  }
  return Done;
}
