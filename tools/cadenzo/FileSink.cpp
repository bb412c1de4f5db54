// SPDX-License-Identifier: MIT
// TFileSink: PCM output to a file, a few frames per write, with a WAV header when asked for.
#include "tools/cadenzo/FileSink.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

void PutLE(uint8_t* To, uint32_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i)
    To[i] = static_cast<uint8_t>(Value >> (8 * i));
}

} // namespace

void TFileSink::Configure(int Channels, int Frequency, uint8_t, int) {
  Flush();
  FChannels = Channels == 1 ? 1 : 2;
  FFrequency = Frequency;
  FPcm.assign(static_cast<size_t>(FChannels) * MaxFrameSamples * FramesPerWrite, 0);
  Clear();
  if (FFormat == TFormat::Wav) WriteWavHeader(true);
}

void TFileSink::WriteBlock() {
  // Samples up to the furthest channel; a channel that fell short is padded with silence.
  int64_t Kept = PadToLongest();
  const int64_t Dropped = std::min(FSkip, Kept);
  FSkip -= Dropped;
  Kept -= Dropped;
  if (FLeft >= 0) {
    Kept = std::min(Kept, FLeft);
    FLeft -= Kept;
  }
  int16_t* Frame = FPcm.data() + FStart;
  if (Dropped > 0)
    std::memmove(Frame, Frame + Dropped * FChannels,
                 static_cast<size_t>(Kept * FChannels) * sizeof(int16_t));
  const size_t Samples = static_cast<size_t>(Kept) * static_cast<size_t>(FChannels);
  FStart += Samples;
  FDataBytes += 2 * Samples;
  // Written once the next frame might not fit.
  if (FPcm.size() - FStart < static_cast<size_t>(FChannels) * MaxFrameSamples) Flush();
  ++FFrames;
  Clear();
  if (OnFrame) OnFrame(FFrames);
}

void TFileSink::Flush() {
  // PCM is little-endian on disk; so is every machine this builds for.
  static_assert(std::endian::native == std::endian::little);
  const size_t Bytes = FStart * sizeof(int16_t);
  FStart = 0;
  if (Bytes == 0) return;
  // Straight to the file when it has a descriptor (after what stdio holds), saving the copy.
  const int Fd = std::fflush(FFile) == 0 ? fileno(FFile) : -1;
  if (Fd < 0) {
    if (std::fwrite(FPcm.data(), 1, Bytes, FFile) != Bytes) Fail();
    return;
  }
  const char* From = reinterpret_cast<const char*>(FPcm.data());
  for (size_t Done = 0; Done < Bytes;) {
    const ssize_t n = write(Fd, From + Done, Bytes - Done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      Fail();
      return;
    }
    Done += static_cast<size_t>(n);
  }
}

void TFileSink::Clear() {
  // The current frame starts again at FStart.
  StartFilling(FPcm.data() + FStart, FChannels, MaxFrameSamples);
}

void TFileSink::Fail() {
  if (!FFailed) FError = errno ? errno : EIO;
  FFailed = true;
}

void TFileSink::WriteWavHeader(bool Streaming) {
  uint8_t H[44];
  const uint32_t Data =
      FDataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(FDataBytes);
  std::memcpy(H, "RIFF", 4);
  PutLE(H + 4, Streaming ? 0xFFFFFFFFu : 36 + Data, 4);
  std::memcpy(H + 8, "WAVEfmt ", 8);
  PutLE(H + 16, 16, 4); // fmt chunk size
  PutLE(H + 20, 1, 2);  // PCM
  PutLE(H + 22, static_cast<uint32_t>(FChannels), 2);
  PutLE(H + 24, static_cast<uint32_t>(FFrequency), 4);
  PutLE(H + 28, static_cast<uint32_t>(FFrequency * FChannels * 2), 4); // bytes per second
  PutLE(H + 32, static_cast<uint32_t>(FChannels * 2), 2);              // block align
  PutLE(H + 34, 16, 2);                                                // bits per sample
  std::memcpy(H + 36, "data", 4);
  PutLE(H + 40, Streaming ? 0xFFFFFFFFu : Data, 4);
  if (std::fwrite(H, 1, sizeof H, FFile) != sizeof H) Fail();
}

bool TFileSink::Finish() {
  Flush();
  // A pipe keeps the streaming sizes.
  if (FFormat == TFormat::Wav && FChannels != 0 && !FFailed) {
    if (std::fflush(FFile) != 0)
      Fail();
    else if (std::fseek(FFile, 0, SEEK_SET) == 0)
      WriteWavHeader(false);
    else if (errno != ESPIPE)
      Fail();
  }
  if (std::fflush(FFile) != 0 || std::ferror(FFile)) Fail();
  return !FFailed;
}
