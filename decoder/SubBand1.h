// SPDX-License-Identifier: MIT
// Layer I subbands: one channel, two channels with their own allocations, and intensity stereo
// (one allocation and one sample stream, a scale factor per channel).
#pragma once

#include <cstdint>

#include "decoder/SubBand.h"

class TSubBandLayer1 : public TSubBand {
public:
  explicit TSubBandLayer1(uint32_t SubbandNumber);
  // The outputs point into the object (or into the frame's rows): it stays where it was made.
  TSubBandLayer1(const TSubBandLayer1&) = delete;
  TSubBandLayer1& operator=(const TSubBandLayer1&) = delete;

  // Starts the subband's frame: the sample count begins again from 0.
  void ReadAllocation(TBitStream& Stream, THeader& Header, TCRC16* CRC) override;
  void ReadScaleFactor(TBitStream& Stream, THeader& Header) override;
  // Reads the next sample of each channel and stores it requantised and scaled in that
  // channel's output.
  bool ReadSampleData(TBitStream& Stream) override;
  bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                     TSynthesisFilter& Filter1) override;

  // Reads the next code of each channel into its output, as it is: ReadSampleData without the
  // requantisation, which a frame's rows get in one pass (TRequantiserRows).
  bool ReadCodes(TBitStream& Stream);

  // Where ReadSampleData stores channel 0's and channel 1's sample (by default in the object),
  // and where ReadScaleFactor leaves the requantisers for the rows (nullptr: nowhere).
  void SetOutput(float* Channel0, float* Channel1, TRequantiserRows* Rows = nullptr) {
    FOut[0] = Channel0;
    FOut[1] = Channel1;
    FRows = Rows;
  }

  static constexpr int32_t SamplesPerFrame = 12;
  // No samples this frame: reading and passing them on does nothing but count.
  bool Silent() const { return FAllocation == 0; }

protected:
  uint32_t FSubbandNumber;
  int32_t FSampleNumber = 0; // samples read in this frame
  uint32_t FAllocation = 0;  // 0: no samples
  float FScaleFactor = 0.0f;
  int32_t FSampleLength = 0; // bits per sample code
  TRequantiser FRequantiser;
  float FSamples[2] = {}; // the last samples read, of each channel, unless SetOutput moved them
  float* FOut[2];
  TRequantiserRows* FRows = nullptr;

  // Reads a 4-bit allocation field and feeds it to CRC; code 15 is not allowed and is taken
  // as 0, so that a damaged subband stays silent for the frame.
  static uint32_t ReadAllocationCode(TBitStream& Stream, TCRC16* CRC);
  // Sample length and requantiser of an allocation other than 0: s * factor + offset.
  static void Requantiser(uint32_t Allocation, int32_t& SampleLength, TRequantiser& Requantiser);
  // One code of Length bits, as a float.
  static float Code(TBitStream& Stream, int32_t Length) {
    return Code(Stream.GetBits(static_cast<uint32_t>(Length)));
  }
  // Codes have at most 15 bits: converted as signed, without the widening of an unsigned.
  static float Code(uint32_t Code) { return static_cast<float>(static_cast<int32_t>(Code)); }
  // Hands the requantisers of the channels that read samples to the rows, if any.
  void PublishRequantiser(int Channel, const TRequantiser& R, float Scale) const {
    if (FRows) FRows->Set(Channel, FSubbandNumber, R, &Scale, 1);
  }
  // Counts the sample read; true after the frame's last.
  bool NextSample() {
    if (++FSampleNumber < SamplesPerFrame) return false;
    FSampleNumber = 0;
    return true;
  }
};

class TSubBandLayer1IntensityStereo : public TSubBandLayer1 {
public:
  using TSubBandLayer1::TSubBandLayer1;
  void ReadScaleFactor(TBitStream& Stream, THeader& Header) override;
  bool ReadSampleData(TBitStream& Stream) override;
  bool ReadCodes(TBitStream& Stream);
  bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                     TSynthesisFilter& Filter1) override;

protected:
  float FScaleFactor2 = 0.0f; // the second channel's
};

class TSubBandLayer1Stereo : public TSubBandLayer1 {
public:
  using TSubBandLayer1::TSubBandLayer1;
  bool Silent() const { return FAllocation == 0 && FAllocation2 == 0; }
  void ReadAllocation(TBitStream& Stream, THeader& Header, TCRC16* CRC) override;
  void ReadScaleFactor(TBitStream& Stream, THeader& Header) override;
  bool ReadSampleData(TBitStream& Stream) override;
  bool ReadCodes(TBitStream& Stream);
  bool PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                     TSynthesisFilter& Filter1) override;

protected:
  // The second channel's fields.
  uint32_t FAllocation2 = 0;
  float FScaleFactor2 = 0.0f;
  int32_t FSampleLength2 = 0;
  TRequantiser FRequantiser2;
};
