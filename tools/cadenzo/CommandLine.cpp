// SPDX-License-Identifier: MIT
// The command table and the reading of a command line into what it asks for, in the manner of
// git: `cadenzo [--version] [--help] <command> [<args>]`, `cadenzo help <command>`.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cadenzo/Commands.h"

namespace {

// Turns the words after the program's name into a TInvocation without running anything, and gives
// the commands shared helpers for options, times and error messages. Both the lookup and the help
// text walk this table, so its order is the order in which the help lists the commands. The
// helpers return an error as a string, where empty means success, and leave the reporting to their
// caller.
const TCommand* const Commands[] = {&DecodeCommand, &InfoCommand, &PlayCommand};

const TCommand* FindCommand(const std::string& Name) {
  for (const TCommand* C : Commands)
    if (Name == C->Name) return C;
  return nullptr;
}

TInvocation NotACommand(const std::string& Name) {
  return {TInvocation::TAction::Fail,
          nullptr,
          {},
          "'" + Name + "' is not a cadenzo command. See 'cadenzo --help'."};
}

} // namespace

void PrintHelp(FILE* To) {
  std::fprintf(To, "usage: cadenzo [--version] [--help] <command> [<args>]\n\n"
                   "Decode, describe and play MPEG audio files (MPEG-1 Layers I, II, III and the\n"
                   "MPEG-2 lower sampling frequencies).\n\ncommands:\n");
  for (const TCommand* C : Commands)
    std::fprintf(To, "  %-8s %s\n", C->Name, C->Summary);
  std::fprintf(To, "\nSee 'cadenzo help <command>' for a command's options, and cadenzo(1).\n");
}

TInvocation ParseCommandLine(std::vector<std::string> Args) {
  using TAction = TInvocation::TAction;
  if (Args.empty()) return {TAction::MissingCommand, nullptr, {}, {}};
  const std::string First = Args[0];
  if (First == "--help" || First == "-h") return {TAction::Help, nullptr, {}, {}};
  if (First == "--version") return {TAction::Version, nullptr, {}, {}};
  if (First == "help") {
    if (Args.size() == 1) return {TAction::Help, nullptr, {}, {}};
    if (const TCommand* C = FindCommand(Args[1])) return {TAction::CommandHelp, C, {}, {}};
    return NotACommand(Args[1]);
  }
  const TCommand* Command = FindCommand(First);
  if (!Command) return NotACommand(First);
  // From here Args holds only the command's own arguments, without its name.
  Args.erase(Args.begin());
  // Help is looked for before any option is checked, so a wrong option on the same line goes
  // unreported.
  for (const std::string& A : Args) {
    if (A == "--") break; // a file may be called --help
    if (A == "--help" || A == "-h") return {TAction::CommandHelp, Command, {}, {}};
  }
  return {TAction::Run, Command, std::move(Args), {}};
}

void ReportError(const std::string& Message) {
  std::fprintf(stderr, "cadenzo: %s\n", Message.c_str());
}

int UsageError(const TCommand& Command, const std::string& Message) {
  ReportError(Message);
  std::fprintf(stderr, "%s", Command.Usage);
  return ExitUsage;
}

std::string ParseOptions(const std::vector<std::string>& Args, const char* Short,
                         const option* Long, std::vector<std::string>& Names,
                         const std::function<std::string(int Option, const char* Value)>& Handle) {
  // getopt_long takes mutable pointers and reorders them. Argv points into the strings of Copy, so
  // Copy must not change while Argv is in use. Argv[0] only fills the program's place, as scanning
  // starts at index 1.
  std::vector<std::string> Copy(Args);
  std::vector<char*> Argv{const_cast<char*>("cadenzo")};
  for (std::string& A : Copy)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  // '+' would stop at the first name; '-' would hand names over in order, interleaved; the
  // default (permuting) rules are the GNU tools'. ':' first: a missing value is reported as such.
  const std::string OptString = std::string(":") + Short;
  // Keeps getopt from printing its own messages, since errors are returned as text.
  opterr = 0;
  optind = 0; // a full restart of getopt's state
  for (;;) {
    int Index = -1;
    const int Option = getopt_long(static_cast<int>(Argv.size() - 1), Argv.data(),
                                   OptString.c_str(), Long, &Index);
    if (Option == -1) break;
    const std::string Given = optind > 0 && optind <= static_cast<int>(Copy.size())
                                  ? std::string(Argv[optind - 1])
                                  : std::string();
    // optopt is zero for an unknown long option, so the word itself is quoted instead.
    if (Option == '?')
      return optopt ? std::string("unknown option -") + static_cast<char>(optopt)
                    : "unknown option " + Given;
    // In a bundle such as -xo only the letter lacking its value is named, while a long option is
    // named by the whole word.
    if (Option == ':')
      return "option " +
             (optopt && !Given.starts_with("--") ? std::string("-") + static_cast<char>(optopt)
                                                 : Given) +
             " needs a value";
    if (std::string Error = Handle(Option, optarg); !Error.empty()) return Error;
  }
  // By now the permutation has moved the names behind the options, including the words after "--".
  for (int i = optind; i < static_cast<int>(Argv.size() - 1); ++i)
    Names.emplace_back(Argv[i]);
  return {};
}

std::string ParseTime(const std::string& Option, const char* Text, int64_t& Microseconds) {
  const std::string Usage =
      Option + " takes a time as seconds, m:ss or h:mm:ss, not '" + std::string(Text) + "'";
  // Up to three fields of digits split by ':', the last with a fraction; the fields after the
  // first below 60.
  int64_t Fields[3] = {};
  // Digits counts the current field only, so "1:" and "5." are refused, while ".5" passes because
  // its point comes first.
  int Count = 0, Digits = 0;
  int64_t Fraction = 0, Scale = 1000000;
  bool InFraction = false;
  for (const char* c = Text;; ++c) {
    if (*c >= '0' && *c <= '9') {
      if (InFraction) {
        // For ".25" this adds 200000, then 50000. After six digits Scale is 0 and further digits
        // add nothing.
        Scale /= 10;
        Fraction += (*c - '0') * Scale;
      } else if (Fields[Count] > 100000000) {
        // Stopping here keeps a field below about a billion, so even that many hours in
        // microseconds fit in 64 bits.
        return Usage;
      } else {
        Fields[Count] = 10 * Fields[Count] + (*c - '0');
      }
      ++Digits;
    } else if (*c == ':' && !InFraction && Digits > 0 && Count < 2) {
      ++Count;
      Digits = 0;
    } else if (*c == '.' && !InFraction && (Digits > 0 || c == Text)) {
      InFraction = true;
      Digits = 0;
    } else if (*c == '\0' && Digits > 0) {
      break;
    } else {
      return Usage;
    }
  }
  int64_t Seconds = 0;
  for (int i = 0; i <= Count; ++i) {
    // The first field has no such limit: "90:00" is 5400 seconds.
    if (i > 0 && Fields[i] >= 60) return Usage;
    Seconds = 60 * Seconds + Fields[i];
  }
  Microseconds = 1000000 * Seconds + Fraction;
  return {};
}

// Whole seconds are converted apart from the remainder, which keeps the products small. Adding
// half a million rounds the remainder: at 44100, 20 microseconds give 1382000 / 1000000 = 1
// sample, and 10 give 0.
int64_t TimeToSamples(int64_t Microseconds, int Rate) {
  return Microseconds / 1000000 * Rate + (Microseconds % 1000000 * Rate + 500000) / 1000000;
}
