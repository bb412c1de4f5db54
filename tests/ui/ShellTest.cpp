// SPDX-License-Identifier: MIT
// Dropped files: what an XDND drop's text becomes, and the drop handle's calls.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/CommandLine.h"
#include "platform/ui/MP3Files.h"
#include "platform/ui/ShellAPI.h"

namespace {

struct TDropCase {
  const char* Text;
  std::vector<std::string> Names;
};

TEST(DroppedFiles, DecodesUrisAndPathsAndLeavesOutTheRest) {
  const TDropCase Cases[] = {
      {"file:///tmp/a.mp3\r\nfile:///tmp/b.MP3\r\n", {"/tmp/a.mp3", "/tmp/b.MP3"}},
      {"file:///tmp/a%20b.mp3\n", {"/tmp/a b.mp3"}},
      {"file:///tmp/%C3%A9t%C3%A9.mp3", {"/tmp/\xC3\xA9t\xC3\xA9.mp3"}}, // UTF-8 name
      {"file://localhost/tmp/x.mp3\n", {"/tmp/x.mp3"}},
      {"/home/u/plain path.mp3\n/home/u/second.mp3",
       {"/home/u/plain path.mp3", "/home/u/second.mp3"}},
      {"# a comment\nhttp://example.org/x.mp3\nfile://otherhost.invalid/x.mp3\nrelative.mp3\n", {}},
      {"file:///tmp/bad%2.mp3\nfile:///tmp/nul%00.mp3\nfile:///tmp/ok.mp3\n", {"/tmp/ok.mp3"}},
      {"FILE:///tmp/upper.mp3", {"/tmp/upper.mp3"}},
      {"", {}},
      {"\n\n", {}},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(shell::DroppedFiles(C.Text), C.Names) << C.Text;
}

TEST(DragQueryFile, CountsCopiesCutsAndFinishes) {
  const size_t Before = shell::OpenDrops();
  const HDROP Drop = shell::NewDrop({"/tmp/first.mp3", "/tmp/second.wav"});
  EXPECT_EQ(DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileA(Drop, 1, nullptr, 0), 15u); // length without the terminator
  char Buffer[64];
  EXPECT_EQ(DragQueryFileA(Drop, 0, Buffer, sizeof Buffer), 14u);
  EXPECT_STREQ(Buffer, "/tmp/first.mp3");
  char Small[6];
  EXPECT_EQ(DragQueryFileA(Drop, 0, Small, sizeof Small), 5u); // cut to the buffer
  EXPECT_STREQ(Small, "/tmp/");
  EXPECT_EQ(DragQueryFileA(Drop, 2, Buffer, sizeof Buffer), 0u);
  EXPECT_EQ(shell::OpenDrops(), Before + 1);
  DragFinish(Drop);
  EXPECT_EQ(shell::OpenDrops(), Before);
  EXPECT_EQ(DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0), 0u); // a finished drop is gone
}

TEST(DroppedMP3Files, KeepsMp3NamesInOrderCutAsTheDropBufferCutsThemAndFinishes) {
  const size_t Before = shell::OpenDrops();
  const std::string Long = "/" + std::string(506, 'x') + ".mp3"; // 511 characters: kept
  const std::string TooLong = "/y" + Long;                       // cut before its extension
  const HDROP Drop =
      shell::NewDrop({"/m/b.MP3", "/m/readme.txt", "/m/a.mp3", "/m/x.mp3.wav", Long, TooLong});
  EXPECT_EQ(shell::DroppedMP3Files(Drop), (std::vector<std::string>{"/m/b.MP3", "/m/a.mp3", Long}));
  EXPECT_EQ(shell::OpenDrops(), Before);
}

} // namespace

namespace {
TEST(CommandLineFiles, ArgumentsBecomeAbsolutePathsAsADropDeliversThem) {
  const std::string Cwd = std::filesystem::current_path().string();
  char Program[] = "listplayer", Relative[] = "music/../a b.mp3", Absolute[] = "/tmp/x.MP3",
       Empty[] = "";
  char* Argv[] = {Program, Relative, Absolute, Empty, nullptr};
  EXPECT_EQ(shell::CommandLineFiles(4, Argv),
            (std::vector<std::string>{Cwd + "/a b.mp3", "/tmp/x.MP3"}));
  EXPECT_TRUE(shell::CommandLineFiles(1, Argv).empty());
}
} // namespace
