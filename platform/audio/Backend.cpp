// SPDX-License-Identifier: MIT
// Selection of the sound backend: ALSA always, a test's capture device when one is installed;
// the underrun counts, printed on stderr at exit when CADENZO_UNDERRUNS is set (for measuring);
// the last device problem.
#include "platform/audio/Backend.h"

#include "platform/audio/AlsaBackend.h"
#include "platform/audio/DeviceError.h"
#include "platform/audio/Watchdog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::atomic<TAudioBackend*> TestBackend{nullptr};
std::atomic<long long> DeviceUnderruns{0};
std::atomic<long long> MixerUnderruns{0};
std::mutex ProblemMutex;
TDeviceProblem Problem;

// The variable is looked up once, while statics are initialised, so setting it later has no
// effect. The destructor prints at normal process exit.
struct TUnderrunReport {
  const bool Wanted = std::getenv("CADENZO_UNDERRUNS") != nullptr;
  ~TUnderrunReport() {
    if (!Wanted) return;
    const TUnderruns U = Underruns();
    std::fprintf(stderr, "underruns: device %lld, mixer %lld\n", U.Device, U.Mixer);
  }
} UnderrunReport;
} // namespace

TUnderruns Underruns() {
  // Two separate relaxed loads: each count is exact, but the pair is not one snapshot while other
  // threads are counting.
  return {DeviceUnderruns.load(std::memory_order_relaxed),
          MixerUnderruns.load(std::memory_order_relaxed)};
}

void CountDeviceUnderrun() {
  DeviceUnderruns.fetch_add(1, std::memory_order_relaxed);
}

void CountMixerUnderrun() {
  MixerUnderruns.fetch_add(1, std::memory_order_relaxed);
}

// Keeps only the newest problem; a later successful open does not clear it.
void ReportDeviceProblem(TDeviceFault Fault, const std::string& Reason) {
  std::lock_guard Lock(ProblemMutex);
  Problem = {Fault, Reason};
}

// Returns a copy made under the lock, so a concurrent report cannot change Reason while the caller
// reads it. Before the first report it gives NoDevice with an empty Reason.
TDeviceProblem LastDeviceProblem() {
  std::lock_guard Lock(ProblemMutex);
  return Problem;
}

TAudioBackend& AudioBackend() {
  // Acquire pairs with the release store in SetAudioBackendForTests, so a thread that sees the
  // pointer also sees the object's setup.
  if (TAudioBackend* Backend = TestBackend.load(std::memory_order_acquire)) return *Backend;
  static TAlsaBackend Alsa;
  return Alsa;
}

std::unique_ptr<TPcmOutput> OpenOutput(int Channels, int Rate) {
  std::unique_ptr<TPcmOutput> Output = AudioBackend().Open(Channels, Rate);
  // A failed open skips the watch and returns nullptr.
  if (Output && Output->RealTime()) return Watched(std::move(Output), Rate);
  return Output;
}

void SetAudioBackendForTests(TAudioBackend* Backend) {
  TestBackend.store(Backend, std::memory_order_release);
}
