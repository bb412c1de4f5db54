// TFileSink: per-frame PCM output to a file, with a WAV header when asked for.
#include "tools/cadenzo/FileSink.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

void PutLE(uint8_t* To, uint32_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i)
    To[i] = static_cast<uint8_t>(Value >> (8 * i));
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
  const int Place = FCount[Channel];
  if (Place >= MaxFrameSamples) return;
  FChannel[Channel][Place] = Sample;
  FCount[Channel] = Place + 1;
}

void TFileSink::AppendSamples(int Channel, const int16_t* Samples, int Count) {
  if (Channel < 0 || Channel >= FChannels || Count <= 0) return;
  // As many as fit in the frame; the rest is dropped like single samples would be.
  const int Place = FCount[Channel];
  const int Fit = std::min(Count, MaxFrameSamples - Place);
  std::memcpy(FChannel[Channel] + Place, Samples, static_cast<size_t>(Fit) * sizeof *Samples);
  FCount[Channel] = Place + Fit;
}

void TFileSink::WriteBlock() {
  // Samples up to the furthest channel; a channel that fell short is padded with silence.
  int End = 0;
  for (int c = 0; c < FChannels; ++c)
    End = std::max(End, FCount[c]);
  for (int c = 0; c < FChannels; ++c)
    std::fill(FChannel[c] + FCount[c], FChannel[c] + End, int16_t{0});
  if (End > 0) {
    // PCM is little-endian on disk; so is every machine this builds for.
    static_assert(std::endian::native == std::endian::little);
    const int16_t* Out = FChannel[0];
    if (FChannels == 2) {
      int16_t* To = FFrame.data();
      for (int i = 0; i < End; ++i) {
        To[2 * i] = FChannel[0][i];
        To[2 * i + 1] = FChannel[1][i];
      }
      Out = To;
    }
    const size_t Bytes = static_cast<size_t>(End) * static_cast<size_t>(FChannels) * 2;
    if (std::fwrite(Out, 1, Bytes, FFile) != Bytes) FFailed = true;
    FDataBytes += Bytes;
  }
  ++FFrames;
  Clear();
  if (OnFrame) OnFrame(FFrames);
}

void TFileSink::Clear() {
  FCount[0] = 0;
  FCount[1] = 0;
}

void TFileSink::WriteWavHeader() {
  uint8_t H[44];
  const uint32_t Data =
      FDataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(FDataBytes);
  std::memcpy(H, "RIFF", 4);
  PutLE(H + 4, 36 + Data, 4);
  std::memcpy(H + 8, "WAVEfmt ", 8);
  PutLE(H + 16, 16, 4); // fmt chunk size
  PutLE(H + 20, 1, 2);  // PCM
  PutLE(H + 22, static_cast<uint32_t>(FChannels), 2);
  PutLE(H + 24, static_cast<uint32_t>(FFrequency), 4);
  PutLE(H + 28, static_cast<uint32_t>(FFrequency * FChannels * 2), 4); // bytes per second
  PutLE(H + 32, static_cast<uint32_t>(FChannels * 2), 2);              // block align
  PutLE(H + 34, 16, 2);                                                // bits per sample
  std::memcpy(H + 36, "data", 4);
  PutLE(H + 40, Data, 4);
  if (std::fwrite(H, 1, sizeof H, FFile) != sizeof H) FFailed = true;
}

bool TFileSink::Finish() {
  if (FFormat == TFormat::Wav && FChannels != 0) {
    if (std::fseek(FFile, 0, SEEK_SET) != 0)
      FFailed = true;
    else
      WriteWavHeader();
  }
  if (std::fflush(FFile) != 0) FFailed = true;
  return !FFailed && !std::ferror(FFile);
}
