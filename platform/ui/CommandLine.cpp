// SPDX-License-Identifier: MIT
// Command-line file names made absolute, so that they read as a drop would deliver them.
#include "platform/ui/CommandLine.h"

#include <filesystem>

namespace shell {

std::vector<std::string> CommandLineFiles(int argc, char** argv) {
  std::vector<std::string> Names;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i] || !*argv[i]) continue;
    std::error_code Error;
    const std::filesystem::path Path = std::filesystem::absolute(argv[i], Error);
    Names.push_back(Error ? std::string(argv[i]) : Path.lexically_normal().string());
  }
  return Names;
}

} // namespace shell
