// SPDX-License-Identifier: MIT
// TWaveOut: the mini player's sink, three one-block buffers queued in turn to the wave device.
#pragma once

#include "decoder/InterleavedSink.h"
#include "platform/audio/Event.h"
#include "platform/audio/WaveDevice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TWaveOut : public TInterleavedSink {
public:
  TWaveOut() = default;
  TWaveOut(const TWaveOut&) = delete;
  TWaveOut& operator=(const TWaveOut&) = delete;
  ~TWaveOut() override;

  // Configure for a stream of the channels and frequency of one that was drained while it is
  // still heard keeps it playing: the new stream follows its last sample without a gap. Another
  // format waits until the drained stream has been heard; what a stream that was not drained
  // queued is cut off.
  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override;
  // Plays out everything decoded, up to the last sample written (a partial block is queued as
  // long as it is), and a stream too short to have started playing starts now. Returns at once,
  // so that the next stream can follow while this one is heard: Finished tells when it has been.
  void Drain() override;
  void WriteBlock() override;
  void Clear() override;
  void Stop() override {}
  void Interrupt() override;

  // The stream was drained and the device has returned every buffer: all of it has been heard.
  // Raises "Output device failure" when the device went away before that, as WriteBlock does
  // while the stream is written. Any thread; false while the stream is still being written.
  bool Finished();

private:
  enum class TQueue { Playing, Heard, Failed };
  // Whether a buffer written to the device has not come back yet, or the device went away.
  TQueue QueueState();
  bool StillPlaying() { return QueueState() == TQueue::Playing; }
  void NextBuffer();
  void QueueBuffer(WAVEHDR* Buffer);
  void CompleteBlock();
  void WaitForReturn(WAVEHDR* Buffer);

  TEvent FReturned; // set by the device whenever it returns a buffer; outlives the device
  HWAVEOUT FDevice = nullptr;
  int FChannels = 0;
  int FFrequency = 0;
  uint8_t FVersion = 0;
  int FLayer = 0;
  uint32_t FBlockSize = 0; // bytes of a block of the stream
  uint32_t FCapacity = 0;  // bytes of each buffer
  std::array<WAVEHDR, 3> FBuffers{};
  std::array<std::unique_ptr<int16_t[]>, 3> FMemory; // sample memory of each buffer
  WAVEHDR* FOldest = nullptr;
  WAVEHDR* FPrevious = nullptr;
  WAVEHDR* FCurrent = nullptr;
  int FIndex = 0;
  int FPrimed = 0;
  int FFrameCount = 0;
  std::atomic<bool> FDrained{false};     // set by Drain, cleared by Configure
  std::atomic<bool> FInterrupted{false}; // set by Interrupt, cleared by Configure
};
