// SPDX-License-Identifier: MIT
// The watch: what the device has played is what was written less what it still holds. Writing
// waits while it holds more than a buffer and a period (no device can), and fails once nothing
// has been played for StallLimit with sound queued, or once more has been played than the clock
// allows (a device that discards what it takes) by more than a buffer and two periods.
#include "platform/audio/Watchdog.h"

#include "platform/audio/DeviceError.h"

#include <condition_variable>
#include <mutex>

namespace {

using TClock = std::chrono::steady_clock;

class TWatchedOutput : public TPcmOutput {
public:
  TWatchedOutput(std::unique_ptr<TPcmOutput> Output, int Rate)
      : FOutput(std::move(Output)), FRate(Rate) {}

  long Write(const int16_t* Frames, long Count) override {
    if (FFailed) return -1;
    if (FRestart) Restart();
    for (;;) {
      const long Holding = FOutput->Delay();
      if (!Check(Holding)) return Fail();
      if (Holding <= FOutput->BufferFrames() + FOutput->PeriodFrames()) break;
      std::unique_lock Lock(FMutex);
      if (FWake.wait_for(Lock, PeriodTime(), [this] { return FInterrupted; })) return 0;
    }
    const long Done = FOutput->Write(Frames, Count);
    if (Done < 0) { // the device has reported its own reason
      FFailed = true;
      return -1;
    }
    FWritten += Done;
    return Check(FOutput->Delay()) ? Done : Fail();
  }

  void Interrupt() override {
    {
      std::lock_guard Lock(FMutex);
      FInterrupted = true;
      FWake.notify_all();
    }
    FOutput->Interrupt();
  }

  void Drop() override {
    FOutput->Drop();
    std::lock_guard Lock(FMutex);
    FInterrupted = false;
    FRestart = true;
  }

  long PeriodFrames() const override { return FOutput->PeriodFrames(); }
  long BufferFrames() const override { return FOutput->BufferFrames(); }
  long Delay() override { return FOutput->Delay(); }
  void EndOfSound() override {
    FOutput->EndOfSound();
    FRestart = true;
  }

private:
  // After a pause, played and clock are measured afresh.
  void Restart() {
    FRestart = false;
    FFrom = FProgressAt = TClock::now();
    FPlayedFrom = FPlayed = FWritten - FOutput->Delay();
  }

  // False once the device has played nothing for too long, or more than real time allows.
  bool Check(long Holding) {
    const auto Now = TClock::now();
    const long long Played = FWritten - Holding;
    if (Played > FPlayed || Holding <= 0) {
      FPlayed = std::max(FPlayed, Played);
      FProgressAt = Now;
    } else if (Now - FProgressAt > StallLimit) {
      return false;
    }
    // The clock's count of what could have played, running a little fast so that a device
    // whose clock is slightly faster than ours never falls foul of it; it follows a device that
    // is behind it.
    const auto Us = std::chrono::duration_cast<std::chrono::microseconds>(Now - FFrom).count();
    const long long Could = FPlayedFrom + Us * FRate * 101 / 100 / 1000000;
    if (FPlayed <= Could) {
      FFrom = Now;
      FPlayedFrom = FPlayed;
      return true;
    }
    return FPlayed - Could <= FOutput->BufferFrames() + 2 * FOutput->PeriodFrames();
  }

  long Fail() {
    if (!FFailed) ReportDeviceProblem(TDeviceFault::Vanished, "the device plays nothing");
    FFailed = true;
    return -1;
  }

  std::chrono::microseconds PeriodTime() const {
    return std::chrono::microseconds(FOutput->PeriodFrames() * 1000000LL / FRate);
  }

  std::unique_ptr<TPcmOutput> FOutput;
  const int FRate;
  bool FFailed = false;
  bool FRestart = true;
  long long FWritten = 0;    // frames written since the output was opened
  long long FPlayed = 0;     // the most the device has reported played
  long long FPlayedFrom = 0; // what the clock counts from, at FFrom
  TClock::time_point FFrom, FProgressAt;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FInterrupted = false;
};

} // namespace

std::unique_ptr<TPcmOutput> Watched(std::unique_ptr<TPcmOutput> Output, int Rate) {
  if (!Output) return nullptr;
  return std::make_unique<TWatchedOutput>(std::move(Output), Rate);
}
