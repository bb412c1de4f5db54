// SPDX-License-Identifier: MIT
// Layer I subbands: allocation, scale factors and 12 samples per channel, requantised with
// per-allocation factor and offset, and handed to the synthesis filters.
#include "decoder/SubBand1.h"

#include <array>

#include "decoder/ScaleFac.h"
#include "decoder/SynthFilter.h"

namespace {

// A code s of a + 1 bits stands for (2s + 1 - n) / n, n = 2^(a+1) - 1: s * factor + offset.
struct TRequantisation {
  // Both tables are indexed by the allocation. Entry 0 stays 0 and is not used, since an
  // allocation of 0 means the subband carries no samples.
  std::array<float, 15> Factor{};
  std::array<float, 15> Offset{};
};

constexpr TRequantisation MakeRequantisation() {
  TRequantisation R;
  for (int a = 1; a < 15; ++a) {
    // For a = 1 the codes have 2 bits and n = 3, so the factor is 2/3 and the offset -2/3: codes
    // 0, 1 and 2 give -2/3, 0 and 2/3.
    const double n = (1 << (a + 1)) - 1;
    R.Factor[a] = static_cast<float>(2.0 / n);
    R.Offset[a] = static_cast<float>(-(n - 1.0) / n);
  }
  return R;
}

constexpr TRequantisation Requantisation = MakeRequantisation();

// This value would index one past the 15-entry tables, so ReadAllocationCode turns it into 0 and
// the subband is treated as silent.
constexpr uint32_t ForbiddenAllocation = 15;

} // namespace

TSubBandLayer1::TSubBandLayer1(uint32_t SubbandNumber)
    : FSubbandNumber(SubbandNumber), FOut{&FSamples[0], &FSamples[1]} {}

uint32_t TSubBandLayer1::ReadAllocationCode(TBitStream& Stream, TCRC16* CRC) {
  const uint32_t Allocation = Stream.GetBits(4);
  // The checksum takes the four bits as they were read, before a forbidden value is replaced by 0.
  if (CRC) CRC->AddBits(Allocation, 4);
  return Allocation == ForbiddenAllocation ? 0 : Allocation;
}

// Allocation must be 1 to 14, which the callers ensure by skipping 0. An allocation of 4, for
// example, gives 5-bit codes and the table entries for n = 31.
void TSubBandLayer1::Requantiser(uint32_t Allocation, int32_t& SampleLength,
                                 TRequantiser& Requantiser) {
  SampleLength = static_cast<int32_t>(Allocation) + 1;
  Requantiser = {Requantisation.Factor[Allocation], Requantisation.Offset[Allocation], 0.0f, 1.0f};
}

void TSubBandLayer1::ReadAllocation(TBitStream& Stream, THeader&, TCRC16* CRC) {
  FSampleNumber = 0;
  FAllocation = ReadAllocationCode(Stream, CRC);
  if (FAllocation != 0) Requantiser(FAllocation, FSampleLength, FRequantiser);
}

void TSubBandLayer1::ReadScaleFactor(TBitStream& Stream, THeader&) {
  // A subband without samples has no scale factor in the stream; reading one anyway would shift
  // every field after it.
  if (FAllocation == 0) return;
  FScaleFactor = ScaleFactors[Stream.GetBits(6)];
  PublishRequantiser(0, FRequantiser, FScaleFactor);
}

bool TSubBandLayer1::ReadCodes(TBitStream& Stream) {
  // The slot holds the raw code for now; ReadSampleData then overwrites it with the requantised
  // sample. The group is counted below even when nothing is read.
  if (FAllocation != 0) *FOut[0] = Code(Stream, FSampleLength);
  return NextSample();
}

bool TSubBandLayer1::ReadSampleData(TBitStream& Stream) {
  const bool Done = TSubBandLayer1::ReadCodes(Stream);
  if (FAllocation != 0) *FOut[0] = FRequantiser.Sample(*FOut[0], FScaleFactor);
  return Done;
}

bool TSubBandLayer1::PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                                   TSynthesisFilter&) {
  // With ChannelSelect 2 only the second channel is wanted, so this channel stays out of Filter0,
  // which the stereo class then feeds from its second channel.
  if (FAllocation != 0 && ChannelSelect != 2)
    Filter0.InputSample(static_cast<int>(FSubbandNumber), *FOut[0]);
  return true;
}

void TSubBandLayer1IntensityStereo::ReadScaleFactor(TBitStream& Stream, THeader&) {
  if (FAllocation == 0) return;
  FScaleFactor = ScaleFactors[Stream.GetBits(6)];
  // The two scale factors follow each other in the stream, first channel first. They alone make
  // the channels differ, as the code and the requantiser are shared.
  FScaleFactor2 = ScaleFactors[Stream.GetBits(6)];
  PublishRequantiser(0, FRequantiser, FScaleFactor);
  PublishRequantiser(1, FRequantiser, FScaleFactor2);
}

// One code for both channels.
bool TSubBandLayer1IntensityStereo::ReadCodes(TBitStream& Stream) {
  if (FAllocation != 0) *FOut[0] = *FOut[1] = Code(Stream, FSampleLength);
  return NextSample();
}

bool TSubBandLayer1IntensityStereo::ReadSampleData(TBitStream& Stream) {
  const bool Done = ReadCodes(Stream);
  if (FAllocation != 0) {
    *FOut[0] = FRequantiser.Sample(*FOut[0], FScaleFactor);
    *FOut[1] = FRequantiser.Sample(*FOut[1], FScaleFactor2);
  }
  return Done;
}

bool TSubBandLayer1IntensityStereo::PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                                                  TSynthesisFilter& Filter1) {
  if (FAllocation != 0) {
    const int Index = static_cast<int>(FSubbandNumber);
    switch (ChannelSelect) {
    case 0:
      Filter0.InputSample(Index, *FOut[0]);
      Filter1.InputSample(Index, *FOut[1]);
      break;
    case 1:
      Filter0.InputSample(Index, *FOut[0]);
      break;
    case 2:
      // A single selected channel goes out through Filter0, even when it is the second one.
      Filter0.InputSample(Index, *FOut[1]);
      break;
    default:
      break;
    }
  }
  return true;
}

void TSubBandLayer1Stereo::ReadAllocation(TBitStream& Stream, THeader&, TCRC16* CRC) {
  FSampleNumber = 0;
  FAllocation = ReadAllocationCode(Stream, CRC);
  // The channels' allocations alternate within each subband, so both are read here, in this order,
  // before the next subband's.
  FAllocation2 = ReadAllocationCode(Stream, CRC);
  if (FAllocation != 0) Requantiser(FAllocation, FSampleLength, FRequantiser);
  if (FAllocation2 != 0) Requantiser(FAllocation2, FSampleLength2, FRequantiser2);
}

void TSubBandLayer1Stereo::ReadScaleFactor(TBitStream& Stream, THeader& Header) {
  // The base call returns early when the first channel is silent, but the second channel's scale
  // factor must still be read after it.
  TSubBandLayer1::ReadScaleFactor(Stream, Header);
  if (FAllocation2 == 0) return;
  FScaleFactor2 = ScaleFactors[Stream.GetBits(6)];
  PublishRequantiser(1, FRequantiser2, FScaleFactor2);
}

// Both channels' codes from one window when both have samples.
bool TSubBandLayer1Stereo::ReadCodes(TBitStream& Stream) {
  if (FAllocation != 0 && FAllocation2 != 0) {
    uint32_t Code0, Code1;
    // Each length is 2 to 15 bits, so a pair takes at most 30.
    Stream.GetPair(static_cast<uint32_t>(FSampleLength), static_cast<uint32_t>(FSampleLength2),
                   Code0, Code1);
    *FOut[0] = Code(Code0);
    *FOut[1] = Code(Code1);
    return NextSample();
  }
  // At most one channel has samples here. The base call reads the first channel's code, if there
  // is one, and counts the group once for both channels, so the second channel's code is read
  // without another NextSample.
  const bool Done = TSubBandLayer1::ReadCodes(Stream);
  if (FAllocation2 != 0) *FOut[1] = Code(Stream, FSampleLength2);
  return Done;
}

bool TSubBandLayer1Stereo::ReadSampleData(TBitStream& Stream) {
  const bool Done = ReadCodes(Stream);
  if (FAllocation != 0) *FOut[0] = FRequantiser.Sample(*FOut[0], FScaleFactor);
  // Unlike in intensity stereo, each channel has its own allocation, and so its own requantiser as
  // well as its own scale factor.
  if (FAllocation2 != 0) *FOut[1] = FRequantiser2.Sample(*FOut[1], FScaleFactor2);
  return Done;
}

bool TSubBandLayer1Stereo::PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                                         TSynthesisFilter& Filter1) {
  TSubBandLayer1::PutNextSample(ChannelSelect, Filter0, Filter1);
  // The base call has dealt with the first channel; the second is left out when only the first is
  // selected.
  if (FAllocation2 != 0 && ChannelSelect != 1) {
    const int Index = static_cast<int>(FSubbandNumber);
    if (ChannelSelect == 0)
      Filter1.InputSample(Index, *FOut[1]);
    else if (ChannelSelect == 2)
      Filter0.InputSample(Index, *FOut[1]);
  }
  return true;
}
