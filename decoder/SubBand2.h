// SPDX-License-Identifier: MIT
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

// What one read of a frame's samples takes for one subband and channel (in intensity stereo,
// both channels): a grouped code of CodeLength bits, or three codes of CodeLength bits, whose
// levels or codes go to Out[0], Out[Stride] and Out[2 * Stride], and to Copy likewise unless it
// is nullptr.
struct TCodeRead {
  const TGroupingTable* Grouping; // nullptr: three codes
  uint32_t CodeLength;
  float* Out;
  float* Copy;
  uint32_t Stride;
};

class TSubBandLayer2 : public TSubBand {
public:
  explicit TSubBandLayer2(uint32_t SubbandNumber);
  // The outputs point into the object (or into the frame's rows): it stays where it was made.
  TSubBandLayer2(const TSubBandLayer2&) = delete;
  TSubBandLayer2& operator=(const TSubBandLayer2&) = delete;

  // Starts the subband's frame: the group count begins again from 0.
  void ReadAllocation(TBitStream& Stream, THeader& Header, TCRC16* CRC) override;
  void ReadScaleFactor(TBitStream& Stream, THeader& Header) override;
  // Reads the next triple of each channel and stores it requantised and scaled in that
  // channel's output.
  bool ReadSampleData(TBitStream& Stream) override;
  bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                     TSynthesisFilter& Filter1) override;
  void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) override;

  // Reads the next triple of codes of each channel into its output, as they are (grouped codes
  // as their levels): ReadSampleData without the requantisation, which a frame's rows get in one
  // pass (TRequantiserRows).
  bool ReadCodes(TBitStream& Stream);
  // What ReadCodes reads, for a frame's reads in one pass (ReadPlanned): the entries go to To;
  // returns how many (0 when silent). After ReadScaleFactor.
  uint32_t PlanReads(TCodeRead* To) const;
  // One read of every subband of a frame, as the ReadCodes calls of the subbands that planned
  // Reads would do in turn.
  static void ReadPlanned(TBitStream& Stream, const TCodeRead* Reads, uint32_t Count);

  // Where ReadSampleData stores the triples: sample i of channel c at Channel_c[i * Stride]
  // (by default in the object); and where ReadScaleFactor leaves the requantisers for the rows
  // (nullptr: nowhere).
  void SetOutput(float* Channel0, float* Channel1, uint32_t Stride,
                 TRequantiserRows* Rows = nullptr) {
    FOut[0] = Channel0;
    FOut[1] = Channel1;
    FStride = Stride;
    FRows = Rows;
  }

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
  int32_t FSampleNumber = 0; // samples of the current triple passed on
  float FMultiplier = 0.0f;
  float FAddend = 0.0f;
  float FSamples[2][3] = {}; // the current triple of each channel, unless SetOutput moved it
  float* FOut[2];
  uint32_t FStride = 1;
  TRequantiserRows* FRows = nullptr;

  // One channel's scale factors by its scfsi.
  static void ReadScaleFactors(TBitStream& Stream, uint32_t Selection, float* ScaleFactor);
  // One channel's triple of codes into Out, Stride apart: the levels of the grouping table, or
  // the three codes themselves when ungrouped.
  static void ReadTripleCodes(TBitStream& Stream, const TGroupingTable* GroupingTable,
                              uint32_t CodeLength, float* Out, uint32_t Stride);
  // What requantises a class's codes: ((x * Factor - 1) + Addend) * Multiplier when ungrouped;
  // the grouped levels are final.
  static TRequantiser RequantiserOf(const TGroupingTable* GroupingTable, float Factor,
                                    float Multiplier, float Addend);
  // Requantises channel c's triple in Out in place, scaled by Scale.
  void Requantise(const TRequantiser& R, float Scale, float* Out) const {
    for (uint32_t i = 0; i < 3; ++i)
      Out[i * FStride] = R.Sample(Out[i * FStride], Scale);
  }
  // Hands a channel's requantiser and scale factors to the rows, if any.
  void PublishRequantiser(int Channel, const TRequantiser& R, const float* ScaleFactor) const {
    if (FRows) FRows->Set(Channel, FSubbandNumber, R, ScaleFactor, 3);
  }
  // The current sample of channel c's triple.
  float Level(int c) const { return FOut[c][static_cast<uint32_t>(FSampleNumber) * FStride]; }
  // The scale factor of the group about to be read, from one channel's three (groups 1-4, 5-8,
  // 9-12).
  float GroupScale(const float* ScaleFactor) const { return ScaleFactor[FGroupNumber >> 2]; }
  // Counts the triple read; true after the frame's last, when the count starts again.
  bool NextGroup() {
    FSampleNumber = 0;
    if (++FGroupNumber < GroupsPerFrame) return false;
    FGroupNumber = 0;
    return true;
  }
  // Counts the sample passed on; true when the triple is exhausted. Wraps at the end of the
  // triple, so that no extra call can index past it.
  bool NextSample() {
    if (++FSampleNumber < 3) return false;
    FSampleNumber = 0;
    return true;
  }
};

class TSubbandLayer2IntensityStereo : public TSubBandLayer2 {
public:
  using TSubBandLayer2::TSubBandLayer2;
  void ReadScaleFactor(TBitStream& Stream, THeader& Header) override;
  bool ReadSampleData(TBitStream& Stream) override;
  bool ReadCodes(TBitStream& Stream);
  uint32_t PlanReads(TCodeRead* To) const;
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
  bool ReadCodes(TBitStream& Stream);
  uint32_t PlanReads(TCodeRead* To) const;
  bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                     TSynthesisFilter& Filter1) override;
  void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) override;

protected:
  // The second channel's fields.
  uint32_t FAllocation2 = 0;
  uint32_t FScaleFactorSelection2 = 0;
  float FScaleFactor2[3] = {};
  uint32_t FCodeLength2 = 0;
  const TGroupingTable* FGroupingTable2 = nullptr;
  float FFactor2 = 0.0f;
  float FMultiplier2 = 0.0f;
  float FAddend2 = 0.0f;
};

// The bits a Layer II frame asks for under the allocation table its header chooses: header, CRC
// word, allocations, scale-factor selections, scale factors and samples. More than the frame
// holds tells that it was coded with another table.
uint32_t Layer2FrameBits(const TBitStream& Stream, const THeader& Header);
