// SPDX-License-Identifier: MIT
// A device for tests: records every frame it is given and plays at the pace of a clock the test
// moves by hand, from the first frame after a pause on; a clock that passes what was written
// while the writer streams counts as an underrun. Installed through SetAudioBackendForTests; the
// programs never use it.
#pragma once

#include "platform/audio/Backend.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TCaptureBackend : public TAudioBackend {
public:
  // What one opened stream received.
  struct TRecord {
    int Channels = 0;
    int Rate = 0;
    bool Open = false;
    std::vector<int16_t> Samples; // interleaved, everything written so far
  };

  // Frames a stream may run ahead of its clock position (also its period).
  static constexpr long LeadFrames = 1024;

  explicit TCaptureBackend(int Devices = 1) : FDevices(Devices) {}

  int DeviceCount() override;
  std::unique_ptr<TPcmOutput> Open(int Channels, int Rate) override;

  void SetDeviceCount(int Devices);
  // Moves the clock on: every open stream may play this much more.
  void Advance(uint32_t Milliseconds);
  // Every open stream fails from now on, as a device that was unplugged.
  void Disconnect();

  int OpenCalls() const;
  std::vector<TRecord> Records() const;
  // Frames of stream Index written so far.
  long long Written(size_t Index) const;
  // Writers waiting for the clock now.
  int BlockedWriters() const;

  struct TStream; // internal state of one opened stream

private:
  friend class TCaptureOutput;
  long long Position(const TStream& S) const; // with the lock held
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  int FDevices;
  int FOpenCalls = 0;
  int FBlocked = 0;
  bool FDisconnected = false;
  uint64_t FClockUs = 0;
  std::vector<std::shared_ptr<TStream>> FStreams;
};
