// SPDX-License-Identifier: MIT
// The status text of a playing file.
#include "decoder/Player.h"

#include "platform/rtl/SysUtils.h"

std::string StatusFormat(TPlayer& Player) {
  const int D = Player.Duration(), R = Player.BitRate();
  return "%d:%.2d" + Format(" of %d:%.2d (%d KBps)", {D / 60, D % 60, R / 1000});
}

std::string StatusText(const std::string& StatusFormat, int Position) {
  return Format(StatusFormat, {Position / 60, Position % 60});
}
