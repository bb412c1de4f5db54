// SPDX-License-Identifier: MIT
// `cadenzo info` outside cadenzo-info: runs cadenzo-info in its place.
#include "tools/cadenzo/Commands.h"

namespace {

int RunInfoProgram(const std::vector<std::string>& Args) {
  return RunHelper("cadenzo-info", "info", Args);
}

} // namespace

const TCommand InfoCommand = {"info", InfoSummary, InfoUsage, RunInfoProgram};
