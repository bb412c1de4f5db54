// SPDX-License-Identifier: MIT
// TDSPlayer: load, start and the row text.
#include "listplayer/DSPlayer.h"

#include "platform/rtl/SysUtils.h"

TDSPlayer::TDSPlayer(const std::string& FileName) : FOutput(std::make_unique<TDirectSoundOut>()) {
  LoadFromFile(FileName);
  const int D = Duration(), R = BitRate();
  FFormat = "%d:%.2d" + Format(" of %d:%.2d (%d KBps)", {D / 60, D % 60, R / 1000});
  Play(FOutput.get());
}

TDSPlayer::~TDSPlayer() {
  Stop();
}

std::string TDSPlayer::StatusText() {
  const int P = Position();
  if (P < Duration()) return Format(FFormat, {P / 60, P % 60});
  return {};
}
