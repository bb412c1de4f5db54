// SPDX-License-Identifier: MIT
// Layer II subbands: allocation by class list, scale factors by scfsi, samples read singly or
// in grouped triples, requantised with the multiplier and addend of their quantisation class.
#include "decoder/SubBand2.h"

#include <array>
#include <cstddef>

#include "decoder/ScaleFac.h"
#include "decoder/SynthFilter.h"

namespace {

#include "decoder/generated/Layer2Allocation.inc"

// Triple v of an n-step grouped code holds the levels (2k - (n - 1)) / n of its digits
// k0 = v mod n, k1 = (v div n) mod n, k2 = v div n^2.
template <int n> struct TGroupLevels { float Triples[n * n * n][3]; };

// Evaluated at compile time for the tables below. For n = 3 and v = 5 the digits are 2, 1, 0 and
// the levels 2/3, 0, -2/3. The arithmetic runs in double and is rounded once, by the cast to
// float.
template <int n> constexpr TGroupLevels<n> MakeGroupLevels() {
  TGroupLevels<n> Levels{};
  for (int v = 0; v < n * n * n; ++v) {
    const int Digits[3] = {v % n, (v / n) % n, v / (n * n)};
    for (int i = 0; i < 3; ++i)
      Levels.Triples[v][i] = static_cast<float>((2.0 * Digits[i] - (n - 1)) / n);
  }
  return Levels;
}

constexpr TGroupLevels<3> Levels3 = MakeGroupLevels<3>();
constexpr TGroupLevels<5> Levels5 = MakeGroupLevels<5>();
constexpr TGroupLevels<9> Levels9 = MakeGroupLevels<9>();
// The count is n^3, which is less than the code field can express: a 5-bit code reaches 31 but has
// 27 triples, a 7-bit code 127 for 125, a 10-bit code 1023 for 729. Readers must compare a code
// with this count before indexing.
constexpr TGroupingTable Grouping3{Levels3.Triples, 27};
constexpr TGroupingTable Grouping5{Levels5.Triples, 125};
constexpr TGroupingTable Grouping9{Levels9.Triples, 729};

// CodeLength covers a whole triple when GroupingTable is set, and one sample otherwise, so a
// triple takes CodeLength or 3 * CodeLength bits.
struct TQuantisationClass {
  uint32_t Steps;
  uint32_t CodeLength;
  const TGroupingTable* GroupingTable; // nil: one code per sample
  float Factor;                        // 2^(1 - code length), ungrouped
  float Multiplier;
  float Addend;
};

constexpr int ClassCount = 4 + 13;

// The classes of 3, 5, 7 and 9 steps and of 2^b - 1 steps, b = 4..16. The printed addends of
// the last two classes lie just above 2^-14 and 2^-15 and are kept as printed.
constexpr std::array<TQuantisationClass, ClassCount> MakeClasses() {
  std::array<TQuantisationClass, ClassCount> C{};
  // RequantiserOf passes over Multiplier and Addend when a class has a grouping table, because the
  // table's levels are already final.
  C[0] = {3, 5, &Grouping3, 0.0f, static_cast<float>(4.0 / 3), 0.5f};
  C[1] = {5, 7, &Grouping5, 0.0f, static_cast<float>(8.0 / 5), 0.5f};
  // Seven steps have a code per sample: code 6 gives (6 * 0.25 - 1 + 0.25) * 8/7 = 6/7, code 3
  // gives 0 and code 0 gives -6/7.
  C[2] = {7, 3, nullptr, 0.25f, static_cast<float>(8.0 / 7), 0.25f};
  C[3] = {9, 10, &Grouping9, 0.0f, static_cast<float>(16.0 / 9), 0.5f};
  // The four classes above fill indices 0 to 3, so b is also the index. For b = 4: 15 steps,
  // factor and addend 2/16, multiplier 16/15, and the highest code, 14, becomes (1.75 - 1 + 0.125)
  // * 16/15 = 14/15.
  for (uint32_t b = 4; b <= 16; ++b) {
    const double Levels = static_cast<double>(1u << b);
    C[b] = {(1u << b) - 1,
            b,
            nullptr,
            static_cast<float>(2.0 / Levels),
            static_cast<float>(Levels / (Levels - 1.0)),
            static_cast<float>(2.0 / Levels)};
  }
  // These two stay after the loop, which writes computed addends to the same entries.
  C[15].Addend = 0.00006103516f;
  C[16].Addend = 0.00003051758f;
  return C;
}

constexpr std::array<TQuantisationClass, ClassCount> Classes = MakeClasses();

// Runs during constant evaluation, where reaching the throw is a compile error: a wrong step count
// in a class list stops the build instead of failing while decoding. The pointer returned refers
// to the static Classes array.
constexpr const TQuantisationClass* ClassOf(uint32_t Steps) {
  for (const auto& Class : Classes)
    if (Class.Steps == Steps) return &Class;
  throw "a class list names steps that no quantisation class has";
}

// Gives lists of different lengths one type. An allocation a is valid from 1 to Count and selects
// Entries[a - 1]; 0 means no samples and has no entry.
struct TClassList {
  const TQuantisationClass* const* Entries; // entry 0 serves allocation 1
  uint32_t Count;
};

// The array is wrapped in a struct because a function cannot return a bare array.
template <std::size_t N> struct TClassEntries { const TQuantisationClass* Entries[N]; };

template <std::size_t N> constexpr TClassEntries<N> ClassesOf(const uint16_t (&Steps)[N]) {
  TClassEntries<N> List{};
  for (std::size_t i = 0; i < N; ++i)
    List.Entries[i] = ClassOf(Steps[i]);
  return List;
}

// These lists must be named objects at namespace scope: the allocation tables keep pointers into
// them, which a temporary could not support.
constexpr auto LowRateSubbands = ClassesOf(LowRateList);
constexpr auto Subbands0To2 = ClassesOf(List0To2);
constexpr auto Subbands3To10 = ClassesOf(List3To10);
constexpr auto Subbands11To22 = ClassesOf(List11To22);
constexpr auto Subbands23To31 = ClassesOf(List23To31);
constexpr auto LSFSubbands0To3 = ClassesOf(LSFList0To3);
constexpr auto LSFSubbands4To10 = ClassesOf(LSFList4To10);
constexpr auto LSFSubbands11Up = ClassesOf(LSFList11To29);

template <std::size_t N> constexpr TClassList View(const TClassEntries<N>& List) {
  return {List.Entries, static_cast<uint32_t>(N)};
}

// What one allocation table gives each subband: the width of its allocation field and its
// class list.
struct TAllocationTable {
  uint8_t Width[32];
  TClassList List[32];
};

// Lower sampling frequencies have one allocation table for every bit rate.
constexpr TAllocationTable MakeAllocationTable(bool LSF, bool LowRate) {
  // All 32 subbands are filled, even those a frame does not use, so that an index masked with 31
  // always finds a width and a list.
  TAllocationTable T{};
  for (uint32_t sb = 0; sb < 32; ++sb) {
    // LSF is tested first and decides alone; LowRate matters only when it is false.
    if (LSF) {
      T.Width[sb] = sb <= 3 ? 4 : sb <= 10 ? 3 : 2;
      T.List[sb] = sb <= 3    ? View(LSFSubbands0To3)
                   : sb <= 10 ? View(LSFSubbands4To10)
                              : View(LSFSubbands11Up);
    } else if (LowRate) {
      // The subbands share one class list here but not one field width: a 3-bit field reaches no
      // further than entry 7 of it.
      T.Width[sb] = sb <= 1 ? 4 : 3;
      T.List[sb] = View(LowRateSubbands);
    } else {
      T.Width[sb] = sb <= 10 ? 4 : sb <= 22 ? 3 : 2;
      T.List[sb] = sb <= 2    ? View(Subbands0To2)
                   : sb <= 10 ? View(Subbands3To10)
                   : sb <= 22 ? View(Subbands11To22)
                              : View(Subbands23To31);
    }
  }
  return T;
}

constexpr TAllocationTable LSFTable = MakeAllocationTable(true, false);
constexpr TAllocationTable LowRateTable = MakeAllocationTable(false, true);
constexpr TAllocationTable StandardTable = MakeAllocationTable(false, false);

// The choice rests on the header alone. Field widths, class lookup and Layer2FrameBits all go
// through here, so they agree as long as they are given the same header values.
const TAllocationTable& AllocationTableFor(const THeader& Header) {
  if (Header.Version == 0) return LSFTable;
  const uint32_t c = Header.ChannelBitrateIndex();
  return c == 1 || c == 2 ? LowRateTable : StandardTable;
}

// The levels of a code beyond a grouping table's last triple: a damaged code is silence.
constexpr float SilentTriple[3] = {};

} // namespace

// Walks the frame's side information without moving the stream: fields are peeked at through
// WindowAt, with position 0 as the first bit after the header. Its field order and bit counts have
// to match what the subband classes read.
uint32_t Layer2FrameBits(const TBitStream& Stream, const THeader& Header) {
  const TAllocationTable& Table = AllocationTableFor(Header);
  // Clamped to 32, the size of the local array and of the tables.
  const uint32_t N = Header.NumberOfSubbands < 32 ? Header.NumberOfSubbands : 32;
  const int Channels = Header.Mode == 3 ? 1 : 2;
  // First subband whose allocation both channels share. Without intensity stereo it equals N, so
  // the test sb < Bound holds for each subband visited.
  const uint32_t Bound =
      Header.Mode == 1 && Header.IntensityStereoBound < N ? Header.IntensityStereoBound : N;
  // A protection bit of 0 means a 16-bit CRC word stands before the allocations.
  uint32_t At = Header.ProtectionBit == 0 ? 16 : 0; // body bits read
  // Width must not be 0, since a shift by 64 is undefined; the widths asked for here are 2 to 4.
  const auto Get = [&](uint32_t Width) {
    const auto Field = static_cast<uint32_t>(Stream.WindowAt(At) >> (64 - Width));
    At += Width;
    return Field;
  };
  uint32_t Allocation[32][2] = {};
  // From Bound on, channel 1 copies channel 0's allocation and consumes no bits.
  for (uint32_t sb = 0; sb < N; ++sb)
    for (int ch = 0; ch < Channels; ++ch)
      Allocation[sb][ch] = ch == 0 || sb < Bound ? Get(Table.Width[sb]) : Allocation[sb][0];
  // Kept apart from At, because the selections of all subbands precede the first scale factor: At
  // has to step through the selections, while scale factors and samples are just added up.
  uint32_t Bits = 0;
  // Number of 6-bit indices ReadScaleFactors reads for selections 0 to 3; the two must stay in
  // step.
  constexpr uint32_t ScaleFactorsBySelection[4] = {3, 2, 1, 2};
  for (uint32_t sb = 0; sb < N; ++sb)
    for (int ch = 0; ch < Channels; ++ch) {
      if (Allocation[sb][ch] == 0) continue;
      Bits += 6 * ScaleFactorsBySelection[Get(2)];
      // An intensity subband's samples serve both channels.
      const TClassList& List = Table.List[sb];
      // The scale factors were counted above even for an allocation without a class, as
      // ReadScaleFactor also reads them before it silences such a subband.
      if ((ch == 1 && sb >= Bound) || Allocation[sb][ch] > List.Count) continue;
      const TQuantisationClass& Class = *List.Entries[Allocation[sb][ch] - 1];
      // A grouped 5-bit class adds 12 * 5 = 60 bits, the ungrouped 3-bit class 12 * 3 * 3 = 108.
      Bits += TSubBandLayer2::GroupsPerFrame * Class.CodeLength * (Class.GroupingTable ? 1 : 3);
    }
  // 32 is the header; At holds the CRC word, allocations and selections.
  return 32 + At + Bits;
}

TSubBandLayer2::TSubBandLayer2(uint32_t SubbandNumber)
    : FSubbandNumber(SubbandNumber), FOut{FSamples[0], FSamples[1]} {}

uint32_t TSubBandLayer2::GetAllocationLength(const THeader& Header) const {
  return AllocationTableFor(Header).Width[FSubbandNumber & 31];
}

bool TSubBandLayer2::PrepareSampleReading(const THeader& Header, uint32_t Allocation,
                                          const TGroupingTable*& GroupingTable, float& Factor,
                                          uint32_t& CodeLength, float& Multiplier,
                                          float& Addend) const {
  const TClassList& List = AllocationTableFor(Header).List[FSubbandNumber & 31];
  // Checked before any output is written, so on false the caller's fields keep their earlier
  // values.
  if (Allocation == 0 || Allocation > List.Count) return false;
  const TQuantisationClass& Class = *List.Entries[Allocation - 1];
  GroupingTable = Class.GroupingTable;
  Factor = Class.Factor;
  CodeLength = Class.CodeLength;
  Multiplier = Class.Multiplier;
  Addend = Class.Addend;
  return true;
}

void TSubBandLayer2::ReadAllocation(TBitStream& Stream, THeader& Header, TCRC16* CRC) {
  // Both counters restart here, so a frame abandoned partway does not shift the scale factor
  // groups of the next.
  FGroupNumber = 0;
  FSampleNumber = 0;
  const uint32_t Width = GetAllocationLength(Header);
  FAllocation = Stream.GetBits(Width);
  if (CRC) CRC->AddBits(FAllocation, Width);
}

void TSubBandLayer2::ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) {
  // A subband without samples has no selection field in the stream; reading one would misplace
  // every later field.
  if (FAllocation == 0) return;
  FScaleFactorSelection = Stream.GetBits(2);
  if (CRC) CRC->AddBits(FScaleFactorSelection, 2);
}

// The indices a selection calls for are read together, from one window.
void TSubBandLayer2::ReadScaleFactors(TBitStream& Stream, uint32_t Selection, float* ScaleFactor) {
  uint32_t Index[3];
  // Selection 0 has an index for each four groups, 1 shares the first index between groups 1-8, 2
  // uses one index throughout, and 3, the default branch, shares the second between groups 5-12.
  switch (Selection) {
  case 0:
    Stream.GetTriple(6, Index);
    ScaleFactor[0] = ScaleFactors[Index[0]];
    ScaleFactor[1] = ScaleFactors[Index[1]];
    ScaleFactor[2] = ScaleFactors[Index[2]];
    break;
  case 1:
    Stream.GetPair(6, 6, Index[0], Index[1]);
    ScaleFactor[0] = ScaleFactor[1] = ScaleFactors[Index[0]];
    ScaleFactor[2] = ScaleFactors[Index[1]];
    break;
  case 2:
    ScaleFactor[0] = ScaleFactor[1] = ScaleFactor[2] = ScaleFactors[Stream.GetBits(6)];
    break;
  default:
    Stream.GetPair(6, 6, Index[0], Index[1]);
    ScaleFactor[0] = ScaleFactors[Index[0]];
    ScaleFactor[1] = ScaleFactor[2] = ScaleFactors[Index[1]];
    break;
  }
}

TRequantiser TSubBandLayer2::RequantiserOf(const TGroupingTable* GroupingTable, float Factor,
                                           float Multiplier, float Addend) {
  // An identity, (x * 1 + 0 + 0) * 1, so that grouped levels take the same path as ungrouped codes
  // and only the scale factor changes them.
  if (GroupingTable) return {1.0f, 0.0f, 0.0f, 1.0f};
  return {Factor, -1.0f, Addend, Multiplier};
}

// A class the list does not have cannot come from a valid field width; such a subband is silent.
void TSubBandLayer2::ReadScaleFactor(TBitStream& Stream, THeader& Header) {
  if (FAllocation == 0) return;
  // Read before the class is looked up: the indices are in the stream even if the class turns out
  // to be missing, and skipping them would misplace the fields that follow.
  ReadScaleFactors(Stream, FScaleFactorSelection, FScaleFactor);
  if (!PrepareSampleReading(Header, FAllocation, FGroupingTable, FFactor, FCodeLength, FMultiplier,
                            FAddend)) {
    // Clearing the allocation makes the later sample reads, plans and outputs skip this subband;
    // nothing is published for it.
    FAllocation = 0;
    return;
  }
  PublishRequantiser(0, RequantiserOf(FGroupingTable, FFactor, FMultiplier, FAddend), FScaleFactor);
}

void TSubBandLayer2::ReadTripleCodes(TBitStream& Stream, const TGroupingTable* GroupingTable,
                                     uint32_t CodeLength, float* Out, uint32_t Stride) {
  if (GroupingTable) {
    const uint32_t Code = Stream.GetBits(CodeLength);
    const float* Triple = Code < GroupingTable->Count ? GroupingTable->Triples[Code] : SilentTriple;
    for (uint32_t i = 0; i < 3; ++i)
      Out[i * Stride] = Triple[i];
  } else {
    uint32_t Codes[3];
    Stream.GetTriple(CodeLength, Codes);
    // Codes have at most 16 bits: converted as signed, without the widening of an unsigned.
    for (uint32_t i = 0; i < 3; ++i)
      Out[i * Stride] = static_cast<float>(static_cast<int32_t>(Codes[i]));
  }
}

bool TSubBandLayer2::ReadCodes(TBitStream& Stream) {
  // A silent subband consumes no bits but is still counted, so it reports the end of the frame on
  // the same call as the others.
  if (FAllocation != 0) ReadTripleCodes(Stream, FGroupingTable, FCodeLength, FOut[0], FStride);
  return NextGroup();
}

uint32_t TSubBandLayer2::PlanReads(TCodeRead* To) const {
  if (FAllocation == 0) return 0;
  // The entry copies the current output pointers and stride, so SetOutput has to come before
  // planning. Neither the plan nor ReadPlanned advances the group count.
  To[0] = {FGroupingTable, FCodeLength, FOut[0], nullptr, FStride};
  return 1;
}

// The fields come from windows taken at a position kept in a register; each is read as GetBits
// and GetTriple read it.
void TSubBandLayer2::ReadPlanned(TBitStream& Stream, const TCodeRead* Reads, uint32_t Count) {
  uint32_t Pos = Stream.BitPosition();
  for (uint32_t e = 0; e < Count; ++e) {
    const TCodeRead& R = Reads[e];
    // One window serves the whole triple: three codes of at most 16 bits take 48 of its 64 bits.
    const uint64_t Window = Stream.WindowAt(Pos);
    const uint32_t Down = 64 - R.CodeLength;
    float Levels[3];
    if (R.Grouping) {
      Pos += R.CodeLength;
      const auto Code = static_cast<uint32_t>(Window >> Down);
      const float* Triple = Code < R.Grouping->Count ? R.Grouping->Triples[Code] : SilentTriple;
      Levels[0] = Triple[0];
      Levels[1] = Triple[1];
      Levels[2] = Triple[2];
    } else {
      Pos += 3 * R.CodeLength;
      Levels[0] = static_cast<float>(static_cast<int32_t>(Window >> Down));
      // The left shift drops the codes before this one, the right shift those after it. With 4-bit
      // codes and a window starting 1010 0011, the first code is 10 and this one is 3.
      Levels[1] = static_cast<float>(static_cast<int32_t>((Window << R.CodeLength) >> Down));
      Levels[2] = static_cast<float>(static_cast<int32_t>((Window << 2 * R.CodeLength) >> Down));
    }
    for (uint32_t i = 0; i < 3; ++i)
      R.Out[i * R.Stride] = Levels[i];
    if (R.Copy)
      for (uint32_t i = 0; i < 3; ++i)
        R.Copy[i * R.Stride] = Levels[i];
  }
  // The stream's own position is stale during the loop and is brought up to date once, here.
  Stream.SetBitPosition(Pos);
}

bool TSubBandLayer2::ReadSampleData(TBitStream& Stream) {
  // Taken before ReadCodes, which advances the group count: for the fourth triple the index is 3
  // >> 2 = 0, but afterwards it would be 4 >> 2 = 1, the next group's scale factor.
  const float Scale = GroupScale(FScaleFactor);
  const bool Done = TSubBandLayer2::ReadCodes(Stream);
  if (FAllocation != 0)
    Requantise(RequantiserOf(FGroupingTable, FFactor, FMultiplier, FAddend), Scale, FOut[0]);
  return Done;
}

bool TSubBandLayer2::PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                                   TSynthesisFilter&) {
  // A silent subband's output may still hold an earlier triple, so the allocation is tested before
  // it is passed on. The sample is counted either way.
  if (FAllocation != 0 && ChannelSelect != 2)
    Filter0.InputSample(static_cast<int>(FSubbandNumber), Level(0));
  return NextSample();
}

void TSubbandLayer2IntensityStereo::ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) {
  if (FAllocation == 0) return;
  FScaleFactorSelection = Stream.GetBits(2);
  FScaleFactorSelection2 = Stream.GetBits(2);
  if (CRC) {
    CRC->AddBits(FScaleFactorSelection, 2);
    CRC->AddBits(FScaleFactorSelection2, 2);
  }
}

void TSubbandLayer2IntensityStereo::ReadScaleFactor(TBitStream& Stream, THeader& Header) {
  if (FAllocation == 0) return;
  TSubBandLayer2::ReadScaleFactor(Stream, Header);
  // The base call may just have cleared FAllocation, but the second channel's indices are still in
  // the stream and must be consumed; hence the allocation is tested again only after this read.
  ReadScaleFactors(Stream, FScaleFactorSelection2, FScaleFactor2);
  if (FAllocation != 0)
    PublishRequantiser(1, RequantiserOf(FGroupingTable, FFactor, FMultiplier, FAddend),
                       FScaleFactor2);
}

// One triple of codes for both channels.
bool TSubbandLayer2IntensityStereo::ReadCodes(TBitStream& Stream) {
  if (FAllocation != 0) {
    ReadTripleCodes(Stream, FGroupingTable, FCodeLength, FOut[0], FStride);
    // The codes are copied before requantisation, so the two outputs must be separate buffers; a
    // shared one would be requantised twice in ReadSampleData.
    for (uint32_t i = 0; i < 3; ++i)
      FOut[1][i * FStride] = FOut[0][i * FStride];
  }
  return NextGroup();
}

uint32_t TSubbandLayer2IntensityStereo::PlanReads(TCodeRead* To) const {
  if (FAllocation == 0) return 0;
  To[0] = {FGroupingTable, FCodeLength, FOut[0], FOut[1], FStride};
  return 1;
}

// The triple requantised once per channel, each with its own scale factor.
bool TSubbandLayer2IntensityStereo::ReadSampleData(TBitStream& Stream) {
  const float Scale = GroupScale(FScaleFactor), Scale2 = GroupScale(FScaleFactor2);
  const bool Done = ReadCodes(Stream);
  if (FAllocation != 0) {
    const TRequantiser R = RequantiserOf(FGroupingTable, FFactor, FMultiplier, FAddend);
    Requantise(R, Scale, FOut[0]);
    Requantise(R, Scale2, FOut[1]);
  }
  return Done;
}

bool TSubbandLayer2IntensityStereo::PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                                                  TSynthesisFilter& Filter1) {
  if (FAllocation != 0) {
    const int Index = static_cast<int>(FSubbandNumber);
    // Selection 0 feeds each channel to its own filter; 1 and 2 feed the first or the second
    // channel to Filter0 and leave Filter1 alone.
    switch (ChannelSelect) {
    case 0:
      Filter0.InputSample(Index, Level(0));
      Filter1.InputSample(Index, Level(1));
      break;
    case 1:
      Filter0.InputSample(Index, Level(0));
      break;
    case 2:
      Filter0.InputSample(Index, Level(1));
      break;
    default:
      break;
    }
  }
  return NextSample();
}

void TSubbandLayer2Stereo::ReadAllocation(TBitStream& Stream, THeader& Header, TCRC16* CRC) {
  FGroupNumber = 0;
  FSampleNumber = 0;
  const uint32_t Width = GetAllocationLength(Header);
  // The two fields lie side by side, channel 0 first, so the base method is not used. The CRC
  // takes them in the same order.
  Stream.GetPair(Width, Width, FAllocation, FAllocation2);
  if (CRC) {
    CRC->AddBits(FAllocation, Width);
    CRC->AddBits(FAllocation2, Width);
  }
}

void TSubbandLayer2Stereo::ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) {
  TSubBandLayer2::ReadScaleFactorSelection(Stream, CRC);
  if (FAllocation2 == 0) return;
  FScaleFactorSelection2 = Stream.GetBits(2);
  if (CRC) CRC->AddBits(FScaleFactorSelection2, 2);
}

void TSubbandLayer2Stereo::ReadScaleFactor(TBitStream& Stream, THeader& Header) {
  // Channel 0's scale factors all come before channel 1's. Either channel can lose its allocation
  // here without silencing the other.
  TSubBandLayer2::ReadScaleFactor(Stream, Header);
  if (FAllocation2 == 0) return;
  ReadScaleFactors(Stream, FScaleFactorSelection2, FScaleFactor2);
  if (!PrepareSampleReading(Header, FAllocation2, FGroupingTable2, FFactor2, FCodeLength2,
                            FMultiplier2, FAddend2)) {
    FAllocation2 = 0;
    return;
  }
  PublishRequantiser(1, RequantiserOf(FGroupingTable2, FFactor2, FMultiplier2, FAddend2),
                     FScaleFactor2);
}

// The first channel's triple, then the second's.
bool TSubbandLayer2Stereo::ReadCodes(TBitStream& Stream) {
  if (FAllocation != 0) ReadTripleCodes(Stream, FGroupingTable, FCodeLength, FOut[0], FStride);
  if (FAllocation2 != 0) ReadTripleCodes(Stream, FGroupingTable2, FCodeLength2, FOut[1], FStride);
  return NextGroup();
}

uint32_t TSubbandLayer2Stereo::PlanReads(TCodeRead* To) const {
  uint32_t Count = TSubBandLayer2::PlanReads(To);
  // Goes to the first free entry: To[0] when channel 0 is silent, else To[1]. To needs room for
  // two entries.
  if (FAllocation2 != 0) To[Count++] = {FGroupingTable2, FCodeLength2, FOut[1], nullptr, FStride};
  return Count;
}

bool TSubbandLayer2Stereo::ReadSampleData(TBitStream& Stream) {
  // Both scales are fetched first, since the one ReadCodes call advances the group count the
  // channels share.
  const float Scale = GroupScale(FScaleFactor), Scale2 = GroupScale(FScaleFactor2);
  const bool Done = ReadCodes(Stream);
  if (FAllocation != 0)
    Requantise(RequantiserOf(FGroupingTable, FFactor, FMultiplier, FAddend), Scale, FOut[0]);
  if (FAllocation2 != 0)
    Requantise(RequantiserOf(FGroupingTable2, FFactor2, FMultiplier2, FAddend2), Scale2, FOut[1]);
  return Done;
}

bool TSubbandLayer2Stereo::PutNextSample(uint8_t ChannelSelect, TSynthesisFilter& Filter0,
                                         TSynthesisFilter& Filter1) {
  const int Index = static_cast<int>(FSubbandNumber);
  if (FAllocation != 0 && ChannelSelect != 2) Filter0.InputSample(Index, Level(0));
  // Channel 1 goes to Filter1 when both channels are wanted, and to Filter0 when it is the only
  // one selected.
  if (FAllocation2 != 0 && ChannelSelect != 1) {
    if (ChannelSelect == 0)
      Filter1.InputSample(Index, Level(1));
    else if (ChannelSelect == 2)
      Filter0.InputSample(Index, Level(1));
  }
  return NextSample();
}
