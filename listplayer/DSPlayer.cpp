// SPDX-License-Identifier: MIT
// TDSPlayer: load, start and the row text.
#include "listplayer/DSPlayer.h"

TDSPlayer::TDSPlayer(const std::string& FileName) : FOutput(std::make_unique<TDirectSoundOut>()) {
  LoadFromFile(FileName);
  Play(FOutput.get());
}

// The sink lets go of the device first: the thread may be waiting for the play cursor to leave a
// segment, up to a block's time.
TDSPlayer::~TDSPlayer() {
  FOutput->Abandon();
  Stop();
}

std::string TDSPlayer::StatusText() {
  const int P = Position();
  if (P < Duration()) return ::StatusText(StatusFormat(*this), P);
  return {};
}
