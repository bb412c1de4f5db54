// SPDX-License-Identifier: MIT
// TFileMapStream: opening errors, reads at the end, size queries, truncation under our feet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "decoder/FileMapStreams.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TestData.h"

namespace {

// Counts the entries of /proc/self/fd, so it needs Linux. The iterator's own descriptor is among
// them, once in every call, so it cancels out when two counts are compared.
int OpenDescriptors() {
  int N = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator("/proc/self/fd"))
    ++N;
  return N;
}

// An empty result means the constructor threw no Exception; the stream is then destroyed on
// leaving the try block, so no descriptor outlives the call.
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
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test instead of failing.
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  // Taken once the fixtures exist, so that a difference at the end can only come from the failed
  // opens.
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
  // The read left the position at 4, and 4 - 3 = 1.
  EXPECT_EQ(S.Seek(-3, soFromCurrent), 1);
  S.Seek(8, soFromBeginning);
  // From offset 8 only two of the ten bytes remain, so the count is short and Buf[1] holds the
  // last one.
  EXPECT_EQ(S.Read(Buf, 4), 2);
  EXPECT_EQ(Buf[1], 10);
  EXPECT_EQ(S.Position(), 10);
  EXPECT_EQ(S.Read(Buf, 4), 0);
  S.Seek(3, soFromBeginning);
  // Size is asked from a second thread while the position is 3. The join comes first, so the
  // position check sees any move the query made.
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
  // 4096 - 4000 = 96 bytes are left before the new end.
  EXPECT_EQ(S.Read(Buf.data(), 1000), 96);
  EXPECT_EQ(Buf[0], 0x5A);
}

// Reads of every size at scattered places, forwards and back, across the read-ahead window's
// edges and larger than it, give the file's bytes.
TEST(FileMapStream, ScatteredReadsGiveTheFilesBytes) {
  testdata::TTempDir Dir;
  const auto Name = Dir / "noise";
  std::mt19937 Random(3);
  std::vector<uint8_t> Bytes(300000);
  for (uint8_t& B : Bytes)
    B = static_cast<uint8_t>(Random());
  testdata::WriteFile(Name, Bytes);
  TFileMapStream S(Name.string());
  // Both bounds are inclusive, hence the - 1: a jump always has at least one byte to read.
  std::uniform_int_distribution<int64_t> At(0, static_cast<int64_t>(Bytes.size()) - 1);
  const int64_t Sizes[] = {1, 4, 417, 1441, 32767, 32768, 32769, 70000};
  std::vector<uint8_t> Buf(70000);
  for (int i = 0; i < 400; ++i) {
    // Every third read jumps and the others carry on from the last position. As 3 and 8 share no
    // factor, each size meets both kinds within 24 rounds.
    const int64_t From = i % 3 == 0 ? At(Random) : S.Position();
    const int64_t Count = Sizes[i % 8];
    const int64_t Want = std::min<int64_t>(Count, static_cast<int64_t>(Bytes.size()) - From);
    S.Seek(From, soFromBeginning);
    ASSERT_EQ(S.Read(Buf.data(), Count), Want) << "at " << From;
    ASSERT_TRUE(std::equal(Buf.begin(), Buf.begin() + Want, Bytes.begin() + From))
        << Count << " bytes at " << From;
    // A short read ends at the end of the file; without going back to the start, the following
    // sequential reads would get nothing.
    if (Want < Count) S.Seek(0, soFromBeginning);
  }
  EXPECT_EQ(S.Size(), static_cast<int64_t>(Bytes.size()));
}

// A cut after the bytes around the read point were read ahead: beyond the window the stream ends
// where the file does now.
TEST(FileMapStream, TruncatedAfterReadingAheadReadsAsTheEnd) {
  testdata::TTempDir Dir;
  const auto Name = Dir / "big";
  testdata::WriteFile(Name, std::vector<uint8_t>(1 << 20, 0x5A));
  TFileMapStream S(Name.string());
  uint8_t Buf[1000];
  ASSERT_EQ(S.Read(Buf, 4), 4);
  ASSERT_EQ(truncate(Name.c_str(), 4096), 0);
  // Far past both the four bytes read and the new end at 4096.
  S.Seek(200000, soFromBeginning);
  EXPECT_EQ(S.Read(Buf, 1000), 0);
  EXPECT_EQ(S.Size(), 4096);
}
