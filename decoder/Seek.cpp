// SPDX-License-Identifier: MIT
// TSeeker: the index of frame positions, the choice of the frames to decode before the landing
// frame, and the forward reading of a stream that cannot seek.
#include "decoder/Seek.h"

#include <algorithm>
#include <cmath>

#include "decoder/Layer3.h"
#include "decoder/OBuffer.h"

namespace {

// Takes the PCM of the frames decoded before the landing frame and drops it, counting the
// frames that gave any.
class TDiscardSink : public TOBuffer {
public:
  void AppendSample(int, int16_t) override {}
  void AppendSamples(int, const int16_t*, int) override {}
  void WriteBlock() override { ++Blocks; }
  void Clear() override {}
  void Stop() override {}
  int64_t Blocks = 0;
};

int32_t LayerOf(uint32_t Word) {
  return 4 - static_cast<int32_t>((Word >> 17) & 3);
}
uint8_t VersionOf(uint32_t Word) {
  return static_cast<uint8_t>((Word >> 19) & 1);
}

// Main-data bytes a Layer III frame adds to the reservoir (0 for the other layers).
int64_t MainDataBytes(uint32_t Word, int64_t Length) {
  if (LayerOf(Word) != 3) return 0;
  const bool Mono = ((Word >> 6) & 3) == 3;
  const int64_t SideInfo = VersionOf(Word) == 1 ? (Mono ? 17 : 32) : (Mono ? 9 : 17);
  const int64_t Overhead = 4 + (((Word >> 16) & 1) == 0 ? 2 : 0) + SideInfo;
  return Length > Overhead ? Length - Overhead : 0;
}

// How far back main_data_begin may reach: 9 bits in MPEG-1, 8 in MPEG-2.
int64_t ReservoirReach(uint32_t Word) {
  if (LayerOf(Word) != 3) return 0;
  return VersionOf(Word) == 1 ? 511 : 255;
}

} // namespace

void TSeeker::Reset() {
  FMarks.clear();
  FWalked = TMark{};
  FWalkedAll = false;
  FStarted = false;
  FRate = 0;
  FForward = TMark{};
  FForward.Frame = -1;
}

// A decode from the start gives each frame its samples, but for the leading frames of a Layer
// III decoder's run whose main data is not complete: the decoder starts afresh at the stream's
// first frame, at a part of another format and where the layer becomes 3.
void TSeeker::Step(TBitStream& Stream, TMark& Mark, int64_t Offset, uint32_t Word,
                   int64_t Length) const {
  TRun& Run = Mark.Run;
  const uint32_t Before = Mark.Part.Word;
  if (Before == 0 || !THeader::SameFormat(Word, Before) ||
      (LayerOf(Word) == 3 && LayerOf(Before) != 3))
    Run = TRun{};
  bool Decoded = true;
  if (LayerOf(Word) == 3 && !Run.Started) {
    const TLayerIII_Decoder::TLeadingFrame Leading =
        TLayerIII_Decoder::LeadingFrame(Stream, Offset, Word, Length, Run.Appended);
    Run.Started = Leading.Complete;
    Decoded = Leading.Complete;
    if (!Leading.Complete) Run.Appended += Leading.Held;
  }
  Mark.Offset = Offset + Length;
  Advance(Mark, Word, Decoded);
}

// A part of another rate is resampled to the first frame's as a whole: what it gives is its
// samples at that rate, rounded.
void TSeeker::Advance(TMark& Mark, uint32_t Word, bool Decoded) const {
  TPart& Part = Mark.Part;
  if (Part.Word == 0 || !THeader::SameFormat(Word, Part.Word)) Part = {Word, Mark.Output, 0};
  Part.Word = Word;
  const int64_t Samples = SamplesPerFrame(LayerOf(Word), VersionOf(Word));
  if (Decoded) Part.Input += Samples;
  const int32_t Rate = THeader::FrequencyOf(Word);
  Mark.Frame += 1;
  Mark.Sample += Samples;
  Mark.Output = Rate == FRate || FRate <= 0
                    ? Part.Output + Part.Input
                    : Part.Output + std::llround(static_cast<double>(Part.Input) * FRate / Rate);
}

void TSeeker::Extend(TBitStream& Stream, THeader& Header, int64_t Sample) {
  if (!FStarted) {
    FStarted = true;
    FWalked.Offset = Header.FirstFrameOffset();
    FRate = THeader::FrequencyOf(Header.FirstWord());
  }
  if (FWalkedAll || FWalked.Output > Sample) return;
  bool Stopped = false;
  Header.VisitFrames(Stream, FWalked.Offset, [&](int64_t At, uint32_t Word, int64_t Length) {
    if (FWalked.Frame % MarkEvery == 0) {
      FMarks.push_back(FWalked);
      FMarks.back().Offset = At;
    }
    Step(Stream, FWalked, At, Word, Length);
    Stopped = FWalked.Output > Sample;
    return !Stopped;
  });
  FWalkedAll = !Stopped;
}

TSeeker::TLanding TSeeker::Seek(TBitStream& Stream, THeader& Header, TFrameDecoder& Frames,
                                TCRC16*& CRC, uint8_t Select, bool Loaded, int64_t Sample) {
  if (Sample < 0) Sample = 0;
  if (!Stream.Seekable()) return Forward(Stream, Header, Frames, CRC, Select, Loaded, Sample);
  Extend(Stream, Header, Sample);
  const TLanding End{true, false, FWalked.Sample, FWalked.Output};
  if (FMarks.empty() || Sample >= FWalked.Output) return End;

  // The frames from a few marks before the landing frame up to it, walked again: enough to find
  // where its decoding must start.
  struct TFrame {
    int64_t Offset, Length, Sample, Output, MainData;
    int32_t Frame;
    uint32_t Word;
  };
  constexpr size_t MarksBack = 3;
  const auto After = std::upper_bound(FMarks.begin(), FMarks.end(), Sample,
                                      [](int64_t S, const TMark& M) { return S < M.Output; });
  const TMark& From = *(After - std::min<ptrdiff_t>(MarksBack, After - FMarks.begin()));
  std::vector<TFrame> Run;
  TMark At = From;
  Header.VisitFrames(Stream, From.Offset, [&](int64_t Offset, uint32_t Word, int64_t Length) {
    Run.push_back(
        {Offset, Length, At.Sample, At.Output, MainDataBytes(Word, Length), At.Frame, Word});
    Step(Stream, At, Offset, Word, Length);
    return At.Output <= Sample;
  });
  if (Run.empty()) return End;
  const size_t Landing = Run.size() - 1;

  // The two frames before the landing frame decode as in a decode from the start when the
  // reservoir holds all the main data they may reach back to: then the overlap of the inverse
  // MDCT and the synthesis filters' history (16 slots, more than a frame of Layer I) are theirs.
  size_t First = Landing >= 2 ? Landing - 2 : 0;
  const int64_t Reach = ReservoirReach(Run[Landing].Word);
  for (int64_t Bytes = 0; First > 0 && Bytes < Reach;)
    Bytes += Run[--First].MainData;

  TDiscardSink Discard;
  Frames.Reset();
  Header.MoveTo(Stream, Run[First].Offset, Run[First].Frame, Run[First].Word, Run[First].Length);
  CRC = nullptr;
  bool More = Header.ReadHeader(Stream, CRC);
  while (More && Stream.CurrentFrame() < Run[Landing].Frame) {
    Frames.DecodeFrame(Stream, Header, CRC, Select, Discard);
    More = Header.ReadHeader(Stream, CRC);
  }
  return {true, More, Run[Landing].Sample, Run[Landing].Output};
}

// Forward only: the frames before the one that holds Sample are decoded, their PCM dropped.
TSeeker::TLanding TSeeker::Forward(TBitStream& Stream, THeader& Header, TFrameDecoder& Frames,
                                   TCRC16*& CRC, uint8_t Select, bool Loaded, int64_t Sample) {
  if (!Loaded) return {false, false, 0, 0};
  if (FRate == 0) FRate = THeader::FrequencyOf(Header.FirstWord());
  // Where the frame loaded starts: as the last forward seek counted it when it left the stream
  // there, else from the frames' samples.
  TMark At = FForward;
  if (Stream.CurrentFrame() != FForward.Frame) {
    At = TMark{};
    At.Frame = Stream.CurrentFrame();
    At.Sample = At.Output = int64_t{At.Frame} * SamplesPerFrame(Header.Layer, Header.Version);
  }
  if (Sample < At.Output) return {false, true, At.Sample, At.Output};
  TDiscardSink Discard;
  bool More = true;
  for (;;) {
    TMark After = At;
    Advance(After, Header.Word(), true);
    if (After.Output > Sample) break;
    const int64_t Blocks = Discard.Blocks;
    Frames.DecodeFrame(Stream, Header, CRC, Select, Discard);
    Advance(At, Header.Word(), Discard.Blocks > Blocks);
    More = Header.ReadHeader(Stream, CRC);
    if (!More) break;
  }
  At.Frame = Stream.CurrentFrame();
  FForward = At;
  return {true, More, At.Sample, At.Output};
}
