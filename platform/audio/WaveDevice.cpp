// SPDX-License-Identifier: MIT
// The wave device: one thread per open device streams the queued buffers to the backend, which
// keeps it to real time; a buffer is returned once its last frame has been handed to the device,
// and the opener's event, if any, is set. The backend's output is open only while there is
// something to play: it closes a while after the last buffer and opens again on the next write.
#include "platform/audio/WaveDevice.h"

#include "platform/audio/Backend.h"
#include "platform/audio/Event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {
// With nothing queued for this long, the output is closed.
constexpr auto IdleClose = std::chrono::milliseconds(1000);
} // namespace

struct TWaveDevice {
  std::unique_ptr<TPcmOutput> Output; // nullptr while closed; only the thread closes it
  int Channels = 0;
  int FrameBytes = 0;
  int Rate = 0;
  TEvent* Returned = nullptr; // set whenever buffers come back

  std::mutex Mutex;
  std::condition_variable Work; // the thread has something to do
  std::condition_variable Idle; // the thread has let go of the buffer it was playing
  std::deque<WAVEHDR*> Queue;
  DWORD Offset = 0;           // bytes of Queue.front() already played
  WAVEHDR* Playing = nullptr; // buffer the thread is reading outside the lock
  WAVEHDR* Tail = nullptr;    // the last buffer, held until silence has pushed it out
  long SilenceLeft = 0;       // frames of silence still to follow the last buffer
  bool DropPending = false;
  bool Failed = false;
  bool Quit = false;
  std::thread Thread;

  void Run();
  void ReturnAll();
  void ReturnTail();
  void Signal() {
    if (Returned) Returned->Set();
  }
};

namespace {

// Open devices by handle, so that a stale or foreign handle is refused instead of followed.
std::mutex RegistryMutex;
std::map<HWAVEOUT, std::unique_ptr<TWaveDevice>> Registry;

TWaveDevice* Find(HWAVEOUT Device) {
  std::lock_guard Lock(RegistryMutex);
  auto It = Registry.find(Device);
  return It == Registry.end() ? nullptr : It->second.get();
}

} // namespace

namespace {
void MarkDone(WAVEHDR* H) {
  H->dwFlags = (H->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
}
} // namespace

void TWaveDevice::ReturnAll() {
  for (WAVEHDR* H : Queue)
    MarkDone(H);
  Queue.clear();
  Offset = 0;
  ReturnTail();
  Signal();
}

void TWaveDevice::ReturnTail() {
  if (!Tail) return;
  MarkDone(Tail);
  Tail = nullptr;
  SilenceLeft = 0;
  Signal();
}

void TWaveDevice::Run() {
  std::unique_lock Lock(Mutex);
  std::vector<int16_t> Silence;
  const auto Close = [&] {
    std::unique_ptr<TPcmOutput> Closing = std::move(Output);
    Lock.unlock();
    Closing.reset();
    Lock.lock();
  };
  for (;;) {
    const auto Busy = [this] {
      return Quit || DropPending || (Output && !Failed && (!Queue.empty() || SilenceLeft > 0));
    };
    // Idle: the output closes after a while; a write opens it again.
    if (Output && !Work.wait_for(Lock, IdleClose, Busy)) {
      Close();
      continue;
    }
    Work.wait(Lock, Busy);
    if (Quit) return;
    if (DropPending) {
      DropPending = false;
      if (!Output) continue;
      Lock.unlock();
      Output->Drop();
      Lock.lock();
      continue;
    }
    const long Period = Output->PeriodFrames();
    Silence.resize(static_cast<size_t>(Period) * FrameBytes / 2, 0);
    if (Queue.empty()) {
      // The last buffer is still in the device. Unless another one follows while half of that
      // can still play, push it out with silence, a period at a time, so that a new buffer can
      // start at once.
      if (SilenceLeft == Output->BufferFrames() &&
          Work.wait_for(Lock, std::chrono::microseconds(SilenceLeft * 500000LL / Rate),
                        [this] { return Quit || DropPending || !Queue.empty(); }))
        continue;
      const long Frames = std::min(Period, SilenceLeft);
      Lock.unlock();
      const long Written = Output->Write(Silence.data(), Frames);
      Lock.lock();
      if (Written < 0) {
        Failed = true;
        ReturnTail();
        Close();
        continue;
      }
      SilenceLeft = Written < Frames ? 0 : SilenceLeft - Frames;
      if (SilenceLeft == 0) {
        ReturnTail();
        Output->EndOfSound();
      }
      continue;
    }
    ReturnTail();
    WAVEHDR* H = Queue.front();
    const DWORD Length = H->dwBufferLength - H->dwBufferLength % FrameBytes;
    const long Frames = std::min<long>((Length - Offset) / FrameBytes, Period);
    const auto* Data = reinterpret_cast<const int16_t*>(H->lpData + Offset);
    Playing = H;
    Lock.unlock();
    const long Written = Frames > 0 ? Output->Write(Data, Frames) : 0;
    Lock.lock();
    Playing = nullptr;
    Idle.notify_all();
    if (Written < 0) {
      // The device has gone away: every buffer comes back and the device fails until reset.
      Failed = true;
      ReturnAll();
      Close();
      continue;
    }
    if (Queue.empty() || Queue.front() != H || DropPending) continue; // reset meanwhile
    Offset += static_cast<DWORD>(Written) * FrameBytes;
    if (Offset >= Length) {
      Queue.pop_front();
      Offset = 0;
      // The last buffer's sound is still in the device: it stays queued until pushed out.
      if (Queue.empty() && Output->BufferFrames() > 0) {
        Tail = H;
        SilenceLeft = Output->BufferFrames();
      } else {
        MarkDone(H);
        Signal();
        if (Queue.empty()) Output->EndOfSound();
      }
    }
  }
}

UINT waveOutGetNumDevs() {
  return static_cast<UINT>(std::max(0, AudioBackend().DeviceCount()));
}

MMRESULT waveOutOpen(HWAVEOUT* Device, UINT DeviceID, const WAVEFORMATEX* Format,
                     uintptr_t Callback, uintptr_t, DWORD Flags) {
  if (!Device || !Format) return MMSYSERR_INVALPARAM;
  if (Flags != CALLBACK_NULL && !(Flags == CALLBACK_EVENT && Callback != 0))
    return MMSYSERR_INVALFLAG;
  if (DeviceID != WAVE_MAPPER && DeviceID != 0) return MMSYSERR_BADDEVICEID;
  if (!IsPlayablePcm(*Format)) return WAVERR_BADFORMAT;
  auto D = std::make_unique<TWaveDevice>();
  D->Output = OpenOutput(Format->nChannels, static_cast<int>(Format->nSamplesPerSec));
  if (!D->Output) return MMSYSERR_NODRIVER;
  D->Channels = Format->nChannels;
  D->FrameBytes = Format->nBlockAlign;
  D->Rate = static_cast<int>(Format->nSamplesPerSec);
  if (Flags == CALLBACK_EVENT) D->Returned = reinterpret_cast<TEvent*>(Callback);
  TWaveDevice* Raw = D.get();
  D->Thread = std::thread([Raw] { Raw->Run(); });
  pthread_setname_np(D->Thread.native_handle(), "wave out"); // for top -H and the benchmark
  std::lock_guard Lock(RegistryMutex);
  Registry.emplace(Raw, std::move(D));
  *Device = Raw;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT Device, WAVEHDR* Header, UINT Size) {
  TWaveDevice* D = Find(Device);
  if (!D) return MMSYSERR_INVALHANDLE;
  if (!Header || Size != sizeof(WAVEHDR) || !Header->lpData) return MMSYSERR_INVALPARAM;
  std::lock_guard Lock(D->Mutex);
  if (Header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  Header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT Device, WAVEHDR* Header, UINT Size) {
  TWaveDevice* D = Find(Device);
  if (!D) return MMSYSERR_INVALHANDLE;
  if (!Header || Size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard Lock(D->Mutex);
  if (!(Header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (Header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // A device that went away stays failed until the next reset; one closed while idle opens
  // again for this buffer.
  if (D->Failed) return MMSYSERR_NODRIVER;
  if (!D->Output) {
    D->Output = OpenOutput(D->Channels, D->Rate);
    if (!D->Output) return MMSYSERR_NODRIVER;
  }
  Header->dwFlags = (Header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  D->Queue.push_back(Header);
  D->Work.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT Device, WAVEHDR* Header, UINT Size) {
  TWaveDevice* D = Find(Device);
  if (!D) return MMSYSERR_INVALHANDLE;
  if (!Header || Size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard Lock(D->Mutex);
  if (Header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  Header->dwFlags &= ~WHDR_PREPARED;
  return D->Failed ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT Device) {
  TWaveDevice* D = Find(Device);
  if (!D) return MMSYSERR_INVALHANDLE;
  std::unique_lock Lock(D->Mutex);
  D->ReturnAll();
  D->Failed = false; // the next write tries the device again
  D->DropPending = true;
  if (D->Output) D->Output->Interrupt();
  D->Work.notify_all();
  // Once the thread lets go, no returned buffer is read any more.
  D->Idle.wait(Lock, [D] { return D->Playing == nullptr; });
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT Device) {
  std::unique_ptr<TWaveDevice> D;
  {
    std::lock_guard Lock(RegistryMutex);
    auto It = Registry.find(Device);
    if (It == Registry.end()) return MMSYSERR_INVALHANDLE;
    {
      std::lock_guard DeviceLock(It->second->Mutex);
      if (!It->second->Queue.empty() || It->second->Tail) return WAVERR_STILLPLAYING;
      It->second->Quit = true;
      if (It->second->Output) It->second->Output->Interrupt();
      It->second->Work.notify_all();
    }
    D = std::move(It->second);
    Registry.erase(It);
  }
  D->Thread.join();
  return MMSYSERR_NOERROR;
}
