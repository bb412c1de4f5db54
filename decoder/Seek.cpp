// SPDX-License-Identifier: MIT
// TSeeker: the index of frame positions, the choice of the frames to decode before the landing
// frame, and the forward reading of a stream that cannot seek.
#include "decoder/Seek.h"

#include <algorithm>

#include "decoder/OBuffer.h"

namespace {

// Takes the PCM of the frames decoded before the landing frame and drops it.
class TDiscardSink : public TOBuffer {
public:
  void AppendSample(int, int16_t) override {}
  void AppendSamples(int, const int16_t*, int) override {}
  void WriteBlock() override {}
  void Clear() override {}
  void Stop() override {}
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
}

void TSeeker::Extend(TBitStream& Stream, THeader& Header, int64_t Sample) {
  if (!FStarted) {
    FStarted = true;
    FWalked.Offset = Header.FirstFrameOffset();
  }
  if (FWalkedAll || FWalked.Sample > Sample) return;
  bool Stopped = false;
  Header.VisitFrames(Stream, FWalked.Offset, [&](int64_t At, uint32_t Word, int64_t Length) {
    if (FWalked.Frame % MarkEvery == 0) FMarks.push_back({At, FWalked.Frame, FWalked.Sample});
    FWalked = {At + Length, FWalked.Frame + 1,
               FWalked.Sample + SamplesPerFrame(LayerOf(Word), VersionOf(Word))};
    Stopped = FWalked.Sample > Sample;
    return !Stopped;
  });
  FWalkedAll = !Stopped;
}

TSeeker::TLanding TSeeker::Seek(TBitStream& Stream, THeader& Header, TFrameDecoder& Frames,
                                TCRC16*& CRC, uint8_t Select, bool Loaded, int64_t Sample) {
  if (Sample < 0) Sample = 0;
  if (!Stream.Seekable()) return Forward(Stream, Header, Frames, CRC, Select, Loaded, Sample);
  Extend(Stream, Header, Sample);
  if (FMarks.empty() || Sample >= FWalked.Sample) return {true, false, FWalked.Sample};

  // The frames from a few marks before the landing frame up to it, walked again: enough to find
  // where its decoding must start.
  struct TFrame {
    int64_t Offset, Sample, MainData;
    int32_t Frame;
    uint32_t Word;
  };
  constexpr size_t MarksBack = 3;
  const auto After = std::upper_bound(FMarks.begin(), FMarks.end(), Sample,
                                      [](int64_t S, const TMark& M) { return S < M.Sample; });
  const TMark& From = *(After - std::min<ptrdiff_t>(MarksBack, After - FMarks.begin()));
  std::vector<TFrame> Run;
  TMark At = From;
  Header.VisitFrames(Stream, From.Offset, [&](int64_t Offset, uint32_t Word, int64_t Length) {
    Run.push_back({Offset, At.Sample, MainDataBytes(Word, Length), At.Frame, Word});
    At.Frame += 1;
    At.Sample += SamplesPerFrame(LayerOf(Word), VersionOf(Word));
    return At.Sample <= Sample;
  });
  if (Run.empty()) return {true, false, FWalked.Sample};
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
  Header.MoveTo(Stream, Run[First].Offset, Run[First].Frame, Run[First].Word);
  CRC = nullptr;
  bool More = Header.ReadHeader(Stream, CRC);
  while (More && Stream.CurrentFrame() < Run[Landing].Frame) {
    Frames.DecodeFrame(Stream, Header, CRC, Select, Discard);
    More = Header.ReadHeader(Stream, CRC);
  }
  return {true, More, Run[Landing].Sample};
}

// Forward only: the frames before the one that holds Sample are decoded, their PCM dropped.
TSeeker::TLanding TSeeker::Forward(TBitStream& Stream, THeader& Header, TFrameDecoder& Frames,
                                   TCRC16*& CRC, uint8_t Select, bool Loaded, int64_t Sample) {
  const auto StartOf = [&] {
    return int64_t{Stream.CurrentFrame()} * SamplesPerFrame(Header.Layer, Header.Version);
  };
  if (!Loaded) return {false, false, 0};
  if (Sample < StartOf()) return {false, true, StartOf()};
  TDiscardSink Discard;
  bool More = true;
  int64_t End = StartOf();
  while (More && Sample >= (End = StartOf() + SamplesPerFrame(Header.Layer, Header.Version))) {
    Frames.DecodeFrame(Stream, Header, CRC, Select, Discard);
    More = Header.ReadHeader(Stream, CRC);
  }
  return {true, More, More ? StartOf() : End};
}
