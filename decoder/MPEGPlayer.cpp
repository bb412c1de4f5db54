// SPDX-License-Identifier: MIT
// TMPEGPlayer: loading, the decoding thread with its frame loop, position and duration.
#include "decoder/MPEGPlayer.h"

#include <cmath>
#include <memory>
#include <system_error>
#include <type_traits>

#include "decoder/FileMapStreams.h"
#include "decoder/Layer3.h"
#include "decoder/SubBandSet.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"

TMPEGPlayer::TMPEGPlayer() = default;

TMPEGPlayer::~TMPEGPlayer() {
  Stop();
}

int TMPEGPlayer::Position() {
  if (!FThread.joinable()) return 0;
  return static_cast<int>((GetTickCount() - FStartTick.load()) / 1000);
}

int TMPEGPlayer::Duration() {
  if (!FArgs.Stream) return 0;
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<int>(std::nearbyint(TotalMS() / 1000.0));
}

uint8_t TMPEGPlayer::Mode() {
  return FArgs.Stream ? FArgs.FrameHeader.Mode.Load() : 0;
}
uint8_t TMPEGPlayer::ChannelSelect() {
  return FArgs.ChannelSelect;
}
uint8_t TMPEGPlayer::Version() {
  return FArgs.Stream ? FArgs.FrameHeader.Version.Load() : 0;
}
int TMPEGPlayer::Layer() {
  return FArgs.Stream ? FArgs.FrameHeader.Layer.Load() : 0;
}
int TMPEGPlayer::Frequency() {
  return FArgs.Stream && FFound ? FArgs.FrameHeader.Frequency() : 0;
}
int TMPEGPlayer::BitRate() {
  return FArgs.Stream ? FArgs.FrameHeader.BitRate() : 0;
}
bool TMPEGPlayer::Playing() {
  return FThread.joinable();
}
bool TMPEGPlayer::GetLoop() {
  return FLoop;
}
void TMPEGPlayer::SetLoop(bool Value) {
  FLoop = Value;
}

uint32_t TMPEGPlayer::MaxNumberOfFrames() {
  return FArgs.Stream ? FArgs.FrameHeader.MaxNumberOfFrames(*FArgs.Stream) : 0;
}

float TMPEGPlayer::TotalMS() {
  return FArgs.Stream ? FArgs.FrameHeader.TotalMS(*FArgs.Stream) : 0.0f;
}

void TMPEGPlayer::LoadFromFile(const std::string& FileName) {
  // Opened first: a file that cannot be opened leaves the playing stream alone.
  auto Stream = std::make_unique<TFileMapStream>(FileName);
  LoadFromStream(std::move(Stream));
}

void TMPEGPlayer::LoadFromStream(std::unique_ptr<TStream> Stream) {
  Stop();
  FCRC = nullptr;
  FLayer3.reset();
  FArgs.Bind(std::make_unique<TBitStream>(std::move(Stream)));
  FFound = FArgs.FrameHeader.ReadHeader(*FArgs.Stream, FCRC);
  FCurrentLayer = 0;
  FHasThreadError = false;
  FThreadError.clear();
}

void TMPEGPlayer::ConfigureOutput(TOBuffer& Output) {
  FOutput = &Output;
  Output.Configure(OutputChannels(), Frequency(), Version(), Layer());
}

void TMPEGPlayer::Play(TOBuffer* Output) {
  if (!Output || !FArgs.Stream) return;
  Stop();
  ConfigureOutput(*Output);
  FRunning = true;
  FStartTick = GetTickCount();
  try {
    FThread = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    FRunning = false;
    throw Exception("TMPEGPlayer: Thread creation failed.");
  }
}

void TMPEGPlayer::Stop() {
  if (!FThread.joinable()) return;
  FRunning = false;
  FThread.join();
}

void TMPEGPlayer::DecodeAll(TOBuffer& Output) {
  if (!FArgs.Stream) return;
  Stop();
  ConfigureOutput(Output);
  FRunning = true;
  try {
    FrameLoop(false);
  } catch (...) {
    FRunning = false;
    throw;
  }
  FRunning = false;
}

std::string TMPEGPlayer::ThreadError() const {
  return FHasThreadError.load(std::memory_order_acquire) ? FThreadError : std::string();
}

// Nothing may escape the thread: an error (a sink's device failure) ends it and is kept.
void TMPEGPlayer::ThreadMain() noexcept {
  try {
    FrameLoop(true);
  } catch (const std::exception& E) {
    FThreadError = E.what();
    FHasThreadError.store(true, std::memory_order_release);
  } catch (...) {
    FThreadError = "Unknown error";
    FHasThreadError.store(true, std::memory_order_release);
  }
  FRunning = false;
}

void TMPEGPlayer::FrameLoop(bool Yield) {
  TBitStream& Stream = *FArgs.Stream;
  THeader& Header = FArgs.FrameHeader;
  bool More = FFound;
  while (More && FRunning) {
    DecodeFrame();
    More = Header.ReadHeader(Stream, FCRC);
    if (Yield) Sleep(0);
    if (FLoop) {
      const uint32_t F = static_cast<uint32_t>(Stream.CurrentFrame());
      const uint32_t M = Header.MaxNumberOfFrames(Stream);
      if (M <= F || (!More && M <= F + 20)) {
        Stream.Reset();
        Header.ForgetCRC();
        FCRC = nullptr;
        More = Header.ReadHeader(Stream, FCRC);
      }
      const uint32_t Now = GetTickCount();
      const uint64_t End =
          uint64_t{FStartTick.load()} + static_cast<uint64_t>(std::llround(Header.TotalMS(Stream)));
      if (uint64_t{Now} >= End) FStartTick = Now;
    }
  }
  if (FRunning) FOutput->Drain();
  FRunning = false;
}

void TMPEGPlayer::DecodeFrame() {
  THeader& Header = FArgs.FrameHeader;
  const int32_t Layer = Header.Layer;
  if (Layer != FCurrentLayer) {
    // The Layer III decoder exists while the stream's layer is 3.
    if (Layer == 3)
      FLayer3 = std::make_unique<TLayerIII_Decoder>(*FArgs.Stream, Header, FFilter0, FFilter1,
                                                    *FOutput, FArgs.ChannelSelect);
    else
      FLayer3.reset();
    FCurrentLayer = Layer;
  }
  if (Layer == 3) {
    FLayer3->DecodeFrame();
    return;
  }
  DecodeSubbandFrame();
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
  Filter0.CalculatePCMSamples(Set.Rows[Select == 2 ? 1 : 0][Slot], Output);
  if (BothFilters) Filter1.CalculatePCMSamples(Set.Rows[1][Slot], Output);
}

// One Layer I or II frame through the classes of Frame: allocations, (Layer II) scale-factor
// selection, the CRC check, scale factors, then the samples read by the subbands that have any
// and handed on slot by slot. False when the CRC check failed (nothing was handed on).
template <uint32_t Slots, typename Low, typename High>
[[gnu::flatten]] bool RunFrame(const TFrameClasses<Low, High>& Frame, TSubbandSet& Set,
                               TBitStream& Stream, THeader& Header, TCRC16* CRC, uint8_t Select,
                               bool BothFilters, TSynthesisFilter& Filter0,
                               TSynthesisFilter& Filter1, TOBuffer& Output) {
  // The calls name the class: the objects are of exactly that class.
  Frame.ForEach([&]<typename T>(T& S) { S.T::ReadAllocation(Stream, Header, CRC); });
  if constexpr (Slots == 3)
    Frame.ForEach([&]<typename T>(T& S) { S.T::ReadScaleFactorSelection(Stream, CRC); });
  if (CRC && !Header.ChecksumOK()) return false;
  Frame.ForEach([&]<typename T>(T& S) { S.T::ReadScaleFactor(Stream, Header); });
  // Silent subbands would only count their samples: they are left out, their rows stay 0.
  Low* Lows[32];
  High* Highs[32];
  uint32_t LowCount = 0, HighCount = 0;
  for (uint32_t sb = 0; sb < Frame.Split; ++sb)
    if (!Frame.Lows[sb].Silent()) Lows[LowCount++] = &Frame.Lows[sb];
  for (uint32_t sb = Frame.Split; sb < Frame.N; ++sb)
    if (!Frame.Highs[sb].Silent()) Highs[HighCount++] = &Frame.Highs[sb];
  Set.ClearRows();
  constexpr int32_t Reads =
      Slots == 3 ? TSubBandLayer2::GroupsPerFrame : TSubBandLayer1::SamplesPerFrame;
  for (int32_t r = 0; r < Reads; ++r) {
    for (uint32_t i = 0; i < LowCount; ++i)
      Lows[i]->Low::ReadSampleData(Stream);
    for (uint32_t i = 0; i < HighCount; ++i)
      Highs[i]->High::ReadSampleData(Stream);
    for (uint32_t Slot = 0; Slot < Slots; ++Slot)
      PutSlot(Set, Slot, Select, BothFilters, Filter0, Filter1, Output);
  }
  return true;
}

} // namespace

// Layers I and II: the subband objects of the frame's classes, reused from frame to frame, and
// one WriteBlock for the frame unless its CRC check failed.
void TMPEGPlayer::DecodeSubbandFrame() {
  if (!FSubbands) FSubbands = std::make_unique<TSubbandSet>();
  TSubbandSet& Set = *FSubbands;
  TBitStream& Stream = *FArgs.Stream;
  THeader& Header = FArgs.FrameHeader;
  const bool Layer1 = Header.Layer == 1;
  const uint8_t Mode = Header.Mode;
  const uint8_t Select = FArgs.ChannelSelect;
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
               : 1 > (Frame, Set, Stream, Header, FCRC, Select, BothFilters, FFilter0, FFilter1,
                      *FOutput);
  };
  bool Decoded;
  if (Layer1)
    Decoded = Mode == 3 ? Run(Set.Layer1, Set.Layer1) : Run(Set.Layer1Stereo, Set.Layer1Intensity);
  else
    Decoded = Mode == 3 ? Run(Set.Layer2, Set.Layer2) : Run(Set.Layer2Stereo, Set.Layer2Intensity);
  if (Decoded) FOutput->WriteBlock(); // damaged: no samples, no WriteBlock
}
