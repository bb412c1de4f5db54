// SPDX-License-Identifier: MIT
// The checking sink itself: it must flag each way a caller can break the sink contract, and
// accept what the contract allows (a later, longer frame's excess dropped at the block's end).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/CheckingSink.h"

namespace {

// Drives a TCheckingSink through scripted call sequences and compares its verdict, Ok(), with the
// one expected. The helpers feed samples either one channel at a time or interleaved, and a frame
// ends with WriteBlock. The first test runs a table of sequences, each on its own sink; the second
// follows frame lengths, dropped samples and block counts on two longer-lived sinks.
void Samples(TCheckingSink& S, int Channel, int Count) {
  for (int i = 0; i < Count; ++i)
    S.AppendSample(Channel, static_cast<int16_t>(i));
}

void StereoFrame(TCheckingSink& S, int Count) {
  for (int i = 0; i < Count; ++i) {
    S.AppendSample(0, 1);
    S.AppendSample(1, -1);
  }
  S.WriteBlock();
}

// Kept is the value Ok() must have once Calls has run: true for a sequence within the contract,
// false for one that breaks it.
struct TSequence {
  const char* Name;
  std::function<void(TCheckingSink&)> Calls;
  bool Kept;
};

} // namespace

TEST(CheckingSink, FlagsEveryBrokenRuleAndNothingElse) {
  const TSequence Sequences[] = {
      {"stereo Layer II frames",
       [](TCheckingSink& S) {
         S.Configure(2, 44100, 1, 2);
         for (int f = 0; f < 40; ++f)
           StereoFrame(S, 1152);
         S.Drain();
       },
       true},
      {"a skipped frame writes nothing",
       [](TCheckingSink& S) {
         S.Configure(1, 32000, 1, 1);
         Samples(S, 0, 384);
         S.WriteBlock();
         S.Drain();
       },
       true},
      {"sample before Configure", [](TCheckingSink& S) { Samples(S, 0, 1); }, false},
      {"channel 1 of a mono sink",
       [](TCheckingSink& S) {
         S.Configure(1, 44100, 1, 3);
         // Channels count from 0, so a mono sink takes channel 0 alone.
         Samples(S, 1, 1);
       },
       false},
      {"three channels", [](TCheckingSink& S) { S.Configure(3, 44100, 1, 3); }, false},
      {"a shorter frame before the last",
       [](TCheckingSink& S) {
         S.Configure(1, 44100, 1, 3);
         Samples(S, 0, 1151);
         S.WriteBlock();
         // The full frame that follows is what makes the 1151-sample one an error; the next case
         // ends on a short frame and is accepted.
         Samples(S, 0, 1152);
         S.WriteBlock();
       },
       false},
      {"a shorter last frame",
       [](TCheckingSink& S) {
         S.Configure(2, 44100, 1, 3);
         Samples(S, 0, 1152);
         Samples(S, 1, 1152);
         S.WriteBlock();
         Samples(S, 0, 100);
         Samples(S, 1, 100);
         S.WriteBlock();
         S.Drain();
       },
       true},
      {"channels out of step",
       [](TCheckingSink& S) {
         S.Configure(2, 44100, 1, 3);
         Samples(S, 0, 1152);
         Samples(S, 1, 576);
         S.WriteBlock();
       },
       false},
      {"a frame left half written",
       [](TCheckingSink& S) {
         S.Configure(1, 44100, 1, 3);
         Samples(S, 0, 32);
         S.Finish();
       },
       false},
      {"drained twice",
       [](TCheckingSink& S) {
         S.Configure(1, 44100, 1, 3);
         S.Drain();
         S.Drain();
       },
       false},
      {"a frame after Drain",
       [](TCheckingSink& S) {
         S.Configure(1, 44100, 1, 1);
         S.Drain();
         Samples(S, 0, 384);
         S.WriteBlock();
       },
       false},
      {"streaming from two threads",
       [](TCheckingSink& S) {
         S.Configure(1, 44100, 1, 1);
         Samples(S, 0, 384);
         S.WriteBlock();
         // Joining at once keeps the calls from overlapping: what is flagged is the change of
         // thread, not a race.
         std::thread([&] { Samples(S, 0, 384); }).join();
       },
       false},
  };
  for (const auto& Seq : Sequences) {
    // A fresh sink for each sequence, so that one broken rule cannot colour the next verdict.
    TCheckingSink Sink;
    Seq.Calls(Sink);
    EXPECT_EQ(Sink.Ok(), Seq.Kept) << Seq.Name << "\n" << Sink.Report();
  }
}

TEST(CheckingSink, KnowsTheFrameLengthItIsToldAndDropsPastTheBlock) {
  TCheckingSink Sink;
  Sink.KeepPCM(true);
  int Expected = 384;
  Sink.ExpectFrameSamples([&] { return Expected; });
  Sink.Configure(1, 32000, 1, 1); // a block of 32 Layer I frames: 12288 samples
  Samples(Sink, 0, 384);
  Sink.WriteBlock();
  EXPECT_TRUE(Sink.Ok());
  Samples(Sink, 0, 576); // a frame of another length than the stream's
  Sink.WriteBlock();
  EXPECT_FALSE(Sink.Ok());

  TCheckingSink Growing;
  Growing.Configure(1, 32000, 1, 1);
  // The block is full during the 11th frame (10 * 1152 = 11520, 11 * 1152 = 12672), so everything
  // past 12288 samples is dropped: 35712 - 12288 = 23424.
  for (int f = 0; f < 31; ++f) {
    Samples(Growing, 0, 1152); // Layer II frames after a Layer I start: allowed, cut at the block
    Growing.WriteBlock();
  }
  EXPECT_TRUE(Growing.Ok()) << Growing.Report();
  EXPECT_EQ(Growing.Dropped(), 31 * 1152 - 12288);
  // Blocks are counted by frames, not by samples: the block has long been full, yet it completes
  // only with the 32nd WriteBlock.
  EXPECT_EQ(Growing.Blocks(), 0);
  Samples(Growing, 0, 1152);
  Growing.WriteBlock();
  EXPECT_EQ(Growing.Blocks(), 1);
  // The first sink keeps the samples of the flagged frame too, and without a completed block.
  EXPECT_EQ(Sink.PCM().size(), 384u + 576u);
}
