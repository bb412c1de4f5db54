// SPDX-License-Identifier: MIT
// The subcommands of the cadenzo tool and what they share.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct TCommand {
  const char* Name;
  const char* Summary; // one line for `cadenzo --help`
  const char* Usage;   // the text of `cadenzo help NAME`
  int (*Run)(const std::vector<std::string>& Args);
};

extern const TCommand DecodeCommand;
// `play` lives in the program cadenzo-play, so that decoding never loads the sound libraries, and
// `info` in cadenzo-info, so that it never loads the tag library; cadenzo runs them for
// `cadenzo play` and `cadenzo info` (PlayLauncher.cpp, InfoLauncher.cpp).
extern const TCommand InfoCommand;
extern const TCommand PlayCommand;
extern const char InfoSummary[], InfoUsage[];
extern const char PlaySummary[], PlayUsage[];

// Exit statuses.
constexpr int ExitOK = 0;
constexpr int ExitError = 1; // a file could not be read, decoded or written
constexpr int ExitUsage = 2; // the command line is wrong

// What a command line (without the program's name) asks for, before anything runs.
struct TInvocation {
  enum class TAction {
    MissingCommand, // nothing given: the help on standard error, a usage error
    Help,           // --help, -h, help
    Version,        // --version
    CommandHelp,    // help COMMAND, or --help / -h among a command's arguments: its usage
    Fail,           // not a command: Error says so, a usage error
    Run             // run Command with Args
  };
  TAction Action;
  const TCommand* Command; // for CommandHelp and Run
  std::vector<std::string> Args;
  std::string Error;
};
TInvocation ParseCommandLine(std::vector<std::string> Args);
// The tool's help: its usage and the commands.
void PrintHelp(FILE* To);

// Parses Args as getopt_long does (options may come after names, short options may be bundled,
// "--" ends the options, "-" is a name) into Names. Each option goes to Handle with its value
// (nullptr when it takes none), which returns a usage error or nothing. A usage error, or empty.
std::string ParseOptions(const std::vector<std::string>& Args, const char* Short,
                         const option* Long, std::vector<std::string>& Names,
                         const std::function<std::string(int Option, const char* Value)>& Handle);

// A time on the command line: seconds, m:ss or h:mm:ss, the seconds with a fraction if need be
// ("90", "1:30", "0:01:30.25"). Empty, with Microseconds set, or the usage error's message.
std::string ParseTime(const std::string& Option, const char* Text, int64_t& Microseconds);
// Microseconds as samples per channel at Rate, rounded to the nearest.
int64_t TimeToSamples(int64_t Microseconds, int Rate);

// decode's arguments: the options and the names (inputs, and perhaps an output) in order.
struct TDecodeArgs {
  bool Force = false;
  bool Quiet = false;
  bool Verbose = false; // never with Quiet
  bool Gapless = true;  // cut the encoder's delay and padding that a LAME tag gives
  std::string Directory;
  int Jobs = 0;    // 0: one per processor
  int Format = -1; // -1: by the output's name, else a TFileSink::TFormat
  int64_t StartMicroseconds = 0;
  int64_t LengthMicroseconds = -1; // -1: to the end
  std::vector<std::string> Names;
};
// Empty, or the usage error's message (Parsed then holds no names).
std::string ParseDecodeArgs(const std::vector<std::string>& Args, TDecodeArgs& Parsed);

// Runs the helper program Helper with Command and Args in place of this program; returns (with the
// error reported) only when it cannot.
int RunHelper(const char* Helper, const char* Command, const std::vector<std::string>& Args);

// "cadenzo: " + Message on standard error.
void ReportError(const std::string& Message);
// Reports a usage error for Command and returns ExitUsage.
int UsageError(const TCommand& Command, const std::string& Message);
