// SPDX-License-Identifier: MIT
// TLayerIII_Decoder: decodes Layer III frames (MPEG-1 and the MPEG-2 low rates) into the
// synthesis filters; and its stages, each a function of its inputs (Layer3*.cpp).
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

// The stages' working state that outlives a call: a granule's quantised values, and the lines
// that joint stereo processing writes.
struct TLayerIIISpectrum {
  int32_t Values[576] = {};
  int32_t End = 576;   // Values from here on hold zeros
  bool Misfit = false; // the values did not fit the granule's part2_3_length: damaged data
};

// What became of a frame: decoded; skipped without output (its main data begins before the
// stream's first frame); or concealed, its damaged granules muted.
enum class TFrameResult { Decoded, Skipped, Concealed };
struct TStereoBuffer {
  alignas(32) float Lines[2][576] = {};
  int32_t Used = 0; // lines that may be non-zero
  // Lines from From on become +0.
  void ClearFrom(int32_t From);
};

class TLayerIII_Decoder {
public:
  TLayerIII_Decoder(TBitStream& Stream, THeader& Header, TSynthesisFilter& Filter0,
                    TSynthesisFilter& Filter1, TOBuffer& Output, uint8_t ChannelSelect);
  ~TLayerIII_Decoder();
  TLayerIII_Decoder(const TLayerIII_Decoder&) = delete;
  TLayerIII_Decoder& operator=(const TLayerIII_Decoder&) = delete;

  // Decodes the frame whose header FHeader holds and whose body FStream holds. Granules whose
  // data is damaged or missing are muted: their side information is unusable, their scale
  // factors or big values run past their part2_3_length, the frame's granules need more bits
  // than its main data holds, or the main data begins in bytes the reservoir lost.
  TFrameResult DecodeFrame();
  // Forgets the reservoir's bytes (after a discontinuity in the stream): frames whose main data
  // begins before this point are concealed.
  void DropReservoir();
  // Where the next frames' PCM goes; the decoder's state carries on.
  void SetOutput(TOBuffer& Output) { FOutputBuffer = &Output; }

  // The steps of DecodeFrame, in their order: each runs its stage (below) on the decoder's state.
  bool ReadSideInfo();
  // What bounds the frame's main data, from the bytes around it.
  struct TFrameLimits {
    // Main-data bytes the body holds: its Slots, or fewer when a frame of the stream begins
    // inside the body (Cut: the frame was cut short and the next one's start read as its body).
    int32_t Held;
    bool Cut;
    // What follows is a frame this decoder does not take (another kind, a damaged header):
    // the main data it carried for the frames after it is lost.
    bool NextLost;
    // The main_data_begin of the frame that follows, when one of this stream does (else -1):
    // this frame's granules end before that frame's data begins.
    int32_t NextBegin;
  };
  TFrameLimits FrameLimits();
  // The limits of the frame whose header is at Start, FrameSize bytes after it, with Body its
  // body's bytes (at least FrameSize of them, or the bit stream's buffer).
  static TFrameLimits FrameLimitsAt(TBitStream& Stream, int64_t Start, int32_t FrameSize,
                                    int32_t Slots, const uint8_t* Body);
  // A frame met by a decoder none of whose frames had its main data complete yet, Appended the
  // main-data bytes those frames left in the reservoir: the bytes this frame adds, and whether
  // its own main data is complete (else DecodeFrame skips it). From the stream's bytes alone,
  // for those who must know what a decode from the start outputs without decoding (a seek).
  struct TLeadingFrame {
    int32_t Held;
    bool Complete;
  };
  static TLeadingFrame LeadingFrame(TBitStream& Stream, int64_t Start, uint32_t Word,
                                    int64_t Length, int32_t Appended);
  bool MainDataStep(int32_t Held);
  void ReadScaleFactors(int Ch, int Gr);
  void ReadLSFScaleFactors(int Ch, int Gr);
  void ReadSpectrum(int Ch, int Gr);
  void Requantize(float* Lines, int Ch, int Gr);
  void ProcessStereo(int Gr);
  void Downmix();

private:
  friend struct TLayer3Access; // the tests' window on the working state

  alignas(32) float FRequantized[2][576] = {};
  // Per channel: FRequantized is +0 from this line on (requantisation clears only below it).
  int32_t FRequantizedUsed[2] = {576, 576};
  // What stereo processing hands on is FStereo: rows of FStereoBuffer, or of FRequantized for
  // plain stereo and one channel.
  TStereoBuffer FStereoBuffer;
  float* FStereo[2] = {FRequantized[0], FRequantized[1]};
  TLayerIIISpectrum FSpectrum;
  alignas(32) float FHybrid[2][576] = {};  // per channel, the hybrid output in slot order
  alignas(32) float FOverlap[2][576] = {}; // per channel, in slot order
  int32_t FOverlapSubbands[2] = {0, 0};    // per channel: the overlap is +0 from this subband on
  int32_t FNonZero[2] = {576, 576};
  TBitStream& FStream;
  THeader& FHeader;
  TSynthesisFilter& FFilter0;
  TSynthesisFilter& FFilter1;
  TOBuffer* FOutputBuffer;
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
  bool FStarted = false; // a frame has been decoded (or concealed)

  void UseStereoBuffer();
  // Reads and requantises both channels of granule Gr and processes their stereo; false when
  // the granule's data is damaged.
  bool DecodeGranule(int Gr);
  // Granule Gr becomes silent: zero lines, so only the last good granule's tail sounds.
  void MuteGranule(int Gr);
  void OutputChannel(int Ch, int Gr, int32_t Lines);
};

// The stages, in their order. SFreq: the row of the band tables, 0..2 for the MPEG-2 rates,
// 3..5 for the MPEG-1 ones and 6..8 for the MPEG-2.5 ones.

// Side information, main data and scale factors (Layer3SideInfo.cpp).
// Reads a frame's side information from Stream, which stands after the header and the CRC word.
// False when a granule switches windows with block type 0: reading stops there.
bool ReadSideInfo(TBitStream& Stream, bool LSF, int Channels, TLayerIIISideInfo& SideInfo);
// Appends the first Held main-data bytes of the frame in Stream (at most its Slots) to Reserve
// and moves its read point to where this frame's granules begin. FrameStart is the reservoir's
// byte count where this frame's main data starts, and afterwards the next frame's. False when
// main_data_begin points before the oldest byte the reservoir holds.
bool AppendMainData(const TBitStream& Stream, const THeader& Header, int Channels,
                    int32_t main_data_begin, int32_t Held, TBitReserve& Reserve,
                    int32_t& FrameStart);
// The side-information bytes of a frame.
int SideInfoBytes(bool LSF, int Channels);
// The MPEG-1 scale factors of granule Gr from Reserve; in granule 1 the groups that scfsi marks
// keep granule 0's.
void ReadScaleFactors(TBitReserve& Reserve, const TLayerIIIGranuleInfo& Granule,
                      const int32_t (&scfsi)[4], int Gr, TLayerIIIScaleFactors& ScaleFac);
// The MPEG-2 scale factors from Reserve; IntensityRight: the right channel of an intensity-stereo
// frame, whose scalefac_compress codes other lengths. Sets Granule.preflag.
void ReadLSFScaleFactors(TBitReserve& Reserve, TLayerIIIGranuleInfo& Granule, bool IntensityRight,
                         int SFreq, TLayerIIIScaleFactors& ScaleFac);

// Spectrum (Layer3Spectrum.cpp): the Huffman-coded values of one granule from Reserve, which end
// at bit Part2Start + part2_3_length (the read point is left there). Returns how many leading
// values may be non-zero; Spectrum.Misfit tells whether they did not fit the granule's bits.
int32_t ReadSpectrum(TBitReserve& Reserve, const TLayerIIIGranuleInfo& Granule, int32_t Part2Start,
                     int SFreq, TLayerIIISpectrum& Spectrum);

// Requantisation (Layer3Requantize.cpp): Lines[0..575] of one granule of one channel from its
// values, of which the first NonZero may be non-zero. Lines from Dirty on hold +0 already (a
// buffer's earlier granule left them so): only those below are written.
void Requantize(const int32_t* Values, int32_t NonZero, const TLayerIIIGranuleInfo& Granule,
                const TLayerIIIScaleFactors& ScaleFac, int SFreq, float* Lines, int32_t Dirty = 576,
                TSimd Level = SimdLevel());
// Lines sharing one scale-factor factor: from the previous run's End (0 for the first) to End - 1.
struct TFactorRun {
  int32_t End;
  float Factor;
};
// Requantisation's line pass, runs in line order: each line below N that a run covers gets
// Gain * |v|^(4/3) with the sign of its value v, times its run's factor (each product rounded to
// single); every other line below Dirty gets +0, and those from Dirty on must be +0 already.
// Values holds 576 entries; those from Count1 on are count-1 values (-1, 0 or 1), taken as their
// own power. Every instruction set gives the same bits.
void RequantizeLines(float* Lines, const int32_t* Values, const TFactorRun* Runs, int32_t Count,
                     float Gain, int32_t N, int32_t Count1, int32_t Dirty = 576,
                     TSimd Level = SimdLevel());

// Stereo processing (Layer3Stereo.cpp).
struct TStereoMode {
  bool MidSide, Intensity, LSF; // LSF: the MPEG-2 intensity rules
};
TStereoMode StereoModeOf(const THeader& Header);
// Joint stereo of one granule of a two-channel frame, from both channels' requantised lines (the
// first NonZero[ch] may be non-zero), both channels' granules (the left one's decides the bands)
// and the right channel's scale factors. False when Mode asks for none: the requantised lines
// are the output as they are; else the output is in Buffer.
bool ProcessStereo(const float (&Requantized)[2][576], const int32_t (&NonZero)[2],
                   const TLayerIIIGranuleInfo& Granule, const TLayerIIIGranuleInfo& RightGranule,
                   const TLayerIIIScaleFactors& RightScaleFac, TStereoMode Mode, int SFreq,
                   TStereoBuffer& Buffer, TSimd Level = SimdLevel());
// Left[0..Lines-1] := the average of Left and Right.
void Downmix(float* Left, const float* Right, int32_t Lines);

// The stages after stereo processing, for one granule of one output channel. Lines are in
// subband order (18 * subband + slot); the hybrid output and the overlap are in slot order
// (32 * slot + subband), as the synthesis filter takes them.
// Short-block lines back into frequency order (Lines and Hybrid are different arrays).
void Reorder(const float* Lines, float* Hybrid, const TLayerIIIGranuleInfo& Granule, int SFreq);
// A count of leading lines, at most Count, beyond which the first Count lines are all +0 (a -0
// counts as sounding); near the last sounding line, not necessarily right after it.
int32_t SoundingLines(const float* Lines, int32_t Count, TSimd Level = SimdLevel());
// Butterflies across the subband boundaries (none for short blocks), in place.
// NonZero: how many leading lines may be non-zero (those beyond are +0).
void AntiAlias(float* Lines, const TLayerIIIGranuleInfo& Granule, int32_t NonZero = 576,
               TSimd Level = SimdLevel());
// Inverse MDCT of each subband of Lines, overlapped with the previous granule through Overlap,
// the odd slots of the odd subbands negated (frequency inversion), into Slots. A silent subband
// only hands out the previous granule's tail; those from Subbands on must be silent, and the
// overlap of those from OverlapSubbands on must be +0; afterwards it is from Subbands on.
void Hybrid(const float* Lines, float* Slots, float* Overlap, const TLayerIIIGranuleInfo& Granule,
            int Subbands = 32, int OverlapSubbands = 32, TSimd Level = SimdLevel());
// The 18 slots of 32 subband samples of channels First..Last (Slots[Ch]) into their synthesis
// filters: both together when First is 0 and Last 1.
void HandOver(const float (*Slots)[576], int First, int Last, uint8_t ChannelSelect,
              TSynthesisFilter& Filter0, TSynthesisFilter& Filter1, TOBuffer& Sink);
