// TWaveOut: the mini player's sink, three one-block buffers queued in turn to the wave device.
#pragma once

#include "decoder/OBuffer.h"
#include "platform/audio/WaveDevice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TWaveOut : public TOBuffer {
public:
  TWaveOut() = default;
  TWaveOut(const TWaveOut&) = delete;
  TWaveOut& operator=(const TWaveOut&) = delete;
  ~TWaveOut() override;

  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override;
  // Plays out everything decoded: a partial block is completed with silence, and a stream too
  // short to have started playing starts now.
  void Drain() override;
  void AppendSample(int Channel, int16_t Sample) override;
  void WriteBlock() override;
  void Clear() override;
  void Stop() override {}

  // The stream was drained and the device has returned every buffer: all of it has been heard.
  // Any thread; false while the stream is still being written.
  bool Finished();

private:
  void NextBuffer();
  void QueueBuffer(WAVEHDR* Buffer);
  void CompleteBlock();
  void WaitForReturn(WAVEHDR* Buffer);

  HWAVEOUT device = nullptr;
  int channels = 0;
  std::vector<int16_t*> writePositions;
  int frequency = 0;
  uint8_t version = 0;
  int layer = 0;
  uint32_t blockSize = 0;
  std::array<WAVEHDR, 3> buffers{};
  std::array<std::unique_ptr<int16_t[]>, 3> memory; // sample memory of each buffer
  WAVEHDR* oldest = nullptr;
  WAVEHDR* previous = nullptr;
  WAVEHDR* current = nullptr;
  int index = 0;
  int primed = 0;
  int frameCount = 0;
  std::atomic<bool> drained{false}; // set by Drain, cleared by Configure
};
