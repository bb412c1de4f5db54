// SPDX-License-Identifier: MIT
// The stand-ins for snd_pcm_open, snd_pcm_close and snd_pcm_writei: they pass every call on to
// ALSA (found with RTLD_NEXT), note which streams the program opened itself, and fault the
// program's writes as armed.
#include "tests/support/AlsaFaults.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

namespace {

template <typename TFunction> TFunction* Real(const char* Name) {
  return reinterpret_cast<TFunction*>(dlsym(RTLD_NEXT, Name));
}

std::mutex Mutex;
std::set<snd_pcm_t*> Outer; // streams the program opened (not the plugins' inner ones)
bool Armed = false;
bool Gone = false;
alsafaults::TFault Fault{};
int Countdown = 0;
std::chrono::milliseconds BlockFor{0};
int Faulted = 0;
thread_local int OpenDepth = 0;

} // namespace

namespace alsafaults {

void Arm(TFault What, int AfterWrites, std::chrono::milliseconds Block) {
  std::lock_guard Lock(Mutex);
  Armed = true;
  Fault = What;
  Countdown = AfterWrites;
  BlockFor = Block;
}

void Disarm() {
  std::lock_guard Lock(Mutex);
  Armed = Gone = false;
}

int Injected() {
  std::lock_guard Lock(Mutex);
  return Faulted;
}

} // namespace alsafaults

extern "C" int snd_pcm_open(snd_pcm_t** Pcm, const char* Name, snd_pcm_stream_t Stream, int Mode) {
  static auto* Open = Real<int(snd_pcm_t**, const char*, snd_pcm_stream_t, int)>("snd_pcm_open");
  ++OpenDepth;
  const int Result = Open(Pcm, Name, Stream, Mode);
  --OpenDepth;
  if (Result == 0 && OpenDepth == 0) {
    std::lock_guard Lock(Mutex);
    Outer.insert(*Pcm);
  }
  return Result;
}

extern "C" int snd_pcm_close(snd_pcm_t* Pcm) {
  static auto* Close = Real<int(snd_pcm_t*)>("snd_pcm_close");
  {
    std::lock_guard Lock(Mutex);
    Outer.erase(Pcm);
  }
  return Close(Pcm);
}

extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* Pcm, const void* Buffer,
                                            snd_pcm_uframes_t Size) {
  static auto* Write =
      Real<snd_pcm_sframes_t(snd_pcm_t*, const void*, snd_pcm_uframes_t)>("snd_pcm_writei");
  std::chrono::milliseconds Block{0};
  {
    std::lock_guard Lock(Mutex);
    if (Outer.count(Pcm) != 0) {
      if (Gone) {
        ++Faulted;
        return -ENODEV;
      }
      if (Armed && Countdown-- == 0) {
        Armed = false;
        ++Faulted;
        switch (Fault) {
        case alsafaults::TFault::Underrun:
          return -EPIPE;
        case alsafaults::TFault::Suspend:
          return -ESTRPIPE;
        case alsafaults::TFault::Gone:
          Gone = true;
          return -ENODEV;
        case alsafaults::TFault::Block:
          Block = BlockFor;
          break;
        }
      }
    }
  }
  if (Block.count() > 0) std::this_thread::sleep_for(Block);
  return Write(Pcm, Buffer, Size);
}
