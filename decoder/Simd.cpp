// SPDX-License-Identifier: MIT
// SimdLevel: cpuid through the compiler's built-ins, overridable from the environment.
#include "decoder/Simd.h"

#include <cstdlib>
#include <cstring>

// Decides which kernel level the decoder uses. A level is available when the build target allows
// it and, for Avx2, when the processor reports both AVX2 and FMA. SimdLevel detects once and keeps
// the answer, so a later change to the environment has no effect.
bool SimdAvailable(TSimd Level) {
  switch (Level) {
  case TSimd::Scalar:
    return true;
  case TSimd::Sse2:
    return CADENZO_SIMD_X86 != 0; // part of x86-64 itself
  case TSimd::Avx2:
#if CADENZO_SIMD_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
  }
  return false;
}

const char* SimdName(TSimd Level) {
  switch (Level) {
  case TSimd::Scalar:
    return "scalar";
  case TSimd::Sse2:
    return "sse2";
  case TSimd::Avx2:
    return "avx2";
  }
  return "scalar";
}

namespace {

TSimd Detect() {
  constexpr TSimd Levels[] = {TSimd::Avx2, TSimd::Sse2, TSimd::Scalar}; // highest first
  // A name that matches no level, or one the processor cannot run, returns nothing here, and the
  // automatic choice below decides.
  if (const char* Asked = std::getenv("CADENZO_SIMD"))
    for (TSimd Level : Levels)
      if (std::strcmp(Asked, SimdName(Level)) == 0 && SimdAvailable(Level)) return Level;
  for (TSimd Level : Levels)
    if (SimdAvailable(Level)) return Level;
  return TSimd::Scalar;
}

} // namespace

TSimd SimdLevel() {
  static const TSimd Level = Detect();
  return Level;
}
