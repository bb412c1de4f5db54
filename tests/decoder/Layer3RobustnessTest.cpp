// SPDX-License-Identifier: MIT
// Damaged and unusual streams through the Layer III decoder: no crash, no hang, sane output.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/decoder/Layer3Decode.h"
#include "tests/support/TestData.h"

TEST(Layer3Robustness, EveryDamagedStreamDecodes) {
  REQUIRE_VECTOR(Dir, "robustness");
  int Files = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
    if (Entry.path().extension() != ".bit") continue;
    SCOPED_TRACE(Entry.path().filename().string());
    const std::vector<uint8_t> Bytes = testdata::ReadFile(Entry.path());
    for (uint8_t Select : {0, 3}) {
      const l3test::TDecoded Out = l3test::DecodeLayer3(Bytes, Select);
      // Every frame either yields a whole frame of samples or nothing at all.
      if (Out.Blocks > 0) {
        EXPECT_EQ(Out.Samples.size() % (576u * size_t(Out.Channels)), 0u);
      }
      EXPECT_LE(Out.Blocks, Out.Frames);
    }
    ++Files;
  }
  EXPECT_GT(Files, 40);
}
