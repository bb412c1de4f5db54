// TDirectSoundOut: each completed block goes into the next ring segment; the third starts looping
// playback, later ones wait (polling every 10 ms) until the play cursor has left their segment.
#include "listplayer/DirectSoundOut.h"

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex DeviceMutex;
IDirectSound* SharedDirectSound = nullptr;
std::atomic<TDirectSoundOut::THandleSource> HandleSource{nullptr};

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
  throw Exception("[" + Name + "] DirectSound Error " + Text);
}

void TDirectSoundOut::ReleaseDirectSound() {
  std::lock_guard Lock(DeviceMutex);
  if (SharedDirectSound) SharedDirectSound->Release();
  SharedDirectSound = nullptr;
}

void TDirectSoundOut::SetApplicationHandleSource(THandleSource Source) {
  HandleSource = Source;
}

TDirectSoundOut::TDirectSoundOut() {
  std::lock_guard Lock(DeviceMutex);
  if (SharedDirectSound) return;
  DirectSoundCreate(nullptr, &SharedDirectSound, nullptr);
  if (!SharedDirectSound) throw Exception("DirectSound general error");
  const THandleSource Source = HandleSource;
  CheckDSResult(SharedDirectSound->SetCooperativeLevel(Source ? Source() : nullptr, DSSCL_PRIORITY),
                "SetCooperativeLevel");
}

TDirectSoundOut::~TDirectSoundOut() {
  if (buffer) {
    buffer->Stop();
    buffer->Release();
  }
}

void TDirectSoundOut::Configure(int Channels, int Frequency, uint8_t Version, int Layer) {
  drained = false;
  const auto NewSize = static_cast<uint32_t>(BlockBytes(Channels, Layer, Version));
  if (NewSize != blockSize) {
    block = std::make_unique<uint8_t[]>(NewSize);
    blockSize = NewSize;
    ringSize = 3 * blockSize;
  }
  if (!buffer || Channels != channels || Frequency != frequency || ringSize != bufferBytes) {
    channels = Channels;
    frequency = Frequency;
    if (buffer) {
      buffer->Stop();
      buffer->Release();
      buffer = nullptr;
      bufferBytes = 0;
    }
    WAVEFORMATEX Format{};
    Format.wFormatTag = WAVE_FORMAT_PCM;
    Format.nChannels = static_cast<WORD>(Channels);
    Format.nSamplesPerSec = static_cast<DWORD>(Frequency);
    Format.nAvgBytesPerSec = static_cast<DWORD>(Frequency * Channels * 2);
    Format.nBlockAlign = static_cast<WORD>(Channels * 2);
    Format.wBitsPerSample = 16;
    Format.cbSize = 0;
    DSBUFFERDESC Desc{};
    Desc.dwSize = sizeof(DSBUFFERDESC);
    Desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_STICKYFOCUS;
    Desc.dwBufferBytes = ringSize;
    Desc.lpwfxFormat = &Format;
    IDirectSound* Sound;
    {
      std::lock_guard Lock(DeviceMutex);
      Sound = SharedDirectSound;
    }
    if (!Sound) throw Exception("DirectSound general error");
    CheckDSResult(Sound->CreateSoundBuffer(&Desc, &buffer, nullptr), "CreateSoundBuffer");
    bufferBytes = ringSize;
  } else {
    // The same buffer serves the new stream: whatever it still had queued is cut off.
    buffer->Stop();
    buffer->SetCurrentPosition(0);
  }
  writePositions.assign(static_cast<size_t>(channels), nullptr);
  for (int C = 0; C < channels; ++C)
    writePositions[static_cast<size_t>(C)] = reinterpret_cast<int16_t*>(block.get()) + C;
  blocksWritten = 0;
  frameCount = 0;
  writeCursor = 0;
}

void TDirectSoundOut::AppendSample(int Channel, int16_t Sample) {
  if (Channel < 0 || Channel >= channels) return;
  int16_t*& Position = writePositions[static_cast<size_t>(Channel)];
  const auto* End = reinterpret_cast<const int16_t*>(block.get() + blockSize);
  if (Position >= End) return;
  *Position = Sample;
  Position += channels;
}

void TDirectSoundOut::WaitForSegment() {
  for (;;) {
    DWORD Play = 0;
    CheckDSResult(buffer->GetCurrentPosition(&Play, nullptr), "GetCurrentPosition");
    if (!(writeCursor <= Play && Play < writeCursor + blockSize)) return;
    Sleep(10);
  }
}

void TDirectSoundOut::Unlock(void* Ptr1, DWORD Bytes1, void* Ptr2, DWORD Bytes2) {
  CheckDSResult(buffer->Unlock(Ptr1, Bytes1, Ptr2, Bytes2), "UnLock");
}

void TDirectSoundOut::AdvanceWriteCursor() {
  writeCursor += blockSize;
  if (writeCursor == ringSize) writeCursor = 0;
}

void TDirectSoundOut::WriteBlock() {
  if (++frameCount < FramesPerBlock) return;
  frameCount = 0;
  CompleteBlock();
}

void TDirectSoundOut::CompleteBlock() {
  if (!buffer) return; // not configured: there is nowhere to play
  for (int C = 0; C < channels; ++C)
    writePositions[static_cast<size_t>(C)] = reinterpret_cast<int16_t*>(block.get()) + C;
  if (blocksWritten > 2) WaitForSegment();
  void *Ptr1 = nullptr, *Ptr2 = nullptr;
  DWORD Bytes1 = 0, Bytes2 = 0;
  CheckDSResult(buffer->Lock(writeCursor, blockSize, &Ptr1, &Bytes1, &Ptr2, &Bytes2, 0), "Lock");
  if (Ptr1 && Bytes1 > 0) std::memcpy(Ptr1, block.get(), std::min(Bytes1, blockSize));
  if (Ptr2 && Bytes2 > 0 && Bytes1 < blockSize)
    std::memcpy(Ptr2, block.get() + Bytes1, std::min(Bytes2, blockSize - Bytes1));
  Unlock(Ptr1, Bytes1, Ptr2, Bytes2);
  AdvanceWriteCursor();
  if (blocksWritten == 2) CheckDSResult(buffer->Play(0, 0, DSBPLAY_LOOPING), "Play");
  ++blocksWritten;
}

void TDirectSoundOut::WriteSilentBlock() {
  WaitForSegment();
  void *Ptr1 = nullptr, *Ptr2 = nullptr;
  DWORD Bytes1 = 0, Bytes2 = 0;
  CheckDSResult(buffer->Lock(writeCursor, blockSize, &Ptr1, &Bytes1, &Ptr2, &Bytes2, 0), "Lock");
  if (Ptr1 && Bytes1 > 0) std::memset(Ptr1, 0, Bytes1);
  if (Ptr2 && Bytes2 > 0) std::memset(Ptr2, 0, Bytes2);
  Unlock(Ptr1, Bytes1, Ptr2, Bytes2);
  AdvanceWriteCursor();
}

void TDirectSoundOut::Drain() {
  if (!buffer) return;
  if (frameCount > 0) {
    // Silence after the last sample written, then the block counts as complete.
    const int16_t* Filled = *std::min_element(writePositions.begin(), writePositions.end());
    const auto Used = std::min<size_t>(
        static_cast<size_t>(reinterpret_cast<const uint8_t*>(Filled) - block.get()), blockSize);
    std::memset(block.get() + Used, 0, blockSize - Used);
    frameCount = 0;
    CompleteBlock();
  }
  if (blocksWritten == 0) {
    drained.store(true, std::memory_order_release);
    return;
  }
  if (blocksWritten <= 2) {
    // Too short to have started: silence in the rest of the ring, then play it.
    while (writeCursor != 0)
      WriteSilentBlock();
    CheckDSResult(buffer->Play(0, 0, DSBPLAY_LOOPING), "Play");
  }
  // Each silent block waits for the play cursor to leave its segment: once all three are
  // written, every segment of sound has been heard.
  for (int I = 0; I < 3; ++I)
    WriteSilentBlock();
  blocksWritten = 0;
  drained.store(true, std::memory_order_release);
}

void TDirectSoundOut::Clear() {
  if (buffer) buffer->Stop();
  if (block) std::memset(block.get(), 0, blockSize);
  for (int C = 0; C < channels; ++C)
    writePositions[static_cast<size_t>(C)] = reinterpret_cast<int16_t*>(block.get()) + C;
}

void TDirectSoundOut::Stop() {
  if (buffer) buffer->Stop();
}
