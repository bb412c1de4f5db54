// InvMDCT: 18-point inverse MDCT through two 9-point kernels, and three 6-point ones for short
// blocks; every intermediate is a single, in a fixed order, so results are reproducible.
#include "decoder/InvMDT.h"

namespace {
#include "decoder/generated/InvMDCTWindows.inc"

constexpr float c1 = 1.8793852415718f, c2 = 1.532088886238f, c4 = 0.34729635533386f;
constexpr float c3 = 1.732050808f;
constexpr float d1 = 1.9696155060244f, d5 = 1.2855752193731f, d7 = 0.68404028665134f;
constexpr float s[9] = {0.501909918f, 0.51763809f,  0.551688959f, 0.610387294f, 0.707106781f,
                        0.871723397f, 1.183100792f, 1.931851653f, 5.736856623f};
constexpr float k3 = 0.866025403f;
constexpr float t[6] = {0.50431448f,  0.5411961f,   0.630236207f,
                        0.821339815f, 1.306562965f, 3.830648788f};
constexpr float ws[12] = {0.130526192f, 0.382683432f, 0.608761429f, 0.79335334f,
                          0.923879532f, 0.991444861f, 0.991444861f, 0.923879532f,
                          0.79335334f,  0.608761429f, 0.382683432f, 0.130526192f};

void LongBlock(float* x, float* Out, const float* W) {
  for (int i = 17; i >= 1; --i)
    x[i] = x[i] + x[i - 1];
  for (int i = 17; i >= 3; i -= 2)
    x[i] = x[i] + x[i - 2];

  const float e0 = 2 * x[0] + x[12] + c1 * x[4] + c2 * x[8] + c4 * x[16];
  const float e1 = 2 * x[0] + x[4] - x[8] - 2 * x[12] - x[16];
  const float e2 = 2 * x[0] + x[12] - c4 * x[4] - c1 * x[8] + c2 * x[16];
  const float e3 = 2 * x[0] + x[12] - c2 * x[4] + c4 * x[8] - c1 * x[16];
  const float e4 = x[0] - x[4] + x[8] - x[12] + x[16];
  const float f0 = d1 * x[2] + c3 * x[6] + d5 * x[10] + d7 * x[14];
  const float f1 = c3 * (x[2] - x[10] - x[14]);
  const float f2 = d5 * x[2] - c3 * x[6] - d7 * x[10] + d1 * x[14];
  const float f3 = d7 * x[2] - c3 * x[6] + d1 * x[10] - d5 * x[14];

  const float g0 = 2 * x[1] + x[13] + c1 * x[5] + c2 * x[9] + c4 * x[17];
  const float g1 = 2 * x[1] + x[5] - x[9] - 2 * x[13] - x[17];
  const float g2 = 2 * x[1] + x[13] - c4 * x[5] - c1 * x[9] + c2 * x[17];
  const float g3 = 2 * x[1] + x[13] - c2 * x[5] + c4 * x[9] - c1 * x[17];
  const float g4 = (x[1] - x[5] + x[9] - x[13] + x[17]) * s[4];
  const float h0 = d1 * x[3] + c3 * x[7] + d5 * x[11] + d7 * x[15];
  const float h1 = c3 * (x[3] - x[11] - x[15]);
  const float h2 = d5 * x[3] - c3 * x[7] - d7 * x[11] + d1 * x[15];
  const float h3 = d7 * x[3] - c3 * x[7] + d1 * x[11] - d5 * x[15];

  const float e[4] = {e0, e1, e2, e3}, f[4] = {f0, f1, f2, f3};
  const float g[4] = {g0, g1, g2, g3}, h[4] = {h0, h1, h2, h3};
  float r[18];
  for (int m = 0; m < 4; ++m) {
    const float a = e[m] + f[m], b = (g[m] + h[m]) * s[m];
    r[m] = a + b;
    r[17 - m] = a - b;
  }
  r[4] = e4 + g4;
  r[13] = e4 - g4;
  for (int m = 5; m < 9; ++m) {
    const int n = 8 - m;
    const float a = e[n] - f[n], b = (g[n] - h[n]) * s[m];
    r[m] = a + b;
    r[17 - m] = a - b;
  }

  for (int i = 0; i < 9; ++i) {
    Out[i] = -r[9 + i] * W[i];
    Out[9 + i] = r[17 - i] * W[9 + i];
    Out[18 + i] = r[8 - i] * W[18 + i];
    Out[27 + i] = r[i] * W[27 + i];
  }
}

void ShortBlocks(float* In, float* Out) {
  for (int i = 0; i < 36; ++i)
    Out[i] = 0.0f;
  for (int b = 0; b < 3; ++b) {
    float* X = In + b; // X[k] is In[3k + b]
    X[15] += X[12];
    X[12] += X[9];
    X[9] += X[6];
    X[6] += X[3];
    X[3] += X[0];
    X[15] += X[9];
    X[9] += X[3];
    const float p = X[0] + 0.5f * X[12];
    const float a0 = p + k3 * X[6], a1 = p - k3 * X[6], a2 = X[0] - X[12];
    const float q = X[3] + 0.5f * X[15];
    const float b0 = (q + k3 * X[9]) * s[1], b2 = (q - k3 * X[9]) * s[7];
    const float b1 = (X[3] - X[15]) * s[4];
    const float r0 = (a0 + b0) * t[0], r1 = (a2 + b1) * t[1], r2 = (a1 + b2) * t[2];
    const float r3 = (a1 - b2) * t[3], r4 = (a2 - b1) * t[4], r5 = (a0 - b0) * t[5];
    float* o = Out + 6 + 6 * b;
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
} // namespace

void InvMDCT(float* In, float* Out, int BlockType) {
  if (BlockType == 2)
    ShortBlocks(In, Out);
  else
    LongBlock(In, Out, LongWindows[BlockType & 3]);
}
