// SPDX-License-Identifier: MIT
// TFormatConverter: a sink in front of another, configured for a stream's first format, that
// takes the frames of a later part of another sampling frequency or channel count (files joined,
// radio recordings) and hands them on in that format: mono duplicated, stereo averaged, the
// rate converted by libsoxr; in frames of the first format's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/OBuffer.h"

struct soxr;

class TFormatConverter : public TOBuffer {
public:
  static constexpr int MaxFrameSamples = 1152;

  TFormatConverter() = default;
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;
  ~TFormatConverter() override;

  // Output, already configured for Channels at Frequency, gets frames of FrameSamples.
  void Start(TOBuffer& Output, int Channels, int Frequency, int FrameSamples);
  // The frames that follow have Channels (1 or 2) at Frequency: what the part before left in
  // the resampler is handed on first.
  void ChangeInput(int Channels, int Frequency);

  void AppendSample(int Channel, int16_t Sample) override { AppendSamples(Channel, &Sample, 1); }
  void AppendSamples(int Channel, const int16_t* Samples, int Count) override {
    AppendDirect(Channel, Samples, Count);
  }
  void WriteBlock() override;
  // The rest of the resampler's output and a last, shorter frame, then Output drains.
  void Drain() override;
  void Clear() override;
  void Stop() override;

private:
  TOBuffer* FOutput = nullptr;
  int FChannels = 2, FFrequency = 0, FFrameSamples = MaxFrameSamples; // the output's
  int FInChannels = 2, FInFrequency = 0;
  soxr* FResampler = nullptr;              // while the input's frequency is another
  int16_t FFrame[2][MaxFrameSamples] = {}; // the frame being decoded, a plane per channel
  std::vector<float> FIn, FOut;            // the resampler's interleaved input and output
  std::vector<int16_t> FPending;           // converted samples not yet handed on, interleaved

  void StartFrame();
  void FreeResampler();
  // What the resampler still holds, into FPending.
  void FlushResampler();
  // Appends Frames interleaved frames of FOut (in the output's channels) to FPending.
  void Take(size_t Frames);
  // Hands on whole frames of FPending; the rest too when Last.
  void Pass(bool Last);
};
