// SPDX-License-Identifier: MIT
// The synthesis filter's portable kernel: the butterflies and the windowing one value at a time.
#include "decoder/SynthFilterKernels.h"

namespace {

// The 16-point kernel: four butterfly stages, sums in the lower and scaled differences in the
// upper half of each block. x is overwritten.
void Kernel16(float* x, float* u) {
  // The stages go from x to y, to z, back into x and then to u. u must not overlap x, since the
  // last stage writes u[g] before it reads x[g] again.
  float y[16], z[16];
  for (int i = 0; i < 8; ++i) {
    y[i] = x[i] + x[15 - i];
    y[8 + i] = (x[i] - x[15 - i]) * InvCos.InvCos32[i];
  }
  // h picks the half: with h = 8 and i = 1, z[9] is y[9] + y[14] and z[13] their scaled
  // difference.
  for (int h = 0; h < 16; h += 8)
    for (int i = 0; i < 4; ++i) {
      z[h + i] = y[h + i] + y[h + 7 - i];
      z[h + 4 + i] = (y[h + i] - y[h + 7 - i]) * InvCos.InvCos16[i];
    }
  for (int q = 0; q < 16; q += 4)
    for (int i = 0; i < 2; ++i) {
      x[q + i] = z[q + i] + z[q + 3 - i];
      x[q + 2 + i] = (z[q + i] - z[q + 3 - i]) * InvCos.InvCos8[i];
    }
  for (int g = 0; g < 16; g += 2) {
    u[g] = x[g] + x[g + 1];
    u[g + 1] = (x[g] - x[g + 1]) * InvCos.InvCos4[0];
  }
}

void Halves(const float* S, float* E, float* O) {
  float x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = S[i] + S[31 - i];
  Kernel16(x, E);
  // Kernel16 has overwritten x, so the differences are taken from S afresh.
  for (int i = 0; i < 16; ++i)
    x[i] = (S[i] - S[31 - i]) * InvCos.InvCos64[i];
  Kernel16(x, O);
}

void WindowScalar(const float (*Rows)[32], float Factor, int16_t* Pcm) {
  float Sums[32] = {};
  for (int m = 0; m < 16; ++m) {
    // The rows run backwards against the window: m = 0 pairs Rows[15] with D[0]. Adding in
    // ascending m matches WindowSums, and float sums depend on that order.
    const float* Row = Rows[15 - m];
    for (int j = 0; j < 32; ++j)
      Sums[j] += Row[j] * NaturalWindow.D[m][j];
  }
  for (int j = 0; j < 32; ++j)
    Pcm[j] = TSynthesisFilter::PCMSample(Factor == 1.0f ? Sums[j] : Sums[j] * Factor);
}

void WindowStereoScalar(const float (*LeftRows)[32], float LeftFactor, const float (*RightRows)[32],
                        float RightFactor, int16_t* Pairs) {
  int16_t Pcm[2][32];
  WindowScalar(LeftRows, LeftFactor, Pcm[0]);
  WindowScalar(RightRows, RightFactor, Pcm[1]);
  // Sample 5 of the left channel lands in Pairs[10], the right one's in Pairs[11], so Pairs needs
  // room for 64 values.
  for (int i = 0; i < 32; ++i) {
    Pairs[2 * i] = Pcm[0][i];
    Pairs[2 * i + 1] = Pcm[1][i];
  }
}

struct TScalarKernel {
  // The :: reaches the function above; a bare Halves would name the member being declared.
  static constexpr auto Halves = ::Halves;
  static constexpr auto Window = WindowScalar;
  static constexpr auto Window2 = WindowStereoScalar;
  static void Store(const float* V, float* Row, float* Copy) {
    std::memcpy(Row, V, 32 * sizeof *V);
    std::memcpy(Copy, V, 32 * sizeof *V);
  }
};

} // namespace

void TSynthesisSlot::RunScalar(TSynthesisFilter& F, const float* In, TOBuffer& Sink) {
  RunNatural<TScalarKernel>(F, In, Sink);
}

void TSynthesisSlot::RunStereoScalar(TSynthesisFilter& Left, const float* InLeft,
                                     TSynthesisFilter& Right, const float* InRight,
                                     int16_t* Pairs) {
  RunNaturalStereo<TScalarKernel>(Left, InLeft, Right, InRight, Pairs);
}
