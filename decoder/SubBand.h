// SPDX-License-Identifier: MIT
// TSubBand: the per-subband object through which the frame step drives Layers I and II.
#pragma once

#include <cstdint>

#include "decoder/BitStream.h"
#include "decoder/CRC.h"
#include "decoder/Header.h"

class TSynthesisFilter;

// What turns a Layer I or II code into a sample, in single precision, each step rounded:
// ((Code * Factor + Offset) + Addend) * Multiplier, times the scale factor. Code is the code read
// (or, for grouped codes, its level, with Factor 1 and the rest neutral).
struct TRequantiser {
  float Factor = 0.0f, Offset = 0.0f, Addend = 0.0f, Multiplier = 0.0f;
  float Sample(float Code, float Scale) const {
    return (((Code * Factor + Offset) + Addend) * Multiplier) * Scale;
  }
};

// The requantisers of a frame laid out by channel and subband, and the scale factors by part of
// the frame (Layer II: groups 1-4, 5-8, 9-12; Layer I has one), so that a whole row of codes is
// requantised in one pass (TSubbandSet::Requantise). All 0 for a subband or channel that reads
// nothing this frame, which keeps its row 0.
struct TRequantiserRows {
  static constexpr int Parts = 3;
  alignas(32) float Factor[2][32];
  alignas(32) float Offset[2][32];
  alignas(32) float Addend[2][32];
  alignas(32) float Multiplier[2][32];
  alignas(32) float Scale[Parts][2][32];

  void Set(int Channel, uint32_t Subband, const TRequantiser& R, const float* Scales, int Count) {
    Factor[Channel][Subband] = R.Factor;
    Offset[Channel][Subband] = R.Offset;
    Addend[Channel][Subband] = R.Addend;
    Multiplier[Channel][Subband] = R.Multiplier;
    for (int p = 0; p < Parts; ++p)
      Scale[p][Channel][Subband] = Scales[p < Count ? p : Count - 1];
  }
};

class TSubBand {
public:
  virtual ~TSubBand() = default;
  // Reads this subband's allocation; feeds it to CRC when the frame is protected (CRC non-null).
  virtual void ReadAllocation(TBitStream& Stream, THeader& Header, TCRC16* CRC) = 0;
  virtual void ReadScaleFactor(TBitStream& Stream, THeader& Header) = 0;
  // True once the subband has read the last sample group of the frame.
  virtual bool ReadSampleData(TBitStream& Stream) = 0;
  // Passes the next requantised sample(s) to the filters; true when all read samples are passed.
  virtual bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                             TSynthesisFilter& Filter1) = 0;
  // Layer II only: the scale-factor selection pass between allocations and scale factors.
  virtual void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) {
    (void)Stream, (void)CRC;
  }
};
