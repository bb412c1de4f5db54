// SPDX-License-Identifier: MIT
// Drop handles and the decoding of what an XDND drop delivers into local file names.
#include "platform/ui/ShellAPI.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

namespace {

std::set<HWND>& Acceptors() {
  static std::set<HWND> Windows;
  return Windows;
}

struct TDrops {
  std::map<HDROP, std::vector<std::string>> Open;
  HDROP Next = 1;
};

TDrops& Drops() {
  static TDrops D;
  return D;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// %XX escapes to bytes; false on a broken escape or an escaped NUL, which no file name holds.
bool PercentDecode(const std::string& In, std::string& Out) {
  Out.clear();
  for (size_t i = 0; i < In.size(); ++i) {
    if (In[i] != '%') {
      Out += In[i];
      continue;
    }
    const int Hi = i + 1 < In.size() ? HexValue(In[i + 1]) : -1;
    const int Lo = i + 2 < In.size() ? HexValue(In[i + 2]) : -1;
    if (Hi < 0 || Lo < 0 || (Hi == 0 && Lo == 0)) return false;
    Out += char(Hi * 16 + Lo);
    i += 2;
  }
  return true;
}

bool IsThisHost(const std::string& Host) {
  if (Host.empty() || Host == "localhost") return true;
  char Name[256] = {};
  return gethostname(Name, sizeof Name - 1) == 0 && Host == Name;
}

// One line of a drop: a local path, or empty when the entry is not a local file.
std::string LocalPath(std::string Line) {
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  // Some programs end the list with a NUL; one inside a name would cut it short when opened.
  while (!Line.empty() && Line.back() == '\0')
    Line.pop_back();
  if (Line.find('\0') != std::string::npos) return {};
  if (Line.empty() || Line[0] == '#') return {}; // text/uri-list comments
  if (Line[0] == '/') return Line;
  static const std::string Scheme = "file://";
  if (Line.size() <= Scheme.size() || strncasecmp(Line.c_str(), Scheme.c_str(), Scheme.size()) != 0)
    return {};
  const std::string Rest = Line.substr(Scheme.size());
  const size_t Slash = Rest.find('/');
  if (Slash == std::string::npos || !IsThisHost(Rest.substr(0, Slash))) return {};
  std::string Path;
  if (!PercentDecode(Rest.substr(Slash), Path)) return {};
  return Path;
}

} // namespace

void DragAcceptFiles(HWND Window, bool Accept) {
  if (Accept)
    Acceptors().insert(Window);
  else
    Acceptors().erase(Window);
}

UINT DragQueryFileA(HDROP Drop, UINT Index, char* Buffer, UINT Size) {
  const auto It = Drops().Open.find(Drop);
  if (It == Drops().Open.end()) return 0;
  const auto& Names = It->second;
  if (Index == 0xFFFFFFFFu) return UINT(Names.size());
  if (Index >= Names.size()) return 0;
  const std::string& Name = Names[Index];
  if (!Buffer) return UINT(Name.size());
  if (Size == 0) return 0;
  const size_t N = std::min<size_t>(Name.size(), Size - 1);
  std::memcpy(Buffer, Name.data(), N);
  Buffer[N] = '\0';
  return UINT(N);
}

void DragFinish(HDROP Drop) {
  Drops().Open.erase(Drop);
}

namespace shell {

bool AcceptsFiles(HWND Window) {
  return Acceptors().count(Window) != 0;
}

HDROP NewDrop(std::vector<std::string> Names) {
  const HDROP Drop = Drops().Next++;
  Drops().Open.emplace(Drop, std::move(Names));
  return Drop;
}

size_t OpenDrops() {
  return Drops().Open.size();
}

std::vector<std::string> DroppedFiles(const std::string& Text) {
  std::vector<std::string> Names;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Path = LocalPath(Text.substr(Start, End - Start));
    if (!Path.empty()) Names.push_back(std::move(Path));
    Start = End + 1;
  }
  return Names;
}

} // namespace shell
