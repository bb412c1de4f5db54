// SPDX-License-Identifier: MIT
// `cadenzo play` in the cadenzo program: runs cadenzo-play (beside it, or in libexec) in its place.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cadenzo/Commands.h"

// Where cadenzo-play is installed, from the folder of cadenzo (the build sets it; a program built
// without it, as the command-line fuzz target, looks only beside itself).
#ifndef CADENZO_PLAY_FROM_BIN
#define CADENZO_PLAY_FROM_BIN "."
#endif

namespace {

int RunPlayProgram(const std::vector<std::string>& Args) {
  // Beside this program in the build tree; installed, in libexec (CADENZO_PLAY_FROM_BIN is the
  // way there from the folder of cadenzo). Never through PATH: it is not a command of its own.
  std::error_code Error;
  const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) {
    ReportError("cannot find cadenzo-play: " + Error.message());
    return ExitError;
  }
  std::string Program = (Self.parent_path() / "cadenzo-play").string();
  if (access(Program.c_str(), X_OK) != 0)
    Program =
        (Self.parent_path() / CADENZO_PLAY_FROM_BIN / "cadenzo-play").lexically_normal().string();
  std::vector<char*> Argv{const_cast<char*>(Program.c_str()), const_cast<char*>("play")};
  for (const std::string& A : Args)
    Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  execv(Program.c_str(), Argv.data());
  ReportError("cannot run " + Program + ": " + std::strerror(errno));
  return ExitError;
}

} // namespace

const TCommand PlayCommand = {"play", PlaySummary, PlayUsage, RunPlayProgram};
