// SPDX-License-Identifier: MIT
// TFormatConverter: channels by duplicating or averaging, the rate through libsoxr (float,
// high quality), the result rounded to 16 bits and handed on in frames of the output's length.
#include "decoder/FormatConverter.h"

#include <dlfcn.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "decoder/TrimmingSink.h"
#include "platform/rtl/SysUtils.h"

namespace {

// libsoxr, loaded the first time a rate is converted, so that a decode that converts none never
// maps it (nor the OpenMP runtime it brings). The build names the library by its soname.
struct TSoxr {
  // decltype takes the signatures from soxr.h without using the functions, so these pointers
  // create no link-time need for the library.
  decltype(&soxr_create) Create = nullptr;
  decltype(&soxr_process) Process = nullptr;
  decltype(&soxr_delete) Delete = nullptr;
  decltype(&soxr_quality_spec) QualitySpec = nullptr;
  std::string Error; // why it could not be loaded; empty when it was
};

const TSoxr& Soxr() {
  // The static is initialised once, even with several threads calling, so a failed load is
  // remembered too: each later conversion meets the same Error.
  static const TSoxr Loaded = [] {
    TSoxr Api;
    // Never unloaded: the process may convert again at any time.
    void* Library = dlopen(CADENZO_SOXR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    const auto Find = [&](auto& Function, const char* Name) {
      if (Library)
        Function =
            reinterpret_cast<std::remove_reference_t<decltype(Function)>>(dlsym(Library, Name));
      // Only the first failure is kept. When dlopen itself failed, the first lookup records its
      // message and the later ones leave it alone.
      if (!Function && Api.Error.empty()) {
        const char* Why = dlerror();
        Api.Error = Why ? Why : CADENZO_SOXR_LIBRARY " cannot be loaded";
      }
    };
    Find(Api.Create, "soxr_create");
    Find(Api.Process, "soxr_process");
    Find(Api.Delete, "soxr_delete");
    Find(Api.QualitySpec, "soxr_quality_spec");
    return Api;
  }();
  return Loaded;
}

// Clamps before the conversion, because full scale does not fit: 1.0 scales to 32768 and becomes
// 32767, while -1.0 gives exactly -32768.
int16_t Rounded(float Sample) {
  const float Scaled = Sample * 32768.0f;
  if (Scaled >= 32767.0f) return 32767;
  if (Scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrint(Scaled));
}

} // namespace

TFormatConverter::~TFormatConverter() {
  FreeResampler();
}

// Input and output formats start equal, so WriteBlock copies samples unchanged until ChangeInput.
// Output is borrowed and must outlive its use here. Whatever an earlier stream left pending is
// dropped.
void TFormatConverter::Start(TOBuffer& Output, int Channels, int Frequency, int FrameSamples) {
  FreeResampler();
  FOutput = &Output;
  FChannels = Channels == 1 ? 1 : 2;
  FFrequency = Frequency;
  FFrameSamples = std::clamp(FrameSamples, 1, MaxFrameSamples);
  FInChannels = FChannels;
  FInFrequency = Frequency;
  FPending.clear();
  StartFrame();
}

void TFormatConverter::ChangeInput(int Channels, int Frequency) {
  // Must come before the resampler is freed and FInFrequency changes: the tail belongs to the old
  // rate. It waits in FPending for the next Pass.
  FlushResampler();
  FreeResampler();
  FInChannels = Channels == 1 ? 1 : 2;
  FInFrequency = Frequency;
  if (FInFrequency != FFrequency && FInFrequency > 0 && FFrequency > 0) {
    const TSoxr& Api = Soxr();
    if (!Api.Error.empty())
      throw Exception(
          Format("cannot convert %d Hz to %d Hz: %s", {FInFrequency, FFrequency, Api.Error}));
    const soxr_quality_spec_t Quality = Api.QualitySpec(SOXR_HQ, 0);
    soxr_error_t Error = nullptr;
    // Created with the output's channel count, since WriteBlock converts channels before the rate.
    FResampler = Api.Create(FInFrequency, FFrequency, static_cast<unsigned>(FChannels), &Error,
                            nullptr, &Quality, nullptr);
    if (Error || !FResampler) {
      FResampler = nullptr;
      throw std::bad_alloc();
    }
  }
  StartFrame();
}

void TFormatConverter::FreeResampler() {
  // The test also keeps Soxr() from loading the library when no rate was ever converted.
  if (FResampler) Soxr().Delete(FResampler);
  FResampler = nullptr;
}

// Left starts at the full plane, so MaxFrameSamples - Left is the number of samples a channel has
// received; WriteBlock relies on this.
void TFormatConverter::StartFrame() {
  for (int C = 0; C < 2; ++C) {
    FDirect.Next[C] = C < FInChannels ? FFrame[C] : nullptr;
    FDirect.Left[C] = C < FInChannels ? MaxFrameSamples : 0;
  }
  FDirect.Channels = 1; // a plane per channel
}

void TFormatConverter::Take(size_t Frames) {
  for (size_t I = 0; I < Frames * static_cast<size_t>(FChannels); ++I)
    FPending.push_back(Rounded(FOut[I]));
}

void TFormatConverter::WriteBlock() {
  int Samples = 0;
  // The longer channel sets the frame's length and the other is padded with zeros: with 576 and
  // 552 samples received, Samples is 576 and 24 zeros are added.
  for (int C = 0; C < FInChannels; ++C)
    Samples = std::max(Samples, MaxFrameSamples - FDirect.Left[C]);
  for (int C = 0; C < FInChannels; ++C)
    std::fill(FFrame[C] + (MaxFrameSamples - FDirect.Left[C]), FFrame[C] + Samples, int16_t{0});
  // Resets only the pointers and counts, so it must follow the reading of Left; the samples in
  // FFrame stay readable below.
  StartFrame();
  const size_t N = static_cast<size_t>(Samples);
  // The output's channels: the mono part duplicated, the stereo part averaged.
  const auto Sample = [&](int C, size_t I) -> float {
    if (FInChannels == FChannels) return FFrame[C][I] / 32768.0f;
    if (FInChannels == 1) return FFrame[0][I] / 32768.0f;
    // Dividing by 65536 halves the sum and scales it at once: 100 and 300 give the float for 200.
    return (static_cast<float>(FFrame[0][I]) + static_cast<float>(FFrame[1][I])) / 65536.0f;
  };
  if (!FResampler) {
    for (size_t I = 0; I < N; ++I)
      for (int C = 0; C < FChannels; ++C)
        FPending.push_back(FInChannels == FChannels ? FFrame[C][I] : Rounded(Sample(C, I)));
    Pass(false);
    return;
  }
  FIn.resize(N * static_cast<size_t>(FChannels));
  for (size_t I = 0; I < N; ++I)
    for (int C = 0; C < FChannels; ++C)
      FIn[I * static_cast<size_t>(FChannels) + C] = Sample(C, I);
  // The expected output plus a margin: 1152 samples from 48000 to 44100 Hz give 1058 + 64 = 1122
  // frames.
  const size_t Room = N * static_cast<size_t>(FFrequency) / static_cast<size_t>(FInFrequency) + 64;
  FOut.resize(Room * static_cast<size_t>(FChannels));
  size_t Used = 0;
  // One call may take only part of the input, so FOut is emptied after each; a call that neither
  // takes nor makes anything ends the loop.
  while (Used < N) {
    size_t Done = 0, Made = 0;
    Soxr().Process(FResampler, FIn.data() + Used * static_cast<size_t>(FChannels), N - Used, &Done,
                   FOut.data(), Room, &Made);
    Take(Made);
    Used += Done;
    if (Done == 0 && Made == 0) break;
  }
  Pass(false);
}

void TFormatConverter::FlushResampler() {
  if (!FResampler) return;
  FOut.resize(1024 * static_cast<size_t>(FChannels));
  for (;;) {
    size_t Made = 0;
    // A null input tells libsoxr that the input has ended; it is then called until it makes
    // nothing more.
    Soxr().Process(FResampler, nullptr, 0, nullptr, FOut.data(), 1024, &Made);
    if (Made == 0) break;
    Take(Made);
  }
}

void TFormatConverter::Pass(bool Last) {
  if (FOutput)
    HandOnFrames(*FOutput, FPending, FChannels, FPending.size() / static_cast<size_t>(FChannels),
                 FFrameSamples, Last);
}

// The order matters: the resampler's tail must reach FPending before the last Pass, and Output
// must have everything before it drains.
void TFormatConverter::Drain() {
  FlushResampler();
  Pass(true);
  if (FOutput) FOutput->Drain();
}

void TFormatConverter::Clear() {
  FPending.clear();
  // Discards a partly filled frame by giving each input channel its full room again.
  StartFrame();
  if (FOutput) FOutput->Clear();
}

void TFormatConverter::Stop() {
  if (FOutput) FOutput->Stop();
}
