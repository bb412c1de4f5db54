// SPDX-License-Identifier: MIT
// Shared test helpers: where the conformance data lives, file reading and temporary folders.
#include "tests/support/TestData.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testdata {

// Locates the shared vectors and provides file access and scratch folders. A missing vector gives
// an empty path, so that a test can skip, while failed reads, writes and folder creation throw
// std::runtime_error. The configured folder counts as present only when it holds a vectors
// subfolder.
std::filesystem::path SharedDir() {
  std::filesystem::path Dir = CADENZO_SHARED_DIR;
  return std::filesystem::is_directory(Dir / "vectors") ? Dir : std::filesystem::path();
}

std::filesystem::path Vector(const std::string& Relative) {
  const auto Dir = SharedDir();
  if (Dir.empty()) return {};
  auto Path = Dir / "vectors" / Relative;
  return std::filesystem::exists(Path) ? Path : std::filesystem::path();
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path.string());
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path.string());
}

TTempDir::TTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "cadenzo-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside Pattern itself, so the real folder name can be taken only
  // after this call.
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Pattern;
}

TTempDir::~TTempDir() {
  // With an error code remove_all reports a failure instead of throwing, which would end the
  // program in a destructor.
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}

} // namespace testdata
