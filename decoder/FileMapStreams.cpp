// SPDX-License-Identifier: MIT
// TFileMapStream: open, map and unmap a whole file read-only; reads that survive truncation.
#include "decoder/FileMapStreams.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/rtl/SysUtils.h"

namespace {

// Touching a page of a mapped file that was truncated raises SIGBUS. A copy from the mapping
// runs with a jump target set for its thread; the handler jumps back there instead of letting
// the signal end the process. Faults outside a guarded copy go to whoever handled them before.
// Volatile: the compiler must not drop or move the stores around the copy, which it sees as
// unable to read them.
thread_local sigjmp_buf* volatile GuardedCopy = nullptr;
struct sigaction PreviousBusAction;

void OnBusError(int Signal, siginfo_t* Info, void* Context) {
  if (sigjmp_buf* Jump = GuardedCopy) {
    GuardedCopy = nullptr;
    siglongjmp(*Jump, 1);
  }
  if (PreviousBusAction.sa_flags & SA_SIGINFO) {
    PreviousBusAction.sa_sigaction(Signal, Info, Context);
  } else if (PreviousBusAction.sa_handler != SIG_DFL && PreviousBusAction.sa_handler != SIG_IGN) {
    PreviousBusAction.sa_handler(Signal);
  } else {
    signal(Signal, SIG_DFL);
    raise(Signal);
  }
}

void InstallBusHandler() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    struct sigaction Action {};
    Action.sa_sigaction = OnBusError;
    // No mask change on entry, so jumping out without restoring a mask is correct.
    Action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGBUS, &Action, &PreviousBusAction);
  });
}

// Copies Count bytes; false when the source pages have gone.
bool CopyGuarded(void* To, const void* From, size_t Count) {
  sigjmp_buf Jump;
  if (sigsetjmp(Jump, 0) != 0) return false;
  GuardedCopy = &Jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(To, From, Count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  GuardedCopy = nullptr;
  return true;
}

} // namespace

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
  madvise(FView, FViewSize, MADV_SEQUENTIAL);
  InstallBusHandler();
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

int64_t TFileMapStream::CopyOut(void* Buffer, int64_t Offset, int64_t Count) {
  // Reading goes forwards: pages well behind it leave the process's memory (they stay in the
  // page cache, and a later read of them maps them again), so a long file costs no more
  // memory than a short one.
  constexpr int64_t Keep = 64 * 1024, Step = 64 * 1024;
  if (Offset - Keep - FReleasedTo >= Step) {
    const int64_t Page = sysconf(_SC_PAGESIZE);
    const int64_t To = (Offset - Keep) / Page * Page;
    if (To > FReleasedTo) {
      madvise(static_cast<uint8_t*>(FView) + FReleasedTo, static_cast<size_t>(To - FReleasedTo),
              MADV_DONTNEED);
      FReleasedTo = To;
    }
  } else if (Offset < FReleasedTo) {
    FReleasedTo = Offset / sysconf(_SC_PAGESIZE) * sysconf(_SC_PAGESIZE); // gone back (a reset)
  }
  if (CopyGuarded(Buffer, Memory() + Offset, static_cast<size_t>(Count))) return Count;
  // The file shrank: what is gone is past the end from now on. Copy what is left, if anything.
  struct stat Status {};
  ShrinkTo(fstat(FFile, &Status) == 0 ? Status.st_size : Offset);
  const int64_t Left = Size() - Offset;
  if (Left <= 0) return 0;
  const int64_t N = Left < Count ? Left : Count;
  if (CopyGuarded(Buffer, Memory() + Offset, static_cast<size_t>(N))) return N;
  ShrinkTo(Offset);
  return 0;
}
