// SPDX-License-Identifier: MIT
// The MP3 files a player window takes from a drop.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ShellAPI.h"

namespace shell {
// The MP3 files of a drop, in order: each name as DragQueryFileA gives it into a buffer of 512
// characters (so at most 511 of them), kept when its extension, upper-cased, is ".MP3". Finishes
// the drop.
std::vector<std::string> DroppedMP3Files(HDROP Drop);
} // namespace shell
