// TMPEGPlayer: loading, the decoding thread with its frame loop, position and duration.
#include "decoder/MPEGPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <system_error>
#include <type_traits>

#include "decoder/FileMapStreams.h"
#include "decoder/Layer3.h"
#include "decoder/SubBand1.h"
#include "decoder/SubBand2.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"


TMPEGPlayer::TMPEGPlayer() = default;

TMPEGPlayer::~TMPEGPlayer() { Stop(); }

int TMPEGPlayer::Position() {
  if (!FThread.joinable()) return 0;
  return static_cast<int>((GetTickCount() - FStartTick.load()) / 1000);
}

int TMPEGPlayer::Duration() {
  if (!FArgs.Stream) return 0;
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<int>(std::nearbyint(TotalMS() / 1000.0));
}

uint8_t TMPEGPlayer::Mode() { return FArgs.Stream ? FArgs.FrameHeader.Mode.Load() : 0; }
uint8_t TMPEGPlayer::ChannelSelect() { return FArgs.ChannelSelect; }
uint8_t TMPEGPlayer::Version() { return FArgs.Stream ? FArgs.FrameHeader.Version.Load() : 0; }
int TMPEGPlayer::Layer() { return FArgs.Stream ? FArgs.FrameHeader.Layer.Load() : 0; }
int TMPEGPlayer::Frequency() { return FArgs.Stream && FFound ? FArgs.FrameHeader.Frequency() : 0; }
int TMPEGPlayer::BitRate() { return FArgs.Stream ? FArgs.FrameHeader.BitRate() : 0; }
bool TMPEGPlayer::Playing() { return FThread.joinable(); }
bool TMPEGPlayer::GetLoop() { return FLoop; }
void TMPEGPlayer::SetLoop(bool Value) { FLoop = Value; }

uint32_t TMPEGPlayer::MaxNumberOfFrames() {
  return FArgs.Stream ? FArgs.FrameHeader.MaxNumberOfFrames(*FArgs.Stream) : 0;
}

float TMPEGPlayer::TotalMS() { return FArgs.Stream ? FArgs.FrameHeader.TotalMS(*FArgs.Stream) : 0.0f; }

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
      const uint64_t End = uint64_t{FStartTick.load()} + static_cast<uint64_t>(std::llround(Header.TotalMS(Stream)));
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
      FLayer3 = std::make_unique<TLayerIII_Decoder>(*FArgs.Stream, Header, FFilter0, FFilter1, *FOutput,
                                                     FArgs.ChannelSelect);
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

// Room for one subband object of any Layer I or II class: a frame's objects are built in place
// here (on the decoding thread's stack) rather than allocated.
constexpr size_t SubbandBytes = std::max({sizeof(TSubBandLayer1), sizeof(TSubBandLayer1Stereo),
                                          sizeof(TSubBandLayer1IntensityStereo), sizeof(TSubBandLayer2),
                                          sizeof(TSubbandLayer2Stereo), sizeof(TSubbandLayer2IntensityStereo)});
constexpr size_t SubbandAlign = std::max({alignof(TSubBandLayer1), alignof(TSubBandLayer1Stereo),
                                          alignof(TSubBandLayer1IntensityStereo), alignof(TSubBandLayer2),
                                          alignof(TSubbandLayer2Stereo), alignof(TSubbandLayer2IntensityStereo)});

class TFrameSubbands {
public:
  TFrameSubbands() = default;
  TFrameSubbands(const TFrameSubbands&) = delete;
  TFrameSubbands& operator=(const TFrameSubbands&) = delete;
  ~TFrameSubbands() {
    for (uint32_t i = 0; i < FCount; ++i) std::destroy_at(FItems[i]);
  }
  template <typename T> void Add(uint32_t Subband) {
    FItems[FCount] = std::construct_at(reinterpret_cast<T*>(FPlaces[FCount].Bytes), Subband);
    ++FCount;
  }
  TSubBand* const* Items() const { return FItems; }

private:
  struct TPlace {
    alignas(SubbandAlign) std::byte Bytes[SubbandBytes];
  };
  TPlace FPlaces[32];
  TSubBand* FItems[32] = {};
  uint32_t FCount = 0;
};

// One subband object of the class the frame's layer and mode call for.
template <typename Single, typename Stereo, typename Intensity>
void AddSubband(TFrameSubbands& Subbands, uint8_t Mode, uint32_t Bound, uint32_t Subband) {
  if (Mode == 3) Subbands.Add<Single>(Subband);
  else if (Mode == 1 && Subband >= Bound) Subbands.Add<Intensity>(Subband);
  else Subbands.Add<Stereo>(Subband);
}

// The frame's samples slot by slot into the filters. Subbands below Split are of class Low, the
// others of class High (intensity stereo in joint stereo frames), so the calls go to them directly.
template <typename Low, typename High>
void SampleLoop(TSubBand* const* Subbands, uint32_t Split, uint32_t N, TBitStream& Stream, uint8_t Select,
                bool BothFilters, TSynthesisFilter& Filter0, TSynthesisFilter& Filter1, TOBuffer& Output) {
  bool ReadDone = true;
  do {
    for (uint32_t sb = 0; sb < Split; ++sb) ReadDone = static_cast<Low*>(Subbands[sb])->Low::ReadSampleData(Stream);
    for (uint32_t sb = Split; sb < N; ++sb) ReadDone = static_cast<High*>(Subbands[sb])->High::ReadSampleData(Stream);
    bool PutDone = true;
    do {
      for (uint32_t sb = 0; sb < Split; ++sb)
        PutDone = static_cast<Low*>(Subbands[sb])->Low::PutNextSample(Select, Filter0, Filter1);
      for (uint32_t sb = Split; sb < N; ++sb)
        PutDone = static_cast<High*>(Subbands[sb])->High::PutNextSample(Select, Filter0, Filter1);
      Filter0.CalculatePCMSamples(Output);
      if (BothFilters) Filter1.CalculatePCMSamples(Output);
    } while (!PutDone);
  } while (!ReadDone);
}

} // namespace

// Layers I and II: allocations, (Layer II) scale-factor selection, the CRC check, scale factors,
// then the samples slot by slot into the filters, and one WriteBlock for the frame.
void TMPEGPlayer::DecodeSubbandFrame() {
  TBitStream& Stream = *FArgs.Stream;
  THeader& Header = FArgs.FrameHeader;
  const bool Layer1 = Header.Layer == 1;
  const uint8_t Mode = Header.Mode;
  const uint8_t Select = FArgs.ChannelSelect;
  const uint32_t N = Header.NumberOfSubbands < 32 ? Header.NumberOfSubbands : 32;
  const uint32_t Bound = Header.IntensityStereoBound;
  TFrameSubbands Frame;
  for (uint32_t sb = 0; sb < N; ++sb)
    if (Layer1)
      AddSubband<TSubBandLayer1, TSubBandLayer1Stereo, TSubBandLayer1IntensityStereo>(Frame, Mode, Bound, sb);
    else
      AddSubband<TSubBandLayer2, TSubbandLayer2Stereo, TSubbandLayer2IntensityStereo>(Frame, Mode, Bound, sb);
  TSubBand* const* Subbands = Frame.Items();
  for (uint32_t sb = 0; sb < N; ++sb) Subbands[sb]->ReadAllocation(Stream, Header, FCRC);
  if (!Layer1)
    for (uint32_t sb = 0; sb < N; ++sb) Subbands[sb]->ReadScaleFactorSelection(Stream, FCRC);
  if (FCRC && !Header.ChecksumOK()) return;   // damaged: no samples, no WriteBlock
  for (uint32_t sb = 0; sb < N; ++sb) Subbands[sb]->ReadScaleFactor(Stream, Header);
  const bool BothFilters = Select == 0 && Mode != 3;
  const uint32_t Split = Mode == 1 && Bound < N ? Bound : N;
  auto Loop = [&](auto* Low, auto* High) {
    SampleLoop<std::remove_pointer_t<decltype(Low)>, std::remove_pointer_t<decltype(High)>>(
        Subbands, Split, N, Stream, Select, BothFilters, FFilter0, FFilter1, *FOutput);
  };
  if (Layer1) {
    if (Mode == 3) Loop(static_cast<TSubBandLayer1*>(nullptr), static_cast<TSubBandLayer1*>(nullptr));
    else Loop(static_cast<TSubBandLayer1Stereo*>(nullptr), static_cast<TSubBandLayer1IntensityStereo*>(nullptr));
  } else {
    if (Mode == 3) Loop(static_cast<TSubBandLayer2*>(nullptr), static_cast<TSubBandLayer2*>(nullptr));
    else Loop(static_cast<TSubbandLayer2Stereo*>(nullptr), static_cast<TSubbandLayer2IntensityStereo*>(nullptr));
  }
  FOutput->WriteBlock();
}
