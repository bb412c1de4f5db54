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
  if (!Error.empty()) {
    FUZZ_REQUIRE(Parsed.Names.empty(), "a name kept after an error");
    return;
  }
  FUZZ_REQUIRE(!Parsed.Names.empty(), "decode runs without an INPUT");
  FUZZ_REQUIRE(Parsed.Jobs >= 0 && Parsed.Jobs <= 1024, "-j out of range");
  FUZZ_REQUIRE(Parsed.Format >= -1 && Parsed.Format <= 1, "no such format");
  FUZZ_REQUIRE(!(Parsed.Quiet && Parsed.Verbose), "quiet and verbose at once");
  // The names are arguments, in their order; one that looks like an option (not a lone '-')
  // is a name only after a `--`.
  // An option's spelling may also stand before the `--`, so such a name is looked for after it.
  const auto EndOfOptions = std::find(Args.begin(), Args.end(), "--");
  auto From = Args.begin();
  for (const std::string& Name : Parsed.Names) {
    if (Name.size() >= 2 && Name[0] == '-') {
      FUZZ_REQUIRE(EndOfOptions != Args.end(), "an option taken for a name");
      From = std::max(From, EndOfOptions + 1);
    }
    From = std::find(From, Args.end(), Name);
    FUZZ_REQUIRE(From != Args.end(), "a name that was not given, or out of order");
    ++From;
  }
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
                                std::any_of(Args.begin() + 1,
                                            std::find(Args.begin(), Args.end(), "--"), IsHelp))),
                 "a command's help unasked");
    break;
  case TAction::Fail:
    FUZZ_REQUIRE(!I.Error.empty(), "a failure without a message");
    break;
  case TAction::Run:
    FUZZ_REQUIRE(I.Command && Args[0] == I.Command->Name, "another command runs");
    FUZZ_REQUIRE(std::equal(I.Args.begin(), I.Args.end(), Args.begin() + 1, Args.end()),
                 "the command's arguments changed");
    FUZZ_REQUIRE(
        std::none_of(I.Args.begin(), std::find(I.Args.begin(), I.Args.end(), "--"), IsHelp),
        "help ran a command");
    if (I.Command == &DecodeCommand) CheckDecode(I.Args);
    break;
  }
  return 0;
}
