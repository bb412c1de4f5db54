// SPDX-License-Identifier: MIT
// TFileMapStream: opening errors, reads at the end, size queries, truncation under our feet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "decoder/FileMapStreams.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TestData.h"

namespace {

int OpenDescriptors() {
  int N = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator("/proc/self/fd"))
    ++N;
  return N;
}

std::string MessageOf(const std::string& Name) {
  try {
    TFileMapStream S(Name);
  } catch (const Exception& E) {
    return E.what();
  }
  return "";
}

} // namespace

TEST(FileMapStream, OpenFailuresNameTheFileAndLeakNothing) {
  testdata::TTempDir Dir;
  const auto Empty = Dir / "empty.mp3";
  testdata::WriteFile(Empty, {});
  const auto Fifo = Dir / "fifo.mp3";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const int Before = OpenDescriptors();
  struct Case {
    std::string Name, Message;
  } Cases[] = {
      {(Dir / "missing.mp3").string(), "Unable to open " + (Dir / "missing.mp3").string()},
      {Empty.string(), "Empty file " + Empty.string()},
      {Dir.Path().string(), "Unable to open " + Dir.Path().string()}, // a directory
      {Fifo.string(), "Unable to open " + Fifo.string()},             // never blocks
  };
  for (const Case& C : Cases)
    EXPECT_EQ(MessageOf(C.Name), C.Message);
  EXPECT_EQ(OpenDescriptors(), Before);
}

TEST(FileMapStream, ReadsStopAtTheEndAndSizeLeavesThePosition) {
  testdata::TTempDir Dir;
  testdata::WriteFile(Dir / "f", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  TFileMapStream S((Dir / "f").string());
  EXPECT_EQ(S.Size(), 10);
  uint8_t Buf[4];
  EXPECT_EQ(S.Read(Buf, 4), 4);
  EXPECT_EQ(S.Seek(-3, soFromCurrent), 1);
  S.Seek(8, soFromBeginning);
  EXPECT_EQ(S.Read(Buf, 4), 2);
  EXPECT_EQ(Buf[1], 10);
  EXPECT_EQ(S.Position(), 10);
  EXPECT_EQ(S.Read(Buf, 4), 0);
  S.Seek(3, soFromBeginning);
  std::thread Asker([&] { EXPECT_EQ(S.Size(), 10); });
  Asker.join();
  EXPECT_EQ(S.Position(), 3);
}

TEST(FileMapStream, TruncatedWhileMappedReadsAsTheEnd) {
  testdata::TTempDir Dir;
  const auto Name = Dir / "big";
  std::vector<uint8_t> Bytes(1 << 20, 0x5A);
  testdata::WriteFile(Name, Bytes);
  TFileMapStream S(Name.string());
  ASSERT_EQ(truncate(Name.c_str(), 4096), 0); // another program cuts the file
  std::vector<uint8_t> Buf(100000);
  S.Seek(8192, soFromBeginning);
  EXPECT_EQ(S.Read(Buf.data(), 100000), 0); // the lost pages would raise SIGBUS
  EXPECT_EQ(S.Size(), 4096);
  S.Seek(4000, soFromBeginning);
  EXPECT_EQ(S.Read(Buf.data(), 1000), 96);
  EXPECT_EQ(Buf[0], 0x5A);
}
