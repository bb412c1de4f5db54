// SPDX-License-Identifier: MIT
// The class-library layer: Format, file-name helpers, memory streams, the tick count.
#include <gtest/gtest.h>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"

// The precision counts digits, not the sign, so -5 becomes -05. An argument of the wrong type, or
// one too few, raises an Exception.
TEST(Format, ConversionsUsedByThePrograms) {
  EXPECT_EQ(Format("%d:%.2d", {3, 7}), "3:07");
  EXPECT_EQ(Format("%d:%.2d", {62, 45}), "62:45");
  EXPECT_EQ(Format("%.2d", {-5}), "-05");
  EXPECT_EQ(Format("%s of %d%%", {"x", 5}), "x of 5%");
  EXPECT_THROW(Format("%d", {"text"}), Exception);
  EXPECT_THROW(Format("%d %d", {1}), Exception);
}

// Only a dot in the last path component starts an extension, and the last such dot counts.
// UpperCase leaves bytes outside ASCII as they are.
TEST(FileNames, ExtensionNameAndUpperCase) {
  EXPECT_EQ(ExtractFileExt("/music/a.song.mp3"), ".mp3");
  EXPECT_EQ(ExtractFileExt("/music.d/noext"), "");
  EXPECT_EQ(ExtractFileName("/music/a b.MP3"), "a b.MP3");
  EXPECT_EQ(ExtractFileName("plain"), "plain");
  EXPECT_EQ(UpperCase("a.mp3 \xc3\xa9"), "A.MP3 \xc3\xa9");
}

// Seek returns the new position even when it lies before the start: 8 - 10 gives -2. A short read
// returns what was left, and a negative count reads nothing.
TEST(MemoryStream, ReadStopsAtTheEndAndSeeksUnclamped) {
  TBytesStream S("abcdefgh");
  char Buf[8] = {};
  S.Seek(6, soFromBeginning);
  EXPECT_EQ(S.Read(Buf, 4), 2);
  EXPECT_EQ(S.Position(), 8);
  EXPECT_EQ(S.Read(Buf, 4), 0);
  EXPECT_EQ(S.Seek(0, soFromBeginning), 0);
  EXPECT_EQ(S.Read(Buf, 4), 4);
  EXPECT_EQ(S.Seek(-3, soFromCurrent), 1);
  EXPECT_EQ(S.Seek(-10, soFromEnd), -2);
  EXPECT_EQ(S.Read(Buf, 4), 0); // negative position reads nothing
  S.Seek(0, soFromBeginning);
  EXPECT_EQ(S.Read(Buf, -1), 0);
  EXPECT_EQ(S.Size(), 8);
  EXPECT_THROW(S.Write(Buf, 1), Exception);
}

namespace {
// Sixteen ticks below the 32-bit wrap, a value that a signed conversion would turn negative.
uint32_t FakeTicks() {
  return 0xFFFFFFF0u;
}
} // namespace

TEST(Ticks, TestClockReplacesAndRestores) {
  SetTickSource(FakeTicks);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  // Null brings back the real clock, which the rest of this test and later tests need.
  SetTickSource(nullptr);
  const uint32_t A = GetTickCount();
  Sleep(20);
  // Unsigned subtraction stays right if the counter wraps between the two calls; 19 allows one
  // tick of tolerance.
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - A), 19u);
}
