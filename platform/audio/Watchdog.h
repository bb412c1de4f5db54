// SPDX-License-Identifier: MIT
// A watch on an output that should play in real time: a device that takes data but plays none of
// it (a sound server that died behind its ALSA plugin keeps accepting writes) fails as a vanished
// one does, and is never handed more than it could hold.
#pragma once

#include "platform/audio/Backend.h"

#include <chrono>
#include <memory>

// With sound queued, nothing played for this long means the device is gone.
constexpr std::chrono::milliseconds StallLimit{3000};

// Output with the watch; Output's Delay must tell what it holds.
std::unique_ptr<TPcmOutput> Watched(std::unique_ptr<TPcmOutput> Output, int Rate);
