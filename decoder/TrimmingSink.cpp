// SPDX-License-Identifier: MIT
// TTrimmingSink: the cut of a stream from its encoder's delay and padding, and the frames
// handed on after it.
#include "decoder/TrimmingSink.h"

#include <algorithm>
#include <cstring>

TTrimmingSink::TTrim TTrimmingSink::ForEncoderPadding(const THeader::TEncoderPadding& Padding,
                                                      int FrameSamples) {
  TTrim Trim;
  if (!Padding.Known) return Trim;
  Trim.Skip = Padding.Delay + DecoderDelay;
  // The decoder's lag moves the end of the music that much into the padding.
  Trim.Drop = Padding.Padding > DecoderDelay ? Padding.Padding - DecoderDelay : 0;
  Trim.Expected = uint64_t{Padding.Frames} * static_cast<uint64_t>(FrameSamples);
  return Trim;
}

namespace {

// The padding cut before the tag's end: [From, To) of the decoded stream, after the skipped
// start (empty without the tag's length).
struct TCut {
  uint64_t From, To;
};
TCut PaddingCut(const TTrimmingSink::TTrim& Trim) {
  if (Trim.Expected == 0) return {0, 0};
  const uint64_t From =
      std::max(Trim.Expected > Trim.Drop ? Trim.Expected - Trim.Drop : 0, Trim.Skip);
  return {From, std::max(From, Trim.Expected)};
}

} // namespace

uint64_t TTrimmingSink::MusicBefore(const TTrim& Trim, uint64_t Decoded) {
  const TCut Cut = PaddingCut(Trim);
  const uint64_t Kept = Decoded > Trim.Skip ? Decoded - Trim.Skip : 0;
  const uint64_t CutTo = std::min(Cut.To, Decoded);
  return Kept - (CutTo > Cut.From ? CutTo - Cut.From : 0);
}

uint64_t TTrimmingSink::DecodedAt(const TTrim& Trim, uint64_t Music) {
  const TCut Cut = PaddingCut(Trim);
  const uint64_t Decoded = Music + Trim.Skip;
  return Cut.To > Cut.From && Decoded >= Cut.From ? Decoded + (Cut.To - Cut.From) : Decoded;
}

uint64_t TTrimmingSink::MusicSamples(const TTrim& Trim, uint64_t Decoded) {
  // Without the tag's length the stream's last samples are the padding.
  if (Trim.Expected == 0) return MusicBefore(Trim, Decoded > Trim.Drop ? Decoded - Trim.Drop : 0);
  return MusicBefore(Trim, Decoded);
}

void TTrimmingSink::Start(TOBuffer& Output, const TTrim& Trim) {
  FOutput = &Output;
  FTrim = Trim;
}

void TTrimmingSink::Configure(int Channels, int Frequency, uint8_t Version, int Layer) {
  FChannels = Channels == 1 ? 1 : 2;
  FFrameSamples = std::clamp(SamplesPerFrame(Layer, Version), 1, MaxFrameSamples);
  FPending.clear();
  FCarried = 0;
  FDecoded = 0;
  FPassed = 0;
  StartFrame();
  if (FOutput) FOutput->Configure(Channels, Frequency, Version, Layer);
}

void TTrimmingSink::StartFrame() {
  for (int C = 0; C < 2; ++C) {
    FDirect.Next[C] = C < FChannels ? FFrame : nullptr;
    FDirect.Left[C] = C < FChannels ? MaxFrameSamples : 0;
  }
  FDirect.Channels = FChannels;
}

void TTrimmingSink::WriteBlock() {
  const size_t Channels = static_cast<size_t>(FChannels);
  int Samples = 0;
  for (int C = 0; C < FChannels; ++C)
    Samples = std::max(Samples, MaxFrameSamples - FDirect.Left[C]);
  for (int C = 0; C < FChannels; ++C)
    for (int I = MaxFrameSamples - FDirect.Left[C]; I < Samples; ++I)
      FFrame[static_cast<size_t>(I) * Channels + static_cast<size_t>(C)] = 0;
  // The frame's samples from the cut start on, less those of the padding before the tag's end.
  const uint64_t From = FDecoded, To = FDecoded + static_cast<uint64_t>(Samples);
  const TCut Cut = PaddingCut(FTrim);
  const auto Keep = [&](uint64_t A, uint64_t B) {
    A = std::max(A, FTrim.Skip);
    if (A >= B) return;
    FPending.insert(FPending.end(), FFrame + (A - From) * Channels, FFrame + (B - From) * Channels);
  };
  Keep(From, std::min(To, Cut.To > Cut.From ? Cut.From : To));
  if (Cut.To > Cut.From) Keep(std::max(From, Cut.To), To);
  FDecoded = To;
  StartFrame();
  // Without the tag's length the padding is the stream's last samples: they are held back.
  const size_t Held = FPending.size() / Channels - FCarried;
  const uint64_t HeldBack = FTrim.Expected == 0 ? FTrim.Drop : 0;
  Pass(FCarried + (Held > HeldBack ? static_cast<size_t>(Held - HeldBack) : 0), false);
}

namespace {

// Count samples per channel of Frames (Channels interleaved) to Output: copied whole where its
// PCM has room for them in the same layout, else a channel at a time.
void PassFrame(TOBuffer& Output, const int16_t* Frames, int Channels, int Count) {
  TOBuffer::TDirectPCM& Out = Output.DirectPCM();
  bool Direct = Out.Channels == Channels && (Channels == 1 || Out.Next[0] == Out.Next[1]);
  for (int C = 0; C < Channels; ++C)
    Direct = Direct && Out.Left[C] >= Count;
  if (Direct) {
    std::memcpy(Out.Next[0], Frames,
                static_cast<size_t>(Count) * static_cast<size_t>(Channels) * sizeof(int16_t));
    for (int C = 0; C < Channels; ++C) {
      Out.Next[C] += Count * Channels;
      Out.Left[C] -= Count;
    }
    return;
  }
  int16_t Plane[TTrimmingSink::MaxFrameSamples];
  for (int Done = 0; Done < Count; Done += TTrimmingSink::MaxFrameSamples) {
    const int N = std::min(Count - Done, TTrimmingSink::MaxFrameSamples);
    for (int C = 0; C < Channels; ++C) {
      for (int I = 0; I < N; ++I)
        Plane[I] = Frames[(Done + I) * Channels + C];
      Output.AppendSamples(C, Plane, N);
    }
  }
}

} // namespace

size_t HandOnFrames(TOBuffer& Output, std::vector<int16_t>& Pending, int Channels, size_t Count,
                    int FrameSamples, bool Last) {
  const size_t Frame = static_cast<size_t>(FrameSamples), Step = static_cast<size_t>(Channels);
  size_t Done = 0;
  while (Count - Done >= Frame || (Last && Done < Count)) {
    const size_t N = std::min(Frame, Count - Done);
    PassFrame(Output, Pending.data() + Done * Step, Channels, static_cast<int>(N));
    Output.WriteBlock();
    Done += N;
  }
  Pending.erase(Pending.begin(), Pending.begin() + static_cast<long>(Done * Step));
  return Done;
}

void TTrimmingSink::Pass(size_t Count, bool Last) {
  if (!FOutput) return;
  const size_t Done = HandOnFrames(*FOutput, FPending, FChannels, Count, FFrameSamples, Last);
  // The earlier stream's samples go first.
  const size_t Carried = std::min(Done, FCarried);
  FCarried -= Carried;
  FPassed += Done - Carried;
}

void TTrimmingSink::Finish(bool Last) {
  const uint64_t Music = MusicSamples(FTrim, FDecoded);
  const uint64_t Left = Music > FPassed ? Music - FPassed : 0;
  const size_t Channels = static_cast<size_t>(FChannels);
  const size_t Keep =
      FCarried +
      static_cast<size_t>(std::min<uint64_t>(Left, FPending.size() / Channels - FCarried));
  FPending.resize(Keep * Channels);
  Pass(Keep, Last);
  FCarried = FPending.size() / Channels;
}

void TTrimmingSink::Drain() {
  Finish(true);
  if (FOutput) FOutput->Drain();
}

void TTrimmingSink::Restart() {
  Finish(false);
  FDecoded = 0;
  FPassed = 0;
  StartFrame();
}

void TTrimmingSink::Clear() {
  FPending.clear();
  FCarried = 0;
  StartFrame();
  if (FOutput) FOutput->Clear();
}

void TTrimmingSink::Stop() {
  if (FOutput) FOutput->Stop();
}
