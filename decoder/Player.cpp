// SPDX-License-Identifier: MIT
// The status text of a playing file.
#include "decoder/Player.h"

#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"

#include <cstdlib>

std::string StatusFormat(TPlayer& Player) {
  const int D = Player.Duration();
  int R = Player.BitRate();
  // A constant-rate file averages a hair below its rate (tags, a last short frame): it shows
  // the rate of its frames; a VBR file its average.
  if (auto* MPEG = dynamic_cast<TMPEGPlayer*>(&Player)) {
    const int Average = MPEG->AverageBitRate();
    if (std::abs(Average - R) * 100 > R) R = Average;
  }
  return "%d:%.2d" + Format(" of %d:%.2d (%d KBps)", {D / 60, D % 60, R / 1000});
}

std::string StatusText(const std::string& StatusFormat, int Position) {
  return Format(StatusFormat, {Position / 60, Position % 60});
}
