// SPDX-License-Identifier: MIT
// The MP3 files a player window takes from a drop or its command line: files as they are,
// folders with the MP3 files inside them, and playlists with their entries.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ShellAPI.h"

namespace shell {

// The MP3 files of a drop, in order. Each name is read as DragQueryFileA gives it into a buffer
// of 512 characters (so at most 511 of them). A name whose extension, upper-cased, is ".MP3" is
// kept; a folder adds the MP3 files inside it and its folders, recursively, each folder's
// folders before its files, in NaturalLess order, leaving out hidden entries; an .m3u or .m3u8
// playlist adds its entries (paths relative to the list's folder, or absolute, or file:// URIs;
// lines starting with "#" are skipped), each entry taken as a dropped name would be. What
// cannot be read (a folder, a playlist, a playlist's entries that are not there) is reported in
// Problems, one message for each folder or playlist. Finishes the drop.
std::vector<std::string> DroppedMP3Files(HDROP Drop, std::vector<std::string>& Problems);

// Names as a person orders them: runs of digits compare by their value ("2 song" before
// "10 song"), letters without regard to ASCII case, a dot before any other character ("song.mp3"
// before "song 2.mp3"); names equal so are ordered by their bytes.
bool NaturalLess(const std::string& A, const std::string& B);

} // namespace shell
