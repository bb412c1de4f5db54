// SPDX-License-Identifier: MIT
// ScaleFactors: the scale factors of Layers I and II, indexed by the 6-bit scale factor index.
#pragma once

#include <array>

// Entry i is 2^(1 - i/3) as a single for i = 0..62; the unused index 63 gives 0.0, which
// silences the channel that names it.
extern const std::array<float, 64> ScaleFactors;
