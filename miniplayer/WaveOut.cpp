// TWaveOut: fills three buffers in the order 1, 2, 0, ...; queues two once primed, then each
// completed one, and waits (polling every 20 ms) for the device to return the buffer it reuses.
#include "miniplayer/WaveOut.h"

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr UINT HeaderSize = sizeof(WAVEHDR);
constexpr uintptr_t Queued = 1; // dwUser mark of a buffer written to the device
} // namespace

TWaveOut::~TWaveOut() {
  if (device) {
    waveOutReset(device);
    waveOutClose(device);
  }
}

void TWaveOut::NextBuffer() {
  index = index + 1 > 2 ? 0 : index + 1;
  oldest = previous;
  previous = current;
  current = &buffers[static_cast<size_t>(index)];
  auto* Samples = reinterpret_cast<int16_t*>(current->lpData);
  for (int C = 0; C < static_cast<int>(writePositions.size()); ++C)
    writePositions[static_cast<size_t>(C)] = Samples + C;
}

void TWaveOut::QueueBuffer(WAVEHDR* Buffer) {
  waveOutPrepareHeader(device, Buffer, HeaderSize);
  waveOutWrite(device, Buffer, HeaderSize);
  Buffer->dwUser = Queued;
}

void TWaveOut::Configure(int Channels, int Frequency, uint8_t Version, int Layer) {
  drained = false;
  version = Version;
  layer = Layer;
  if (!device || Channels != channels || Frequency != frequency) {
    channels = Channels;
    frequency = Frequency;
    if (device) {
      waveOutReset(device);
      waveOutClose(device);
      device = nullptr;
    }
    WAVEFORMATEX Format{};
    Format.wFormatTag = WAVE_FORMAT_PCM;
    Format.nChannels = static_cast<WORD>(Channels);
    Format.nSamplesPerSec = static_cast<DWORD>(Frequency);
    Format.nAvgBytesPerSec = static_cast<DWORD>(Frequency * Channels * 2);
    Format.nBlockAlign = static_cast<WORD>(Channels * 2);
    Format.wBitsPerSample = 16;
    Format.cbSize = 0;
    const UINT N = waveOutGetNumDevs();
    for (UINT I = 0; I < N; ++I)
      if (waveOutOpen(&device, WAVE_MAPPER, &Format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR)
        break;
    if (!device) throw Exception("Output device failure");
  }
  const auto NewSize = static_cast<uint32_t>(BlockBytes(channels, layer, version));
  if (NewSize != blockSize) {
    waveOutReset(device);
    for (WAVEHDR& B : buffers)
      if (B.dwUser == Queued) waveOutUnprepareHeader(device, &B, HeaderSize);
    for (size_t I = 0; I < buffers.size(); ++I) {
      buffers[I] = WAVEHDR{};
      memory[I] = std::make_unique<int16_t[]>(NewSize / 2);
      buffers[I].lpData = reinterpret_cast<char*>(memory[I].get());
      buffers[I].dwBufferLength = NewSize;
    }
    blockSize = NewSize;
  }
  index = 0;
  primed = 0;
  frameCount = 0;
  writePositions.assign(static_cast<size_t>(channels), nullptr);
  NextBuffer();
  Clear();
}

void TWaveOut::AppendSample(int Channel, int16_t Sample) {
  if (Channel < 0 || Channel >= channels) return;
  int16_t*& Position = writePositions[static_cast<size_t>(Channel)];
  const auto* End = reinterpret_cast<const int16_t*>(current->lpData + blockSize);
  if (Position >= End) return;
  *Position = Sample;
  Position += channels;
}

void TWaveOut::WriteBlock() {
  if (++frameCount < FramesPerBlock) return;
  frameCount = 0;
  CompleteBlock();
}

void TWaveOut::CompleteBlock() {
  if (primed <= 1) {
    ++primed;
    NextBuffer();
    if (primed == 2) {
      QueueBuffer(oldest);
      QueueBuffer(previous);
    }
    return;
  }
  QueueBuffer(current);
  NextBuffer();
  if (current->dwUser == Queued) WaitForReturn(current);
}

void TWaveOut::WaitForReturn(WAVEHDR* Buffer) {
  MMRESULT Result;
  while ((Result = waveOutUnprepareHeader(device, Buffer, HeaderSize)) == WAVERR_STILLPLAYING)
    Sleep(20);
  // The device went away while playing: the decoding thread ends with the device's message.
  if (Result == MMSYSERR_NODRIVER) throw Exception("Output device failure");
}

void TWaveOut::Drain() {
  if (!device || !current) return;
  if (frameCount > 0) {
    // Silence after the last sample written, then the block counts as complete.
    auto* Start = reinterpret_cast<int16_t*>(current->lpData);
    const int16_t* Filled = *std::min_element(writePositions.begin(), writePositions.end());
    const auto Used = std::min<size_t>(static_cast<size_t>(Filled - Start), blockSize / 2);
    std::fill(Start + Used, Start + blockSize / 2, int16_t{0});
    frameCount = 0;
    CompleteBlock();
  }
  // Fewer than two completed blocks never started: queue what there is.
  if (primed == 1) {
    QueueBuffer(previous);
    primed = 2;
  }
  drained.store(true, std::memory_order_release);
}

bool TWaveOut::Finished() {
  if (!drained.load(std::memory_order_acquire)) return false;
  for (WAVEHDR& B : buffers)
    if (B.dwUser == Queued && waveOutUnprepareHeader(device, &B, HeaderSize) == WAVERR_STILLPLAYING)
      return false;
  return true;
}

void TWaveOut::Clear() {
  waveOutReset(device);
  for (size_t I = 0; I < buffers.size(); ++I) {
    WAVEHDR& B = buffers[I];
    if (B.dwUser == Queued) {
      waveOutUnprepareHeader(device, &B, HeaderSize);
      B.dwUser = 0;
    }
    if (B.lpData) std::memset(B.lpData, 0, blockSize);
  }
  index = 0;
  primed = 0;
  frameCount = 0;
  NextBuffer();
}
