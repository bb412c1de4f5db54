// SPDX-License-Identifier: MIT
// The PCM format record and the integer types shared by the wave device and the mixing device.
#pragma once

#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;

constexpr WORD WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

// Formats the devices play: 16-bit PCM, one or two channels, with consistent byte counts.
inline bool IsPlayablePcm(const WAVEFORMATEX& F) {
  return F.wFormatTag == WAVE_FORMAT_PCM && (F.nChannels == 1 || F.nChannels == 2) &&
         F.wBitsPerSample == 16 && F.nBlockAlign == F.nChannels * 2 && F.nSamplesPerSec >= 1000 &&
         F.nSamplesPerSec <= 192000 && F.nAvgBytesPerSec == F.nSamplesPerSec * F.nBlockAlign;
}

// The format record of 16-bit PCM with Channels channels at Frequency Hz.
inline WAVEFORMATEX PcmFormat(int Channels, int Frequency) {
  WAVEFORMATEX F{};
  F.wFormatTag = WAVE_FORMAT_PCM;
  F.nChannels = static_cast<WORD>(Channels);
  F.nSamplesPerSec = static_cast<DWORD>(Frequency);
  F.nAvgBytesPerSec = static_cast<DWORD>(Frequency * Channels * 2);
  F.nBlockAlign = static_cast<WORD>(Channels * 2);
  F.wBitsPerSample = 16;
  F.cbSize = 0;
  return F;
}
