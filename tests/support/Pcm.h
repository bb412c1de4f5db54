// SPDX-License-Identifier: MIT
// 16-bit PCM in tests: samples from raw bytes, and the conformance measure between two outputs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

} // namespace testdata
