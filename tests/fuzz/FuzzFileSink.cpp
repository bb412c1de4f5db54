// SPDX-License-Identifier: MIT
// Fuzz target: the WAV and raw PCM writer under any sequence of sink calls (single samples, runs,
// the synthesis filters' direct writes, frames cut short, clears) into a file, a memory buffer
// that fills up, or a device that refuses every write. The file must hold exactly the frames
// written, each padded to its longest channel, behind a header that describes them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"
#include "tools/cadenzo/FileSink.h"

namespace {

constexpr int MaxFrameSamples = 1152;

// What the file should hold: the frames completed so far, interleaved.
struct TModel {
  int Channels = 0;
  std::vector<int16_t> Frame[2];
  std::vector<int16_t> Pcm;

  void Append(int Channel, int16_t Sample) {
    if (Channel < 0 || Channel >= Channels) return;
    if (Frame[Channel].size() < MaxFrameSamples) Frame[Channel].push_back(Sample);
  }
  void Complete() {
    size_t End = 0;
    for (int c = 0; c < Channels; ++c)
      End = std::max(End, Frame[c].size());
    for (size_t i = 0; i < End; ++i)
      for (int c = 0; c < Channels; ++c)
        Pcm.push_back(i < Frame[c].size() ? Frame[c][i] : 0);
    Clear();
  }
  void Clear() {
    Frame[0].clear();
    Frame[1].clear();
  }
};

// A file in memory of a fixed capacity (stdio only, no descriptor): a write that does not fit
// takes what does and fails, as a full disk does.
struct TMemoryFile {
  std::vector<uint8_t> Bytes;
  size_t Capacity = 0, At = 0;

  static ssize_t Write(void* Cookie, const char* From, size_t Count) {
    auto& F = *static_cast<TMemoryFile*>(Cookie);
    const size_t N = std::min(Count, F.Capacity - std::min(F.At, F.Capacity));
    if (F.Bytes.size() < F.At + N) F.Bytes.resize(F.At + N);
    if (N > 0) std::memcpy(F.Bytes.data() + F.At, From, N);
    F.At += N;
    return N == 0 && Count > 0 ? -1 : static_cast<ssize_t>(N);
  }
  static int Seek(void* Cookie, off64_t* Offset, int Whence) {
    auto& F = *static_cast<TMemoryFile*>(Cookie);
    const off64_t Base = Whence == SEEK_SET   ? 0
                         : Whence == SEEK_CUR ? off64_t(F.At)
                                              : off64_t(F.Bytes.size());
    if (Base + *Offset < 0) return -1;
    F.At = static_cast<size_t>(*Offset = Base + *Offset);
    return 0;
  }
  FILE* Open() { return fopencookie(this, "wb", {nullptr, Write, Seek, nullptr}); }
};

uint32_t GetLE(const uint8_t* From, int Bytes) {
  uint32_t Value = 0;
  for (int i = 0; i < Bytes; ++i)
    Value |= uint32_t{From[i]} << (8 * i);
  return Value;
}

void CheckWav(const std::vector<uint8_t>& File, const TModel& Model, int Frequency) {
  FUZZ_REQUIRE(File.size() == 44 + 2 * Model.Pcm.size(), "WAV file of another length");
  const uint8_t* H = File.data();
  const uint32_t Data = static_cast<uint32_t>(2 * Model.Pcm.size());
  FUZZ_REQUIRE(std::memcmp(H, "RIFF", 4) == 0 && std::memcmp(H + 8, "WAVEfmt ", 8) == 0 &&
                   std::memcmp(H + 36, "data", 4) == 0,
               "WAV chunk names");
  FUZZ_REQUIRE(GetLE(H + 4, 4) == 36 + Data && GetLE(H + 40, 4) == Data, "WAV chunk sizes");
  FUZZ_REQUIRE(GetLE(H + 16, 4) == 16 && GetLE(H + 20, 2) == 1 && GetLE(H + 34, 2) == 16,
               "WAV format is not 16-bit PCM");
  const uint32_t Channels = static_cast<uint32_t>(Model.Channels);
  FUZZ_REQUIRE(GetLE(H + 22, 2) == Channels && GetLE(H + 24, 4) == uint32_t(Frequency),
               "WAV channels or rate");
  FUZZ_REQUIRE(GetLE(H + 28, 4) == uint32_t(Frequency) * Channels * 2 &&
                   GetLE(H + 32, 2) == Channels * 2,
               "WAV byte rate or block align");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzInput In(Data, Size);
  const bool Wav = In.Bit();
  // Where the file goes: a temporary file (written through its descriptor), a memory buffer of
  // a chosen size (through stdio, failing once full) or /dev/full.
  const int Where = In.Byte() % 3;
  const int Channels = In.Bit() ? 2 : 1;
  static const int Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  const int Frequency = Rates[In.Byte() % 9];

  TMemoryFile Memory;
  Memory.Capacity = Where == 1 ? static_cast<size_t>(In.Range(0, 1 << 16)) : 0;
  FILE* File = Where == 0   ? std::tmpfile()
               : Where == 1 ? Memory.Open()
                            : std::fopen("/dev/full", "wb");
  if (!File) return 0; // no /tmp or /dev/full here

  TModel Model;
  Model.Channels = Channels;
  {
    TFileSink Sink(File, Wav ? TFileSink::TFormat::Wav : TFileSink::TFormat::Raw);
    uint64_t Frames = 0;
    Sink.OnFrame = [&Frames](uint64_t N) { Frames = N; };
    Sink.Configure(Channels, Frequency, 1, 3);
    while (!In.Empty()) {
      const uint8_t Op = In.Byte();
      const int Channel = static_cast<int>(Op >> 3 & 3) - 1; // -1 to 2
      switch (Op & 7) {
      case 0:
      case 1: { // a run of samples, as AppendSamples or one at a time
        const int Count = In.Range(0, 1300);
        std::vector<int16_t> Run(static_cast<size_t>(Count));
        for (int16_t& S : Run)
          S = In.Sample();
        if (Op & 1) {
          for (int16_t S : Run)
            Sink.AppendSample(Channel, S);
        } else {
          Sink.AppendSamples(Channel, Run.data(), Count);
        }
        for (int16_t S : Run)
          Model.Append(Channel, S);
        break;
      }
      case 2: { // a synthesis slot written straight into the sink's PCM, where it has room
        const int c = Channel < 0 ? 0 : Channel & 1;
        TOBuffer::TDirectPCM& Direct = Sink.DirectPCM();
        if (Direct.Left[c] < 32) break;
        FUZZ_REQUIRE(c < Channels && Direct.Channels == Channels, "direct PCM of no channel");
        const int16_t First = In.Sample();
        for (int i = 0; i < 32; ++i) {
          const int16_t S = static_cast<int16_t>(First + i);
          Direct.Next[c][Channels == 2 ? 2 * i + c : i] = S;
          Model.Append(c, S);
        }
        Direct.Next[c] += 32 * Direct.Channels;
        Direct.Left[c] -= 32;
        break;
      }
      case 3:
      case 4:
      case 5:
        Sink.WriteBlock();
        Model.Complete();
        FUZZ_REQUIRE(Sink.Frames() == Frames, "OnFrame missed a frame");
        break;
      case 6:
        Sink.Clear();
        Model.Clear();
        break;
      case 7:
        Sink.Stop();
        break;
      }
    }
    const bool Finished = Sink.Finish();
    const size_t Bytes = (Wav ? 44 : 0) + 2 * Model.Pcm.size();
    if (Where == 2) {
      FUZZ_REQUIRE(!Finished || Bytes == 0, "a write to a full device was reported as done");
    } else if (Where == 1) {
      FUZZ_REQUIRE(Finished == (Bytes <= Memory.Capacity), "a full file reported wrongly");
    } else {
      FUZZ_REQUIRE(Finished, "a temporary file could not be written");
    }
    if (Finished) {
      std::vector<uint8_t> Written = Memory.Bytes;
      if (Where == 0) {
        Written.resize(Bytes + 1);
        std::rewind(File);
        Written.resize(std::fread(Written.data(), 1, Written.size(), File));
      }
      if (Wav) CheckWav(Written, Model, Frequency);
      FUZZ_REQUIRE(Written.size() == Bytes, "file of another length");
      FUZZ_REQUIRE(Model.Pcm.empty() || std::memcmp(Written.data() + (Wav ? 44 : 0),
                                                    Model.Pcm.data(), 2 * Model.Pcm.size()) == 0,
                   "the samples in the file differ from those written");
    }
  }
  std::fclose(File);
  return 0;
}
