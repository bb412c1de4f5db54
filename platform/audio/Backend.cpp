// Selection of the sound backend: ALSA always, a test's capture device when one is installed.
#include "platform/audio/Backend.h"

#include "platform/audio/AlsaBackend.h"

#include <atomic>

namespace {
std::atomic<TAudioBackend*> TestBackend{nullptr};
}

TAudioBackend& AudioBackend() {
  if (TAudioBackend* Backend = TestBackend.load(std::memory_order_acquire)) return *Backend;
  static TAlsaBackend Alsa;
  return Alsa;
}

void SetAudioBackendForTests(TAudioBackend* Backend) {
  TestBackend.store(Backend, std::memory_order_release);
}
