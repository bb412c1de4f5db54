// SPDX-License-Identifier: MIT
// Fuzz target: the reading half of Layer III alone (side information, the bit reservoir, scale
// factors, Huffman-coded spectrum, requantisation and stereo processing) over frame bodies the
// fuzzer writes, behind a valid header it chooses. No synthesis: all the time goes to the readers.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/Layer3.h"
#include "decoder/SynthFilter.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/CheckingSink.h"

// The decoder lets its tests (and this target) reach its working state.
struct TLayer3Access {
  static void StartPart2(TLayerIII_Decoder& d) { d.FPart2Start = d.FReserve->TotalBits(); }
  static float* Requantized(TLayerIII_Decoder& d, int Ch) { return d.FRequantized[Ch]; }
  static const float* Stereo(const TLayerIII_Decoder& d, int Ch) { return d.FStereo[Ch]; }
  static int32_t NonZero(const TLayerIII_Decoder& d, int Ch) { return d.FNonZero[Ch]; }
};

namespace {

// The header the first two input bytes choose: version, mode and its extension, sampling
// frequency, CRC, bit rate; and the channel selection.
struct TChoice {
  uint8_t Version, Mode, Frequency, ChannelSelect;
  bool Protected;
  int BitrateIndex, ModeExtension;
};

TChoice Choose(const uint8_t* Data) {
  return {static_cast<uint8_t>(Data[0] & 1),
          static_cast<uint8_t>(Data[0] >> 1 & 3),
          static_cast<uint8_t>((Data[0] >> 3 & 3) % 3),
          static_cast<uint8_t>(Data[0] >> 6 & 3),
          (Data[0] & 0x20) != 0,
          (Data[1] & 15) % 14 + 1,
          Data[1] >> 4 & 3};
}

std::vector<uint8_t> HeaderOf(const TChoice& C) {
  return {0xFF, static_cast<uint8_t>(0xF2 | C.Version << 3 | (C.Protected ? 0 : 1)),
          static_cast<uint8_t>(C.BitrateIndex << 4 | C.Frequency << 2),
          static_cast<uint8_t>(C.Mode << 6 | C.ModeExtension << 4 | 0x04)};
}

// Frames of the chosen header whose bodies are the input, cut into frame-sized pieces.
std::vector<uint8_t> StreamOf(const TChoice& C, const uint8_t* Body, size_t Size) {
  const std::vector<uint8_t> Header = HeaderOf(C);
  std::vector<uint8_t> Probe = Header;
  Probe.resize(4 + TBitStream::BufferBytes, 0);
  TBitStream ProbeStream(
      std::make_unique<TBytesStream>(Probe.data(), static_cast<int64_t>(Probe.size())));
  THeader ProbeHeader;
  TCRC16* CRC = nullptr;
  if (!ProbeHeader.ReadHeader(ProbeStream, CRC)) return {};
  const size_t BodyBytes = static_cast<size_t>(ProbeHeader.FrameSize);
  std::vector<uint8_t> Stream;
  size_t At = 0;
  do {
    Stream.insert(Stream.end(), Header.begin(), Header.end());
    for (size_t i = 0; i < BodyBytes; ++i)
      Stream.push_back(At < Size ? Body[At++] : 0);
  } while (At < Size);
  return Stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const TChoice Choice = Choose(Data);
  const std::vector<uint8_t> Bytes = StreamOf(Choice, Data + 2, Size - 2);
  if (Bytes.empty()) return 0;

  TBitStream Stream(
      std::make_unique<TBytesStream>(Bytes.data(), static_cast<int64_t>(Bytes.size())));
  THeader Header;
  TCRC16* CRC = nullptr;
  TSynthesisFilter Filter0(0, 32768.0f), Filter1(1, 32768.0f);
  TCheckingSink Unused(TCheckingSink::TOnViolation::Abort);
  std::unique_ptr<TLayerIII_Decoder> Decoder;

  while (Header.ReadHeader(Stream, CRC)) {
    FUZZ_REQUIRE(Header.Layer == 3, "the chosen header changed layer");
    if (!Decoder)
      Decoder = std::make_unique<TLayerIII_Decoder>(Stream, Header, Filter0, Filter1, Unused,
                                                    Choice.ChannelSelect);
    TLayerIII_Decoder& D = *Decoder;
    // The main data step takes the main data from its place in the body, damaged or not.
    const bool Damaged = !D.ReadSideInfo();
    if (!D.MainDataStep(Header.Slots) || Damaged) continue;
    const int Channels = Header.Mode == 3 ? 1 : 2;
    for (int Gr = 0; Gr < (Header.Version == 1 ? 2 : 1); ++Gr) {
      for (int Ch = 0; Ch < Channels; ++Ch) {
        TLayer3Access::StartPart2(D);
        if (Header.Version == 1)
          D.ReadScaleFactors(Ch, Gr);
        else
          D.ReadLSFScaleFactors(Ch, Gr);
        D.ReadSpectrum(Ch, Gr);
        const int32_t NonZero = TLayer3Access::NonZero(D, Ch);
        FUZZ_REQUIRE(NonZero >= 0 && NonZero <= 576, "spectrum end outside the granule");
        D.Requantize(TLayer3Access::Requantized(D, Ch), Ch, Gr);
      }
      D.ProcessStereo(Gr);
      if (Choice.ChannelSelect == 3 && Channels == 2) D.Downmix();
      for (int Ch = 0; Ch < Channels; ++Ch) {
        const float* Lines = TLayer3Access::Stereo(D, Ch);
        for (int i = 0; i < 576; ++i)
          FUZZ_REQUIRE(std::isfinite(Lines[i]), "a spectral line is not finite");
      }
    }
  }
  return 0;
}
