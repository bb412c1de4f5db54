// SPDX-License-Identifier: MIT
// TLayerIII_Decoder: the frame loop that runs the stages of Layer3*.cpp granule by granule, and
// the hand-over to the synthesis filters.
#include "decoder/Layer3.h"

TLayerIII_Decoder::TLayerIII_Decoder(TBitStream& Stream, THeader& Header, TSynthesisFilter& Filter0,
                                     TSynthesisFilter& Filter1, TOBuffer& Output,
                                     uint8_t ChannelSelect)
    : FStream(Stream), FHeader(Header), FFilter0(Filter0), FFilter1(Filter1),
      FOutputBuffer(&Output), FChannelSelect(ChannelSelect) {
  FChannels = Header.Mode == 3 ? 1 : 2;
  FGranules = Header.Version == 1 ? 2 : 1;
  const int Rate = Header.SampleFrequency < 3 ? static_cast<int>(Header.SampleFrequency)
                                              : 0; // 3 is reserved: never read
  FSFreq = Rate + (Header.Version == 1 ? 3 : Header.MPEG25 ? 6 : 0);
  if (FChannels == 2) {
    FFirstChannel = ChannelSelect == 2 ? 1 : 0;
    FLastChannel = ChannelSelect == 1 || ChannelSelect == 3 ? 0 : 1;
  }
  FReserve = std::make_unique<TBitReserve>();
  FSideInfo = std::make_unique<TLayerIIISideInfo>();
}

TLayerIII_Decoder::~TLayerIII_Decoder() = default;

bool TLayerIII_Decoder::ReadSideInfo() {
  return ::ReadSideInfo(FStream, FHeader.Version == 0, FChannels, *FSideInfo);
}

TLayerIII_Decoder::TFrameLimits TLayerIII_Decoder::FrameLimits() {
  return FrameLimitsAt(FStream, FStream.Position() - FHeader.FrameSize - 4, FHeader.FrameSize,
                       FHeader.Slots, FStream.Body());
}

TLayerIII_Decoder::TFrameLimits TLayerIII_Decoder::FrameLimitsAt(TBitStream& Stream, int64_t Start,
                                                                 int32_t FrameSize, int32_t Slots,
                                                                 const uint8_t* Body) {
  TFrameLimits Limits{Slots, false, false, -1};
  const int64_t End = Start + FrameSize + 4;
  uint32_t Own = 0, Next = 0;
  if (!Stream.PeekWord(Start, Own) || !Stream.PeekWord(End, Next)) return Limits;
  auto OfThisStream = [Own](uint32_t Word) {
    return (THeader::IsFrameHeader(Word) || THeader::IsFreeFormatHeader(Word)) &&
           THeader::SameKind(Own, Word);
  };
  const bool LSF = ((Own >> 19) & 1) == 0;
  if (OfThisStream(Next)) {
    // main_data_begin leads the side information, after the CRC word of a protected frame.
    uint8_t Begin[2];
    if (Stream.PeekBytes(End + ((Next >> 16 & 1) == 0 ? 6 : 4), Begin, 2))
      Limits.NextBegin = LSF ? Begin[0] : (Begin[0] << 1 | Begin[1] >> 7);
    return Limits;
  }
  uint32_t After = 0;
  if (THeader::IsFrameHeader(Next) && Stream.PeekWord(End + THeader::FrameLength(Next), After) &&
      THeader::IsFrameHeader(After)) {
    Limits.NextLost = true;
    return Limits;
  }
  // No frame follows: the frame was cut short when a header inside its body starts a frame
  // that the stream goes on from.
  const int Channels = ((Own >> 6) & 3) == 3 ? 1 : 2;
  const int32_t MainStart = (((Own >> 16) & 1) == 0 ? 2 : 0) + SideInfoBytes(LSF, Channels);
  const int32_t Bytes = FrameSize < TBitStream::BufferBytes ? FrameSize : TBitStream::BufferBytes;
  for (int32_t k = 0; k < Bytes; ++k) {
    if (Body[k] != 0xFF) continue;
    // A header may begin in the body's last bytes and end after it.
    uint32_t Word = 0;
    if (k + 4 <= Bytes)
      Word = uint32_t{Body[k]} << 24 | uint32_t{Body[k + 1]} << 16 | uint32_t{Body[k + 2]} << 8 |
             Body[k + 3];
    else if (!Stream.PeekWord(Start + 4 + k, Word))
      break;
    const uint32_t Length = THeader::FrameLength(Word);
    if (Length > 0 && OfThisStream(Word) && Stream.PeekWord(Start + 4 + k + Length, After) &&
        OfThisStream(After)) {
      Limits.Cut = true;
      const int32_t Held = k > MainStart ? k - MainStart : 0; // a cut side information holds none
      Limits.Held = Held < Slots ? Held : Slots;
      break;
    }
  }
  return Limits;
}

TLayerIII_Decoder::TLeadingFrame TLayerIII_Decoder::LeadingFrame(TBitStream& Stream, int64_t Start,
                                                                 uint32_t Word, int64_t Length,
                                                                 int32_t Appended) {
  const bool LSF = ((Word >> 19) & 1) == 0;
  const bool Protected = ((Word >> 16) & 1) == 0;
  const int32_t FrameSize = static_cast<int32_t>(Length) - 4;
  const int32_t Overhead = (Protected ? 2 : 0) + SideInfoBytes(LSF, ((Word >> 6) & 3) == 3 ? 1 : 2);
  const int32_t Slots = FrameSize > Overhead ? FrameSize - Overhead : 0;
  // The body as ReadFrame loads it; the buffer's bytes past it are not looked at.
  uint8_t Body[TBitStream::BufferBytes] = {};
  if (FrameSize < 0 || FrameSize > TBitStream::BufferBytes ||
      !Stream.PeekBytes(Start + 4, Body, FrameSize))
    return {0, true};
  const TFrameLimits Limits = FrameLimitsAt(Stream, Start, FrameSize, Slots, Body);
  const int32_t At = Protected ? 2 : 0;
  const int32_t Begin = LSF ? Body[At] : (Body[At] << 1 | Body[At + 1] >> 7);
  const int32_t Held = Limits.Held < Slots ? Limits.Held : Slots;
  return {Held > 0 ? Held : 0, Begin <= Appended};
}

bool TLayerIII_Decoder::MainDataStep(int32_t Held) {
  return AppendMainData(FStream, FHeader, FChannels, FSideInfo->main_data_begin, Held, *FReserve,
                        FFrameStart);
}

void TLayerIII_Decoder::DropReservoir() {
  const int32_t Unread = 8 * FFrameStart - FReserve->TotalBits();
  if (Unread > 0) FReserve->SkipBits(static_cast<uint32_t>(Unread));
}

void TLayerIII_Decoder::ReadScaleFactors(int Ch, int Gr) {
  ::ReadScaleFactors(*FReserve, FSideInfo->ch[Ch].gr[Gr], FSideInfo->ch[Ch].scfsi, Gr,
                     FScaleFac[Ch]);
}

void TLayerIII_Decoder::ReadLSFScaleFactors(int Ch, int Gr) {
  const bool IntensityRight = (FHeader.ModeExtension == 1 || FHeader.ModeExtension == 3) && Ch == 1;
  ::ReadLSFScaleFactors(*FReserve, FSideInfo->ch[Ch].gr[Gr], IntensityRight, FSFreq, FScaleFac[Ch]);
}

void TLayerIII_Decoder::ReadSpectrum(int Ch, int Gr) {
  FNonZero[Ch] =
      ::ReadSpectrum(*FReserve, FSideInfo->ch[Ch].gr[Gr], FPart2Start, FSFreq, FSpectrum);
}

void TLayerIII_Decoder::Requantize(float* Lines, int Ch, int Gr) {
  const bool Own = Lines == FRequantized[Ch];
  ::Requantize(FSpectrum.Values, FNonZero[Ch], FSideInfo->ch[Ch].gr[Gr], FScaleFac[Ch], FSFreq,
               Lines, Own ? FRequantizedUsed[Ch] : 576);
  if (Own) FRequantizedUsed[Ch] = FNonZero[Ch] < 0 ? 0 : FNonZero[Ch] < 576 ? FNonZero[Ch] : 576;
}

void TLayerIII_Decoder::UseStereoBuffer() {
  FStereo[0] = FStereoBuffer.Lines[0];
  FStereo[1] = FStereoBuffer.Lines[1];
}

void TLayerIII_Decoder::ProcessStereo(int Gr) {
  // One channel and plain stereo hand the requantised lines on as they are.
  FStereo[0] = FRequantized[0];
  if (FChannels == 1) return;
  FStereo[1] = FRequantized[1];
  if (::ProcessStereo(FRequantized, FNonZero, FSideInfo->ch[0].gr[Gr], FSideInfo->ch[1].gr[Gr],
                      FScaleFac[1], StereoModeOf(FHeader), FSFreq, FStereoBuffer))
    UseStereoBuffer();
}

void TLayerIII_Decoder::Downmix() {
  // Lines from the larger count on are +0 in both channels, and so is their average.
  ::Downmix(FStereo[0], FStereo[1], FNonZero[0] > FNonZero[1] ? FNonZero[0] : FNonZero[1]);
}

void TLayerIII_Decoder::OutputChannel(int Ch, int Gr, int32_t Lines) {
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  // Long blocks are worked on where they are: the channel's stereo lines are not read again.
  float* Work = FStereo[Ch];
  float Reordered[576];
  if (g.window_switching_flag == 1 && g.block_type == 2) {
    Reorder(FStereo[Ch], Reordered, g, FSFreq);
    Work = Reordered;
    Lines = 576; // reordering moves lines within their band
  }
  // Lines counts what stereo processing may have touched in either channel; this one's own
  // sounding lines are often far fewer.
  Lines = SoundingLines(Work, Lines);
  AntiAlias(Work, g, Lines);
  // Alias reduction reaches 8 lines across a subband boundary: subbands beyond carry only +0.
  const int32_t Subbands = (Lines + 8 + 17) / 18;
  // Alias reduction in place may have filled a buffer's zero tail up to that subband.
  const int32_t Touched = 18 * Subbands < 576 ? 18 * Subbands : 576;
  if (Work == FStereoBuffer.Lines[Ch] && Touched > FStereoBuffer.Used) FStereoBuffer.Used = Touched;
  if (Work == FRequantized[Ch] && Touched > FRequantizedUsed[Ch]) FRequantizedUsed[Ch] = Touched;
  Hybrid(Work, FHybrid[Ch], FOverlap[Ch], g, Subbands < 32 ? Subbands : 32, FOverlapSubbands[Ch]);
  FOverlapSubbands[Ch] = Subbands < 32 ? Subbands : 32;
}

bool TLayerIII_Decoder::DecodeGranule(int Gr) {
  for (int Ch = 0; Ch < FChannels; ++Ch) {
    FPart2Start = FReserve->TotalBits();
    const int32_t End = FPart2Start + FSideInfo->ch[Ch].gr[Gr].part2_3_length;
    if (FHeader.Version == 1)
      ReadScaleFactors(Ch, Gr);
    else
      ReadLSFScaleFactors(Ch, Gr);
    if (FReserve->TotalBits() > End) return false;
    ReadSpectrum(Ch, Gr);
    if (FSpectrum.Misfit) return false;
    Requantize(FRequantized[Ch], Ch, Gr);
  }
  ProcessStereo(Gr);
  if (FChannelSelect == 3 && FChannels == 2) Downmix();
  return true;
}

void TLayerIII_Decoder::MuteGranule(int Gr) {
  FStereoBuffer.ClearFrom(0);
  UseStereoBuffer();
  FNonZero[0] = FNonZero[1] = 0;
  TLayerIIIGranuleInfo& g = FSideInfo->ch[0].gr[Gr];
  g = TLayerIIIGranuleInfo{};
  FSideInfo->ch[1].gr[Gr] = g;
}

TFrameResult TLayerIII_Decoder::DecodeFrame() {
  // Damaged side information still has its main data appended where it belongs (the main data
  // is taken from its place in the body, not from where reading stopped).
  bool Conceal = !ReadSideInfo();
  const TFrameLimits Limits = FrameLimits();
  // A frame cut short has lost its end.
  if (Limits.Cut) Conceal = true;
  if (!MainDataStep(Limits.Held)) {
    // Before the first frame this is the start of a stream cut out of a longer one; later, the
    // bytes were lost.
    if (!FStarted) return TFrameResult::Skipped;
    Conceal = true;
  }
  FStarted = true;
  const int32_t DataStart = FReserve->TotalBits();
  if (!Conceal) {
    // The granules' bits end within the bytes the frame holds, and before the next frame's
    // main data begins.
    int32_t Bits = 0;
    for (int Gr = 0; Gr < FGranules; ++Gr)
      for (int Ch = 0; Ch < FChannels; ++Ch)
        Bits += FSideInfo->ch[Ch].gr[Gr].part2_3_length;
    const int32_t DataEnd = 8 * (FFrameStart - (Limits.NextBegin > 0 ? Limits.NextBegin : 0));
    Conceal = Bits > DataEnd - DataStart;
  }
  for (int Gr = 0; Gr < FGranules; ++Gr) {
    // After a damaged granule the next one's start is not known either.
    if (!Conceal) Conceal = !DecodeGranule(Gr);
    if (Conceal) MuteGranule(Gr);
    // Lines that may be non-zero after stereo processing: each channel's own when it handed the
    // requantised lines on, else those of both, which mid/side, intensity and averaging mix.
    int32_t Lines[2] = {FNonZero[0], FNonZero[1]};
    if (FChannels == 2 && (FStereo[0] != FRequantized[0] || FChannelSelect == 3)) {
      const int32_t Both = Lines[0] > Lines[1] ? Lines[0] : Lines[1];
      Lines[0] = Lines[1] = Both;
    }
    for (int Ch = FFirstChannel; Ch <= FLastChannel; ++Ch)
      OutputChannel(Ch, Gr, Lines[Ch]);
    HandOver(FHybrid, FFirstChannel, FLastChannel, FChannelSelect, FFilter0, FFilter1,
             *FOutputBuffer);
  }
  // A concealed frame's bits are not to be trusted: the next frame's data starts where this
  // one's did at the earliest.
  if (Conceal && FReserve->TotalBits() > DataStart)
    FReserve->RewindBits(static_cast<uint32_t>(FReserve->TotalBits() - DataStart));
  // The frame that began inside this one's body, or the one after it, is lost, and with it the
  // main data that later frames reach back to.
  if (Limits.Cut || Limits.NextLost) DropReservoir();
  FOutputBuffer->WriteBlock();
  return Conceal ? TFrameResult::Concealed : TFrameResult::Decoded;
}

void HandOver(const float (*Slots)[576], int First, int Last, uint8_t ChannelSelect,
              TSynthesisFilter& Filter0, TSynthesisFilter& Filter1, TOBuffer& Sink) {
  if (First == 0 && Last == 1) {
    for (int k = 0; k < 18; ++k)
      TSynthesisFilter::CalculatePCMSamples(Filter0, Slots[0] + 32 * k, Filter1, Slots[1] + 32 * k,
                                            Sink);
    return;
  }
  TSynthesisFilter& Filter = First == 0 || ChannelSelect == 2 ? Filter0 : Filter1;
  for (int k = 0; k < 18; ++k)
    Filter.CalculatePCMSamples(Slots[First] + 32 * k, Sink);
}
