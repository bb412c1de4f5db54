// SPDX-License-Identifier: MIT
// The temporary-file table read by the signal handler, and the handler itself.
#include "tools/cadenzo/TempFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The handler may only read what is complete: a slot's name is written before it is marked used.
struct TSlot {
  std::atomic<bool> Used{false};
  char Name[PATH_MAX];
};

std::unique_ptr<TSlot[]> Slots;
int SlotCount = 0;
std::mutex SlotsLock; // between the threads that take and give back slots

constexpr int Terminating[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void OnTerminatingSignal(int Signal) {
  for (int i = 0; i < SlotCount; ++i)
    if (Slots[i].Used.load(std::memory_order_acquire)) unlink(Slots[i].Name);
  signal(Signal, SIG_DFL);
  raise(Signal);
}

// Blocks the terminating signals on this thread while it lives.
class TSignalBlock {
public:
  TSignalBlock() {
    sigset_t Set;
    sigemptyset(&Set);
    for (int S : Terminating)
      sigaddset(&Set, S);
    pthread_sigmask(SIG_BLOCK, &Set, &FOld);
  }
  ~TSignalBlock() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }

private:
  sigset_t FOld;
};

} // namespace

void InstallTempFileCleanup(int Count) {
  Slots = std::make_unique<TSlot[]>(static_cast<size_t>(Count));
  SlotCount = Count;
  signal(SIGXFSZ, SIG_IGN);
  for (int S : Terminating) {
    struct sigaction Old {};
    sigaction(S, nullptr, &Old);
    if (Old.sa_handler == SIG_IGN) continue; // as a background job from a script: stay ignored
    struct sigaction Action {};
    Action.sa_handler = OnTerminatingSignal;
    sigfillset(&Action.sa_mask); // one handler at a time
    Action.sa_flags = SA_RESTART;
    sigaction(S, &Action, nullptr);
  }
}

int TTempFileGuard::Create(std::string& Pattern) {
  Release();
  if (Pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  TSignalBlock Block;
  const int Fd = mkostemp(Pattern.data(), O_CLOEXEC);
  if (Fd < 0 || !Slots) return Fd;
  std::lock_guard<std::mutex> Lock(SlotsLock);
  for (int i = 0; i < SlotCount; ++i)
    if (!Slots[i].Used.load(std::memory_order_relaxed)) {
      std::memcpy(Slots[i].Name, Pattern.c_str(), Pattern.size() + 1);
      Slots[i].Used.store(true, std::memory_order_release);
      FSlot = i;
      break;
    }
  return Fd;
}

void TTempFileGuard::Release() {
  if (FSlot < 0) return;
  std::lock_guard<std::mutex> Lock(SlotsLock);
  Slots[FSlot].Used.store(false, std::memory_order_release);
  FSlot = -1;
}
