// SPDX-License-Identifier: MIT
// Millisecond tick count on the monotonic clock, and sleep.
#include "platform/rtl/Ticks.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// Gives the tick count from a replaceable source, or from the steady clock while TickSource is
// null. The pointer is atomic, so it can be swapped while other threads ask for the time.
std::atomic<TTickSource> TickSource{nullptr};
}

uint32_t GetTickCount() {
  if (TTickSource Source = TickSource.load(std::memory_order_acquire)) return Source();
  using namespace std::chrono;
  const auto Ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Keeps the low 32 bits: 4294967296 ms reads as 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(Ms));
}

void Sleep(uint32_t Milliseconds) {
  if (Milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

void SetTickSource(TTickSource Source) {
  TickSource.store(Source, std::memory_order_release);
}
