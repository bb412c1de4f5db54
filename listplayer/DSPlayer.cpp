// SPDX-License-Identifier: MIT
// TDSPlayer: load, start and the row text.
#include "listplayer/DSPlayer.h"

TDSPlayer::TDSPlayer(const std::string& FileName) : FOutput(std::make_unique<TDirectSoundOut>()) {
  LoadFromFile(FileName);
  Play(FOutput.get());
}

TDSPlayer::~TDSPlayer() {
  Stop();
}

std::string TDSPlayer::StatusText() {
  const int P = Position();
  if (P < Duration()) return ::StatusText(StatusFormat(*this), P);
  return {};
}
