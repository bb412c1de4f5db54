// SPDX-License-Identifier: MIT
// TSubBand: the per-subband object through which the frame step drives Layers I and II.
#pragma once

#include <cstdint>

#include "decoder/BitStream.h"
#include "decoder/CRC.h"
#include "decoder/Header.h"

class TSynthesisFilter;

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
