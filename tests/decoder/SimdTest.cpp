// SPDX-License-Identifier: MIT
// The instruction-set level in use: the one CADENZO_SIMD asks for when the processor runs it (the
// per-level test stage relies on it), else the highest the processor runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "decoder/Simd.h"

TEST(Simd, LevelIsTheOneAskedForOrTheHighestAvailable) {
  const TSimd Levels[] = {TSimd::Scalar, TSimd::Sse2, TSimd::Avx2};
  EXPECT_TRUE(SimdAvailable(TSimd::Scalar));
  TSimd Highest = TSimd::Scalar;
  for (TSimd Level : Levels)
    if (SimdAvailable(Level)) Highest = Level;
  const char* Asked = std::getenv("CADENZO_SIMD");
  TSimd Want = Highest;
  for (TSimd Level : Levels)
    if (Asked && std::strcmp(Asked, SimdName(Level)) == 0 && SimdAvailable(Level)) Want = Level;
  EXPECT_EQ(SimdName(SimdLevel()), std::string(SimdName(Want)))
      << "CADENZO_SIMD=" << (Asked ? Asked : "(unset)");
}
