// SPDX-License-Identifier: MIT
// The capture device: a clock that passes everything written while its writer streams counts as
// an underrun; a pause after the writer ended its sound does not.
#include "tests/support/CaptureBackend.h"
#include "platform/audio/Backend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CaptureBackend, CountsRunningDryWhileStreamingOnly) {
  TCaptureBackend Capture;
  auto Out = Capture.Open(2, 44100);
  ASSERT_NE(Out, nullptr);
  const std::vector<int16_t> Frames(2 * 441, 0); // 10 ms
  const long long Start = Underruns().Device;
  Out->Write(Frames.data(), 441);
  Capture.Advance(5);
  Out->Write(Frames.data(), 441); // still ahead of the clock
  EXPECT_EQ(Underruns().Device, Start);
  Capture.Advance(100);
  Out->Write(Frames.data(), 441);
  EXPECT_EQ(Underruns().Device, Start + 1);
  Out->EndOfSound();
  Capture.Advance(100);
  Out->Write(Frames.data(), 441);
  EXPECT_EQ(Underruns().Device, Start + 1);
}

} // namespace
