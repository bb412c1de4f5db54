// SPDX-License-Identifier: MIT
// Fuzz target: one stream decoded from memory and through the pipe stream, fed in pieces of the
// input's sizes, must give the same frames and samples. A pipe's size is known once its end has
// been read, and its end is not looked at for tags: the pipe is held to memory that tells its
// size likewise, and to the file's decode whenever the file's tags leave it the same audio.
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
  std::vector<int16_t> PCM;
  bool operator==(const TDecoded& O) const {
    return Found == O.Found && Channels == O.Channels && Frequency == O.Frequency &&
           Frames == O.Frames && PCM == O.PCM;
  }
};

TDecoded Decode(std::unique_ptr<TStream> Stream) {
  TMPEGPlayer Player;
  Player.LoadFromStream(std::move(Stream));
  TDecoded Out;
  Out.Found = Player.FrameFound();
  if (!Out.Found) return Out;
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
  return Out;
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

  // A file and a pipe find the same audio unless the file ends with a tag or begins with one
  // that claims more than the file holds (believed through a pipe, which cannot look ahead).
  TBytesStream AsFile(Bytes.data(), Total);
  TLateSizeStream AsPipe(Bytes.data(), Total);
  const TAudioRange File = FindAudioRange(AsFile);
  auto Sized = std::make_unique<TBytesStream>(Bytes.data(), Total);
  if (File.End == Total && File.Start == FindAudioRange(AsPipe).Start)
    FUZZ_REQUIRE(Decode(std::move(Sized)) == Piped,
                 "the pipe gave other frames or samples than the file");
  return 0;
}
