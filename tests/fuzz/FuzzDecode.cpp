// SPDX-License-Identifier: MIT
// Fuzz target: the whole-file decode, through the player's frame loop into a sink that aborts on
// any break of its contract and ends the decode after a few frames; loading again must find the
// same stream.
#include <cstdint>
#include <memory>

#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "tests/fuzz/CappedSink.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Enough frames for the bit reservoir to reach back over several frames and for streams that
// change layer or rate early on.
constexpr int MaxFrames = 16;

int DecodeOnce(TMPEGPlayer& Player, const uint8_t* Data, size_t Size) {
  Player.LoadFromStream(std::make_unique<TBytesStream>(Data, static_cast<int64_t>(Size)));
  // What a window asks before playing; none of it may fault on a stream of no frame.
  (void)Player.Duration();
  (void)Player.BitRate();
  (void)Player.Frequency();
  (void)Player.MaxNumberOfFrames();
  TCappedSink Sink(MaxFrames);
  Sink.ExpectFrameSamples([&Player] { return Player.FrameSamples(); });
  // A stream without a frame is refused before the sink is touched.
  if (!Player.FrameFound()) {
    bool Refused = false;
    try {
      Player.DecodeAll(Sink);
    } catch (const Exception&) {
      Refused = true;
    }
    FUZZ_REQUIRE(Refused && Sink.Configures() == 0, "a stream of no frame reached the sink");
    return 0;
  }
  bool Capped = false;
  try {
    Player.DecodeAll(Sink);
  } catch (const TCappedSink::TEnough&) {
    Capped = true;
  }
  Sink.Finish();
  FUZZ_REQUIRE(Capped || Sink.Drains() == 1, "a stream that ended by itself was not drained once");
  FUZZ_REQUIRE(!Player.Playing(), "the player still runs after its sink failed");
  // The smallest frame any header describes is 24 bytes, and frames do not overlap.
  FUZZ_REQUIRE(static_cast<size_t>(Sink.Frames()) <= Size / 24, "more frames than bytes allow");
  (void)Player.Duration();
  return Sink.Frames();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TMPEGPlayer Player;
  const int First = DecodeOnce(Player, Data, Size);
  FUZZ_REQUIRE(DecodeOnce(Player, Data, Size) == First, "a second load decoded other frames");
  return 0;
}
