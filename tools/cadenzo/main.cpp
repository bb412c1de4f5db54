// SPDX-License-Identifier: MIT
// cadenzo: entry point and subcommand dispatch in the manner of git.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cadenzo/Commands.h"

namespace {

const TCommand* const Commands[] = {&DecodeCommand, &InfoCommand, &PlayCommand};

const TCommand* FindCommand(const std::string& Name) {
  for (const TCommand* C : Commands)
    if (Name == C->Name) return C;
  return nullptr;
}

void PrintHelp(FILE* To) {
  std::fprintf(To, "usage: cadenzo [--version] [--help] <command> [<args>]\n\n"
                   "Decode, describe and play MPEG audio files (MPEG-1 Layers I, II, III and the\n"
                   "MPEG-2 lower sampling frequencies).\n\ncommands:\n");
  for (const TCommand* C : Commands)
    std::fprintf(To, "  %-8s %s\n", C->Name, C->Summary);
  std::fprintf(To, "\nSee 'cadenzo help <command>' for a command's options.\n");
}

} // namespace

void ReportError(const std::string& Message) {
  std::fprintf(stderr, "cadenzo: %s\n", Message.c_str());
}

int UsageError(const TCommand& Command, const std::string& Message) {
  ReportError(Message);
  std::fprintf(stderr, "%s", Command.Usage);
  return ExitUsage;
}

int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  if (Args.empty()) {
    PrintHelp(stderr);
    return ExitUsage;
  }
  const std::string First = Args[0];
  if (First == "--help" || First == "-h") {
    PrintHelp(stdout);
    return ExitOK;
  }
  if (First == "--version") {
    std::printf("cadenzo %s\n", CADENZO_VERSION);
    return ExitOK;
  }
  if (First == "help") {
    if (Args.size() == 1) {
      PrintHelp(stdout);
      return ExitOK;
    }
    if (const TCommand* C = FindCommand(Args[1])) {
      std::printf("%s", C->Usage);
      return ExitOK;
    }
    ReportError("'" + Args[1] + "' is not a cadenzo command. See 'cadenzo --help'.");
    return ExitUsage;
  }
  const TCommand* Command = FindCommand(First);
  if (!Command) {
    ReportError("'" + First + "' is not a cadenzo command. See 'cadenzo --help'.");
    return ExitUsage;
  }
  Args.erase(Args.begin());
  for (const std::string& A : Args)
    if (A == "--help" || A == "-h") {
      std::printf("%s", Command->Usage);
      return ExitOK;
    }
  return Command->Run(Args);
}
