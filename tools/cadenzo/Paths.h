// SPDX-License-Identifier: MIT
// File names worked out by their text alone, and where the running program lives: what the
// decode path needs of paths, without a library of its own.
#pragma once

#include <string>
#include <string_view>

// Path with "." and empty parts dropped and each ".." taking away the part before it, as
// std::filesystem::path::lexically_normal does; no link is followed.
std::string LexicallyNormal(std::string_view Path);
// Name made absolute from the current folder, lexically normal.
std::string AbsoluteName(const std::string& Name);
// The folder of the running program (from /proc/self/exe); empty, with Error set, on failure.
std::string ProgramFolder(std::string& Error);
