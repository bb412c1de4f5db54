// SPDX-License-Identifier: MIT
// InvMDCT: the Layer III inverse MDCT with its windowing, one subband of one granule; and the
// same transform written once for a lane type, so that a vector of subbands runs it side by side.
#pragma once

// 18 lines in (used as scratch: changed by the call), 36 windowed samples out. Block type 0, 1
// and 3 are long blocks; 2 holds three short windows interleaved (line k of window b at 3k + b).
void InvMDCT(float* In, float* Out, int BlockType);

// The transform for a lane type V: float, or a vector type with one subband per lane. Every
// lane does the very operations of the float form in the same order (each intermediate rounded
// to single), so a vector lane and InvMDCT give the same bits.
namespace InvMDCTLanes {

#include "decoder/generated/InvMDCTWindows.inc"

inline constexpr float c1 = 1.8793852415718f, c2 = 1.532088886238f, c4 = 0.34729635533386f;
inline constexpr float c3 = 1.732050808f;
inline constexpr float d1 = 1.9696155060244f, d5 = 1.2855752193731f, d7 = 0.68404028665134f;
inline constexpr float s[9] = {0.501909918f, 0.51763809f,  0.551688959f, 0.610387294f, 0.707106781f,
                               0.871723397f, 1.183100792f, 1.931851653f, 5.736856623f};
inline constexpr float k3 = 0.866025403f;
inline constexpr float t[6] = {0.50431448f,  0.5411961f,   0.630236207f,
                               0.821339815f, 1.306562965f, 3.830648788f};
inline constexpr float ws[12] = {0.130526192f, 0.382683432f, 0.608761429f, 0.79335334f,
                                 0.923879532f, 0.991444861f, 0.991444861f, 0.923879532f,
                                 0.79335334f,  0.608761429f, 0.382683432f, 0.130526192f};

// The long kernels' constants, after the window in each row of TLaneWindows.
inline constexpr float LongConstants[] = {2.0f, c1,   c2,   c3,   c4,   d1,   d5,   d7,  s[0],
                                          s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]};
constexpr int LongConstantCount = sizeof LongConstants / sizeof LongConstants[0];

// Per block type: LongWindows with the sign of outputs 0..8 folded in (-r * w is r * -w, bit for
// bit), then LongConstants; each value repeated across the N lanes of a vector, so that a
// lane-wise product reads it as one aligned vector (rather than widening a single each time).
template <int N> struct TLaneWindows {
  alignas(32) float Row[4][36 + LongConstantCount][N] = {};
  constexpr TLaneWindows() {
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 36 + LongConstantCount; ++i)
        for (int l = 0; l < N; ++l)
          Row[b][i][l] = i >= 36 ? LongConstants[i - 36]
                         : i < 9 ? -LongWindows[b][i]
                                 : LongWindows[b][i];
  }
};
template <int N> inline constexpr TLaneWindows<N> LaneWindows{};

// Where a transform's outputs go: Out(i, value) for i = 0..35. An array by default; the hybrid
// filter bank overlaps them on the fly.
template <class V> struct TOutputArray {
  V* Out;
  [[gnu::always_inline]] void operator()(int i, const V& v) const { Out[i] = v; }
};

// Block types 0, 1 and 3; W is the block type's row of LaneWindows, one V per output. Outputs
// i and 9 + i are handed out before 18 + i and 27 + i.
template <class V, class TOut>
[[gnu::always_inline]] inline void LongBlock(V* x, const TOut& Out, const V* W) {
  // The constants under their own names, as lane vectors from the row.
  const V* K = W + 36;
  const V &Two = K[0], &c1 = K[1], &c2 = K[2], &c3 = K[3], &c4 = K[4], &d1 = K[5], &d5 = K[6],
          &d7 = K[7];
  const V* s = K + 8;
  for (int i = 17; i >= 1; --i)
    x[i] = x[i] + x[i - 1];
  for (int i = 17; i >= 3; i -= 2)
    x[i] = x[i] + x[i - 2];

  const V e0 = Two * x[0] + x[12] + c1 * x[4] + c2 * x[8] + c4 * x[16];
  const V e1 = Two * x[0] + x[4] - x[8] - Two * x[12] - x[16];
  const V e2 = Two * x[0] + x[12] - c4 * x[4] - c1 * x[8] + c2 * x[16];
  const V e3 = Two * x[0] + x[12] - c2 * x[4] + c4 * x[8] - c1 * x[16];
  const V e4 = x[0] - x[4] + x[8] - x[12] + x[16];
  const V f0 = d1 * x[2] + c3 * x[6] + d5 * x[10] + d7 * x[14];
  const V f1 = c3 * (x[2] - x[10] - x[14]);
  const V f2 = d5 * x[2] - c3 * x[6] - d7 * x[10] + d1 * x[14];
  const V f3 = d7 * x[2] - c3 * x[6] + d1 * x[10] - d5 * x[14];

  const V g0 = Two * x[1] + x[13] + c1 * x[5] + c2 * x[9] + c4 * x[17];
  const V g1 = Two * x[1] + x[5] - x[9] - Two * x[13] - x[17];
  const V g2 = Two * x[1] + x[13] - c4 * x[5] - c1 * x[9] + c2 * x[17];
  const V g3 = Two * x[1] + x[13] - c2 * x[5] + c4 * x[9] - c1 * x[17];
  const V g4 = (x[1] - x[5] + x[9] - x[13] + x[17]) * s[4];
  const V h0 = d1 * x[3] + c3 * x[7] + d5 * x[11] + d7 * x[15];
  const V h1 = c3 * (x[3] - x[11] - x[15]);
  const V h2 = d5 * x[3] - c3 * x[7] - d7 * x[11] + d1 * x[15];
  const V h3 = d7 * x[3] - c3 * x[7] + d1 * x[11] - d5 * x[15];

  const V e[4] = {e0, e1, e2, e3}, f[4] = {f0, f1, f2, f3};
  const V g[4] = {g0, g1, g2, g3}, h[4] = {h0, h1, h2, h3};
  V r[18];
  for (int m = 0; m < 4; ++m) {
    const V a = e[m] + f[m], b = (g[m] + h[m]) * s[m];
    r[m] = a + b;
    r[17 - m] = a - b;
  }
  r[4] = e4 + g4;
  r[13] = e4 - g4;
  for (int m = 5; m < 9; ++m) {
    const int n = 8 - m;
    const V a = e[n] - f[n], b = (g[n] - h[n]) * s[m];
    r[m] = a + b;
    r[17 - m] = a - b;
  }

#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) {
    Out(i, r[9 + i] * W[i]);
    Out(9 + i, r[17 - i] * W[9 + i]);
    Out(18 + i, r[8 - i] * W[18 + i]);
    Out(27 + i, r[i] * W[27 + i]);
  }
}

// Block type 2.
template <class V> [[gnu::always_inline]] inline void ShortBlocks(V* In, V* Out) {
  for (int i = 0; i < 36; ++i)
    Out[i] = V{};
  for (int b = 0; b < 3; ++b) {
    V* X = In + b; // X[3k] is line k of window b
    X[15] += X[12];
    X[12] += X[9];
    X[9] += X[6];
    X[6] += X[3];
    X[3] += X[0];
    X[15] += X[9];
    X[9] += X[3];
    const V p = X[0] + 0.5f * X[12];
    const V a0 = p + k3 * X[6], a1 = p - k3 * X[6], a2 = X[0] - X[12];
    const V q = X[3] + 0.5f * X[15];
    const V b0 = (q + k3 * X[9]) * s[1], b2 = (q - k3 * X[9]) * s[7];
    const V b1 = (X[3] - X[15]) * s[4];
    const V r0 = (a0 + b0) * t[0], r1 = (a2 + b1) * t[1], r2 = (a1 + b2) * t[2];
    const V r3 = (a1 - b2) * t[3], r4 = (a2 - b1) * t[4], r5 = (a0 - b0) * t[5];
    V* o = Out + 6 + 6 * b;
    o[0] += r3 * ws[0];
    o[1] += r4 * ws[1];
    o[2] += r5 * ws[2];
    o[3] += -r5 * ws[3];
    o[4] += -r4 * ws[4];
    o[5] += -r3 * ws[5];
    o[6] += -r2 * ws[6];
    o[7] += -r1 * ws[7];
    o[8] += -r0 * ws[8];
    o[9] += -r0 * ws[9];
    o[10] += -r1 * ws[10];
    o[11] += -r2 * ws[11];
  }
}

} // namespace InvMDCTLanes
