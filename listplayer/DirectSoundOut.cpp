// SPDX-License-Identifier: MIT
// TDirectSoundOut: each completed block goes into the next ring segment; the third starts looping
// playback, later ones wait until the play cursor has left their segment, woken by the buffer as
// its play cursor passes the start of a segment.
#include "listplayer/DirectSoundOut.h"

#include "platform/audio/DeviceError.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex DeviceMutex;
IDirectSound* SharedDirectSound = nullptr;
std::atomic<TDirectSoundOut::THandleSource> HandleSource{nullptr};
int GroupDepth = 0;         // TGroup objects alive
bool DeviceInGroup = false; // the device was told of them (by the first sink configured)

// At exit the object goes with the process's statics, unless the program released it before.
struct TDeviceReleaser {
  ~TDeviceReleaser() { TDirectSoundOut::ReleaseDirectSound(); }
} DeviceReleaser;

} // namespace

void TDirectSoundOut::CheckDSResult(HRESULT Result, const std::string& Name) {
  if (Result == DS_OK) return;
  std::string Text;
  if (Result == DSERR_INVALIDPARAM) {
    Text = "DSERR_INVALIDPARAM  - An invalid parameter was passed to the returning function.";
  } else {
    char Hex[16];
    std::snprintf(Hex, sizeof Hex, "$%08X", static_cast<uint32_t>(Result));
    Text = Hex;
  }
  const std::string Message = "[" + Name + "] DirectSound Error " + Text;
  // What the device itself reported goes with the results that come from it.
  if (Result == DSERR_NODRIVER || Result == DSERR_BUFFERLOST) {
    throw EDeviceError(Message, LastDeviceProblem());
  }
  if (Result == DSERR_BADFORMAT) throw EDeviceError(Message, {TDeviceFault::Format, ""});
  throw Exception(Message);
}

void TDirectSoundOut::ReleaseDirectSound() {
  std::lock_guard Lock(DeviceMutex);
  if (SharedDirectSound) SharedDirectSound->Release();
  SharedDirectSound = nullptr;
  DeviceInGroup = false;
}

// The device may not exist yet when a group begins: the first sink configured in it tells the
// device (Configure), and the group's end tells it only then.
TDirectSoundOut::TGroup::TGroup() {
  std::lock_guard Lock(DeviceMutex);
  ++GroupDepth;
}

TDirectSoundOut::TGroup::~TGroup() {
  std::lock_guard Lock(DeviceMutex);
  if (--GroupDepth > 0 || !DeviceInGroup) return;
  DeviceInGroup = false;
  if (SharedDirectSound) SharedDirectSound->EndGroup();
}

void TDirectSoundOut::SetApplicationHandleSource(THandleSource Source) {
  HandleSource = Source;
}

TDirectSoundOut::TDirectSoundOut() {
  std::lock_guard Lock(DeviceMutex);
  if (SharedDirectSound) return;
  DirectSoundCreate(nullptr, &SharedDirectSound, nullptr);
  if (!SharedDirectSound) throw EDeviceError("DirectSound general error", LastDeviceProblem());
  const THandleSource Source = HandleSource;
  CheckDSResult(SharedDirectSound->SetCooperativeLevel(Source ? Source() : nullptr, DSSCL_PRIORITY),
                "SetCooperativeLevel");
}

TDirectSoundOut::~TDirectSoundOut() {
  if (FBuffer) {
    FBuffer->Stop();
    FBuffer->Release();
  }
}

void TDirectSoundOut::Configure(int Channels, int Frequency, uint8_t Version, int Layer) {
  FDrained = false;
  FAbandoned = false;
  const auto NewSize = static_cast<uint32_t>(BlockBytes(Channels, Layer, Version));
  if (NewSize != FBlockSize) {
    FBlock = std::make_unique<uint8_t[]>(NewSize);
    FBlockSize = NewSize;
    FRingSize = 3 * FBlockSize;
  }
  if (!FBuffer || Channels != FChannels || Frequency != FFrequency || FRingSize != FBufferBytes) {
    FChannels = Channels;
    FFrequency = Frequency;
    if (FBuffer) {
      FBuffer->Stop();
      FBuffer->Release();
      FBuffer = nullptr;
      FBufferBytes = 0;
    }
    WAVEFORMATEX Format = PcmFormat(Channels, Frequency);
    DSBUFFERDESC Desc{};
    Desc.dwSize = sizeof(DSBUFFERDESC);
    Desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_STICKYFOCUS;
    Desc.dwBufferBytes = FRingSize;
    Desc.lpwfxFormat = &Format;
    IDirectSound* Sound;
    {
      std::lock_guard Lock(DeviceMutex);
      Sound = SharedDirectSound;
      if (Sound && GroupDepth > 0 && !DeviceInGroup) {
        Sound->BeginGroup();
        DeviceInGroup = true;
      }
    }
    if (!Sound) throw Exception("DirectSound general error");
    CheckDSResult(Sound->CreateSoundBuffer(&Desc, &FBuffer, nullptr), "CreateSoundBuffer");
    FBufferBytes = FRingSize;
    DSBPOSITIONNOTIFY SegmentStarts[3];
    for (DWORD I = 0; I < 3; ++I)
      SegmentStarts[I] = {I * FBlockSize, &FSegmentPassed};
    CheckDSResult(FBuffer->Notify()->SetNotificationPositions(3, SegmentStarts),
                  "SetNotificationPositions");
  } else {
    // The same buffer serves the new stream: whatever it still had queued is cut off.
    FBuffer->Stop();
    FBuffer->SetCurrentPosition(0);
  }
  RestartBlock();
  FBlocksWritten = 0;
  FFrameCount = 0;
  FWriteCursor = 0;
}

// The write positions back at the start of the block.
void TDirectSoundOut::RestartBlock() {
  StartFilling(reinterpret_cast<int16_t*>(FBlock.get()), FChannels,
               static_cast<int>(FBlockSize) / (2 * FChannels));
}

// The segment may be rewritten once neither the play cursor nor the device's read position (the
// write cursor, up to a mixing period ahead of it) lies in it: the device is done with it. That
// happens only as the play cursor passes the start of the next segment, which sets the event;
// sleeping until then costs one wake-up a block instead of one every 10 ms. False once the sink
// is abandoned.
bool TDirectSoundOut::WaitForSegment() {
  const auto InSegment = [this](DWORD Cursor) {
    return FWriteCursor <= Cursor && Cursor < FWriteCursor + FBlockSize;
  };
  for (;;) {
    if (FAbandoned.load(std::memory_order_acquire)) return false;
    DWORD Play = 0, Write = 0;
    CheckDSResult(FBuffer->GetCurrentPosition(&Play, &Write), "GetCurrentPosition");
    if (!InSegment(Play) && !InSegment(Write)) return true;
    FSegmentPassed.Wait();
  }
}

void TDirectSoundOut::Abandon() {
  FAbandoned.store(true, std::memory_order_release);
  FSegmentPassed.Set();
}

void TDirectSoundOut::Unlock(void* Ptr1, DWORD Bytes1, void* Ptr2, DWORD Bytes2) {
  CheckDSResult(FBuffer->Unlock(Ptr1, Bytes1, Ptr2, Bytes2), "UnLock");
}

void TDirectSoundOut::AdvanceWriteCursor() {
  FWriteCursor += FBlockSize;
  if (FWriteCursor == FRingSize) FWriteCursor = 0;
}

void TDirectSoundOut::WriteBlock() {
  if (++FFrameCount < FramesPerBlock) return;
  FFrameCount = 0;
  PadWithSilence(); // a stream cut to its music may end with a shorter frame
  CompleteBlock();
}

void TDirectSoundOut::CompleteBlock() {
  if (!FBuffer) return; // not configured: there is nowhere to play
  RestartBlock();       // the block's samples stay in place for the copy
  if (FBlocksWritten > 2 && !WaitForSegment()) return;
  void *Ptr1 = nullptr, *Ptr2 = nullptr;
  DWORD Bytes1 = 0, Bytes2 = 0;
  CheckDSResult(FBuffer->Lock(FWriteCursor, FBlockSize, &Ptr1, &Bytes1, &Ptr2, &Bytes2, 0), "Lock");
  if (Ptr1 && Bytes1 > 0) std::memcpy(Ptr1, FBlock.get(), std::min(Bytes1, FBlockSize));
  if (Ptr2 && Bytes2 > 0 && Bytes1 < FBlockSize)
    std::memcpy(Ptr2, FBlock.get() + Bytes1, std::min(Bytes2, FBlockSize - Bytes1));
  Unlock(Ptr1, Bytes1, Ptr2, Bytes2);
  AdvanceWriteCursor();
  if (FBlocksWritten == 2) CheckDSResult(FBuffer->Play(0, 0, DSBPLAY_LOOPING), "Play");
  ++FBlocksWritten;
}

bool TDirectSoundOut::WriteSilentBlock() {
  if (!WaitForSegment()) return false;
  void *Ptr1 = nullptr, *Ptr2 = nullptr;
  DWORD Bytes1 = 0, Bytes2 = 0;
  CheckDSResult(FBuffer->Lock(FWriteCursor, FBlockSize, &Ptr1, &Bytes1, &Ptr2, &Bytes2, 0), "Lock");
  if (Ptr1 && Bytes1 > 0) std::memset(Ptr1, 0, Bytes1);
  if (Ptr2 && Bytes2 > 0) std::memset(Ptr2, 0, Bytes2);
  Unlock(Ptr1, Bytes1, Ptr2, Bytes2);
  AdvanceWriteCursor();
  return true;
}

void TDirectSoundOut::Drain() {
  if (!FBuffer) return;
  if (FFrameCount > 0) {
    // Silence after the last sample written, then the block counts as complete.
    PadWithSilence();
    FFrameCount = 0;
    CompleteBlock();
  }
  if (FBlocksWritten == 0) {
    FDrained.store(true, std::memory_order_release);
    return;
  }
  if (FBlocksWritten <= 2) {
    // Too short to have started: silence in the rest of the ring, then play it.
    while (FWriteCursor != 0)
      if (!WriteSilentBlock()) return;
    CheckDSResult(FBuffer->Play(0, 0, DSBPLAY_LOOPING), "Play");
  }
  // Each silent block waits for the play cursor to leave its segment: once all three are
  // written, every segment of sound has been heard.
  for (int I = 0; I < 3; ++I)
    if (!WriteSilentBlock()) return;
  FBlocksWritten = 0;
  FDrained.store(true, std::memory_order_release);
}

void TDirectSoundOut::Clear() {
  if (FBuffer) FBuffer->Stop();
  if (FBlock) std::memset(FBlock.get(), 0, FBlockSize);
  if (FChannels > 0) RestartBlock();
}

void TDirectSoundOut::Stop() {
  if (FBuffer) FBuffer->Stop();
}
