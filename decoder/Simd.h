// SPDX-License-Identifier: MIT
// The instruction-set levels the hot loops have kernels for, the one in use, and the table through
// which each stage picks its kernel for a level.
#pragma once

#include <cstdint>

// Scalar: portable C++, compiled on every machine. Sse2 and Avx2 (with FMA): x86-64 only.
enum class TSimd : uint8_t { Scalar, Sse2, Avx2 };

#if defined(__x86_64__)
#define CADENZO_SIMD_X86 1
#else
#define CADENZO_SIMD_X86 0
#endif

// The level the decoder uses, chosen once at start-up: the highest this processor runs, or the one
// CADENZO_SIMD names (scalar, sse2 or avx2) when the processor runs it.
TSimd SimdLevel();
// Whether this processor runs Level's kernels.
bool SimdAvailable(TSimd Level);
// "scalar", "sse2" or "avx2".
const char* SimdName(TSimd Level);

// One stage's kernel for each level. Levels without a kernel of their own repeat the one below.
// A stage function takes the level as its last argument (SimdLevel() by default) and calls
// Kernels[Level].
template <class TKernel> struct TSimdKernels {
  TKernel Scalar, Sse2, Avx2;
  constexpr TKernel operator[](TSimd Level) const {
    return Level == TSimd::Avx2 ? Avx2 : Level == TSimd::Sse2 ? Sse2 : Scalar;
  }
};
