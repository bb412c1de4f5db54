// SPDX-License-Identifier: MIT
// Dropped files: what an XDND drop's text becomes, and the drop handle's calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/CommandLine.h"
#include "platform/ui/MP3Files.h"
#include "platform/ui/ShellAPI.h"
#include "tests/support/TestData.h"
#include "tests/ui/support/UiTestSupport.h"

namespace {

// Checks how dropped text, drop handles and command-line arguments turn into lists of file names,
// and how those names are ordered. Text cases go straight to shell::DroppedFiles; handle cases
// start with shell::NewDrop and compare shell::OpenDrops before and after, so a handle that stays
// open shows whatever the count was at the start. One test builds a real folder and playlist on
// disk, because expanding those needs files to find; plain MP3 names are passed on without
// existing.
struct TDropCase {
  const char* Text;
  std::vector<std::string> Names;
};

// A bad line costs that line alone: the broken escape %2. and the escaped NUL %00 vanish while
// ok.mp3 beside them stays.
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
  // All rows share one check, so the streamed text tells which row failed.
  for (const auto& C : Cases)
    EXPECT_EQ(shell::DroppedFiles(C.Text), C.Names) << C.Text;
}

TEST(DroppedFiles, LeavesOutNamesWithANulAndIgnoresAClosingOne) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL; as a plain C string this text would end at "/tmp/a".
  // The first name is dropped whole, not shortened to that.
  EXPECT_EQ(shell::DroppedFiles("/tmp/a\0.mp3\n/tmp/b.mp3\nfile:///tmp/c.mp3\r\n\0"s),
            (std::vector<std::string>{"/tmp/b.mp3", "/tmp/c.mp3"}));
  // Here the NUL follows the name directly, with no line end between, and is stripped.
  EXPECT_EQ(shell::DroppedFiles("/tmp/last.mp3\0"s), std::vector<std::string>{"/tmp/last.mp3"});
}

TEST(DragQueryFile, CountsCopiesCutsAndFinishes) {
  const size_t Before = shell::OpenDrops();
  const HDROP Drop = shell::NewDrop({"/tmp/first.mp3", "/tmp/second.wav"});
  // Index 0xFFFFFFFF asks for the number of files instead of a name.
  EXPECT_EQ(DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileA(Drop, 1, nullptr, 0), 15u); // length without the terminator
  char Buffer[64];
  EXPECT_EQ(DragQueryFileA(Drop, 0, Buffer, sizeof Buffer), 14u);
  EXPECT_STREQ(Buffer, "/tmp/first.mp3");
  // Six bytes hold five characters and the terminator, so 14 characters shrink to "/tmp/" and the
  // result is 5, the count copied.
  char Small[6];
  EXPECT_EQ(DragQueryFileA(Drop, 0, Small, sizeof Small), 5u); // cut to the buffer
  EXPECT_STREQ(Small, "/tmp/");
  // Two files have the indexes 0 and 1, so 2 is past the end.
  EXPECT_EQ(DragQueryFileA(Drop, 2, Buffer, sizeof Buffer), 0u);
  EXPECT_EQ(shell::OpenDrops(), Before + 1);
  DragFinish(Drop);
  EXPECT_EQ(shell::OpenDrops(), Before);
  EXPECT_EQ(DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0), 0u); // a finished drop is gone
}

TEST(DroppedMP3Files, KeepsMp3NamesInOrderCutAsTheDropBufferCutsThemAndFinishes) {
  const size_t Before = shell::OpenDrops();
  // 1 + 506 + 4 = 511 characters, which fill 512 bytes with the terminator.
  const std::string Long = "/" + std::string(506, 'x') + ".mp3"; // 511 characters: kept
  const std::string TooLong = "/y" + Long;                       // cut before its extension
  const HDROP Drop =
      shell::NewDrop({"/m/b.MP3", "/m/readme.txt", "/m/a.mp3", "/m/x.mp3.wav", Long, TooLong});
  std::vector<std::string> Problems;
  // The last extension decides, so x.mp3.wav is left out.
  EXPECT_EQ(shell::DroppedMP3Files(Drop, Problems),
            (std::vector<std::string>{"/m/b.MP3", "/m/a.mp3", Long}));
  EXPECT_TRUE(Problems.empty()); // a missing MP3 is its player's to report
  EXPECT_EQ(shell::OpenDrops(), Before);
}

TEST(DroppedMP3Files, FoldersGiveTheirMp3FilesInNaturalOrderAndPlaylistsTheirEntries) {
  testdata::TTempDir Dir;
  namespace fs = std::filesystem;
  const fs::path Album = Dir / "album";
  for (const char* Name : {"10 song.mp3", "2 song.mp3", "B.MP3", "cover.jpg", ".hidden.mp3",
                           "sub/1.mp3", "a sub/x.mp3", "sub/notes.txt"}) {
    // An ofstream makes no folders, so the parent must exist first.
    fs::create_directories((Album / Name).parent_path());
    std::ofstream(Album / Name) << "x";
  }
  fs::create_directory_symlink(Dir.Path(), Album / "loop"); // a folder inside itself
  // Relative entries count from the playlist's own folder. The lines mix a byte order mark, CRLF,
  // a URI and backslashes.
  std::ofstream(Dir / "list.m3u")
      << "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,Song\nalbum/2 song.mp3\r\n"
      << "/nowhere/gone.mp3\nmissing.mp3\n\n"
      << uitest::FileUri((Album / "B.MP3").string()) << "\n"
      << "http://example.org/x.mp3\nalbum\\sub\\1.mp3\nalbum/cover.jpg\n";
  const std::string A = Album.string() + "/";
  const HDROP Drop = shell::NewDrop(
      {Album.string(), (Dir / "list.m3u").string(), (Dir / "dropped but gone.mp3").string()});
  std::vector<std::string> Problems;
  // Subfolders come before the folder's own files, then the playlist's entries in their written
  // order. Duplicates stay: "2 song.mp3" comes once from the album and once from the list.
  EXPECT_EQ(shell::DroppedMP3Files(Drop, Problems),
            (std::vector<std::string>{A + "a sub/x.mp3", A + "sub/1.mp3", A + "2 song.mp3",
                                      A + "10 song.mp3", A + "B.MP3", A + "2 song.mp3", A + "B.MP3",
                                      A + "sub/1.mp3", (Dir / "dropped but gone.mp3").string()}));
  // cover.jpg exists but is no MP3, so it is neither returned nor counted as missing.
  EXPECT_EQ(Problems, std::vector<std::string>{(Dir / "list.m3u").string() +
                                               ": 3 entries not found: /nowhere/gone.mp3, "
                                               "missing.mp3, http://example.org/x.mp3"});
}

TEST(NaturalLess, OrdersNamesAsAPersonReadsThem) {
  // Digits compare by value, so 2 precedes 10; song.mp3 precedes "song 2.mp3" although a space has
  // a lower code than a full stop.
  const std::vector<std::string> Sorted = {"1 a.mp3",     "2 song.mp3", "02 song.mp3x",
                                           "10 song.mp3", "100.mp3",    "a2.mp3",
                                           "A10.mp3",     "b.mp3",      "B1.mp3",
                                           "song.mp3",    "song 2.mp3", "\xC3\xA9t\xC3\xA9.mp3"};
  for (size_t i = 0; i + 1 < Sorted.size(); ++i) {
    EXPECT_TRUE(shell::NaturalLess(Sorted[i], Sorted[i + 1]))
        << Sorted[i] << " < " << Sorted[i + 1];
    // A strict order may not hold both ways round, or sorting with it would be undefined.
    EXPECT_FALSE(shell::NaturalLess(Sorted[i + 1], Sorted[i])) << Sorted[i + 1];
  }
  EXPECT_FALSE(shell::NaturalLess("x.mp3", "x.mp3"));
  EXPECT_TRUE(shell::NaturalLess("A.mp3", "a.mp3")); // equal but for case: by their bytes
}

} // namespace

namespace {
TEST(CommandLineFiles, ArgumentsBecomeAbsolutePathsAsADropDeliversThem) {
  const std::string Cwd = std::filesystem::current_path().string();
  char Program[] = "listplayer", Relative[] = "music/../a b.mp3", Absolute[] = "/tmp/x.MP3",
       Empty[] = "";
  // As in main, a null pointer follows the four counted arguments.
  char* Argv[] = {Program, Relative, Absolute, Empty, nullptr};
  // The program's name is skipped, and the empty argument yields nothing rather than the current
  // folder.
  EXPECT_EQ(shell::CommandLineFiles(4, Argv),
            (std::vector<std::string>{Cwd + "/a b.mp3", "/tmp/x.MP3"}));
  EXPECT_TRUE(shell::CommandLineFiles(1, Argv).empty());
}
} // namespace
