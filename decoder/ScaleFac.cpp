// SPDX-License-Identifier: MIT
// ScaleFactors: computed once at start-up.
#include "decoder/ScaleFac.h"

#include <cmath>

namespace {

std::array<float, 64> MakeScaleFactors() {
  std::array<float, 64> Table{};
  for (int i = 0; i < 63; ++i)
    Table[i] = static_cast<float>(std::exp2(1.0L - i / 3.0L));
  Table[63] = 0.0f;
  return Table;
}

} // namespace

const std::array<float, 64> ScaleFactors = MakeScaleFactors();
