// SPDX-License-Identifier: MIT
// Lexical normalisation of file names and the running program's folder.
#include "tools/cadenzo/Paths.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Splits a path at its slashes and keeps the surviving parts as a stack, so "a/./b/../c" comes out
// as "a/c". AbsoluteName puts the current folder before a relative name and hands the result to
// the same routine. ProgramFolder stands apart: it asks the kernel for the program's name and cuts
// off the last part.
std::string LexicallyNormal(std::string_view Path) {
  const bool Absolute = !Path.empty() && Path.front() == '/';
  std::vector<std::string_view> Parts;
  size_t At = 0;
  while (At <= Path.size()) {
    size_t End = Path.find('/', At);
    if (End == std::string_view::npos) End = Path.size();
    const std::string_view Part = Path.substr(At, End - At);
    At = End + 1;
    if (Part.empty() || Part == ".") continue;
    // A relative path keeps leading ".." parts, as nothing before them can be taken away:
    // "../../a" stays as it is.
    if (Part == ".." && !Parts.empty() && Parts.back() != "..")
      Parts.pop_back();
    else if (Part != ".." || !Absolute) // ".." above the root is the root
      Parts.push_back(Part);
  }
  std::string Out = Absolute ? "/" : "";
  for (size_t i = 0; i < Parts.size(); ++i)
    Out.append(i ? "/" : "").append(Parts[i]);
  return Out.empty() ? "." : Out;
}

std::string AbsoluteName(const std::string& Name) {
  if (!Name.empty() && Name.front() == '/') return LexicallyNormal(Name);
  char Folder[PATH_MAX];
  if (!getcwd(Folder, sizeof Folder)) return LexicallyNormal(Name);
  return LexicallyNormal(std::string(Folder) + "/" + Name);
}

std::string ProgramFolder(std::string& Error) {
  char Self[PATH_MAX];
  // readlink writes no terminating null, so Length alone bounds the name.
  const ssize_t Length = readlink("/proc/self/exe", Self, sizeof Self - 1);
  if (Length <= 0) {
    Error = std::strerror(errno);
    return {};
  }
  const std::string Program(Self, static_cast<size_t>(Length));
  return Program.substr(0, Program.rfind('/'));
}
