// SPDX-License-Identifier: MIT
// TWaveOut: fills three buffers in the order 1, 2, 0, ...; queues two once primed, then each
// completed one, and waits for the device to return the buffer it reuses, woken by the device's
// event whenever a buffer comes back.
#include "miniplayer/WaveOut.h"

#include "platform/audio/DeviceError.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr UINT HeaderSize = sizeof(WAVEHDR);
constexpr uintptr_t Queued = 1; // dwUser mark of a buffer written to the device

[[noreturn]] void DeviceFailure() {
  throw EDeviceError("Output device failure", LastDeviceProblem());
}
} // namespace

TWaveOut::~TWaveOut() {
  if (FDevice) {
    waveOutReset(FDevice);
    waveOutClose(FDevice);
  }
}

void TWaveOut::NextBuffer() {
  FIndex = FIndex + 1 > 2 ? 0 : FIndex + 1;
  FOldest = FPrevious;
  FPrevious = FCurrent;
  FCurrent = &FBuffers[static_cast<size_t>(FIndex)];
  StartFilling(reinterpret_cast<int16_t*>(FCurrent->lpData), FChannels,
               static_cast<int>(FBlockSize) / (2 * FChannels));
}

// A device that has gone away (or, closed while idle, cannot be opened again) ends the decoding
// thread with the device's message.
void TWaveOut::QueueBuffer(WAVEHDR* Buffer) {
  waveOutPrepareHeader(FDevice, Buffer, HeaderSize);
  if (waveOutWrite(FDevice, Buffer, HeaderSize) == MMSYSERR_NODRIVER) DeviceFailure();
  Buffer->dwUser = Queued;
}

void TWaveOut::Configure(int Channels, int Frequency, uint8_t Version, int Layer) {
  // A stream that was drained is heard to its end. One of the same channels and frequency that
  // comes while it is still heard follows it without a break: its blocks queue behind the old
  // one's. Another format waits for it to end before the device changes.
  const bool Drained = FDrained && FDevice && FCurrent;
  FDrained = false;
  FInterrupted = false;
  FVersion = Version;
  FLayer = Layer;
  if (Drained && Channels == FChannels && Frequency == FFrequency && StillPlaying()) {
    FBlockSize = static_cast<uint32_t>(BlockBytes(FChannels, FLayer, FVersion));
    StartFilling(reinterpret_cast<int16_t*>(FCurrent->lpData), FChannels,
                 static_cast<int>(FBlockSize) / (2 * FChannels));
    FFrameCount = 0;
    return;
  }
  if (Drained)
    while (StillPlaying())
      FReturned.Wait();
  if (!FDevice || Channels != FChannels || Frequency != FFrequency) {
    FChannels = Channels;
    FFrequency = Frequency;
    if (FDevice) {
      waveOutReset(FDevice);
      waveOutClose(FDevice);
      FDevice = nullptr;
    }
    WAVEFORMATEX Format = PcmFormat(Channels, Frequency);
    const UINT N = waveOutGetNumDevs();
    for (UINT I = 0; I < N; ++I)
      if (waveOutOpen(&FDevice, WAVE_MAPPER, &Format, reinterpret_cast<uintptr_t>(&FReturned), 0,
                      CALLBACK_EVENT) == MMSYSERR_NOERROR)
        break;
    if (!FDevice) DeviceFailure();
  }
  // Each buffer holds the largest block of the channels, so that a stream of any layer can
  // follow another; a block is 32 frames of the stream's own.
  const auto Capacity = static_cast<uint32_t>(BlockBytes(FChannels, 2, 1));
  if (Capacity != FCapacity) {
    waveOutReset(FDevice);
    for (WAVEHDR& B : FBuffers)
      if (B.dwUser == Queued) waveOutUnprepareHeader(FDevice, &B, HeaderSize);
    for (size_t I = 0; I < FBuffers.size(); ++I) {
      FBuffers[I] = WAVEHDR{};
      FMemory[I] = std::make_unique<int16_t[]>(Capacity / 2);
      FBuffers[I].lpData = reinterpret_cast<char*>(FMemory[I].get());
      FBuffers[I].dwBufferLength = Capacity;
    }
    FCapacity = Capacity;
  }
  FBlockSize = static_cast<uint32_t>(BlockBytes(FChannels, FLayer, FVersion));
  FIndex = 0;
  FPrimed = 0;
  FFrameCount = 0;
  NextBuffer();
  Clear();
}

void TWaveOut::WriteBlock() {
  if (++FFrameCount < FramesPerBlock) return;
  FFrameCount = 0;
  CompleteBlock();
}

// The device plays what was written: a stream that ends within a block (or with a shorter
// frame) leaves no silence or old samples after its last sample, so that the next stream follows
// without a gap.
void TWaveOut::CompleteBlock() {
  const int Frames = PadToLongest();
  FCurrent->dwBufferLength = static_cast<DWORD>(Frames * FChannels * 2);
  if (FPrimed <= 1) {
    ++FPrimed;
    NextBuffer();
    if (FPrimed == 2) {
      QueueBuffer(FOldest);
      QueueBuffer(FPrevious);
    }
    return;
  }
  QueueBuffer(FCurrent);
  NextBuffer();
  if (FCurrent->dwUser == Queued) WaitForReturn(FCurrent);
}

// Asking again only when the device has returned a buffer costs one wake-up a block instead of
// one every 20 ms.
void TWaveOut::WaitForReturn(WAVEHDR* Buffer) {
  MMRESULT Result;
  while ((Result = waveOutUnprepareHeader(FDevice, Buffer, HeaderSize)) == WAVERR_STILLPLAYING) {
    // The player is stopping: the buffer stays the device's, and nothing is written into it.
    if (FInterrupted.load(std::memory_order_acquire)) {
      StartFilling(nullptr, FChannels, 0);
      return;
    }
    FReturned.Wait();
  }
  // The device went away while playing: the decoding thread ends with the device's message.
  if (Result == MMSYSERR_NODRIVER) DeviceFailure();
}

void TWaveOut::Interrupt() {
  FInterrupted.store(true, std::memory_order_release);
  FReturned.Set();
}

void TWaveOut::Drain() {
  if (!FDevice || !FCurrent || FInterrupted.load(std::memory_order_acquire)) return;
  if (FFrameCount > 0) {
    FFrameCount = 0;
    CompleteBlock();
  }
  // Fewer than two completed blocks never started: queue what there is.
  if (FPrimed == 1) {
    QueueBuffer(FPrevious);
    FPrimed = 2;
  }
  FDrained.store(true, std::memory_order_release);
}

TWaveOut::TQueue TWaveOut::QueueState() {
  bool Failed = false;
  for (WAVEHDR& B : FBuffers) {
    if (B.dwUser != Queued) continue;
    const MMRESULT Result = waveOutUnprepareHeader(FDevice, &B, HeaderSize);
    if (Result == WAVERR_STILLPLAYING) return TQueue::Playing;
    Failed = Failed || Result == MMSYSERR_NODRIVER;
  }
  return Failed ? TQueue::Failed : TQueue::Heard;
}

// A device lost while the drained stream plays out returns every buffer at once: the stream
// ends there, with the device's message, as one lost while it was written does.
bool TWaveOut::Finished() {
  if (!FDrained.load(std::memory_order_acquire)) return false;
  const TQueue State = QueueState();
  if (State == TQueue::Failed) DeviceFailure();
  return State == TQueue::Heard;
}

void TWaveOut::Clear() {
  waveOutReset(FDevice);
  for (size_t I = 0; I < FBuffers.size(); ++I) {
    WAVEHDR& B = FBuffers[I];
    if (B.dwUser == Queued) {
      waveOutUnprepareHeader(FDevice, &B, HeaderSize);
      B.dwUser = 0;
    }
    if (B.lpData) std::memset(B.lpData, 0, FCapacity);
  }
  FIndex = 0;
  FPrimed = 0;
  FFrameCount = 0;
  NextBuffer();
}
