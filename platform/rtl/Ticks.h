// SPDX-License-Identifier: MIT
// Millisecond tick count (wraps at 2^32) and sleep, with a seam for a test clock.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t GetTickCount();
// Sleeps for Milliseconds; 0 only yields the processor to another thread.
void Sleep(uint32_t Milliseconds);

// Tests replace the clock; nullptr restores the real one. The source must be thread-safe.
using TTickSource = uint32_t (*)();
void SetTickSource(TTickSource Source);
