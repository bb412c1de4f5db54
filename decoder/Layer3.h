// SPDX-License-Identifier: MIT
// TLayerIII_Decoder: decodes Layer III frames (MPEG-1 and the MPEG-2 low rates) into the
// synthesis filters; and the stateless stages after stereo processing.
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/BitReserve.h"
#include "decoder/BitStream.h"
#include "decoder/Header.h"
#include "decoder/L3Type.h"
#include "decoder/OBuffer.h"
#include "decoder/Simd.h"
#include "decoder/SynthFilter.h"

class TLayerIII_Decoder {
public:
  TLayerIII_Decoder(TBitStream& Stream, THeader& Header, TSynthesisFilter& Filter0,
                    TSynthesisFilter& Filter1, TOBuffer& Output, uint8_t ChannelSelect);
  ~TLayerIII_Decoder();
  TLayerIII_Decoder(const TLayerIII_Decoder&) = delete;
  TLayerIII_Decoder& operator=(const TLayerIII_Decoder&) = delete;

  // Decodes the frame whose header FHeader holds and whose body FStream holds.
  void DecodeFrame();

  // The steps of DecodeFrame, in their order.
  bool ReadSideInfo();
  bool MainDataStep();
  void ReadScaleFactors(int Ch, int Gr);
  void ReadLSFScaleFactors(int Ch, int Gr);
  void ReadSpectrum(int Ch, int Gr);
  void Requantize(float* Lines, int Ch, int Gr);
  void ProcessStereo(int Gr);
  void Downmix();

private:
  friend struct TLayer3Access; // the tests' window on the working state

  alignas(32) float FRequantized[2][576] = {};
  // Mid/side and intensity results. What stereo processing hands on is FStereo: rows of this
  // buffer, or of FRequantized for plain stereo and one channel.
  alignas(32) float FStereoBuffer[2][576] = {};
  float* FStereo[2] = {FRequantized[0], FRequantized[1]};
  int32_t FStereoBufferLines = 0; // lines of FStereoBuffer that may be non-zero
  int32_t FValues[576] = {};
  alignas(32) float FHybrid[576] = {};     // the hybrid output in slot order (HandOver)
  alignas(32) float FOverlap[2][576] = {}; // per channel, in slot order
  int32_t FOverlapSubbands[2] = {0, 0};    // per channel: the overlap is +0 from this subband on
  float FIntensityK[2][576] = {};
  int32_t FNonZero[2] = {576, 576};
  int32_t FValuesEnd = 576; // FValues from here on hold zeros (ReadSpectrum alone writes them)
  TBitStream& FStream;
  THeader& FHeader;
  TSynthesisFilter& FFilter0;
  TSynthesisFilter& FFilter1;
  TOBuffer& FOutputBuffer;
  uint8_t FChannelSelect;
  std::unique_ptr<TBitReserve> FReserve;
  std::unique_ptr<TLayerIIISideInfo> FSideInfo;
  TLayerIIIScaleFactors FScaleFac[2] = {};
  int32_t FGranules = 0;
  int32_t FFrameStart = 0;
  int32_t FPart2Start = 0;
  int32_t FChannels = 0;
  int32_t FFirstChannel = 0;
  int32_t FLastChannel = 0;
  int32_t FSFreq = 0;

  void ReadGranuleInfo(TLayerIIIGranuleInfo& g, bool LSF, bool& Damaged);
  void ReadLSFScaleData(int Ch, int Gr, int32_t (&Buffer)[45]);
  void SetIntensityFactors(int Position, int Scale, int From, int To);
  void ClearStereoBuffer(int32_t From);
  void OutputChannel(int Ch, int Gr, int32_t Lines);
};

// Lines sharing one scale-factor factor: from the previous run's End (0 for the first) to End - 1.
struct TFactorRun {
  int32_t End;
  float Factor;
};
// Requantisation's line pass, runs in line order: each line below N that a run covers gets
// Gain * |v|^(4/3) with the sign of its value v, times its run's factor (each product rounded to
// single); every other line up to 575 gets +0. Values holds 576 entries; those from Count1 on are
// count-1 values (-1, 0 or 1), taken as their own power. Every instruction set gives the same bits.
void RequantizeLines(float* Lines, const int32_t* Values, const TFactorRun* Runs, int32_t Count,
                     float Gain, int32_t N, int32_t Count1, TSimd Simd = SimdLevel());

// The stages after stereo processing, for one granule of one output channel. Lines are in
// subband order (18 * subband + slot); the hybrid output and the overlap are in slot order
// (32 * slot + subband), as the synthesis filter takes them.
// Short-block lines back into frequency order (Lines and Hybrid are different arrays).
void Reorder(const float* Lines, float* Hybrid, const TLayerIIIGranuleInfo& Granule, int SFreq);
// A count of leading lines, at most Count, beyond which the first Count lines are all +0 (a -0
// counts as sounding); near the last sounding line, not necessarily right after it.
int32_t SoundingLines(const float* Lines, int32_t Count, TSimd Simd = SimdLevel());
// Butterflies across the subband boundaries (none for short blocks), in place.
// NonZero: how many leading lines may be non-zero (those beyond are +0).
void AntiAlias(float* Lines, const TLayerIIIGranuleInfo& Granule, int32_t NonZero = 576,
               TSimd Simd = SimdLevel());
// Inverse MDCT of each subband of Lines, overlapped with the previous granule through Overlap,
// the odd slots of the odd subbands negated (frequency inversion), into Slots. A silent subband
// only hands out the previous granule's tail; those from Subbands on must be silent, and the
// overlap of those from OverlapSubbands on must be +0; afterwards it is from Subbands on.
void Hybrid(const float* Lines, float* Slots, float* Overlap, const TLayerIIIGranuleInfo& Granule,
            int Subbands = 32, int OverlapSubbands = 32, TSimd Simd = SimdLevel());
// 18 slots of 32 subband samples into the channel's synthesis filter.
void HandOver(const float* Slots, int Ch, uint8_t ChannelSelect, TSynthesisFilter& Filter0,
              TSynthesisFilter& Filter1, TOBuffer& Sink);
