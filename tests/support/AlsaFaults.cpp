// SPDX-License-Identifier: MIT
// The stand-ins for snd_pcm_open, snd_pcm_close, snd_pcm_writei and the poll descriptor calls:
// they pass every call on to ALSA (found with RTLD_NEXT), note which streams the program opened
// itself, and fault the program's writes as armed. A stalled stream refuses writes with -EAGAIN
// and hands out, as its only poll descriptor, a timer that fires when the stall ends.
#include "tests/support/AlsaFaults.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>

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
long long Sound = 0;
thread_local int OpenDepth = 0;

using TClock = std::chrono::steady_clock;
snd_pcm_t* Stalled = nullptr; // the stream that stalls until StallEnds
TClock::time_point StallEnds;
int StallTimer = -1; // readable once the stall has ended

// With the lock held: Pcm is stalled now.
bool StalledNow(snd_pcm_t* Pcm) {
  if (Pcm != Stalled) return false;
  if (TClock::now() < StallEnds) return true;
  Stalled = nullptr;
  return false;
}

void StartStall(snd_pcm_t* Pcm, std::chrono::milliseconds Length) {
  if (StallTimer >= 0) close(StallTimer);
  StallTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Length).count();
  itimerspec When{};
  When.it_value.tv_sec = static_cast<time_t>(Ns / 1000000000);
  When.it_value.tv_nsec = static_cast<long>(Ns % 1000000000);
  if (Ns == 0) When.it_value.tv_nsec = 1;
  timerfd_settime(StallTimer, 0, &When, nullptr);
  Stalled = Pcm;
  StallEnds = TClock::now() + Length;
}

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
  Stalled = nullptr;
}

int Injected() {
  std::lock_guard Lock(Mutex);
  return Faulted;
}

long long SoundWritten() {
  std::lock_guard Lock(Mutex);
  return Sound;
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
    if (Stalled == Pcm) Stalled = nullptr;
  }
  return Close(Pcm);
}

extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* Pcm, const void* Buffer,
                                            snd_pcm_uframes_t Size) {
  static auto* Write =
      Real<snd_pcm_sframes_t(snd_pcm_t*, const void*, snd_pcm_uframes_t)>("snd_pcm_writei");
  {
    std::lock_guard Lock(Mutex);
    if (Outer.count(Pcm) != 0) {
      if (Gone) {
        ++Faulted;
        return -ENODEV;
      }
      if (StalledNow(Pcm)) return -EAGAIN;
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
          StartStall(Pcm, BlockFor);
          return -EAGAIN;
        }
      }
    }
  }
  const snd_pcm_sframes_t Taken = Write(Pcm, Buffer, Size);
  if (Taken > 0) {
    const auto* Samples = static_cast<const int16_t*>(Buffer);
    const auto Count = static_cast<size_t>(snd_pcm_frames_to_bytes(Pcm, Taken) / 2);
    long long NotZero = 0;
    for (size_t I = 0; I < Count; ++I)
      NotZero += Samples[I] != 0;
    std::lock_guard Lock(Mutex);
    if (Outer.count(Pcm) != 0) Sound += NotZero;
  }
  return Taken;
}

extern "C" int snd_pcm_poll_descriptors_count(snd_pcm_t* Pcm) {
  static auto* Count = Real<int(snd_pcm_t*)>("snd_pcm_poll_descriptors_count");
  {
    std::lock_guard Lock(Mutex);
    if (StalledNow(Pcm)) return 1;
  }
  return Count(Pcm);
}

extern "C" int snd_pcm_poll_descriptors(snd_pcm_t* Pcm, struct pollfd* Fds, unsigned int Space) {
  static auto* Descriptors =
      Real<int(snd_pcm_t*, struct pollfd*, unsigned int)>("snd_pcm_poll_descriptors");
  {
    std::lock_guard Lock(Mutex);
    if (StalledNow(Pcm)) {
      if (Space < 1) return 0;
      Fds[0] = {StallTimer, POLLIN, 0};
      return 1;
    }
  }
  return Descriptors(Pcm, Fds, Space);
}

extern "C" int snd_pcm_poll_descriptors_revents(snd_pcm_t* Pcm, struct pollfd* Fds,
                                                unsigned int Count, unsigned short* Events) {
  static auto* Revents = Real<int(snd_pcm_t*, struct pollfd*, unsigned int, unsigned short*)>(
      "snd_pcm_poll_descriptors_revents");
  {
    // The timer's descriptor stands for the stalled stream's: room once the stall is over.
    std::lock_guard Lock(Mutex);
    if (Count == 1 && StallTimer >= 0 && Fds[0].fd == StallTimer) {
      *Events = StalledNow(Pcm) ? 0 : POLLOUT;
      return 0;
    }
  }
  return Revents(Pcm, Fds, Count, Events);
}
