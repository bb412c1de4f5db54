// Layer II subbands: one channel, two channels with their own allocations, and intensity stereo
// (one allocation and one sample stream, scale factors per channel).
#pragma once

#include <cstdint>

#include "decoder/SubBand.h"

// Requantised levels of the grouped classes: triple v holds the three samples one code stands for.
struct TGroupingTable {
  const float (*Triples)[3];
  uint32_t Count; // valid codes; a code beyond them is damaged and taken as silence
};

class TSubBandLayer2 : public TSubBand {
public:
  explicit TSubBandLayer2(uint32_t SubbandNumber);
  void ReadAllocation(TBitStream& Stream, THeader& Header, TCRC16* CRC) override;
  void ReadScaleFactor(TBitStream& Stream, THeader& Header) override;
  bool ReadSampleData(TBitStream& Stream) override;
  bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                     TSynthesisFilter& Filter1) override;
  void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) override;

  // Width in bits of this subband's allocation field.
  virtual uint32_t GetAllocationLength(const THeader& Header) const;
  // The quantisation class that Allocation selects for this subband: grouping table (nil when
  // each sample has a code of its own), factor, code length, multiplier and addend. False, with
  // nothing set, when the class list has no such entry.
  virtual bool PrepareSampleReading(const THeader& Header, uint32_t Allocation,
                                    const TGroupingTable*& GroupingTable, float& Factor,
                                    uint32_t& CodeLength, float& Multiplier, float& Addend) const;

  static constexpr uint32_t GroupsPerFrame = 12;
  // No samples this frame: reading and passing them on does nothing but count.
  bool Silent() const { return FAllocation == 0; }

protected:
  uint32_t FSubbandNumber;
  uint32_t FAllocation = 0;           // 0: no samples
  uint32_t FScaleFactorSelection = 0; // scfsi
  float FScaleFactor[3] = {};         // for groups 1-4, 5-8 and 9-12
  uint32_t FCodeLength = 0;           // bits per sample, or per triple when grouped
  const TGroupingTable* FGroupingTable = nullptr;
  float FFactor = 0.0f;      // 2^(1 - code length) when ungrouped
  uint32_t FGroupNumber = 0; // triples read in this frame
  uint32_t FScaleIndex = 0;  // which of the three scale factors the current group uses
  int32_t FSampleNumber = 0; // samples of the current triple passed on
  float FSamples[3] = {};    // the current triple's levels
  float FMultiplier = 0.0f;
  float FAddend = 0.0f;

  // One channel's scale factors by its scfsi.
  static void ReadScaleFactors(TBitStream& Stream, uint32_t Selection, float* ScaleFactor);
  // One channel's triple as levels times Scale: from the grouping table, or requantised
  // fractions ((x + Addend) * Multiplier) when ungrouped.
  static void ReadTriple(TBitStream& Stream, const TGroupingTable* GroupingTable,
                         uint32_t CodeLength, float Factor, float Multiplier, float Addend,
                         float Scale, float* Samples);
  // The current sample of a channel's triple.
  float Level(const float* Samples) const;
  // The scale factor of the current group, from one channel's three.
  float GroupScale(const float* ScaleFactor) const;
  // Counts the triple read; true after the frame's last.
  bool NextGroup();
  // Counts the sample passed on; true when the triple is exhausted.
  bool NextSample();
};

class TSubbandLayer2IntensityStereo : public TSubBandLayer2 {
public:
  using TSubBandLayer2::TSubBandLayer2;
  void ReadScaleFactor(TBitStream& Stream, THeader& Header) override;
  bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                     TSynthesisFilter& Filter1) override;
  void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) override;

protected:
  uint32_t FScaleFactorSelection2 = 0; // the second channel's
  float FScaleFactor2[3] = {};
};

class TSubbandLayer2Stereo : public TSubBandLayer2 {
public:
  using TSubBandLayer2::TSubBandLayer2;
  bool Silent() const { return FAllocation == 0 && FAllocation2 == 0; }
  void ReadAllocation(TBitStream& Stream, THeader& Header, TCRC16* CRC) override;
  void ReadScaleFactor(TBitStream& Stream, THeader& Header) override;
  bool ReadSampleData(TBitStream& Stream) override;
  bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                     TSynthesisFilter& Filter1) override;
  void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) override;

protected:
  // The second channel's fields. In this class FSamples and FSamples2 hold the triples' levels
  // already multiplied by the group's scale factor.
  uint32_t FAllocation2 = 0;
  uint32_t FScaleFactorSelection2 = 0;
  float FScaleFactor2[3] = {};
  uint32_t FCodeLength2 = 0;
  const TGroupingTable* FGroupingTable2 = nullptr;
  float FFactor2 = 0.0f;
  float FSamples2[3] = {};
  float FMultiplier2 = 0.0f;
  float FAddend2 = 0.0f;
};
