// SPDX-License-Identifier: MIT
// Sound device failures by kind, with the system's own reason (ALSA's text), so that callers act
// on the kind and may show the reason after the design's message.
#pragma once

#include "platform/rtl/SysUtils.h"

#include <string>

enum class TDeviceFault {
  NoDevice, // there is no device to open
  Busy,     // the device is in use and cannot be shared
  Vanished, // the device went away (or stopped playing) while in use
  Format,   // the device does not take the stream's format
};

struct TDeviceProblem {
  TDeviceFault Fault = TDeviceFault::NoDevice;
  std::string Reason; // e.g. "Device or resource busy"; empty when not known
};

// A sink's device failure: Message is the design's text ("Output device failure", "[Lock]
// DirectSound Error $88780096", ...), Problem says what the backend saw.
class EDeviceError : public Exception {
public:
  EDeviceError(const std::string& Message, TDeviceProblem Problem)
      : Exception(Message), FProblem(std::move(Problem)) {}
  TDeviceFault Fault() const { return FProblem.Fault; }
  const std::string& Reason() const { return FProblem.Reason; }

private:
  TDeviceProblem FProblem;
};

// The backends report every failure here; the sinks raise the last one with their message. Any
// thread.
void ReportDeviceProblem(TDeviceFault Fault, const std::string& Reason);
TDeviceProblem LastDeviceProblem();
