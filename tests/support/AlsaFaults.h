// SPDX-License-Identifier: MIT
// Faults injected into ALSA itself, for the suites that play through the real ALSA backend: the
// test executable's own snd_pcm_writei stands in front of the library's and, when armed, makes
// one write of the program's output streams (not the library's inner plugin streams) fail, or
// the stream stall. Linked only into test executables; nothing in the programs can arm it.
#pragma once

#include <chrono>

namespace alsafaults {

enum class TFault {
  Underrun, // -EPIPE once: the device ran dry
  Suspend,  // -ESTRPIPE once: the system suspended the device
  Gone,     // -ENODEV from then on: the device was unplugged
  Block,    // a stall: for the given time the device takes nothing (writes find no room and
            // its poll descriptors stay quiet), as a hung sound server or device does
};

// Injects Fault at the AfterWrites-th write from now (0: the next one).
void Arm(TFault Fault, int AfterWrites, std::chrono::milliseconds Block = {});
// Ends a fault (a device that is gone comes back) and forgets an armed one.
void Disarm();
// Writes faulted so far (a gone device's refused writes included).
int Injected();
// Samples other than 0 that the program's streams have taken so far (16-bit formats).
long long SoundWritten();

} // namespace alsafaults
