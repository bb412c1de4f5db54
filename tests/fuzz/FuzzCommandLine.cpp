// SPDX-License-Identifier: MIT
// Fuzz target: the cadenzo tool's command line, read as it is before anything runs. The input is
// the argument list, NUL between arguments: any bytes, any number of arguments. What the reading
// gives must be what the arguments say; decode's arguments must name only files given.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "tools/cadenzo/Commands.h"

namespace {

bool IsHelp(const std::string& A) {
  return A == "--help" || A == "-h";
}

void CheckDecode(const std::vector<std::string>& Args) {
  TDecodeArgs Parsed;
  const std::string Error = ParseDecodeArgs(Args, Parsed);
  const auto End = std::find(Args.begin(), Args.end(), "--");
  if (!Error.empty()) {
    FUZZ_REQUIRE(Parsed.Input.empty() && Parsed.Output.empty(), "a name kept after an error");
    return;
  }
  // Before `--`, only -f and --force begin with a dash (a lone '-' is a name).
  for (auto A = Args.begin(); A != End; ++A)
    FUZZ_REQUIRE(A->size() < 2 || (*A)[0] != '-' || *A == "-f" || *A == "--force",
                 "an unknown option was accepted");
  FUZZ_REQUIRE(Parsed.Force == (std::find(Args.begin(), End, "-f") != End ||
                                std::find(Args.begin(), End, "--force") != End),
               "--force read wrongly");
  std::vector<std::string> Names;
  for (auto A = Args.begin(); A != Args.end(); ++A)
    if (A > End || (A < End && *A != "-f" && *A != "--force")) Names.push_back(*A);
  FUZZ_REQUIRE(!Names.empty() && Names.size() <= 2 && Parsed.Input == Names[0], "INPUT");
  const size_t Dot = Names[0].find_last_of("./");
  const std::string Stem =
      Dot != std::string::npos && Names[0][Dot] == '.' ? Names[0].substr(0, Dot) : Names[0];
  FUZZ_REQUIRE(Parsed.Output == (Names.size() == 2 ? Names[1] : Stem + ".wav"), "OUTPUT");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<std::string> Args;
  if (Size > 0) Args.emplace_back();
  for (size_t i = 0; i < Size; ++i) {
    if (Data[i] == 0)
      Args.emplace_back();
    else
      Args.back() += static_cast<char>(Data[i]);
  }
  const TInvocation I = ParseCommandLine(Args);
  using TAction = TInvocation::TAction;
  switch (I.Action) {
  case TAction::MissingCommand:
    FUZZ_REQUIRE(Args.empty(), "a command line of arguments has no command");
    break;
  case TAction::Help:
    FUZZ_REQUIRE(IsHelp(Args[0]) || (Args[0] == "help" && Args.size() == 1), "help unasked");
    break;
  case TAction::Version:
    FUZZ_REQUIRE(Args[0] == "--version", "version unasked");
    break;
  case TAction::CommandHelp:
    FUZZ_REQUIRE(I.Command && ((Args[0] == "help" && Args[1] == I.Command->Name) ||
                               (Args[0] == I.Command->Name &&
                                std::any_of(Args.begin() + 1, Args.end(), IsHelp))),
                 "a command's help unasked");
    break;
  case TAction::Fail:
    FUZZ_REQUIRE(!I.Error.empty(), "a failure without a message");
    break;
  case TAction::Run:
    FUZZ_REQUIRE(I.Command && Args[0] == I.Command->Name, "another command runs");
    FUZZ_REQUIRE(std::equal(I.Args.begin(), I.Args.end(), Args.begin() + 1, Args.end()),
                 "the command's arguments changed");
    FUZZ_REQUIRE(std::none_of(I.Args.begin(), I.Args.end(), IsHelp), "help ran a command");
    if (I.Command == &DecodeCommand) CheckDecode(I.Args);
    break;
  }
  return 0;
}
