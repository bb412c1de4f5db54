// SPDX-License-Identifier: MIT
// TMPEGPlayer: loading, the decoding thread with its frame loop, position and duration.
#include "decoder/MPEGPlayer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include "decoder/FileMapStreams.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"

TMPEGPlayer::TMPEGPlayer() = default;

TMPEGPlayer::~TMPEGPlayer() {
  Stop();
}

int TMPEGPlayer::Position() {
  return static_cast<int>(PositionMS() / 1000);
}

uint32_t TMPEGPlayer::PositionMS() {
  if (!FThread.joinable()) return 0;
  return FStartMS.load() + (GetTickCount() - FStartTick.load());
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
bool TMPEGPlayer::Ended() {
  return FThread.joinable() && FEnded.load(std::memory_order_acquire);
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

float TMPEGPlayer::StreamMS() {
  return FArgs.Stream ? FArgs.FrameHeader.TotalMS(*FArgs.Stream) : 0.0f;
}

float TMPEGPlayer::TotalMS() {
  if (!FArgs.Stream) return 0.0f;
  const THeader& Header = FArgs.FrameHeader;
  const float All = Header.TotalMS(*FArgs.Stream);
  if (!Trimming() || FFirstFrequency <= 0) return All;
  // What the cut takes, at the first part's rate.
  const uint64_t Cut = CutSamples(uint64_t{Header.MaxNumberOfFrames(*FArgs.Stream)} *
                                  static_cast<uint64_t>(FFirstFrameSamples));
  return std::max(0.0f,
                  All - static_cast<float>(static_cast<double>(Cut) * 1000.0 / FFirstFrequency));
}

uint64_t TMPEGPlayer::CutSamples(uint64_t Decoded) const {
  return Trimming() ? Decoded - TTrimmingSink::MusicSamples(FTrim, Decoded) : 0;
}

uint64_t TMPEGPlayer::TotalSamples() {
  if (!FArgs.Stream || FFirstFrequency <= 0) return 0;
  const THeader& Header = FArgs.FrameHeader;
  const uint64_t Frames = Header.MaxNumberOfFrames(*FArgs.Stream);
  const uint64_t OneFormat = Frames * static_cast<uint64_t>(FFirstFrameSamples);
  // Parts of other formats: their time at the first part's rate.
  const uint64_t Decoded = Header.OtherFormats()
                               ? static_cast<uint64_t>(std::llround(
                                     static_cast<double>(StreamMS()) * FFirstFrequency / 1000.0))
                               : OneFormat;
  return Decoded - std::min(Decoded, CutSamples(OneFormat));
}

void TMPEGPlayer::LoadFromFile(const std::string& FileName) {
  // Opened first: a file that cannot be opened leaves the playing stream alone.
  auto Stream = std::make_unique<TFileMapStream>(FileName);
  LoadFromStream(std::move(Stream));
  FSourceName = FileName;
}

void TMPEGPlayer::LoadFromStream(std::unique_ptr<TStream> Stream) {
  Stop();
  FCRC = nullptr;
  FFrames.Reset();
  FSeeker.Reset();
  FArgs.Bind(std::make_unique<TBitStream>(std::move(Stream)));
  FFound = FArgs.FrameHeader.ReadHeader(*FArgs.Stream, FCRC);
  FLoaded = FFound;
  FStartMS = 0;
  FResumeSample = 0;
  const THeader& Header = FArgs.FrameHeader;
  FFirstFrameSamples = SamplesPerFrame(Header.Layer, Header.Version);
  FFirstFrequency = Header.Frequency();
  FFirstVersion = Header.Version;
  FFirstLayer = Header.Layer;
  FFirstMono = Header.Mode == 3;
  FTrim = TTrimmingSink::ForEncoderPadding(Header.EncoderPadding(), FFirstFrameSamples);
  FHasThreadError = false;
  FThreadError.clear();
  FThreadException = nullptr;
  FSourceName = "the stream";
}

// A stream without a frame never reaches the sink: no device is opened for it.
void TMPEGPlayer::ConfigureOutput(TOBuffer& Output) {
  if (!FFound) throw Exception("No MPEG audio in " + FSourceName);
  FSink = FOutput = &Output;
  if (Trimming()) {
    FTrimmer.Start(Output, FTrim);
    FOutput = &FTrimmer;
  }
  // The first part's format, also after a seek into a part of another format, whose frames are
  // then converted from the landing frame on.
  FOutputChannels = FFirstMono || FArgs.ChannelSelect != 0 ? 1 : 2;
  FOutput->Configure(FOutputChannels, FFirstFrequency, FFirstVersion, FFirstLayer);
  if (FOutput == &FTrimmer) FTrimmer.StartAt(FResumeSample);
  FDecodeTo = FOutput;
  FPart = FArgs.FrameHeader.Part();
  if (OutputChannels() != FOutputChannels || Frequency() != FFirstFrequency) ConvertPart();
}

// A part of another format (whose frames the frame decoder starts afresh): its frames are
// converted to the format the output was configured for.
void TMPEGPlayer::BeginPart() {
  FPart = FArgs.FrameHeader.Part();
  ConvertPart();
}

void TMPEGPlayer::ConvertPart() {
  const THeader& Header = FArgs.FrameHeader;
  if (FDecodeTo != &FConverter) {
    FConverter.Start(*FOutput, FOutputChannels, FFirstFrequency, FFirstFrameSamples);
    FDecodeTo = &FConverter;
  }
  FConverter.ChangeInput(Header.Mode == 3 || FArgs.ChannelSelect != 0 ? 1 : 2, Header.Frequency());
}

void TMPEGPlayer::Play(TOBuffer* Output) {
  if (!Output || !FArgs.Stream) return;
  Stop();
  ConfigureOutput(*Output);
  FRunning = true;
  FEnded = false;
  FStartTick = GetTickCount();
  try {
    FThread = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    FRunning = false;
    throw Exception("TMPEGPlayer: Thread creation failed.");
  }
}

void TMPEGPlayer::Stop() {
  const bool Running = FRunning.exchange(false);
  if (!FThread.joinable()) return;
  // A sink waiting for its device (a stalled one too) lets the thread end at once. One whose
  // thread has ended by itself is left alone: its owner may have freed it already.
  if (Running && FSink) FSink->Interrupt();
  FThread.join();
}

int64_t TMPEGPlayer::Seek(int64_t Sample) {
  if (!FArgs.Stream || !FFound) return 0;
  Stop();
  // A cut stream's samples are the music's.
  const bool Cut = Trimming();
  const int64_t Target =
      Cut ? static_cast<int64_t>(TTrimmingSink::DecodedAt(FTrim, static_cast<uint64_t>(Sample)))
          : Sample;
  const TSeeker::TLanding Landing = FSeeker.Seek(*FArgs.Stream, FArgs.FrameHeader, FFrames, FCRC,
                                                 FArgs.ChannelSelect, FLoaded, Target);
  if (!Landing.Moved) return -1;
  FLoaded = Landing.More;
  FResumeSample = static_cast<uint64_t>(Landing.Output);
  const int64_t Music =
      Cut ? static_cast<int64_t>(TTrimmingSink::MusicBefore(FTrim, FResumeSample)) : Landing.Output;
  FStartMS = static_cast<uint32_t>(Music * 1000 / FFirstFrequency);
  return Music;
}

void TMPEGPlayer::DecodeAll(TOBuffer& Output) {
  if (!FArgs.Stream) return;
  Stop();
  ConfigureOutput(Output);
  FRunning = true;
  try {
    FrameLoop();
  } catch (...) {
    FRunning = false;
    throw;
  }
  FRunning = false;
}

void TMPEGPlayer::Begin(TOBuffer& Output) {
  Stop();
  ConfigureOutput(Output);
}

bool TMPEGPlayer::DecodeFrame() {
  if (!FDecodeTo) return false;
  if (FLoaded) {
    DecodeLoaded();
    return true;
  }
  FDecodeTo->Drain();
  FDecodeTo = nullptr;
  return false;
}

std::string TMPEGPlayer::ThreadError() const {
  return FHasThreadError.load(std::memory_order_acquire) ? FThreadError : std::string();
}

std::exception_ptr TMPEGPlayer::ThreadException() const {
  return FHasThreadError.load(std::memory_order_acquire) ? FThreadException : nullptr;
}

// Nothing may escape the thread: an error (a sink's device failure) ends it and is kept.
void TMPEGPlayer::ThreadMain() noexcept {
  try {
    FrameLoop();
  } catch (const std::exception& E) {
    FThreadError = E.what();
    FThreadException = std::current_exception();
    FHasThreadError.store(true, std::memory_order_release);
  } catch (...) {
    FThreadError = "Unknown error";
    FThreadException = std::current_exception();
    FHasThreadError.store(true, std::memory_order_release);
  }
  FRunning = false;
}

void TMPEGPlayer::WalkFrames() {
  if (FArgs.Stream && !FThread.joinable()) FArgs.FrameHeader.WalkFrames(*FArgs.Stream);
}

int TMPEGPlayer::AverageBitRate() {
  return FArgs.Stream ? FArgs.FrameHeader.AverageBitRate(*FArgs.Stream) : 0;
}

// The sink's blocking writes pace the loop; it does not yield after each frame, which on a
// shared core costs a switch of threads per frame and player.
void TMPEGPlayer::FrameLoop() {
  TBitStream& Stream = *FArgs.Stream;
  THeader& Header = FArgs.FrameHeader;
  // The exact length, on this thread before the first frame (headers only).
  Header.WalkFrames(Stream);
  while (FLoaded && FRunning) {
    DecodeLoaded();
    if (FLoop) {
      const uint32_t F = static_cast<uint32_t>(Stream.CurrentFrame());
      const uint32_t M = Header.MaxNumberOfFrames(Stream);
      if (M <= F || (!FLoaded && M <= F + 20)) {
        Header.Rewind(Stream);
        if (FOutput == &FTrimmer) FTrimmer.Restart();
        FCRC = nullptr;
        FLoaded = Header.ReadHeader(Stream, FCRC);
      }
      const uint32_t Now = GetTickCount();
      const int64_t End = int64_t{FStartTick.load()} - FStartMS.load() + std::llround(TotalMS());
      if (int64_t{Now} >= End) {
        FStartTick = Now;
        FStartMS = 0;
      }
    }
  }
  if (FRunning) {
    FDecodeTo->Drain();
    FEnded.store(true, std::memory_order_release);
  }
  FRunning = false;
}

void TMPEGPlayer::DecodeLoaded() {
  THeader& Header = FArgs.FrameHeader;
  if (Header.Part() != FPart) BeginPart();
  FFrames.DecodeFrame(*FArgs.Stream, Header, FCRC, FArgs.ChannelSelect, *FDecodeTo);
  FLoaded = Header.ReadHeader(*FArgs.Stream, FCRC);
}
