// SPDX-License-Identifier: MIT
// The subcommands of the cadenzo tool and what they share.
#pragma once

#include <string>
#include <vector>

struct TCommand {
  const char* Name;
  const char* Summary; // one line for `cadenzo --help`
  const char* Usage;   // the text of `cadenzo help NAME`
  int (*Run)(const std::vector<std::string>& Args);
};

extern const TCommand DecodeCommand;
extern const TCommand InfoCommand;
// `play` lives in the program cadenzo-play, so that decoding never loads the sound libraries;
// cadenzo runs it for `cadenzo play`.
extern const TCommand PlayCommand;
extern const char PlaySummary[];
extern const char PlayUsage[];

// Exit statuses.
constexpr int ExitOK = 0;
constexpr int ExitError = 1; // a file could not be read, decoded or written
constexpr int ExitUsage = 2; // the command line is wrong

// "cadenzo: " + Message on standard error.
void ReportError(const std::string& Message);
// Reports a usage error for Command and returns ExitUsage.
int UsageError(const TCommand& Command, const std::string& Message);
