// SPDX-License-Identifier: MIT
// SimdLevel: cpuid through the compiler's built-ins, overridable from the environment.
#include "decoder/Simd.h"

#include <cstdlib>
#include <cstring>

namespace {

TSimd Detect() {
  const char* Forced = std::getenv("CADENZO_SIMD");
  if (Forced && std::strcmp(Forced, "sse2") == 0) return TSimd::Baseline;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return TSimd::Avx2Fma;
#endif
  return TSimd::Baseline;
}

} // namespace

TSimd SimdLevel() {
  static const TSimd Level = Detect();
  return Level;
}
