// SPDX-License-Identifier: MIT
// ALSA output stream, on the device CADENZO_ALSA_DEVICE names, else ALSA's default. Devices that
// take data at once (ALSA's null and file plugins) are paced by the monotonic clock, so every
// caller sees real playback timing whatever the device is. Either way, running dry while the writer
// streams counts as an underrun. Writes never block inside ALSA: a device without room is waited
// for with poll beside a wake-up descriptor, so that an interrupt ends even a stalled device's
// wait at once, while every call on the stream stays on the writing thread.
#include "platform/audio/AlsaBackend.h"

#include "platform/audio/DeviceError.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The library reports every failed open on stderr; the callers report failures themselves.
void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static std::once_flag Once;
  std::call_once(Once, [] { snd_lib_error_set_handler(SilentErrorHandler); });
}

constexpr unsigned LatencyUs = 100000; // the device buffer: 0.1 s

class TAlsaOutput : public TPcmOutput {
public:
  TAlsaOutput(snd_pcm_t* Pcm, int Wake, int Channels, int Rate, long BufferFrames,
              long PeriodFrames)
      : FPcm(Pcm), FWakeFd(Wake), FChannels(Channels), FRate(Rate), FBufferFrames(BufferFrames),
        FPeriodFrames(PeriodFrames) {}
  ~TAlsaOutput() override {
    snd_pcm_drop(FPcm);
    snd_pcm_close(FPcm);
    close(FWakeFd);
  }

  long Write(const int16_t* Frames, long Count) override {
    long Done = 0;
    while (Done < Count) {
      const long N = std::min(Count - Done, FPeriodFrames);
      if (!FSelfPaced && !WaitForRoom(N)) return Done;
      if (Interrupted()) return Done;
      const snd_pcm_sframes_t R = snd_pcm_writei(FPcm, Frames + Done * FChannels, N);
      if (R == -EAGAIN) {
        if (!WaitForDevice()) return Done;
        continue;
      }
      if (R < 0) {
        // Underruns and suspends are recovered silently; anything else means the device is gone.
        if (R == -EPIPE && !FPaused) CountDeviceUnderrun();
        if (snd_pcm_recover(FPcm, static_cast<int>(R), 1) < 0) {
          ReportDeviceProblem(TDeviceFault::Vanished, snd_strerror(static_cast<int>(R)));
          return -1;
        }
        FAnchored = false;
        continue;
      }
      Done += R;
      FWritten += R;
      FPaused = false;
      if (!FSelfPaced) {
        // A device that holds what it was given plays in real time by itself.
        snd_pcm_sframes_t Delay = 0;
        if (snd_pcm_delay(FPcm, &Delay) == 0 && Delay >= FPeriodFrames) FSelfPaced = true;
      }
    }
    return Done;
  }

  void Interrupt() override {
    std::lock_guard Lock(FMutex);
    FInterrupted = true;
    FWake.notify_all();
    const uint64_t One = 1;
    [[maybe_unused]] const ssize_t Written = write(FWakeFd, &One, sizeof One);
  }

  void Drop() override {
    snd_pcm_drop(FPcm);
    snd_pcm_prepare(FPcm);
    FAnchored = false;
    FPaused = false;
    std::lock_guard Lock(FMutex);
    FInterrupted = false;
    uint64_t Count = 0;
    [[maybe_unused]] const ssize_t Read = read(FWakeFd, &Count, sizeof Count);
  }

  long PeriodFrames() const override { return FPeriodFrames; }
  long BufferFrames() const override { return FBufferFrames; }
  void EndOfSound() override { FPaused = true; }
  // A device paced by the clock holds what the clock has not played yet.
  long Delay() override {
    if (!FSelfPaced)
      return FAnchored ? static_cast<long>(std::max(0LL, FWritten - Played(TClock::now()))) : 0;
    snd_pcm_sframes_t Frames = 0;
    return snd_pcm_delay(FPcm, &Frames) == 0 && Frames > 0 ? static_cast<long>(Frames) : 0;
  }

private:
  // Waits until the device has room (or has something to report to the next write); false once
  // interrupted. A device without poll descriptors is asked again after a period.
  bool WaitForDevice() {
    const int Count = std::max(0, snd_pcm_poll_descriptors_count(FPcm));
    FPoll.resize(static_cast<size_t>(Count) + 1);
    const int Filled = Count > 0 ? snd_pcm_poll_descriptors(FPcm, FPoll.data(), Count) : 0;
    const auto Device = static_cast<unsigned>(std::max(0, Filled));
    FPoll[Device] = {FWakeFd, POLLIN, 0};
    const int Timeout = Device > 0 ? -1 : static_cast<int>(FPeriodFrames * 1000 / FRate + 1);
    for (;;) {
      if (Interrupted()) return false;
      const int Ready = poll(FPoll.data(), Device + 1, Timeout);
      if (Ready < 0 && errno == EINTR) continue;
      if (Ready <= 0 || Device == 0) return true;
      if (FPoll[Device].revents != 0) return false;
      unsigned short Events = 0;
      if (snd_pcm_poll_descriptors_revents(FPcm, FPoll.data(), Device, &Events) < 0 ||
          (Events & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0)
        return true;
    }
  }

  bool Interrupted() {
    std::lock_guard Lock(FMutex);
    return FInterrupted;
  }

  // Sleeps until writing N more frames keeps the stream at most one device buffer ahead of the
  // clock. A clock that has overtaken the writer (an underrun, a pause) restarts from now. Once
  // it has to sleep, it sleeps a period longer, so that the next period's write finds room at
  // once: a writer of one period at a time wakes every other period. Not the first time after
  // the clock starts: the device hands its first sound on only once more than its buffer has
  // been written, which should not wait a period longer.
  bool WaitForRoom(long N) {
    const auto Now = TClock::now();
    long long Heard = FAnchored ? Played(Now) : 0;
    if (!FAnchored || Heard > FWritten) {
      if (FAnchored && !FPaused) CountDeviceUnderrun();
      FAnchor = Now;
      FWritten = 0;
      FAnchored = true;
      FWaited = false;
      Heard = 0;
    }
    const long long Ahead = FWritten + N - FBufferFrames;
    if (Ahead <= Heard) return true;
    const long long Slack =
        FWaited ? std::clamp<long long>(FBufferFrames - N, 0, FPeriodFrames) : 0;
    FWaited = true;
    const auto Due = FAnchor + std::chrono::microseconds((Ahead + Slack) * 1000000 / FRate);
    std::unique_lock Lock(FMutex);
    return !FWake.wait_until(Lock, Due, [this] { return FInterrupted; });
  }

  long long Played(TClock::time_point Now) const {
    const auto Us = std::chrono::duration_cast<std::chrono::microseconds>(Now - FAnchor).count();
    return Us * FRate / 1000000;
  }

  snd_pcm_t* FPcm;
  int FWakeFd; // an eventfd, readable from an Interrupt until the next Drop
  std::vector<pollfd> FPoll;
  int FChannels;
  int FRate;
  long FBufferFrames;
  long FPeriodFrames;
  bool FSelfPaced = false;
  bool FAnchored = false;
  bool FWaited = false; // WaitForRoom has slept since the anchor
  bool FPaused = false; // the writer ended its sound: running dry now is no underrun
  TClock::time_point FAnchor;
  long long FWritten = 0; // frames written since the anchor
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FInterrupted = false;
};

// The device to use: CADENZO_ALSA_DEVICE when set and not empty (any ALSA device name, e.g.
// "hw:1,0" or "pulse"), else "default". Read at every open.
std::string DeviceName() {
  const char* Name = std::getenv("CADENZO_ALSA_DEVICE");
  return Name && *Name ? Name : "default";
}

snd_pcm_t* OpenDevice(int Mode) {
  SilenceAlsa();
  snd_pcm_t* Pcm = nullptr;
  const int Error = snd_pcm_open(&Pcm, DeviceName().c_str(), SND_PCM_STREAM_PLAYBACK, Mode);
  if (Error < 0) {
    ReportDeviceProblem(Error == -EBUSY || Error == -EAGAIN ? TDeviceFault::Busy
                                                            : TDeviceFault::NoDevice,
                        snd_strerror(Error));
    return nullptr;
  }
  return Pcm;
}

} // namespace

int TAlsaBackend::DeviceCount() {
  snd_pcm_t* Pcm = OpenDevice(SND_PCM_NONBLOCK);
  if (!Pcm) return 0;
  snd_pcm_close(Pcm);
  return 1;
}

std::unique_ptr<TPcmOutput> TAlsaBackend::Open(int Channels, int Rate) {
  snd_pcm_t* Pcm = OpenDevice(0);
  if (!Pcm) return nullptr;
  snd_pcm_uframes_t Buffer = 0, Period = 0;
  int Error = snd_pcm_set_params(Pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                 static_cast<unsigned>(Channels), static_cast<unsigned>(Rate), 1,
                                 LatencyUs);
  if (Error == 0) Error = snd_pcm_get_params(Pcm, &Buffer, &Period);
  if (Error < 0 || Buffer == 0 || Period == 0) {
    ReportDeviceProblem(TDeviceFault::Format, Error < 0 ? snd_strerror(Error) : "");
    snd_pcm_close(Pcm);
    return nullptr;
  }
  const int Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Wake < 0 || (Error = snd_pcm_nonblock(Pcm, 1)) < 0) {
    ReportDeviceProblem(TDeviceFault::NoDevice,
                        Wake < 0 ? std::strerror(errno) : snd_strerror(Error));
    if (Wake >= 0) close(Wake);
    snd_pcm_close(Pcm);
    return nullptr;
  }
  return std::make_unique<TAlsaOutput>(Pcm, Wake, Channels, Rate, static_cast<long>(Buffer),
                                       static_cast<long>(Period));
}
