// SPDX-License-Identifier: MIT
// File names given on the command line, as a desktop's "Open with" passes them.
#pragma once

#include <string>
#include <vector>

namespace shell {
// The arguments after the program name as absolute paths (a program has no options: every
// argument is a file).
std::vector<std::string> CommandLineFiles(int argc, char** argv);
} // namespace shell
