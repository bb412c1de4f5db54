// SPDX-License-Identifier: MIT
// Files dropped from the desktop, in the shape of the shell's drag-and-drop calls: a window
// registers with DragAcceptFiles, receives WM_DROPFILES with a drop handle, reads the names
// with DragQueryFileA and releases the handle with DragFinish.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using HWND = void*;      // a form or the application, as the sound layer also names it
using HDROP = uintptr_t; // 0 is never a valid drop
using UINT = uint32_t;

constexpr UINT WM_DROPFILES = 0x0233;

// A message sent to a form: WParam of WM_DROPFILES is the drop handle.
struct TMessage {
  UINT Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

void DragAcceptFiles(HWND Window, bool Accept);
// Index 0xFFFFFFFF: the number of files. Otherwise copies name Index (cut to Size - 1 bytes and
// terminated) into Buffer when Buffer is not null, and returns the name's length in bytes
// (without the terminator) as copied, or its full length when Buffer is null; 0 when Index or
// Drop is invalid.
UINT DragQueryFileA(HDROP Drop, UINT Index, char* Buffer, UINT Size);
void DragFinish(HDROP Drop);

namespace shell {
// True when Window accepts dropped files.
bool AcceptsFiles(HWND Window);
// A drop handle holding Names until DragFinish.
HDROP NewDrop(std::vector<std::string> Names);
// Drops not finished yet (tests check that every drop is finished).
size_t OpenDrops();
// The local paths of a drop's text: one entry per line, file:// URIs (with %XX escapes) or
// absolute paths; anything that is not a local file is left out.
std::vector<std::string> DroppedFiles(const std::string& Text);
} // namespace shell
