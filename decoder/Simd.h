// SPDX-License-Identifier: MIT
// Which vector instructions the hot loops use, chosen once at run time from what the processor
// offers; CADENZO_SIMD=sse2 in the environment forces the baseline path (tests run both).
#pragma once

enum class TSimd { Baseline, Avx2Fma };

TSimd SimdLevel();
