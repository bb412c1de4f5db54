// SPDX-License-Identifier: MIT
// listplayer's window with scripted row players on the controlled clock: rows from drops,
// failures within a drop, refreshing, retiring rows and closing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "listplayer/xmain.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"
#include "tests/support/TestData.h"
#include "tests/ui/support/UiTestSupport.h"

namespace {

// A row player that has "played" for the clock's seconds since it was made.
class TFakeRow : public TRowPlayer {
public:
  // The start time is the clock at construction, so a row's age counts from the drop that made it.
  // Log is kept by reference and must outlive the row.
  TFakeRow(std::string Name, int Duration, std::vector<std::string>& Log)
      : FName(std::move(Name)), FDuration(Duration), FStart(GetTickCount()), FLog(Log) {
    FLog.push_back("start " + FName);
  }
  ~TFakeRow() override { FLog.push_back("free " + FName); }
  std::string StatusText() override {
    const int P = int((GetTickCount() - FStart) / 1000);
    // Empty text is how a row says it is over. With a duration of 2, 1999 ms gives "at 1" and 2000
    // ms gives the empty string; a duration of 0 is over from the start.
    return P < FDuration ? FName + " at " + std::to_string(P) : std::string();
  }

private:
  std::string FName;
  int FDuration;
  uint32_t FStart;
  std::vector<std::string>& FLog;
};

// Holds a form whose players are TFakeRow objects. Tests fill Durations, drop names, move the
// clock and run idle passes, then compare the list's rows and Log.
class ListPlayer : public ::testing::Test {
protected:
  void SetUp() override {
    uitest::SetNow(5000);
    uitest::TakeErrors();
    Form = std::make_unique<TForm1>(Factory());
  }

  // A path listed in Durations can be opened, and any other throws as a missing file would. The
  // lambda looks the path up when a file is dropped, so tests may fill Durations after SetUp has
  // built the form.
  TForm1::TPlayerFactory Factory() {
    return [this](const std::string& FileName) -> std::unique_ptr<TRowPlayer> {
      const auto It = Durations.find(FileName);
      if (It == Durations.end()) throw Exception("Unable to open " + FileName);
      // The row gets the bare file name while the form knows the full path, so a list text shows
      // which of the two it came from.
      return std::make_unique<TFakeRow>(ExtractFileName(FileName), It->second, Log);
    };
  }

  std::string Path(const std::string& Name) const { return "/music/" + Name; }
  // Joins the names into one text, one URI a line, so that they arrive as a single drop.
  void Drop(std::initializer_list<const char*> Names) {
    std::string Text;
    for (const char* N : Names)
      Text += uitest::FileUri(Path(N)) + "\n";
    Form->DropText(Text);
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> R;
    for (int i = 0; i < Form->PlayList.Count(); ++i)
      R.push_back(Form->PlayList.Strings(i));
    return R;
  }

  std::map<std::string, int> Durations;
  std::vector<std::string> Log;
  // Declared after Durations and Log and so destroyed before them: rows freed with the form still
  // write to Log.
  std::unique_ptr<TForm1> Form;
};

TEST_F(ListPlayer, IsLaidOutAsASmallWindowThatStaysOnTop) {
  EXPECT_EQ(Form->ClientWidth(), 198);
  EXPECT_EQ(Form->ClientHeight(), 130);
  EXPECT_EQ(Form->Left(), 329);
  EXPECT_EQ(Form->Top(), 296);
  EXPECT_EQ(Form->Caption(), "Cadenzo");
  EXPECT_EQ(Form->FormStyle(), TFormStyle::fsStayOnTop);
  EXPECT_EQ(Form->BorderStyle(), TFormBorderStyle::bsSizeable);
  EXPECT_EQ(Form->PlayList.ItemHeight(), 14);
  Form->SetClientSize(300, 200); // the list grows with the window
  // The list leaves 16 pixels of the width and 17 of the height: 300 - 16 = 284 and 200 - 17 =
  // 183.
  EXPECT_EQ(Form->PlayList.Width(), 284);
  EXPECT_EQ(Form->PlayList.Height(), 183);
}

TEST_F(ListPlayer, EveryDroppedMp3StartsAtOnceInARowOfItsOwn) {
  Durations = {{Path("a.mp3"), 10}, {Path("b.MP3"), 10}};
  Drop({"a.mp3", "readme.txt", "b.MP3"});
  // No idle pass has run yet: the players are made inside DropText itself.
  EXPECT_EQ(Log, (std::vector<std::string>{"start a.mp3", "start b.MP3"}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{Path("a.mp3"),
                                              Path("b.MP3")})); // full names until the next pass
  EXPECT_EQ(shell::OpenDrops(), 0u);
  Application->Idle();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.mp3 at 0", "b.MP3 at 0"}));
}

TEST_F(ListPlayer, AFileThatFailsShowsItsErrorAndTheRestOfTheDropIsStillAdded) {
  Durations = {{Path("a.mp3"), 10}, {Path("c.mp3"), 10}};
  // The failing file stands in the middle, so the check covers a row made before the failure and
  // one made after it.
  Drop({"a.mp3", "missing.mp3", "c.mp3"});
  EXPECT_EQ(uitest::TakeErrors(),
            std::vector<std::string>{"Unable to open " + Path("missing.mp3")});
  EXPECT_EQ(Rows(), (std::vector<std::string>{Path("a.mp3"), Path("c.mp3")}));
  EXPECT_EQ(shell::OpenDrops(), 0u); // the drop is finished also when a file fails
}

// The players of a drop are made within one group of the sound device's, which ends once the
// last has been made (a file that fails included), so that they start together and at once.
TEST_F(ListPlayer, EachDropMakesItsPlayersInAGroupOfItsOwn) {
  // The second argument wraps the making of a drop's players: calling MakePlayers runs the factory
  // for the files of that drop.
  Form = std::make_unique<TForm1>(Factory(), [this](const std::function<void()>& MakePlayers) {
    Log.push_back("group");
    MakePlayers();
    Log.push_back("end");
  });
  Durations = {{Path("a.mp3"), 10}, {Path("c.mp3"), 10}};
  Drop({"a.mp3", "missing.mp3", "c.mp3"});
  Drop({"a.mp3"});
  // "end" follows even though missing.mp3 failed, so its exception is handled inside MakePlayers.
  // If it escaped, c.mp3 would not start and "end" would not be logged.
  EXPECT_EQ(Log, (std::vector<std::string>{"group", "start a.mp3", "start c.mp3", "end", "group",
                                           "start a.mp3", "end"}));
  EXPECT_EQ(uitest::TakeErrors().size(), 1u);
}

TEST_F(ListPlayer, RowsFollowTheirPlayersAndGoWhenTheirTimeHasRunOut) {
  Durations = {{Path("short.mp3"), 2}, {Path("long.mp3"), 5}, {Path("empty.mp3"), 0}};
  Drop({"short.mp3", "long.mp3", "empty.mp3"});
  Application->Idle();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"short.mp3 at 0",
                                              "long.mp3 at 0"})); // no time at all: gone at once
  // 1999 / 1000 is 1, still below short.mp3's 2 seconds; the one millisecond added next makes it 2
  // and the row goes.
  uitest::Advance(1999);
  Application->Idle();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"short.mp3 at 1", "long.mp3 at 1"}));
  uitest::Advance(1);
  Application->Idle();
  EXPECT_EQ(Rows(), std::vector<std::string>{"long.mp3 at 2"});
  // Removing rows must not leave the list in its updating state.
  EXPECT_FALSE(Form->PlayList.Updating());
  // empty.mp3 is freed in the first pass and short.mp3 in the third. long.mp3 still plays, so it
  // has no "free" entry.
  EXPECT_EQ(Log, (std::vector<std::string>{"start short.mp3", "start long.mp3", "start empty.mp3",
                                           "free empty.mp3", "free short.mp3"}));
}

TEST_F(ListPlayer, ClosingFreesEveryPlayerLastRowFirst) {
  Durations = {{Path("a.mp3"), 100}, {Path("b.mp3"), 100}};
  Drop({"a.mp3", "b.mp3"});
  Form.reset();
  EXPECT_EQ(Log,
            (std::vector<std::string>{"start a.mp3", "start b.mp3", "free b.mp3", "free a.mp3"}));
  // The form takes its idle handler away with it; one left behind would call into a destroyed
  // form.
  EXPECT_FALSE(Application->OnIdle);
}

TEST_F(ListPlayer, ADropOfMoreThan16FilesStartsTheFirst16AndSaysHowManyWereLeftOut) {
  std::vector<std::string> Names;
  std::string Text;
  for (int i = 1; i <= 20; ++i) {
    Names.push_back("song " + std::to_string(i) + ".mp3");
    // Sixty seconds outlast the ten the test lets pass, so no player row retires by itself.
    Durations[Path(Names.back())] = 60;
    Text += uitest::FileUri(Path(Names.back())) + "\n";
  }
  Form->DropText(Text);
  ASSERT_EQ(Log.size(), 16u);
  EXPECT_EQ(Log.back(), "start song 16.mp3");
  // Sixteen players and the note make 17 rows; the note sits on top and pushes the players down by
  // one.
  ASSERT_EQ(Form->PlayList.Count(), 17);
  EXPECT_EQ(Form->PlayList.Strings(0), "4 more files left out");
  // The note stays for ten seconds: 9999 ms keep it, and the next millisecond removes it.
  uitest::Advance(9999);
  Application->Idle();
  EXPECT_EQ(Form->PlayList.Strings(0), "4 more files left out");
  uitest::Advance(1);
  Application->Idle();
  EXPECT_EQ(Form->PlayList.Count(), 16); // the note goes, the players stay
  EXPECT_EQ(Form->PlayList.Strings(0), "song 1.mp3 at 10");
}

TEST_F(ListPlayer, RowsHintTheirFileAndARightClickStopsThatFileAlone) {
  Durations = {{Path("a.mp3"), 100}, {Path("b.mp3"), 100}, {Path("c.mp3"), 100}};
  EXPECT_EQ(Form->PlayList.HintAt(10, 10), "Drop MP3 files here");
  Drop({"a.mp3", "b.mp3", "c.mp3"});
  Application->Idle();
  const int RowY = 14 + 7; // in the second row
  EXPECT_EQ(Form->PlayList.ItemAtPos(10, RowY), 1);
  EXPECT_EQ(Form->PlayList.HintAt(10, RowY), "b.mp3");
  // Three rows of 14 pixels end at 42, so 100 lies below them and gives the list's general hint.
  EXPECT_EQ(Form->PlayList.HintAt(10, 100), "Drop MP3 files here"); // below the rows
  std::vector<std::string> Shown;
  // Chooser answers in place of the user; returning an item picks it.
  Form->RowMenu.Chooser = [&](TPopupMenu& Menu, int, int) {
    for (int i = 0; i < Menu.Count(); ++i)
      Shown.push_back(Menu.Items(i).Caption);
    return &Menu.Items(0);
  };
  // Screen coordinates: the form's corner at 329, 296, then 8 pixels each way to the list, then
  // the point inside it.
  const int X = 329 + 8 + 10, Y = 296 + 8 + RowY;
  uitest::MouseDown(Form->PlayList, X, Y, 3);
  EXPECT_EQ(Shown, std::vector<std::string>{"Stop"});
  // The row goes at once, without an idle pass.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.mp3 at 0", "c.mp3 at 0"}));
  EXPECT_EQ(Log.back(), "free b.mp3");
  // A row whose time runs out while its menu is open, and a file dropped meanwhile: the menu
  // then stops nothing.
  Durations[Path("d.mp3")] = 1000;
  // While the menu is open, 100 seconds end a.mp3 and c.mp3, and d.mp3 takes the top row. Stop
  // must therefore hold on to the player that was clicked: its old row number now belongs to
  // d.mp3.
  Form->RowMenu.Chooser = [&](TPopupMenu& Menu, int, int) {
    uitest::Advance(100000);
    Application->Idle();
    Drop({"d.mp3"});
    return &Menu.Items(0);
  };
  uitest::MouseDown(Form->PlayList, X, 296 + 8 + 7, 3);
  // Still the full path, since no idle pass has followed the drop.
  EXPECT_EQ(Rows(), std::vector<std::string>{Path("d.mp3")});
}

TEST_F(ListPlayer, AFolderAndAPlaylistDropPlayTheirFilesAndReportWhatIsMissing) {
  testdata::TTempDir Dir;
  for (const char* Name : {"album/10 b.mp3", "album/9 a.mp3"}) {
    std::filesystem::create_directories((Dir / Name).parent_path());
    std::ofstream(Dir / Name) << "x";
    // The key is the real path in the temporary folder, which is what the factory receives here.
    Durations[(Dir / Name).string()] = 100;
  }
  std::ofstream(Dir / "list.m3u8") << "#EXTM3U\nalbum/10 b.mp3\ngone.mp3\n";
  Form->DropText(uitest::FileUri((Dir / "album").string()) + "\n" +
                 uitest::FileUri((Dir / "list.m3u8").string()) + "\n");
  // Natural order puts 9 before 10 in the folder. The playlist then names "10 b.mp3" again, and it
  // gets a second player of its own.
  EXPECT_EQ(Log, (std::vector<std::string>{"start 9 a.mp3", "start 10 b.mp3", "start 10 b.mp3"}));
  EXPECT_EQ(uitest::TakeErrors(), std::vector<std::string>{(Dir / "list.m3u8").string() +
                                                           ": 1 entry not found: gone.mp3"});
}

} // namespace
