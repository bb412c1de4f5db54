// SPDX-License-Identifier: MIT
// `cadenzo play` in the cadenzo program: runs cadenzo-play from the same folder in its place.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cadenzo/Commands.h"

namespace {

int RunPlayProgram(const std::vector<std::string>& Args) {
  // Beside this program; where that cannot be told, wherever PATH finds it.
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  const std::string Program =
      Error ? std::string("cadenzo-play") : Self.replace_filename("cadenzo-play").string();
  std::vector<char*> Argv{const_cast<char*>(Program.c_str()), const_cast<char*>("play")};
  for (const std::string& A : Args)
    Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  if (Error)
    execvp(Program.c_str(), Argv.data());
  else
    execv(Program.c_str(), Argv.data());
  ReportError("cannot run " + Program + ": " + std::strerror(errno));
  return ExitError;
}

} // namespace

const TCommand PlayCommand = {"play", PlaySummary, PlayUsage, RunPlayProgram};
