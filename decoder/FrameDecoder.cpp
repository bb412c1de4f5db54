// SPDX-License-Identifier: MIT
// TFrameDecoder: a frame of Layer I or II through its subband objects, of Layer III through
// TLayerIII_Decoder, into the synthesis filters.
#include "decoder/FrameDecoder.h"

#include <type_traits>

#include "decoder/Layer3.h"
#include "decoder/SubBandSet.h"

TFrameDecoder::TFrameDecoder() = default;
TFrameDecoder::~TFrameDecoder() = default;

void TFrameDecoder::Reset() {
  ResetDecoding();
  FConcealedFrames = 0;
  FPart = 0;
}

void TFrameDecoder::ResetDecoding() {
  FLayer3.reset();
  FCurrentLayer = 0;
  // The filters' history is the last stream's sound: a new stream starts from silence.
  FFilter0.Reset();
  FFilter1.Reset();
}

void TFrameDecoder::DecodeFrame(TBitStream& Stream, THeader& Header, TCRC16* CRC, uint8_t Select,
                                TOBuffer& Output) {
  if (Header.Part() != FPart) {
    // A part of another format (files joined) starts afresh, as a stream of its own.
    FPart = Header.Part();
    ResetDecoding();
  }
  const int32_t Layer = Header.Layer;
  if (Layer != FCurrentLayer) {
    // The Layer III decoder exists while the stream's layer is 3.
    if (Layer == 3)
      FLayer3 =
          std::make_unique<TLayerIII_Decoder>(Stream, Header, FFilter0, FFilter1, Output, Select);
    else
      FLayer3.reset();
    FCurrentLayer = Layer;
  }
  if (Layer == 3) {
    FLayer3->SetOutput(Output);
    if (FLayer3->DecodeFrame() == TFrameResult::Concealed) FConcealedFrames = FConcealedFrames + 1;
    return;
  }
  DecodeSubbandFrame(Stream, Header, CRC, Select, Output);
}

namespace {

// The frame's subbands, of class Low below Split and of class High from there to N (intensity
// stereo in joint stereo frames): each pass calls them in subband order, and directly.
template <typename Low, typename High> struct TFrameClasses {
  Low* Lows; // indexed by subband number
  High* Highs;
  uint32_t Split, N;

  template <typename Step> void ForEach(Step&& Do) const {
    for (uint32_t sb = 0; sb < Split; ++sb)
      Do(Lows[sb]);
    for (uint32_t sb = Split; sb < N; ++sb)
      Do(Highs[sb]);
  }
};

// Hands the set's rows of one slot to the filters, as the subbands' PutNextSample would route
// them (the first channel to filter 0 unless only the second is selected; the second to filter
// 1 when both are, to filter 0 when it alone is), and runs the filters for the slot. Selection 3,
// the downmix of Layer III, takes the first channel here.
void PutSlot(const TSubbandSet& Set, uint32_t Slot, uint8_t Select, bool BothFilters,
             TSynthesisFilter& Filter0, TSynthesisFilter& Filter1, TOBuffer& Output) {
  if (BothFilters)
    TSynthesisFilter::CalculatePCMSamples(Filter0, Set.Rows[0][Slot], Filter1, Set.Rows[1][Slot],
                                          Output);
  else
    Filter0.CalculatePCMSamples(Set.Rows[Select == 2 ? 1 : 0][Slot], Output);
}

// One Layer I or II frame through the classes of Frame: allocations, (Layer II) scale-factor
// selection, the CRC check, scale factors, then the samples read by the subbands that have any
// and handed on slot by slot. False when the CRC check failed: the frame is muted, its slots of
// silence handed on, so that it keeps its place in time.
template <uint32_t Slots, typename Low, typename High>
[[gnu::flatten]] bool RunFrame(const TFrameClasses<Low, High>& Frame, TSubbandSet& Set,
                               TBitStream& Stream, THeader& Header, TCRC16* CRC, uint8_t Select,
                               bool BothFilters, TSynthesisFilter& Filter0,
                               TSynthesisFilter& Filter1, TOBuffer& Output) {
  constexpr int32_t Reads =
      Slots == 3 ? TSubBandLayer2::GroupsPerFrame : TSubBandLayer1::SamplesPerFrame;
  // The calls name the class: the objects are of exactly that class.
  Frame.ForEach([&]<typename T>(T& S) { S.T::ReadAllocation(Stream, Header, CRC); });
  if constexpr (Slots == 3)
    Frame.ForEach([&]<typename T>(T& S) { S.T::ReadScaleFactorSelection(Stream, CRC); });
  Set.ClearRows();
  if (CRC && !Header.ChecksumOK()) {
    for (int32_t Slot = 0; Slot < Reads * static_cast<int32_t>(Slots); ++Slot)
      PutSlot(Set, 0, Select, BothFilters, Filter0, Filter1, Output);
    return false;
  }
  Frame.ForEach([&]<typename T>(T& S) { S.T::ReadScaleFactor(Stream, Header); });
  // Silent subbands would only count their samples: they are left out, their rows stay 0.
  Low* Lows[32];
  High* Highs[32];
  uint32_t LowCount = 0, HighCount = 0;
  for (uint32_t sb = 0; sb < Frame.Split; ++sb)
    if (!Frame.Lows[sb].Silent()) Lows[LowCount++] = &Frame.Lows[sb];
  for (uint32_t sb = Frame.Split; sb < Frame.N; ++sb)
    if (!Frame.Highs[sb].Silent()) Highs[HighCount++] = &Frame.Highs[sb];
  // Layer II: what each read takes, planned once for the frame's twelve.
  TCodeRead Plan[64];
  uint32_t Planned = 0;
  if constexpr (Slots == 3) {
    for (uint32_t i = 0; i < LowCount; ++i)
      Planned += Lows[i]->Low::PlanReads(Plan + Planned);
    for (uint32_t i = 0; i < HighCount; ++i)
      Planned += Highs[i]->High::PlanReads(Plan + Planned);
  }
  for (int32_t r = 0; r < Reads; ++r) {
    // The codes of the read, then all of them requantised at once (Layer II: by groups of 4).
    if constexpr (Slots == 3) {
      TSubBandLayer2::ReadPlanned(Stream, Plan, Planned);
    } else {
      for (uint32_t i = 0; i < LowCount; ++i)
        Lows[i]->Low::ReadCodes(Stream);
      for (uint32_t i = 0; i < HighCount; ++i)
        Highs[i]->High::ReadCodes(Stream);
    }
    Set.Requantise(Slots, Slots == 3 ? r >> 2 : 0);
    for (uint32_t Slot = 0; Slot < Slots; ++Slot)
      PutSlot(Set, Slot, Select, BothFilters, Filter0, Filter1, Output);
  }
  return true;
}

} // namespace

// Layers I and II: the subband objects of the frame's classes, reused from frame to frame, and
// one WriteBlock for the frame; a frame whose CRC check failed is muted and counted.
void TFrameDecoder::DecodeSubbandFrame(TBitStream& Stream, THeader& Header, TCRC16* CRC,
                                       uint8_t Select, TOBuffer& Output) {
  if (!FSubbands) FSubbands = std::make_unique<TSubbandSet>();
  TSubbandSet& Set = *FSubbands;
  const bool Layer1 = Header.Layer == 1;
  const uint8_t Mode = Header.Mode;
  const uint32_t N = Header.NumberOfSubbands < 32 ? Header.NumberOfSubbands : 32;
  const uint32_t Bound = Header.IntensityStereoBound;
  const uint32_t Split = Mode == 1 && Bound < N ? Bound : N;
  const bool BothFilters = Select == 0 && Mode != 3;
  auto Run = [&](auto& Lows, auto& Highs) {
    using L = std::remove_reference_t<decltype(Lows[0])>;
    using H = std::remove_reference_t<decltype(Highs[0])>;
    const TFrameClasses<L, H> Frame{Lows.data(), Highs.data(), Split, N};
    return RunFrame < std::is_base_of_v<TSubBandLayer2, L>
               ? 3
               : 1 > (Frame, Set, Stream, Header, CRC, Select, BothFilters, FFilter0, FFilter1,
                      Output);
  };
  bool Decoded;
  if (Layer1)
    Decoded = Mode == 3 ? Run(Set.Layer1, Set.Layer1) : Run(Set.Layer1Stereo, Set.Layer1Intensity);
  else
    Decoded = Mode == 3 ? Run(Set.Layer2, Set.Layer2) : Run(Set.Layer2Stereo, Set.Layer2Intensity);
  if (!Decoded) FConcealedFrames = FConcealedFrames + 1;
  Output.WriteBlock();
}
