// TFileSink: per-frame PCM output to a file, with a WAV header when asked for.
#include "tools/cadenzo/FileSink.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The most samples per channel that any frame carries.
constexpr int MaxFrameSamples = 1152;

void PutLE(uint8_t* To, uint32_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i) To[i] = static_cast<uint8_t>(Value >> (8 * i));
}

} // namespace

void TFileSink::Configure(int Channels, int Frequency, uint8_t, int) {
  FChannels = Channels == 1 ? 1 : 2;
  FFrequency = Frequency;
  FFrame.assign(static_cast<size_t>(FChannels) * MaxFrameSamples, 0);
  Clear();
  if (FFormat == TFormat::Wav) WriteWavHeader();
}

void TFileSink::AppendSample(int Channel, int16_t Sample) {
  if (Channel < 0 || Channel >= FChannels) return;
  const int Place = FPosition[Channel];
  if (Place >= static_cast<int>(FFrame.size())) return;
  FFrame[static_cast<size_t>(Place)] = Sample;
  FPosition[Channel] = Place + FChannels;
}

void TFileSink::WriteBlock() {
  // Samples up to the furthest channel; a channel that fell short is padded with silence.
  int End = 0;
  for (int c = 0; c < FChannels; ++c) End = std::max(End, FPosition[c] - c);
  End = (End + FChannels - 1) / FChannels * FChannels;
  for (int c = 0; c < FChannels; ++c)
    for (int p = FPosition[c]; p < End; p += FChannels) FFrame[static_cast<size_t>(p)] = 0;
  if (End > 0) {
    // PCM is little-endian on disk; so is every machine this builds for.
    static_assert(std::endian::native == std::endian::little);
    const size_t Bytes = static_cast<size_t>(End) * 2;
    if (std::fwrite(FFrame.data(), 1, Bytes, FFile) != Bytes) FFailed = true;
    FDataBytes += Bytes;
  }
  ++FFrames;
  FPosition[0] = 0;
  FPosition[1] = 1;
  if (OnFrame) OnFrame(FFrames);
}

void TFileSink::Clear() {
  FPosition[0] = 0;
  FPosition[1] = 1;
}

void TFileSink::WriteWavHeader() {
  uint8_t H[44];
  const uint32_t Data = FDataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(FDataBytes);
  std::memcpy(H, "RIFF", 4);
  PutLE(H + 4, 36 + Data, 4);
  std::memcpy(H + 8, "WAVEfmt ", 8);
  PutLE(H + 16, 16, 4);                                           // fmt chunk size
  PutLE(H + 20, 1, 2);                                            // PCM
  PutLE(H + 22, static_cast<uint32_t>(FChannels), 2);
  PutLE(H + 24, static_cast<uint32_t>(FFrequency), 4);
  PutLE(H + 28, static_cast<uint32_t>(FFrequency * FChannels * 2), 4);   // bytes per second
  PutLE(H + 32, static_cast<uint32_t>(FChannels * 2), 2);               // block align
  PutLE(H + 34, 16, 2);                                           // bits per sample
  std::memcpy(H + 36, "data", 4);
  PutLE(H + 40, Data, 4);
  if (std::fwrite(H, 1, sizeof H, FFile) != sizeof H) FFailed = true;
}

bool TFileSink::Finish() {
  if (FFormat == TFormat::Wav && FChannels != 0) {
    if (std::fseek(FFile, 0, SEEK_SET) != 0) FFailed = true;
    else WriteWavHeader();
  }
  if (std::fflush(FFile) != 0) FFailed = true;
  return !FFailed && !std::ferror(FFile);
}
