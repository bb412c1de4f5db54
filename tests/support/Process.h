// SPDX-License-Identifier: MIT
// Running a program of the build from a test and collecting what it printed.
#pragma once

#include <string>
#include <vector>

namespace testdata {

struct TProcessResult {
  int ExitStatus = -1; // the exit status, or 128 + signal number when a signal ended it
  std::string Out, Err;
};

// Runs Program with Args (no shell), standard input from /dev/null; waits at most TimeoutSeconds
// (then kills it and reports status -1).
TProcessResult RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                          int TimeoutSeconds = 120);

// The cadenzo tool of this build.
std::string CadenzoTool();
// Whether `cadenzo play` can run: its program is built only with the players (CADENZO_PROGRAMS).
bool PlayBuilt();

} // namespace testdata
