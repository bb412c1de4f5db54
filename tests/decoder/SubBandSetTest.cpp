// SPDX-License-Identifier: MIT
// TSubbandSet: frames read as codes and requantised row by row give exactly the samples the
// subband objects make one by one, for every class, frame after frame.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/Header.h"
#include "decoder/SubBandSet.h"
#include "tests/support/BitWriter.h"

namespace {

uint32_t Seed = 7;
uint32_t Random() {
  Seed = Seed * 1664525u + 1013904223u;
  return Seed >> 8;
}

// Frames of random bits through the set's objects of one class (ReadCodes, then Requantise) and
// through objects of the same class storing into arrays of their own (ReadSampleData). Random
// allocations make subbands fall silent and speak again from frame to frame.
template <typename T>
void ExpectSameSamples(std::array<T, 32> TSubbandSet::*Member, uint32_t Slots, uint8_t Version,
                       TSimd Level) {
  TSubbandSet Set;
  std::array<T, 32>& Rows = Set.*Member;
  std::vector<std::unique_ptr<T>> Own;
  alignas(32) float Mine[2][TSubbandSet::MaxSlots][32];
  for (uint32_t sb = 0; sb < 32; ++sb) {
    Own.push_back(std::make_unique<T>(sb));
    if constexpr (std::is_base_of_v<TSubBandLayer2, T>)
      Own.back()->SetOutput(&Mine[0][0][sb], &Mine[1][0][sb], 32);
    else
      Own.back()->SetOutput(&Mine[0][0][sb], &Mine[1][0][sb]);
  }
  THeader Header;
  Header.Version = Version;
  Header.Mode = 0;
  Header.BitrateIndex = 12;
  const int Reads = Slots == 3 ? TSubBandLayer2::GroupsPerFrame : TSubBandLayer1::SamplesPerFrame;
  for (int Frame = 0; Frame < 40; ++Frame) {
    SCOPED_TRACE(Frame);
    TBitWriter Bits;
    for (int k = 0; k < 1500; ++k)
      Bits.Put(Random() & 0xFF, 8);
    auto A = Bits.Stream(), B = Bits.Stream();
    for (uint32_t sb = 0; sb < 32; ++sb) {
      Rows[sb].ReadAllocation(*A, Header, nullptr);
      Own[sb]->ReadAllocation(*B, Header, nullptr);
    }
    for (uint32_t sb = 0; sb < 32; ++sb) {
      Rows[sb].ReadScaleFactorSelection(*A, nullptr);
      Own[sb]->ReadScaleFactorSelection(*B, nullptr);
    }
    Set.ClearRows();
    for (uint32_t sb = 0; sb < 32; ++sb) {
      Rows[sb].ReadScaleFactor(*A, Header);
      Own[sb]->ReadScaleFactor(*B, Header);
    }
    for (int r = 0; r < Reads; ++r) {
      std::memset(Mine, 0, sizeof Mine);
      for (uint32_t sb = 0; sb < 32; ++sb) {
        Rows[sb].ReadCodes(*A);
        Own[sb]->ReadSampleData(*B);
      }
      Set.Requantise(Slots, Slots == 3 ? r >> 2 : 0, Level);
      for (int c = 0; c < 2; ++c)
        for (uint32_t s = 0; s < Slots; ++s)
          for (uint32_t sb = 0; sb < 32; ++sb)
            ASSERT_EQ(std::memcmp(&Set.Rows[c][s][sb], &Mine[c][s][sb], sizeof(float)), 0)
                << "read " << r << " channel " << c << " slot " << s << " subband " << sb << ": "
                << Set.Rows[c][s][sb] << " against " << Mine[c][s][sb];
    }
  }
}

} // namespace

// Every instruction-set level this processor runs.
TEST(SubbandSetTest, RowsRequantiseAsTheSubbandsDo) {
  for (TSimd Level : {TSimd::Scalar, TSimd::Sse2, TSimd::Avx2}) {
    if (!SimdAvailable(Level)) continue;
    SCOPED_TRACE(SimdName(Level));
    ExpectSameSamples(&TSubbandSet::Layer1, 1, 1, Level);
    ExpectSameSamples(&TSubbandSet::Layer1Stereo, 1, 1, Level);
    ExpectSameSamples(&TSubbandSet::Layer1Intensity, 1, 1, Level);
    for (uint8_t Version : {0, 1}) {
      SCOPED_TRACE(Version == 0 ? "lower sampling frequencies" : "MPEG-1");
      ExpectSameSamples(&TSubbandSet::Layer2, 3, Version, Level);
      ExpectSameSamples(&TSubbandSet::Layer2Stereo, 3, Version, Level);
      ExpectSameSamples(&TSubbandSet::Layer2Intensity, 3, Version, Level);
    }
  }
}
