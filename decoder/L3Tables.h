// SPDX-License-Identifier: MIT
// Constant tables of the Layer III decoder.
#pragma once

#include <cstdint>

#include "decoder/generated/L3Bands.inc"
#include "decoder/generated/L3Requant.inc"

// The first short band of a mixed block: its long part covers lines 0..35, which is long bands
// 0..7 at the MPEG-1 rates and 0..5 at the MPEG-2 rates (rows 0..2 of ScaleFactorBands).
constexpr int32_t MixedShortStart = 3;
constexpr int32_t MixedLongBands(int32_t SFreq) {
  return SFreq >= 3 ? 8 : 6;
}

// Row of ScaleFactorBands read as one array: l[0..22] then s[0..13] (region bounds may run into s).
inline const int32_t* BandRow(int SFreq) {
  return ScaleFactorBands[SFreq];
}
inline const int32_t* ShortBands(int SFreq) {
  return ScaleFactorBands[SFreq] + 23;
}
