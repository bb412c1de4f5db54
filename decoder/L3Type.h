// SPDX-License-Identifier: MIT
// Layer III side-information and scale-factor records.
#pragma once

#include <cstdint>

// Side information of one granule of one channel, in stream order.
struct TLayerIIIGranuleInfo {
  int32_t part2_3_length;
  int32_t big_values;
  int32_t global_gain;
  int32_t scalefac_compress;
  int32_t window_switching_flag;
  int32_t block_type;
  int32_t mixed_block_flag;
  int32_t table_select[3];
  int32_t subblock_gain[3];
  int32_t region0_count;
  int32_t region1_count;
  int32_t preflag;
  int32_t scalefac_scale;
  int32_t count1table_select;
};

struct TLayerIIIChannelInfo {
  int32_t scfsi[4];
  TLayerIIIGranuleInfo gr[2];
};

struct TLayerIIISideInfo {
  int32_t main_data_begin;
  int32_t private_bits;
  TLayerIIIChannelInfo ch[2];
};

struct TLayerIIIScaleFactors {
  int32_t scalefac_l[23];
  int32_t scalefac_s[3][13];
  // MPEG-2: the largest value each band's scale-factor length holds (2^slen - 1), which in the
  // intensity channel marks a band without intensity; bands without a factor of their own hold 0.
  int32_t is_pos_illegal_l[23];
  int32_t is_pos_illegal_s[13];
};

// Granule kinds that decide band layout, scaling and the transforms.
inline bool IsShortBlock(const TLayerIIIGranuleInfo& g) {
  return g.window_switching_flag == 1 && g.block_type == 2 && g.mixed_block_flag == 0;
}
inline bool IsMixedBlock(const TLayerIIIGranuleInfo& g) {
  return g.window_switching_flag == 1 && g.block_type == 2 && g.mixed_block_flag == 1;
}
