// SPDX-License-Identifier: MIT
// TCappedSink: a checking sink that aborts on any break of its contract and ends the decode after
// a number of frames, as a device that fails would, so that a fuzz target's time goes to many
// inputs rather than to long stretches of frames that take the same paths.
#pragma once

#include "tests/support/CheckingSink.h"

class TCappedSink : public TCheckingSink {
public:
  // What WriteBlock throws once the last frame is in.
  struct TEnough {};

  explicit TCappedSink(int MaxFrames) : TCheckingSink(TOnViolation::Abort), FMaxFrames(MaxFrames) {}
  void WriteBlock() override {
    TCheckingSink::WriteBlock();
    if (Frames() == FMaxFrames) throw TEnough{};
  }

private:
  int FMaxFrames;
};
