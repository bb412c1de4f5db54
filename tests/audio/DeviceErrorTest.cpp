// SPDX-License-Identifier: MIT
// Device failures reach the sinks' callers typed: the design's message, the kind of failure and
// the backend's own reason, for a device that is missing, busy, or goes away while playing.
#include "listplayer/DirectSoundOut.h"
#include "miniplayer/WaveOut.h"

#include "platform/audio/DeviceError.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace audiotest;

namespace {

// The capture device, or a device that cannot be opened for the given reason.
class TRefusingBackend : public TAudioBackend {
public:
  // Keeps a reference to the capture device, which must therefore outlive this object; an empty
  // Refusal makes it pass every call through.
  TRefusingBackend(TCaptureBackend& Capture, std::optional<TDeviceProblem> Refusal)
      : FCapture(Capture), FRefusal(std::move(Refusal)) {}
  // A refusal reads as zero devices whether the device is busy or missing, so the problem reported
  // just before is what tells the two apart.
  int DeviceCount() override {
    if (!FRefusal) return FCapture.DeviceCount();
    ReportDeviceProblem(FRefusal->Fault, FRefusal->Reason);
    return 0;
  }
  // Reports the same problem as DeviceCount, so the reason is on record whichever of the two a
  // sink asks first.
  std::unique_ptr<TPcmOutput> Open(int Channels, int Rate) override {
    if (!FRefusal) return FCapture.Open(Channels, Rate);
    ReportDeviceProblem(FRefusal->Fault, FRefusal->Reason);
    return nullptr;
  }

private:
  TCaptureBackend& FCapture;
  std::optional<TDeviceProblem> FRefusal;
};

struct TErrorCase {
  const char* Name;
  bool Mixed;                            // TDirectSoundOut, else TWaveOut
  // Also picks the scenario: with no value the backend opens normally and the test body
  // disconnects the capture device midway.
  std::optional<TDeviceProblem> Refusal; // the device refuses to open, else vanishes
  const char* Message;
  TDeviceFault Fault;
  const char* Reason;
};

// GoogleTest finds this by overload and prints the case's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const TErrorCase& C, std::ostream* Out) {
  *Out << C.Name;
}

class DeviceErrors : public testing::TestWithParam<TErrorCase> {};

TEST_P(DeviceErrors, CarryTheirKindAndReason) {
  const TErrorCase& C = GetParam();
  TCaptureBackend Capture;
  TRefusingBackend Backend(Capture, C.Refusal);
  SetAudioBackendForTests(&Backend);
  // Declared after both backends and before the sinks and the clock: on every way out the clock
  // thread is joined first, then the sinks go, then the mixer is released, and only then does the
  // backend go.
  struct TRestore {
    ~TRestore() {
      TDirectSoundOut::ReleaseDirectSound();
      SetAudioBackendForTests(nullptr);
    }
  } Restore;
  std::function<void()> Action;
  // Built inside Action, because constructing this sink already opens the output and a refusal
  // must be raised within the try.
  std::unique_ptr<TDirectSoundOut> Mixed;
  TWaveOut Wave;
  TRunningClock Clock(Capture, 5);
  if (C.Mixed) {
    Action = [&] {
      Mixed = std::make_unique<TDirectSoundOut>();
      Mixed->Configure(2, 44100, 1, 1);
      WriteFrames(*Mixed, 2, 384, 0, 100);
      Capture.Disconnect();
      // Frame numbers go on from 100. These 300 frames are 115200 samples per channel, about 2.6 s
      // at 44100 Hz, which gives the loss time to surface in a later write.
      WriteFrames(*Mixed, 2, 384, 100, 300);
    };
  } else {
    Action = [&] {
      Wave.Configure(1, 48000, 1, 1);
      WriteFrames(Wave, 1, 384, 0, 100);
      Capture.Disconnect();
      WriteFrames(Wave, 1, 384, 100, 300);
    };
  }
  try {
    Action();
    FAIL() << "nothing raised";
  } catch (const EDeviceError& E) {
    EXPECT_EQ(E.Message(), C.Message);
    EXPECT_EQ(E.Fault(), C.Fault);
    EXPECT_EQ(E.Reason(), C.Reason);
  }
}

const TDeviceProblem Busy{TDeviceFault::Busy, "Device or resource busy"};
const TDeviceProblem Missing{TDeviceFault::NoDevice, "No such device"};

// The wave sink's message is the same in all three cases, so only Fault and Reason separate them.
// Names become test names and must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Sinks, DeviceErrors,
    testing::Values(TErrorCase{"WaveOutBusy", false, Busy, "Output device failure",
                               TDeviceFault::Busy, "Device or resource busy"},
                    TErrorCase{"WaveOutMissing", false, Missing, "Output device failure",
                               TDeviceFault::NoDevice, "No such device"},
                    TErrorCase{"WaveOutVanished", false, std::nullopt, "Output device failure",
                               TDeviceFault::Vanished, "the capture device was disconnected"},
                    TErrorCase{"DirectSoundOutBusy", true, Busy, "DirectSound general error",
                               TDeviceFault::Busy, "Device or resource busy"},
                    TErrorCase{"DirectSoundOutMissing", true, Missing, "DirectSound general error",
                               TDeviceFault::NoDevice, "No such device"},
                    TErrorCase{"DirectSoundOutVanished", true, std::nullopt,
                               "[GetCurrentPosition] DirectSound Error $88780096",
                               TDeviceFault::Vanished, "the capture device was disconnected"}),
    [](const testing::TestParamInfo<TErrorCase>& I) { return std::string(I.param.Name); });

} // namespace
