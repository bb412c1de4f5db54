// SPDX-License-Identifier: MIT
// The drop loop both player windows share, and the reading of folders and playlists.
#include "platform/ui/MP3Files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace shell {

namespace {

constexpr UINT NameBufferSize = 512;
constexpr int MaxDepth = 64;                     // folders and playlists inside one another
constexpr size_t MaxFiles = 100000;              // what one drop may bring at most
constexpr std::streamsize MaxPlaylist = 1 << 22; // a playlist's bytes read at most
constexpr size_t MissingNamed = 3;               // missing entries named in the message

bool HasExtension(const std::string& Name, const char* Ext) {
  return UpperCase(ExtractFileExt(Name)) == Ext;
}

bool IsPlaylist(const std::string& Name) {
  return HasExtension(Name, ".M3U") || HasExtension(Name, ".M3U8");
}

class TExpansion {
public:
  explicit TExpansion(std::vector<std::string>& Problems) : FProblems(Problems) {}

  // A dropped name or a playlist's entry; false when nothing is there.
  bool Add(const std::string& Name, int Depth) {
    struct stat St;
    if (stat(Name.c_str(), &St) != 0) {
      // A dropped MP3 that is not there still reaches its player, which says so.
      if (Depth == 0 && HasExtension(Name, ".MP3")) Keep(Name);
      return false;
    }
    if (S_ISDIR(St.st_mode))
      AddFolder(Name, St, Depth);
    else if (IsPlaylist(Name))
      AddPlaylist(Name, St, Depth);
    else if (HasExtension(Name, ".MP3"))
      Keep(Name);
    return true;
  }

  std::vector<std::string> Files;

private:
  void Keep(const std::string& Name) {
    if (Files.size() < MaxFiles) Files.push_back(Name);
  }

  // Each folder and playlist is read once, whatever links lead to it again.
  bool FirstVisit(const struct stat& St, int Depth) {
    return Depth < MaxDepth && FVisited.insert({St.st_dev, St.st_ino}).second;
  }

  void AddFolder(const std::string& Folder, const struct stat& St, int Depth) {
    if (!FirstVisit(St, Depth)) return;
    std::error_code Error;
    std::filesystem::directory_iterator It(Folder, Error), End;
    if (Error) {
      FProblems.push_back("Unable to open " + Folder);
      return;
    }
    std::vector<std::string> Folders, Files;
    for (; It != End; It.increment(Error)) {
      const std::string Name = It->path().filename().string();
      if (Name.empty() || Name[0] == '.') continue;
      std::error_code TypeError;
      if (It->is_directory(TypeError))
        Folders.push_back(Name);
      else if (HasExtension(Name, ".MP3"))
        Files.push_back(Name);
    }
    std::sort(Folders.begin(), Folders.end(), NaturalLess);
    std::sort(Files.begin(), Files.end(), NaturalLess);
    const std::string Prefix = Folder.back() == '/' ? Folder : Folder + "/";
    for (const std::string& Name : Folders) {
      struct stat Sub;
      if (stat((Prefix + Name).c_str(), &Sub) == 0) AddFolder(Prefix + Name, Sub, Depth + 1);
    }
    for (const std::string& Name : Files)
      Keep(Prefix + Name);
  }

  void AddPlaylist(const std::string& List, const struct stat& St, int Depth) {
    if (!FirstVisit(St, Depth)) return;
    std::ifstream In(List, std::ios::binary);
    std::string Text(size_t(std::min<std::streamsize>(St.st_size, MaxPlaylist)), '\0');
    if (!In || !In.read(Text.data(), std::streamsize(Text.size()))) {
      FProblems.push_back("Unable to open " + List);
      return;
    }
    if (Text.rfind("\xEF\xBB\xBF", 0) == 0) Text.erase(0, 3); // a UTF-8 byte order mark
    const std::filesystem::path Folder = std::filesystem::path(List).parent_path();
    std::vector<std::string> Missing;
    size_t Start = 0;
    while (Start < Text.size()) {
      size_t End = Text.find('\n', Start);
      if (End == std::string::npos) End = Text.size();
      std::string Line = Text.substr(Start, End - Start);
      Start = End + 1;
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (Line.empty() || Line[0] == '#') continue;
      if (!AddEntry(Line, Folder, Depth + 1)) Missing.push_back(Line);
    }
    if (Missing.empty()) return;
    std::string Names;
    for (size_t i = 0; i < Missing.size() && i < MissingNamed; ++i)
      Names += (i ? ", " : "") + Missing[i];
    if (Missing.size() > MissingNamed) Names += ", ...";
    FProblems.push_back(
        Format("%s: %d %s not found: %s",
               {List, int(Missing.size()), Missing.size() == 1 ? "entry" : "entries", Names}));
  }

  // One line of a playlist; false when it names nothing that is there.
  bool AddEntry(const std::string& Line, const std::filesystem::path& Folder, int Depth) {
    std::string Path;
    if (Line[0] == '/' || Line.find("://") != std::string::npos) {
      const std::vector<std::string> Local = DroppedFiles(Line);
      if (Local.empty()) return false; // not a local file
      Path = Local[0];
    } else {
      Path = (Folder / Line).lexically_normal().string();
    }
    if (Add(Path, Depth)) return true;
    // Lists written on Windows separate folders with backslashes.
    if (Line.find('\\') == std::string::npos || Line.find('/') != std::string::npos) return false;
    std::string Slashed = Line;
    std::replace(Slashed.begin(), Slashed.end(), '\\', '/');
    return AddEntry(Slashed, Folder, Depth);
  }

  std::vector<std::string>& FProblems;
  std::set<std::pair<dev_t, ino_t>> FVisited;
};

// A character's place in the order: case folded, and a dot before everything else so that a
// name's extension does not move it ("song.mp3" before "song 2.mp3").
int Fold(unsigned char C) {
  if (C == '.') return 0;
  return C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C;
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

} // namespace

bool NaturalLess(const std::string& A, const std::string& B) {
  size_t i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    if (IsDigit(A[i]) && IsDigit(B[j])) {
      // Compare the numbers' values: without leading zeros, the longer run is the larger.
      size_t Ai = i, Bj = j;
      while (Ai < A.size() && A[Ai] == '0')
        ++Ai;
      while (Bj < B.size() && B[Bj] == '0')
        ++Bj;
      size_t Ae = Ai, Be = Bj;
      while (Ae < A.size() && IsDigit(A[Ae]))
        ++Ae;
      while (Be < B.size() && IsDigit(B[Be]))
        ++Be;
      if (Ae - Ai != Be - Bj) return Ae - Ai < Be - Bj;
      const int Order = A.compare(Ai, Ae - Ai, B, Bj, Be - Bj);
      if (Order != 0) return Order < 0;
      i = Ae, j = Be;
      continue;
    }
    const int Ca = Fold(static_cast<unsigned char>(A[i])),
              Cb = Fold(static_cast<unsigned char>(B[j]));
    if (Ca != Cb) return Ca < Cb;
    ++i, ++j;
  }
  if ((i < A.size()) != (j < B.size())) return j < B.size();
  return A < B;
}

std::vector<std::string> DroppedMP3Files(HDROP Drop, std::vector<std::string>& Problems) {
  TExpansion Expansion(Problems);
  const UINT Count = DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < Count; ++i) {
    char Buffer[NameBufferSize];
    const UINT Length = DragQueryFileA(Drop, i, Buffer, NameBufferSize);
    Expansion.Add(std::string(Buffer, Length), 0);
  }
  DragFinish(Drop);
  return std::move(Expansion.Files);
}

} // namespace shell
