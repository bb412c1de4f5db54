// SPDX-License-Identifier: MIT
// TDSPlayer: a list row's player, an MPEG player with a sound buffer of its own that starts
// playing as soon as it is made.
#pragma once

#include <memory>
#include <string>

#include "decoder/MPEGPlayer.h"
#include "listplayer/DirectSoundOut.h"
#include "listplayer/xmain.h"

class TDSPlayer : public TMPEGPlayer, public TRowPlayer {
public:
  // Loads FileName and starts it; raises (and keeps nothing) when it cannot.
  explicit TDSPlayer(const std::string& FileName);
  ~TDSPlayer() override;

  std::string StatusText() override;

private:
  std::unique_ptr<TDirectSoundOut> FOutput;
};
