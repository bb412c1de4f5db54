// SPDX-License-Identifier: MIT
// Real sound through ALSA's default device (on desktops it reaches PipeWire or PulseAudio).
#pragma once

#include "platform/audio/Backend.h"

class TAlsaBackend : public TAudioBackend {
public:
  int DeviceCount() override;
  std::unique_ptr<TPcmOutput> Open(int Channels, int Rate) override;
};
