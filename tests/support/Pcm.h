// SPDX-License-Identifier: MIT
// 16-bit PCM in tests: samples from raw bytes, a WAV file's data length, the conformance measure
// between two outputs and the largest difference in each channel.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testdata {

inline std::vector<int16_t> PcmSamples(const std::string& Bytes) {
  std::vector<int16_t> S(Bytes.size() / 2);
  if (!S.empty()) std::memcpy(S.data(), Bytes.data(), S.size() * 2);
  return S;
}

// Over the samples both have, from sample 0: the largest |difference| and
// PSNR = 20 log10(32768 / RMS difference) (infinite when they are equal).
struct TPcmMatch {
  size_t Compared = 0;
  int MaxDiff = 0;
  double Psnr = INFINITY;
};

inline TPcmMatch ComparePcm(const std::vector<int16_t>& A, const std::vector<int16_t>& B) {
  TPcmMatch M;
  M.Compared = std::min(A.size(), B.size());
  double SumSq = 0;
  for (size_t i = 0; i < M.Compared; ++i) {
    const int D = std::abs(int{A[i]} - int{B[i]});
    M.MaxDiff = std::max(M.MaxDiff, D);
    SumSq += double(D) * D;
  }
  if (M.Compared > 0 && SumSq > 0)
    M.Psnr = 20 * std::log10(32768.0 / std::sqrt(SumSq / double(M.Compared)));
  return M;
}

// The data chunk's length of a WAV file (0 without one).
inline size_t WavDataBytes(const std::filesystem::path& Wav) {
  std::ifstream In(Wav, std::ios::binary);
  const std::vector<uint8_t> B{std::istreambuf_iterator<char>(In), {}};
  for (size_t At = 12; At + 8 <= B.size();) {
    const size_t Length = B[At + 4] | B[At + 5] << 8 | B[At + 6] << 16 | size_t{B[At + 7]} << 24;
    if (std::equal(B.begin() + static_cast<long>(At), B.begin() + static_cast<long>(At) + 4,
                   "data"))
      return Length;
    At += 8 + Length + (Length & 1);
  }
  return 0;
}

// The largest |difference| in each of Channels interleaved channels over the samples both have.
inline std::vector<int> ChannelDiffs(const std::vector<int16_t>& A, const std::vector<int16_t>& B,
                                     int Channels) {
  std::vector<int> Worst(static_cast<size_t>(Channels), 0);
  for (size_t I = 0; I < std::min(A.size(), B.size()); ++I)
    Worst[I % Channels] = std::max(Worst[I % Channels], std::abs(A[I] - B[I]));
  return Worst;
}

} // namespace testdata
