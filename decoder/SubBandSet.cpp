// SPDX-License-Identifier: MIT
// TSubbandSet::Requantise: a slot's codes of all 32 subbands and both channels turned into samples
// by kernels of each instruction-set level, every lane doing TRequantiser::Sample's operations in
// its order (no fused multiply-add), so that every level gives the same samples.
#include "decoder/SubBandSet.h"

#if CADENZO_SIMD_X86
#include <immintrin.h>
#endif

namespace {

using TRows = float[TSubbandSet::MaxSlots][32];
using TRequantise = void (*)(TRows* Rows, const TRequantiserRows& R, uint32_t Slots, int Part);

// Works in place: each code is overwritten by its sample, so a second call on the same rows would
// requantise samples. Zero Slots leaves the rows untouched.
void RequantiseScalar(TRows* Rows, const TRequantiserRows& R, uint32_t Slots, int Part) {
  for (int c = 0; c < 2; ++c)
    for (uint32_t s = 0; s < Slots; ++s)
      for (uint32_t sb = 0; sb < 32; ++sb) {
        const TRequantiser Q{R.Factor[c][sb], R.Offset[c][sb], R.Addend[c][sb],
                             R.Multiplier[c][sb]};
        Rows[c][s][sb] = Q.Sample(Rows[c][s][sb], R.Scale[Part][c][sb]);
      }
}

#if CADENZO_SIMD_X86
// The slot loop is innermost here, unlike in the scalar kernel, so the coefficients of four
// subbands are loaded once and serve every slot.
void RequantiseSSE2(TRows* Rows, const TRequantiserRows& R, uint32_t Slots, int Part) {
  for (int c = 0; c < 2; ++c)
    for (uint32_t sb = 0; sb < 32; sb += 4) {
      const __m128 Factor = _mm_load_ps(&R.Factor[c][sb]), Offset = _mm_load_ps(&R.Offset[c][sb]);
      const __m128 Addend = _mm_load_ps(&R.Addend[c][sb]);
      const __m128 Multiplier = _mm_load_ps(&R.Multiplier[c][sb]);
      const __m128 Scale = _mm_load_ps(&R.Scale[Part][c][sb]);
      // A slot's row is 32 floats, 128 bytes, so stepping s keeps the alignment that the aligned
      // loads and stores need.
      for (uint32_t s = 0; s < Slots; ++s) {
        float* At = &Rows[c][s][sb];
        const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_load_ps(At), Factor), Offset);
        // With code 3, Factor 0.5, Offset -1, Addend 0.5, Multiplier 2 and Scale 0.25: x = 0.5,
        // then 1, 2 and 0.5. Multiplying Multiplier by Scale first could round differently.
        _mm_store_ps(At, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(x, Addend), Multiplier), Scale));
      }
    }
}

// Compiled for AVX2 whatever the file's flags, so it may run only where the processor has it.
__attribute__((target("avx2,fma"))) void RequantiseAVX2(TRows* Rows, const TRequantiserRows& R,
                                                        uint32_t Slots, int Part) {
  for (int c = 0; c < 2; ++c)
    for (uint32_t sb = 0; sb < 32; sb += 8) {
      const __m256 Factor = _mm256_load_ps(&R.Factor[c][sb]);
      const __m256 Offset = _mm256_load_ps(&R.Offset[c][sb]);
      const __m256 Addend = _mm256_load_ps(&R.Addend[c][sb]);
      const __m256 Multiplier = _mm256_load_ps(&R.Multiplier[c][sb]);
      const __m256 Scale = _mm256_load_ps(&R.Scale[Part][c][sb]);
      for (uint32_t s = 0; s < Slots; ++s) {
        float* At = &Rows[c][s][sb];
        const __m256 x = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(At), Factor), Offset);
        _mm256_store_ps(At,
                        _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(x, Addend), Multiplier), Scale));
      }
    }
}

constexpr TSimdKernels<TRequantise> Kernels{RequantiseScalar, RequantiseSSE2, RequantiseAVX2};
#else
// Without x86 every level maps to the scalar kernel, so a caller may still pass any Level.
constexpr TSimdKernels<TRequantise> Kernels{RequantiseScalar, RequantiseScalar, RequantiseScalar};
#endif

} // namespace

// Slots must not exceed MaxSlots; nothing here checks it. Lanes left zero by ClearRows are
// computed too and stay 0.
void TSubbandSet::Requantise(uint32_t Slots, int Part, TSimd Level) {
  Kernels[Level](Rows, Requantisers, Slots, Part);
}
