// SPDX-License-Identifier: MIT
// What a fuzz target does when the code under test breaks a promise: say which, then crash, so
// that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(Condition, What)                                                              \
  do {                                                                                             \
    if (!(Condition)) {                                                                            \
      std::fprintf(stderr, "fuzz check failed: %s (%s)\n", What, #Condition);                      \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)
