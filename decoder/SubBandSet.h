// SPDX-License-Identifier: MIT
// TSubbandSet: the Layer I and II subband objects of every class and subband, made once and
// reused for each frame, the rows their samples go to on the way to the filters, and the
// requantisation of whole rows.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "decoder/Simd.h"
#include "decoder/SubBand1.h"
#include "decoder/SubBand2.h"

class TSubbandSet {
public:
  // Slots per sample read: Layer II reads triples.
  static constexpr uint32_t MaxSlots = 3;

  TSubbandSet() {
    for (uint32_t sb = 0; sb < 32; ++sb) {
      for (TSubBandLayer1* S : {static_cast<TSubBandLayer1*>(&Layer1[sb]),
                                static_cast<TSubBandLayer1*>(&Layer1Stereo[sb]),
                                static_cast<TSubBandLayer1*>(&Layer1Intensity[sb])})
        S->SetOutput(&Rows[0][0][sb], &Rows[1][0][sb], &Requantisers);
      for (TSubBandLayer2* S : {static_cast<TSubBandLayer2*>(&Layer2[sb]),
                                static_cast<TSubBandLayer2*>(&Layer2Stereo[sb]),
                                static_cast<TSubBandLayer2*>(&Layer2Intensity[sb])})
        S->SetOutput(&Rows[0][0][sb], &Rows[1][0][sb], 32, &Requantisers);
    }
  }
  TSubbandSet(const TSubbandSet&) = delete;
  TSubbandSet& operator=(const TSubbandSet&) = delete;

  // Silence in every row and requantiser: subbands and channels that read nothing this frame
  // give 0. Before the frame's scale factors, which set the requantisers of the others.
  void ClearRows() {
    std::memset(Rows, 0, sizeof Rows);
    std::memset(&Requantisers, 0, sizeof Requantisers);
  }
  // Turns the codes the subbands' ReadCodes left in the first Slots slots of both channels'
  // rows into samples, with the scale factors of Part of the frame: all lanes at once.
  void Requantise(uint32_t Slots, int Part, TSimd Level = SimdLevel());

  std::array<TSubBandLayer1, 32> Layer1 = Numbered<TSubBandLayer1>();
  std::array<TSubBandLayer1Stereo, 32> Layer1Stereo = Numbered<TSubBandLayer1Stereo>();
  std::array<TSubBandLayer1IntensityStereo, 32> Layer1Intensity =
      Numbered<TSubBandLayer1IntensityStereo>();
  std::array<TSubBandLayer2, 32> Layer2 = Numbered<TSubBandLayer2>();
  std::array<TSubbandLayer2Stereo, 32> Layer2Stereo = Numbered<TSubbandLayer2Stereo>();
  std::array<TSubbandLayer2IntensityStereo, 32> Layer2Intensity =
      Numbered<TSubbandLayer2IntensityStereo>();
  // [channel][slot][subband]: what the subbands read for the next slots, per channel.
  alignas(32) float Rows[2][MaxSlots][32] = {};
  TRequantiserRows Requantisers = {};

private:
  template <typename T, std::size_t... I>
  static std::array<T, 32> Numbered(std::index_sequence<I...>) {
    return {T(I)...};
  }
  template <typename T> static std::array<T, 32> Numbered() {
    return Numbered<T>(std::make_index_sequence<32>());
  }
};
