// SPDX-License-Identifier: MIT
// Paths and small helpers the test suites share: the conformance data, temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testdata {

// ../shared beside the repository; empty when absent (a user's clone).
std::filesystem::path SharedDir();
// A file of ../shared/vectors (e.g. "conformance/l1-fl1.bit"); skip the test when it returns empty.
std::filesystem::path Vector(const std::string& Relative);
std::vector<uint8_t> ReadFile(const std::filesystem::path& Path);
void WriteFile(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes);

// A fresh folder under the system's temporary directory, removed with the object.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& Name) const { return FPath / Name; }

private:
  std::filesystem::path FPath;
};

} // namespace testdata

// Skips the current test when the shared vectors are missing.
#define REQUIRE_VECTOR(var, relative)                                                              \
  const std::filesystem::path var = testdata::Vector(relative);                                    \
  if (var.empty()) GTEST_SKIP() << "../shared/vectors is absent: " << relative << " not tested"
