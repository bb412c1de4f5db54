// SPDX-License-Identifier: MIT
// Constant tables of the Layer III decoder.
#pragma once

#include <cstdint>

#include "decoder/generated/L3Bands.inc"
#include "decoder/generated/L3Requant.inc"

// The first short band of a mixed block, and its long bands: 0..7 at the MPEG-1 rates (rows 3..5
// of ScaleFactorBands), 0..5 at the others, as their scale factors are laid out. They cover lines
// 0..35 but at 8 kHz, whose long part reaches line 71 where its short band 3 begins.
constexpr int32_t MixedShortStart = 3;
constexpr int32_t MixedLongBands(int32_t SFreq) {
  return SFreq >= 3 && SFreq <= 5 ? 8 : 6;
}

// Row of ScaleFactorBands read as one array: l[0..22] then s[0..13] (region bounds may run into s).
inline const int32_t* BandRow(int SFreq) {
  return ScaleFactorBands[SFreq];
}
inline const int32_t* ShortBands(int SFreq) {
  return ScaleFactorBands[SFreq] + 23;
}
