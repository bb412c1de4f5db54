// SPDX-License-Identifier: MIT
// Fuzz target: one stream decoded from memory and through the pipe stream, fed in pieces of the
// input's sizes, must give the same frames and samples. A pipe's size is known once its end has
// been read, and its end is not looked at for tags: the pipe is held to memory that tells its
// size likewise, and to the file's decode whenever the file's tags leave it the same audio. After a
// seek (through the frame index in memory, decoding forward through the pipe) both give the samples
// of their whole decode from the frame the seek lands on.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/MPEGPlayer.h"
#include "decoder/PipeStream.h"
#include "decoder/Tags.h"
#include "tests/fuzz/CappedSink.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/PieceFeed.h"

namespace {

// Enough frames to carry the pipe's window past the stream's start when its frames are long.
constexpr int MaxFrames = 64;

// Memory read as a pipe is: the size is known once a read has reached the end.
class TLateSizeStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t Got = TBytesStream::Read(Buffer, Count);
    FEndRead = FEndRead || Got < Count;
    return Got;
  }
  int64_t Size() const override { return FEndRead ? TBytesStream::Size() : 0; }

private:
  bool FEndRead = false;
};

struct TDecoded {
  bool Found = false;
  int Channels = 0, Frequency = 0, Frames = 0;
  int Landing = 0;        // after a seek: the sampling frequency of the frame it landed on
  uint64_t Concealed = 0; // frames whose damaged data was muted
  std::vector<int16_t> PCM;
  bool operator==(const TDecoded& O) const {
    return Found == O.Found && Channels == O.Channels && Frequency == O.Frequency &&
           Frames == O.Frames && PCM == O.PCM;
  }
};

// Decodes Stream, first moved to sample Seek when that is not negative; Landed is where the seek
// landed.
TDecoded Decode(std::unique_ptr<TStream> Stream, int64_t Seek = -1, int64_t* Landed = nullptr) {
  TMPEGPlayer Player;
  Player.LoadFromStream(std::move(Stream));
  TDecoded Out;
  Out.Found = Player.FrameFound();
  if (!Out.Found) return Out;
  if (Seek >= 0) {
    *Landed = Player.Seek(Seek);
    Out.Landing = Player.Frequency();
  }
  TCappedSink Sink(MaxFrames);
  Sink.KeepPCM(true);
  Sink.ExpectFrameSamples([&Player] { return Player.FrameSamples(); });
  try {
    Player.DecodeAll(Sink);
  } catch (const TCappedSink::TEnough&) {
  }
  Out.Channels = Sink.Channels();
  Out.Frequency = Sink.Frequency();
  Out.Frames = Sink.Frames();
  Out.PCM = Sink.PCM();
  Out.Concealed = Player.ConcealedFrames();
  return Out;
}

// A decode after a seek to Target against the whole decode: it lands at or before the target, in
// the whole decode's format, and goes on with the whole decode's samples from there, unless it
// landed in a part of another rate, whose resampler starts afresh there, or frames were damaged
// (what concealing them leaves in the reservoir reaches back further than a seek decodes).
void CheckSeek(const TDecoded& Whole, int64_t Target, const TDecoded& Sought, int64_t Landed,
               const char* What) {
  FUZZ_REQUIRE(Landed >= 0 && Landed <= Target, What);
  FUZZ_REQUIRE(Sought.PCM.empty() ||
                   (Sought.Channels == Whole.Channels && Sought.Frequency == Whole.Frequency),
               What);
  if (Sought.Landing != Whole.Frequency || Whole.Concealed != 0) return;
  const size_t From = static_cast<size_t>(Landed) * static_cast<size_t>(Whole.Channels);
  const size_t Both =
      std::min(Whole.PCM.size() - std::min(From, Whole.PCM.size()), Sought.PCM.size());
  FUZZ_REQUIRE(std::equal(Sought.PCM.begin(), Sought.PCM.begin() + static_cast<long>(Both),
                          Whole.PCM.begin() + static_cast<long>(From)),
               What);
  FUZZ_REQUIRE(Both > 0 || From >= Whole.PCM.size(), What);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzInput In(Data, Size);
  // The stream repeated: long enough for the pipe's window to slide.
  const int Repeats = In.Range(1, 8);
  std::vector<uint32_t> Pieces(static_cast<size_t>(In.Range(1, 4)));
  for (uint32_t& Piece : Pieces)
    Piece = In.Word(2) % 65536 + 1;
  size_t Length = 0;
  const uint8_t* Content = In.Rest(Length);
  std::vector<uint8_t> Bytes;
  for (int i = 0; i < Repeats; ++i)
    Bytes.insert(Bytes.end(), Content, Content + Length);
  const int64_t Total = static_cast<int64_t>(Bytes.size());

  const TDecoded LateSized = Decode(std::make_unique<TLateSizeStream>(Bytes.data(), Total));
  TDecoded Piped;
  {
    TPieceFeed Feed([&Bytes](int64_t I) { return Bytes[static_cast<size_t>(I)]; }, Total, Pieces,
                    TPieceFeed::TEnd::Close);
    FUZZ_REQUIRE(Feed.ReaderFd() >= 0, "no descriptor for the feed");
    Piped = Decode(std::make_unique<TPipeStream>(Feed.ReaderFd(), true));
  }
  FUZZ_REQUIRE(Piped == LateSized, "the pipe gave other frames or samples than memory read alike");

  const TDecoded Sized = Decode(std::make_unique<TBytesStream>(Bytes.data(), Total));
  // A file and a pipe find the same audio unless the file ends with a tag or begins with one
  // that claims more than the file holds (believed through a pipe, which cannot look ahead).
  TBytesStream AsFile(Bytes.data(), Total);
  TLateSizeStream AsPipe(Bytes.data(), Total);
  const TAudioRange File = FindAudioRange(AsFile);
  if (File.End == Total && File.Start == FindAudioRange(AsPipe).Start)
    FUZZ_REQUIRE(Sized == Piped, "the pipe gave other frames or samples than the file");

  if (!Piped.Found || Piped.Channels == 0 || !Sized.Found || Sized.Channels == 0) return 0;
  const int64_t Decoded = static_cast<int64_t>(Sized.PCM.size()) / Sized.Channels;
  const int64_t Target = int64_t{Pieces[0]} * 37 % (Decoded + 1);
  int64_t Landed = -1;
  const TDecoded FromIndex =
      Decode(std::make_unique<TBytesStream>(Bytes.data(), Total), Target, &Landed);
  CheckSeek(Sized, Target, FromIndex, Landed, "a seek in memory gave other samples");
  if (Target > static_cast<int64_t>(Piped.PCM.size()) / Piped.Channels) return 0;
  TPieceFeed Feed([&Bytes](int64_t I) { return Bytes[static_cast<size_t>(I)]; }, Total, Pieces,
                  TPieceFeed::TEnd::Close);
  FUZZ_REQUIRE(Feed.ReaderFd() >= 0, "no descriptor for the feed");
  const TDecoded Forward =
      Decode(std::make_unique<TPipeStream>(Feed.ReaderFd(), true), Target, &Landed);
  CheckSeek(Piped, Target, Forward, Landed, "a seek through the pipe gave other samples");
  return 0;
}
