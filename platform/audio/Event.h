// SPDX-License-Identifier: MIT
// An auto-reset event the sound devices signal when something a writer waits for has happened
// (a wave buffer came back, a play cursor passed a notification position), so that a writer
// sleeps until then instead of polling.
#pragma once

#include <condition_variable>
#include <mutex>

class TEvent {
public:
  // Wakes one waiter, or lets the next Wait return at once.
  void Set() {
    std::lock_guard Lock(FMutex);
    FSignalled = true;
    FChanged.notify_one();
  }
  // Returns once the event is signalled, and clears it.
  void Wait() {
    std::unique_lock Lock(FMutex);
    FChanged.wait(Lock, [this] { return FSignalled; });
    FSignalled = false;
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FSignalled = false;
};
