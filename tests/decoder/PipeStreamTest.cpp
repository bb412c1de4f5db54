// SPDX-License-Identifier: MIT
// TPipeStream over a real pipe: reads in order, a step back within the window, a skip forward,
// the size once the end is read, and nothing from before the window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>
#include <vector>

#include "decoder/PipeStream.h"

namespace {

uint8_t ByteAt(int64_t Offset) {
  return static_cast<uint8_t>(Offset * 7 + Offset / 251);
}

TEST(PipeStreamTest, ReadsStepsBackWithinTheWindowAndSkipsForward) {
  int Fds[2];
  ASSERT_EQ(pipe(Fds), 0);
  constexpr int64_t Total = 1'000'000; // more than a pipe holds: the writer waits for the reader
  std::thread Writer([&] {
    std::vector<uint8_t> All(Total);
    for (int64_t i = 0; i < Total; ++i)
      All[static_cast<size_t>(i)] = ByteAt(i);
    for (int64_t Done = 0; Done < Total;) {
      // Small, uneven writes: reads must gather across them.
      const ssize_t N = write(Fds[1], All.data() + Done,
                              static_cast<size_t>(std::min<int64_t>(777, Total - Done)));
      ASSERT_GT(N, 0);
      Done += N;
    }
    close(Fds[1]);
  });
  TPipeStream Stream(Fds[0], true);
  uint8_t B[4];
  ASSERT_EQ(Stream.Read(B, 4), 4);
  EXPECT_EQ(B[3], ByteAt(3));
  EXPECT_EQ(Stream.Size(), 0); // not known before the end
  EXPECT_EQ(Stream.Seek(-3, soFromCurrent), 1);
  ASSERT_EQ(Stream.Read(B, 4), 4);
  EXPECT_EQ(B[0], ByteAt(1));
  // Forward past many pieces, then back by less than the window.
  EXPECT_EQ(Stream.Seek(600'000, soFromBeginning), 600'000);
  ASSERT_EQ(Stream.Read(B, 4), 4);
  EXPECT_EQ(B[0], ByteAt(600'000));
  Stream.Seek(-TPipeStream::KeepBehind + 8, soFromCurrent);
  ASSERT_EQ(Stream.Read(B, 1), 1);
  EXPECT_EQ(B[0], ByteAt(600'004 - TPipeStream::KeepBehind + 8));
  // From before the window nothing comes.
  Stream.Seek(1000, soFromBeginning);
  EXPECT_EQ(Stream.Read(B, 4), 0);
  // The last bytes, a short read at the end, and the size known from then on.
  Stream.Seek(Total - 2, soFromBeginning);
  EXPECT_EQ(Stream.Read(B, 4), 2);
  EXPECT_EQ(B[1], ByteAt(Total - 1));
  EXPECT_EQ(Stream.Read(B, 4), 0);
  EXPECT_EQ(Stream.Size(), Total);
  EXPECT_EQ(Stream.ReadError(), 0);
  Writer.join();
}

} // namespace
