// SPDX-License-Identifier: MIT
// listplayer's window with scripted row players on the controlled clock: rows from drops,
// failures within a drop, refreshing, retiring rows and closing.
#include <gtest/gtest.h>

#include <map>

#include "listplayer/xmain.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"
#include "tests/ui/support/UiTestSupport.h"

namespace {

// A row player that has "played" for the clock's seconds since it was made.
class TFakeRow : public TRowPlayer {
public:
  TFakeRow(std::string Name, int Duration, std::vector<std::string>& Log)
      : FName(std::move(Name)), FDuration(Duration), FStart(GetTickCount()), FLog(Log) {
    FLog.push_back("start " + FName);
  }
  ~TFakeRow() override { FLog.push_back("free " + FName); }
  std::string StatusText() override {
    const int P = int((GetTickCount() - FStart) / 1000);
    return P < FDuration ? FName + " at " + std::to_string(P) : std::string();
  }

private:
  std::string FName;
  int FDuration;
  uint32_t FStart;
  std::vector<std::string>& FLog;
};

class ListPlayer : public ::testing::Test {
protected:
  void SetUp() override {
    uitest::SetNow(5000);
    uitest::TakeErrors();
    Form = std::make_unique<TForm1>(
        [this](const std::string& FileName) -> std::unique_ptr<TRowPlayer> {
          const auto It = Durations.find(FileName);
          if (It == Durations.end()) throw Exception("Unable to open " + FileName);
          return std::make_unique<TFakeRow>(ExtractFileName(FileName), It->second, Log);
        });
  }

  std::string Path(const std::string& Name) const { return "/music/" + Name; }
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
  EXPECT_EQ(Form->PlayList.Width(), 284);
  EXPECT_EQ(Form->PlayList.Height(), 183);
}

TEST_F(ListPlayer, EveryDroppedMp3StartsAtOnceInARowOfItsOwn) {
  Durations = {{Path("a.mp3"), 10}, {Path("b.MP3"), 10}};
  Drop({"a.mp3", "readme.txt", "b.MP3"});
  EXPECT_EQ(Log, (std::vector<std::string>{"start a.mp3", "start b.MP3"}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{Path("a.mp3"),
                                              Path("b.MP3")})); // full names until the next pass
  EXPECT_EQ(shell::OpenDrops(), 0u);
  Application->Idle();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.mp3 at 0", "b.MP3 at 0"}));
}

TEST_F(ListPlayer, AFileThatFailsShowsItsErrorAndTheRestOfTheDropIsStillAdded) {
  Durations = {{Path("a.mp3"), 10}, {Path("c.mp3"), 10}};
  Drop({"a.mp3", "missing.mp3", "c.mp3"});
  EXPECT_EQ(uitest::TakeErrors(),
            std::vector<std::string>{"Unable to open " + Path("missing.mp3")});
  EXPECT_EQ(Rows(), (std::vector<std::string>{Path("a.mp3"), Path("c.mp3")}));
  EXPECT_EQ(shell::OpenDrops(), 0u); // the drop is finished also when a file fails
}

TEST_F(ListPlayer, RowsFollowTheirPlayersAndGoWhenTheirTimeHasRunOut) {
  Durations = {{Path("short.mp3"), 2}, {Path("long.mp3"), 5}, {Path("empty.mp3"), 0}};
  Drop({"short.mp3", "long.mp3", "empty.mp3"});
  Application->Idle();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"short.mp3 at 0",
                                              "long.mp3 at 0"})); // no time at all: gone at once
  uitest::Advance(1999);
  Application->Idle();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"short.mp3 at 1", "long.mp3 at 1"}));
  uitest::Advance(1);
  Application->Idle();
  EXPECT_EQ(Rows(), std::vector<std::string>{"long.mp3 at 2"});
  EXPECT_FALSE(Form->PlayList.Updating());
  EXPECT_EQ(Log, (std::vector<std::string>{"start short.mp3", "start long.mp3", "start empty.mp3",
                                           "free empty.mp3", "free short.mp3"}));
}

TEST_F(ListPlayer, ClosingFreesEveryPlayerLastRowFirst) {
  Durations = {{Path("a.mp3"), 100}, {Path("b.mp3"), 100}};
  Drop({"a.mp3", "b.mp3"});
  Form.reset();
  EXPECT_EQ(Log,
            (std::vector<std::string>{"start a.mp3", "start b.mp3", "free b.mp3", "free a.mp3"}));
  EXPECT_FALSE(Application->OnIdle);
}

} // namespace
