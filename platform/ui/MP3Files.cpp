// SPDX-License-Identifier: MIT
// The drop loop both player windows share.
#include "platform/ui/MP3Files.h"

#include "platform/rtl/SysUtils.h"

namespace shell {

namespace {
constexpr UINT NameBufferSize = 512;
} // namespace

std::vector<std::string> DroppedMP3Files(HDROP Drop) {
  std::vector<std::string> Files;
  const UINT Count = DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < Count; ++i) {
    char Buffer[NameBufferSize];
    const UINT Length = DragQueryFileA(Drop, i, Buffer, NameBufferSize);
    std::string Name(Buffer, Length);
    if (UpperCase(ExtractFileExt(Name)) == ".MP3") Files.push_back(std::move(Name));
  }
  DragFinish(Drop);
  return Files;
}

} // namespace shell
