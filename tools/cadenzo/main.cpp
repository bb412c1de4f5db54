// SPDX-License-Identifier: MIT
// cadenzo: entry point; runs what the command line asks for.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cadenzo/Commands.h"

// Parses the arguments after the program name, then acts on the outcome. Requested help and the
// version go to standard output with ExitOK; a missing command or a parse failure returns
// ExitUsage. Only Run leaves the switch, and the command's result becomes the exit status.
int main(int argc, char** argv) {
  const TInvocation Invocation = ParseCommandLine({argv + 1, argv + argc});
  switch (Invocation.Action) {
  case TInvocation::TAction::MissingCommand:
    PrintHelp(stderr);
    return ExitUsage;
  case TInvocation::TAction::Help:
    PrintHelp(stdout);
    return ExitOK;
  case TInvocation::TAction::Version:
    std::printf("cadenzo %s\n", CADENZO_VERSION);
    return ExitOK;
  case TInvocation::TAction::CommandHelp:
    std::printf("%s", Invocation.Command->Usage);
    return ExitOK;
  case TInvocation::TAction::Fail:
    ReportError(Invocation.Error);
    return ExitUsage;
  case TInvocation::TAction::Run:
    break;
  }
  return Invocation.Command->Run(Invocation.Args);
}
