// SPDX-License-Identifier: MIT
// `cadenzo play` outside cadenzo-play: runs cadenzo-play in its place.
#include "tools/cadenzo/Commands.h"

namespace {

int RunPlayProgram(const std::vector<std::string>& Args) {
  return RunHelper("cadenzo-play", "play", Args);
}

} // namespace

const TCommand PlayCommand = {"play", PlaySummary, PlayUsage, RunPlayProgram};
