// SPDX-License-Identifier: MIT
// Fuzz target: the pipe stream over a socket written in pieces of the input's sizes, read back by
// reads and seeks of the input's choosing. Every byte returned is the stream's own at its
// position; a read within the window comes up short only at the end; the end is reported as it
// happened (a real end, or the read error with the bytes before it).
#include <cstdint>
#include <vector>

#include "decoder/PipeStream.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/PieceFeed.h"

namespace {

constexpr int64_t Window = TPipeStream::KeepBehind;

class TModel {
public:
  TModel(const uint8_t* Data, size_t Size, int Repeats)
      : FData(Data), FSize(static_cast<int64_t>(Size)), FLength(FSize * Repeats) {}
  int64_t Length() const { return FLength; }
  // Each repetition of the input differs, so that a byte from the wrong place shows.
  uint8_t At(int64_t I) const {
    return static_cast<uint8_t>(FData[I % FSize] ^ static_cast<uint8_t>(I / FSize * 151));
  }

private:
  const uint8_t* FData;
  int64_t FSize, FLength;
};

class TReader {
public:
  TReader(TPipeStream& Stream, const TModel& Model, TPieceFeed::TEnd End)
      : FStream(Stream), FModel(Model), FEnd(End) {}

  void Read(int64_t Count) {
    const int64_t At = FPosition;
    if (At > FFurthest) FFurthest = At;
    FBuffer.assign(static_cast<size_t>(Count > 0 ? Count : 0), 0);
    const int64_t Got = FStream.Read(FBuffer.data(), Count);
    FUZZ_REQUIRE(Got >= 0 && Got <= (Count > 0 ? Count : 0), "a read returned more than asked");
    for (int64_t I = 0; I < Got; ++I)
      FUZZ_REQUIRE(FBuffer[static_cast<size_t>(I)] == FModel.At(At + I),
                   "a read returned another position's byte");
    FPosition += Got;
    if (FPosition > FHighWater) FHighWater = FPosition;
    // Before the window (or before the start) a read may give nothing; within it, all it asks
    // for, up to the end.
    if (Count <= 0 || At < 0 || At < FFurthest - Window || Got == Count) return;
    FUZZ_REQUIRE(Ended(), "a read came up short before the end");
    const int64_t End = FStream.Size();
    FUZZ_REQUIRE(Got == (End > At ? End - At : 0), "a short read did not reach the end");
  }

  void Seek(int64_t Offset, int Origin) {
    const int64_t Expected = Offset + (Origin == soFromCurrent ? FPosition
                                       : Origin == soFromEnd   ? FStream.Size()
                                                               : 0);
    FPosition = FStream.Seek(Offset, Origin);
    FUZZ_REQUIRE(FPosition == Expected, "a seek went elsewhere");
  }

  // Reads on from the furthest point reached to the end, which must come as the feed made it.
  void Finish() {
    Seek(FHighWater > FFurthest ? FHighWater : FFurthest, soFromBeginning);
    for (int64_t Before = -1; FPosition != Before;) {
      Before = FPosition;
      Read(65536);
    }
    FUZZ_REQUIRE(FStream.ReadError() == TPieceFeed::ErrorOf(FEnd), "the end's error");
    const int64_t End = FStream.Size();
    if (FEnd == TPieceFeed::TEnd::ErrorAtOnce)
      FUZZ_REQUIRE(End == 0, "bytes from a descriptor that cannot be read");
    else
      FUZZ_REQUIRE(End == FModel.Length(), "the stream's length is not what was written");
  }

private:
  TPipeStream& FStream;
  const TModel& FModel;
  TPieceFeed::TEnd FEnd;
  int64_t FPosition = 0;
  int64_t FFurthest = 0;  // the furthest position a read started at
  int64_t FHighWater = 0; // the furthest position a read reached
  std::vector<uint8_t> FBuffer;

  // The end (once reached) is known: its length for a real end, its error otherwise.
  bool Ended() const {
    if (FEnd != TPieceFeed::TEnd::Close) return FStream.ReadError() != 0;
    return FStream.Size() == FModel.Length();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzInput In(Data, Size);
  const auto End = static_cast<TPieceFeed::TEnd>(In.Range(0, 2));
  // Up to 24 repetitions: longer than the window, so that it slides and drops what lies behind.
  const int Repeats = In.Range(1, 24);
  std::vector<uint32_t> Pieces(static_cast<size_t>(In.Range(1, 8)));
  for (uint32_t& Piece : Pieces)
    Piece = In.Word(2) % 65536 + 1;
  struct TOp {
    uint8_t Kind;
    int64_t Value;
  };
  std::vector<TOp> Ops(static_cast<size_t>(In.Range(0, 40)));
  for (TOp& Op : Ops) {
    Op.Kind = In.Byte();
    Op.Value = static_cast<int32_t>(In.Word(3) << 8) >> 8; // -2^23 .. 2^23
  }
  size_t ContentSize = 0;
  const uint8_t* Content = In.Rest(ContentSize);
  const TModel Model(Content, ContentSize, ContentSize ? Repeats : 0);

  TPieceFeed Feed([&Model](int64_t I) { return Model.At(I); }, Model.Length(), Pieces, End);
  FUZZ_REQUIRE(Feed.ReaderFd() >= 0, "no descriptor for the feed");
  TPipeStream Stream(Feed.ReaderFd(), true);
  TReader Reader(Stream, Model, End);
  for (const TOp& Op : Ops) {
    switch (Op.Kind % 4) {
    case 0:
      Reader.Read((Op.Value < 0 ? -Op.Value : Op.Value) % (1 << 20));
      break;
    case 1:
      Reader.Seek(Op.Value, soFromCurrent);
      break;
    case 2:
      Reader.Seek(Op.Value < 0 ? -Op.Value : Op.Value, soFromBeginning);
      break;
    default:
      Reader.Seek(-(Op.Value & 0xFFFF), soFromEnd);
      break;
    }
  }
  Reader.Finish();
  return 0;
}
