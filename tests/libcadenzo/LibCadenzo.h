// SPDX-License-Identifier: MIT
// What the libcadenzo suites share: reading a stream whole, a read callback over bytes, and the
// PCM of the cadenzo tool and of mpg123 as oracles.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "include/cadenzo/cadenzo.h"
#include "tests/support/Pcm.h"
#include "tests/support/Process.h"

namespace libtest {

using testdata::ChannelDiffs;

// The tool's raw PCM of File: `cadenzo decode [Options] File -`.
inline std::vector<int16_t> ToolPcm(const std::filesystem::path& File,
                                    std::vector<std::string> Options = {}) {
  Options.insert(Options.begin(), "decode");
  Options.insert(Options.end(), {File.string(), "-"});
  const auto R = testdata::RunProgram(testdata::CadenzoTool(), Options);
  EXPECT_EQ(R.ExitStatus, 0) << R.Err;
  return testdata::PcmSamples(R.Out);
}

// mpg123's raw PCM of File, gapless (its default) or every sample.
inline std::vector<int16_t> Mpg123Pcm(const std::filesystem::path& File, bool Gapless) {
  std::vector<std::string> Args{"-q", "-s"};
  if (!Gapless) Args.push_back("--no-gapless");
  Args.push_back(File.string());
  const auto R = testdata::RunProgram("/usr/bin/mpg123", Args);
  EXPECT_EQ(R.ExitStatus, 0) << R.Err;
  return testdata::PcmSamples(R.Out);
}

// All of a stream's PCM, read Chunk sample frames at a time.
inline std::vector<int16_t> ReadAll(cadenzo_stream* S, size_t Chunk) {
  cadenzo_info Info;
  EXPECT_EQ(cadenzo_get_info(S, &Info), CADENZO_OK);
  std::vector<int16_t> Pcm, Buffer(Chunk * static_cast<size_t>(Info.channels));
  for (;;) {
    size_t Got = 99;
    EXPECT_EQ(cadenzo_read_s16(S, Buffer.data(), Chunk, &Got), CADENZO_OK);
    EXPECT_LE(Got, Chunk);
    Pcm.insert(Pcm.end(), Buffer.begin(), Buffer.begin() + static_cast<long>(Got * Info.channels));
    if (Got < Chunk) break;
  }
  size_t After = 99;
  EXPECT_EQ(cadenzo_read_s16(S, Buffer.data(), Chunk, &After), CADENZO_OK);
  EXPECT_EQ(After, 0u);
  return Pcm;
}

// A read callback over bytes, handing out at most Step bytes a call (0: random 1..4096), failing
// with -1 once FailAt bytes are out.
struct TSource {
  std::vector<uint8_t> Bytes;
  size_t Step = 0;
  size_t FailAt = SIZE_MAX;
  size_t At = 0;
  std::mt19937 Random{7};
};
inline long long ReadSource(void* User, void* Buffer, size_t Size) {
  TSource& S = *static_cast<TSource*>(User);
  if (S.At >= S.FailAt) return -1;
  size_t n = S.Step ? S.Step : 1 + S.Random() % 4096;
  n = std::min({n, Size, S.Bytes.size() - S.At, S.FailAt - S.At});
  std::memcpy(Buffer, S.Bytes.data() + S.At, n);
  S.At += n;
  return static_cast<long long>(n);
}

} // namespace libtest
