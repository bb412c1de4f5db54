// SPDX-License-Identifier: MIT
// The capture device: a stream accepts frames until it is LeadFrames ahead of the test clock.
#include "tests/support/CaptureBackend.h"

#include "platform/audio/DeviceError.h"

#include <algorithm>

struct TCaptureBackend::TStream {
  TRecord Record;
  long long Written = 0; // frames
  uint64_t AnchorUs = 0; // clock time at which the device had played AnchorFrames
  long long AnchorFrames = 0;
  bool Interrupted = false;
  bool Paused = true; // nothing written yet, or the writer ended its sound
};

class TCaptureOutput : public TPcmOutput {
public:
  TCaptureOutput(TCaptureBackend& Owner, std::shared_ptr<TCaptureBackend::TStream> Stream)
      : FOwner(Owner), FStream(std::move(Stream)) {}
  ~TCaptureOutput() override {
    std::lock_guard Lock(FOwner.FMutex);
    FStream->Record.Open = false;
  }

  long Write(const int16_t* Frames, long Count) override {
    std::unique_lock Lock(FOwner.FMutex);
    TCaptureBackend::TStream& S = *FStream;
    const int Channels = S.Record.Channels;
    // A clock that has passed everything written while the writer streams: an underrun.
    if (FOwner.Position(S) > S.Written) {
      if (!S.Paused) CountDeviceUnderrun();
      // The clock counts only while there is sound to play: after a pause (or before the first
      // write) the device starts from what it was given, as a real one does.
      if (S.Paused) S.AnchorUs = FOwner.FClockUs, S.AnchorFrames = S.Written;
    }
    S.Paused = false;
    long Done = 0;
    while (Done < Count) {
      if (FOwner.FDisconnected) {
        ReportDeviceProblem(TDeviceFault::Vanished, "the capture device was disconnected");
        return -1;
      }
      if (S.Interrupted) return Done;
      // A writer that fell behind while streaming may catch up at once, which keeps tests free
      // of timing.
      const long long Room = FOwner.Position(S) + TCaptureBackend::LeadFrames - S.Written;
      if (Room <= 0) {
        ++FOwner.FBlocked;
        FOwner.FChanged.wait(Lock);
        --FOwner.FBlocked;
        continue;
      }
      const long N = static_cast<long>(std::min<long long>(Room, Count - Done));
      S.Record.Samples.insert(S.Record.Samples.end(), Frames + Done * Channels,
                              Frames + (Done + N) * Channels);
      S.Written += N;
      Done += N;
      FOwner.FChanged.notify_all();
    }
    return Done;
  }

  void Interrupt() override {
    std::lock_guard Lock(FOwner.FMutex);
    FStream->Interrupted = true;
    FOwner.FChanged.notify_all();
  }

  void Drop() override {
    std::lock_guard Lock(FOwner.FMutex);
    FStream->Interrupted = false;
    FStream->Paused = true;
  }

  void EndOfSound() override {
    std::lock_guard Lock(FOwner.FMutex);
    FStream->Paused = true;
  }

  long Delay() override {
    std::lock_guard Lock(FOwner.FMutex);
    return static_cast<long>(std::max(0LL, FStream->Written - FOwner.Position(*FStream)));
  }
  bool RealTime() const override { return false; }

  long PeriodFrames() const override { return TCaptureBackend::LeadFrames; }
  // What the capture device takes is recorded at once: nothing to push out.
  long BufferFrames() const override { return 0; }

private:
  TCaptureBackend& FOwner;
  std::shared_ptr<TCaptureBackend::TStream> FStream;
};

// Frames the stream's device has played since it was opened.
long long TCaptureBackend::Position(const TStream& S) const {
  return S.AnchorFrames + static_cast<long long>((FClockUs - S.AnchorUs) * S.Record.Rate / 1000000);
}

int TCaptureBackend::DeviceCount() {
  std::lock_guard Lock(FMutex);
  if (FDevices == 0) ReportDeviceProblem(TDeviceFault::NoDevice, "no capture device");
  return FDevices;
}

std::unique_ptr<TPcmOutput> TCaptureBackend::Open(int Channels, int Rate) {
  std::lock_guard Lock(FMutex);
  ++FOpenCalls;
  if (FDevices == 0 || FDisconnected) {
    ReportDeviceProblem(TDeviceFault::NoDevice, "no capture device");
    return nullptr;
  }
  auto Stream = std::make_shared<TStream>();
  Stream->Record.Channels = Channels;
  Stream->Record.Rate = Rate;
  Stream->Record.Open = true;
  Stream->AnchorUs = FClockUs;
  FStreams.push_back(Stream);
  return std::make_unique<TCaptureOutput>(*this, Stream);
}

void TCaptureBackend::SetDeviceCount(int Devices) {
  std::lock_guard Lock(FMutex);
  FDevices = Devices;
}

void TCaptureBackend::Advance(uint32_t Milliseconds) {
  std::lock_guard Lock(FMutex);
  FClockUs += uint64_t{Milliseconds} * 1000;
  FChanged.notify_all();
}

void TCaptureBackend::Disconnect() {
  std::lock_guard Lock(FMutex);
  FDisconnected = true;
  FChanged.notify_all();
}

int TCaptureBackend::OpenCalls() const {
  std::lock_guard Lock(FMutex);
  return FOpenCalls;
}

std::vector<TCaptureBackend::TRecord> TCaptureBackend::Records() const {
  std::lock_guard Lock(FMutex);
  std::vector<TRecord> Result;
  for (const auto& S : FStreams)
    Result.push_back(S->Record);
  return Result;
}

long long TCaptureBackend::Written(size_t Index) const {
  std::lock_guard Lock(FMutex);
  return Index < FStreams.size() ? FStreams[Index]->Written : 0;
}

int TCaptureBackend::BlockedWriters() const {
  std::lock_guard Lock(FMutex);
  return FBlocked;
}
