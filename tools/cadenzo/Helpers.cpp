// SPDX-License-Identifier: MIT
// RunHelper: runs one of the tool's helper programs (beside cadenzo, or in libexec) in place of
// the running program.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cadenzo/Commands.h"
#include "tools/cadenzo/Paths.h"

// Where the helpers are installed, from the folder of cadenzo (the build sets it; a program built
// without it looks only beside itself).
#ifndef CADENZO_HELPERS_FROM_BIN
#define CADENZO_HELPERS_FROM_BIN "."
#endif

int RunHelper(const char* Helper, const char* Command, const std::vector<std::string>& Args) {
  // Beside this program in the build tree; installed, in libexec (CADENZO_HELPERS_FROM_BIN is the
  // way there from the folder of cadenzo). Never through PATH: they are not commands of their own.
  std::string Error;
  const std::string Folder = ProgramFolder(Error);
  if (Folder.empty()) {
    ReportError(std::string("cannot find ") + Helper + ": " + Error);
    return ExitError;
  }
  std::string Program = Folder + "/" + Helper;
  if (access(Program.c_str(), X_OK) != 0)
    Program = LexicallyNormal(Folder + "/" + CADENZO_HELPERS_FROM_BIN + "/" + Helper);
  std::vector<char*> Argv{const_cast<char*>(Program.c_str()), const_cast<char*>(Command)};
  for (const std::string& A : Args)
    Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  execv(Program.c_str(), Argv.data());
  ReportError("cannot run " + Program + ": " + std::strerror(errno));
  return ExitError;
}
