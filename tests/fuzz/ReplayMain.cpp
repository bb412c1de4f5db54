// SPDX-License-Identifier: MIT
// Runs a fuzz target over committed inputs without libFuzzer (any compiler): the regression tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Gathers all input paths from the arguments before running any, then hands each file's bytes to
// the linked target within one process, so the target's static state carries over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> Inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path Arg = argv[i];
    if (fs::is_directory(Arg)) {
      // Files ending in .md are skipped at any depth here, but one named directly as an argument
      // is run.
      for (const auto& Entry : fs::recursive_directory_iterator(Arg))
        if (Entry.is_regular_file() && Entry.path().extension() != ".md")
          Inputs.push_back(Entry.path());
    } else if (fs::is_regular_file(Arg)) {
      Inputs.push_back(Arg);
    } else {
      std::fprintf(stderr, "replay: no such input: %s\n", argv[i]);
      return 2;
    }
  }
  // A directory holding only .md files also ends here, so an empty corpus fails instead of
  // passing.
  if (Inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs given\n");
    return 2;
  }
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(Inputs.begin(), Inputs.end());
  for (const auto& Path : Inputs) {
    std::ifstream In(Path, std::ios::binary);
    const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), {}};
    std::printf("replay: %s (%zu bytes)\n", Path.string().c_str(), Bytes.size());
    // Flushed before the call, so a crash in the target leaves its input's name as the last line.
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
  }
  std::printf("replay: %zu inputs, no fault\n", Inputs.size());
  return 0;
}
