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
  FSFreq = Rate + (Header.Version == 1 ? 3 : 0);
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

bool TLayerIII_Decoder::MainDataStep() {
  return AppendMainData(FStream, FHeader, FChannels, FSideInfo->main_data_begin, *FReserve,
                        FFrameStart);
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
  ::Requantize(FSpectrum.Values, FNonZero[Ch], FSideInfo->ch[Ch].gr[Gr], FScaleFac[Ch], FSFreq,
               Lines);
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
  // Alias reduction in place may have filled the stereo buffer's zero tail up to that subband.
  if (Work == FStereoBuffer.Lines[Ch] && 18 * Subbands > FStereoBuffer.Used)
    FStereoBuffer.Used = 18 * Subbands < 576 ? 18 * Subbands : 576;
  Hybrid(Work, FHybrid[Ch], FOverlap[Ch], g, Subbands < 32 ? Subbands : 32, FOverlapSubbands[Ch]);
  FOverlapSubbands[Ch] = Subbands < 32 ? Subbands : 32;
}

void TLayerIII_Decoder::DecodeFrame() {
  // Damaged side information still has its main data appended where it belongs (the main data
  // is taken from its place in the body, not from where reading stopped).
  const bool Damaged = !ReadSideInfo();
  if (!MainDataStep()) return;
  for (int Gr = 0; Gr < FGranules; ++Gr) {
    if (Damaged) {
      // A damaged frame is silent: zero spectra, so only the last good granule's tail comes out.
      FStereoBuffer.ClearFrom(0);
      UseStereoBuffer();
      TLayerIIIGranuleInfo& g = FSideInfo->ch[0].gr[Gr];
      g = TLayerIIIGranuleInfo{};
      FSideInfo->ch[1].gr[Gr] = g;
    } else {
      for (int Ch = 0; Ch < FChannels; ++Ch) {
        FPart2Start = FReserve->TotalBits();
        if (FHeader.Version == 1)
          ReadScaleFactors(Ch, Gr);
        else
          ReadLSFScaleFactors(Ch, Gr);
        ReadSpectrum(Ch, Gr);
        Requantize(FRequantized[Ch], Ch, Gr);
      }
      ProcessStereo(Gr);
      if (FChannelSelect == 3 && FChannels == 2) Downmix();
    }
    // Lines that may be non-zero after stereo processing: each channel's own when it handed the
    // requantised lines on, else those of both, which mid/side, intensity and averaging mix.
    int32_t Lines[2] = {FNonZero[0], FNonZero[1]};
    if (FChannels == 2 && (FStereo[0] != FRequantized[0] || FChannelSelect == 3)) {
      const int32_t Both = Lines[0] > Lines[1] ? Lines[0] : Lines[1];
      Lines[0] = Lines[1] = Both;
    }
    if (Damaged) Lines[0] = Lines[1] = 0;
    for (int Ch = FFirstChannel; Ch <= FLastChannel; ++Ch)
      OutputChannel(Ch, Gr, Lines[Ch]);
    HandOver(FHybrid, FFirstChannel, FLastChannel, FChannelSelect, FFilter0, FFilter1,
             *FOutputBuffer);
  }
  FOutputBuffer->WriteBlock();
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
