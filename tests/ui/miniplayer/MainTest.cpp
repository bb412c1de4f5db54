// SPDX-License-Identifier: MIT
// miniplayer's window with a scripted player on the controlled clock: the queue, the time
// display, failures, dragging, closing and minimising.
#include <gtest/gtest.h>

#include <FL/Enumerations.H>
#include <FL/Fl.H>

#include <filesystem>
#include <fstream>
#include <map>

#include "miniplayer/main.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"
#include "tests/support/TestData.h"
#include "tests/ui/support/UiTestSupport.h"

namespace {

// Drives the player strip by hand and reads the outcome from its labels, its menu and a log. A map
// from full path to scripted length, bit rate and failure decides what the fake player does; the
// fixture and the player share that map and the log by reference. A test fills the map, drops
// names, then moves the clock and runs idle passes, in which the form starts the next queued file
// or redraws the time. Clicks act at once, without a pass. A dropped name without a map entry can
// be queued but fails when it is loaded.
struct TFakeFile {
  int Duration; // seconds
  int BitRate;  // bits per second
  // Loading such a file still succeeds, and with it stops the one before; the exception comes from
  // Play.
  bool FailsToPlay = false;
};

// A player whose files and failures the test scripts; its time is the controlled clock's.
class TFakePlayer : public TPlayer {
public:
  TFakePlayer(std::map<std::string, TFakeFile>& Files, std::vector<std::string>& Log)
      : FFiles(Files), FLog(Log) {}
  ~TFakePlayer() override { // as the real player, destruction stops first
    Stop();
    FLog.push_back("destroyed");
  }

  // Whole seconds since Play, cut down, so 206999 ms is still 206. A stopped player is at 0.
  int Position() override { return FPlaying ? int((GetTickCount() - FStart) / 1000) : 0; }
  // Needs a loaded file: at() throws for a name that is not in the map.
  int Duration() override { return FFiles.at(FLoaded).Duration; }
  uint8_t Mode() override { return 0; }
  uint8_t ChannelSelect() override { return 0; }
  uint8_t Version() override { return 1; }
  int Layer() override { return 3; }
  int Frequency() override { return 44100; }
  // Handed out in bits per second; the display shows 128000 as 128 KBps.
  int BitRate() override { return FFiles.at(FLoaded).BitRate; }
  bool Playing() override { return FPlaying; }
  bool GetLoop() override { return false; }
  void SetLoop(bool) override {}
  // The name is checked before Stop, so a missing file leaves the one playing untouched, while a
  // known one ends it.
  void LoadFromFile(const std::string& FileName) override {
    if (!FFiles.count(FileName)) throw Exception("Unable to open " + FileName);
    Stop();
    FLoaded = FileName;
  }
  void LoadFromStream(std::unique_ptr<TStream>) override {}
  // Both failures are thrown before any state changes, so a failed start leaves the player stopped
  // and logs no "play".
  void Play(TOBuffer* Output) override {
    if (!Output) throw Exception("no output");
    if (FFiles.at(FLoaded).FailsToPlay) throw Exception("Output device failure");
    FStart = GetTickCount();
    FPlaying = true;
    FLog.push_back("play " + ExtractFileName(FLoaded));
  }
  void Reserved() override {}
  // Logs just when something was playing, so stopping twice, or destroying an idle player, adds no
  // second "stop".
  void Stop() override {
    if (FPlaying) FLog.push_back("stop");
    FPlaying = false;
  }

private:
  // This map and the log belong to the fixture and must outlive the player.
  std::map<std::string, TFakeFile>& FFiles;
  std::vector<std::string>& FLog;
  std::string FLoaded;
  bool FPlaying = false;
  uint32_t FStart = 0;
};

// Throws the samples away. It exists because Play refuses a null output.
class TNullOutput : public TOBuffer {
public:
  void AppendSample(int, int16_t) override {}
  void WriteBlock() override {}
  void Clear() override {}
  void Stop() override {}
};

// Owns the scripted files, the log and one form. Files survives a repeated SetUp, while the log
// and the form start afresh.
class MiniPlayer : public ::testing::Test {
protected:
  void SetUp() override {
    uitest::SetNow(5000);
    uitest::TakeErrors();
    Form.reset(); // one form at a time: each sets the application's idle handler
    // Must follow the reset: the old form's player writes "destroyed", and perhaps "stop", as it
    // goes.
    Log.clear();
    Form = std::make_unique<TForm1>(
        TForm1::TParts{[this] { return std::make_unique<TFakePlayer>(Files, Log); },
                       [] { return std::make_unique<TNullOutput>(); }});
  }
  // Frees the form while Files and Log still exist, since its player uses both.
  void TearDown() override { Form.reset(); }

  // The space in the folder name shows that such names come through a drop unchanged.
  std::string Path(const std::string& Name) const { return "/music/my songs/" + Name; }
  void Drop(std::initializer_list<const char*> Names) {
    std::string Text;
    for (const char* N : Names)
      Text += uitest::FileUri(Path(N)) + "\r\n";
    Form->DropText(Text);
  }
  // Starting a file takes one pass and showing its time the next, so tests that check both run
  // two.
  void Idle(int Passes = 1) {
    for (int i = 0; i < Passes; ++i)
      Application->Idle();
  }
  std::string Display() const { return Form->Label4.Caption(); }

  std::map<std::string, TFakeFile> Files;
  std::vector<std::string> Log;
  std::unique_ptr<TForm1> Form;
};

TEST_F(MiniPlayer, IsLaidOutAsAStripThatStaysOnTop) {
  EXPECT_EQ(Form->ClientWidth(), 153);
  EXPECT_EQ(Form->ClientHeight(), 32);
  // The mouse tests below build their screen coordinates from this corner, 406 and 305.
  EXPECT_EQ(Form->Left(), 406);
  EXPECT_EQ(Form->Top(), 305);
  EXPECT_EQ(Form->BorderStyle(), TFormBorderStyle::bsNone);
  EXPECT_EQ(Form->FormStyle(), TFormStyle::fsStayOnTop);
  EXPECT_EQ(Form->Caption(), "Cadenzo");
  EXPECT_EQ(Form->Label1.Caption(), " MP3 Player");
  EXPECT_EQ(Form->Label2.Caption(), "X");
  EXPECT_EQ(Form->Label3.Caption(), "-");
  EXPECT_EQ(Display(), "--:--");
  EXPECT_EQ(Form->Label1.Color(), clGradientActiveCaption);
  EXPECT_EQ(Form->Label1.Font().Color, clWhite);
  EXPECT_EQ(Form->Label4.Color(), clSkyBlue);
  EXPECT_EQ(Form->Label4.Font().Color, clBlue);
  EXPECT_EQ(Form->PopupMenu, &Form->PopupMenu1);
}

TEST_F(MiniPlayer, QueuesDroppedMp3FilesInOrderAndIgnoresOthers) {
  Drop({"a.mp3", "b.MP3", "c.wav"});
  // The menu is the queue itself, with the file name as caption and the full path as hint. No idle
  // pass has run, so both files are still in it.
  ASSERT_EQ(Form->PopupMenu1.Count(), 2);
  EXPECT_EQ(Form->PopupMenu1.Items(0).Caption, "a.mp3");
  EXPECT_EQ(Form->PopupMenu1.Items(0).Hint, Path("a.mp3"));
  EXPECT_EQ(Form->PopupMenu1.Items(1).Caption, "b.MP3");
  EXPECT_EQ(Form->PopupMenu1.Items(1).Hint, Path("b.MP3"));
  EXPECT_EQ(shell::OpenDrops(), 0u);
}

TEST_F(MiniPlayer, IdleShowsDashesAndTheDropHint) {
  Idle();
  EXPECT_EQ(Display(), "--:--");
  EXPECT_EQ(Form->Hint(), "Drop a file on me !");
  EXPECT_EQ(Form->Label4.Tag, 0);
  // The label and the bevel show the same hint as the form.
  EXPECT_EQ(Form->Label4.ShownHint(), "Drop a file on me !");
  EXPECT_EQ(Form->Bevel1.ShownHint(), "Drop a file on me !");
}

TEST_F(MiniPlayer, PlaysTheQueueInOrderAsEachFilesTimeRunsOut) {
  Files[Path("a.mp3")] = {207, 128000};
  Files[Path("b.MP3")] = {90, 320000};
  Drop({"a.mp3", "b.MP3"});
  Idle();
  EXPECT_EQ(Log, std::vector<std::string>{"play a.mp3"});
  // A file leaves the queue when it starts, so just b.MP3 is waiting.
  EXPECT_EQ(Form->PopupMenu1.Count(), 1);
  EXPECT_EQ(Form->Hint(), "a.mp3");
  Idle();
  EXPECT_EQ(Display(), "0:00 of 3:27 (128 KBps)");
  // 65 seconds show as 1:05, and the length of 207 as 3:27, which is 3 * 60 + 27.
  uitest::Advance(65000);
  Idle();
  EXPECT_EQ(Display(), "1:05 of 3:27 (128 KBps)");
  uitest::Advance(141999); // 206.999 s: still the first file
  Idle();
  EXPECT_EQ(Display(), "3:26 of 3:27 (128 KBps)");
  // At exactly 207000 ms the position equals the duration and the file is over. The first pass
  // stops it and starts b.MP3, and the second draws the new time.
  uitest::Advance(1);
  Idle(2);
  EXPECT_EQ(Log, (std::vector<std::string>{"play a.mp3", "stop", "play b.MP3"}));
  EXPECT_EQ(Display(), "0:00 of 1:30 (320 KBps)");
  EXPECT_EQ(Form->Hint(), "b.MP3");
  // With nothing queued behind it, the end of b.MP3 brings back the dashes and the drop hint.
  uitest::Advance(90000);
  Idle();
  EXPECT_EQ(Display(), "--:--");
  EXPECT_EQ(Form->Hint(), "Drop a file on me !");
  EXPECT_EQ(Form->Label4.Tag, 0);
}

TEST_F(MiniPlayer, ShowsMinutesAboveAnHour) {
  Files[Path("long.mp3")] = {5000, 128000};
  Drop({"long.mp3"});
  Idle();
  uitest::Advance(4503000);
  Idle();
  // Minutes are not split into hours: 4503 is 75 * 60 + 3 and 5000 is 83 * 60 + 20.
  EXPECT_EQ(Display(), "75:03 of 83:20 (128 KBps)");
}

TEST_F(MiniPlayer, AFileThatCannotPlayShowsItsErrorOnceAndLeavesTheQueue) {
  struct TCase {
    const char* Name;
    bool Exists;
    std::string Error;
  } const Cases[] = {
      {"missing.mp3", false, "Unable to open " + Path("missing.mp3")},
      {"nodevice.mp3", true, "Output device failure"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Gives each case its own form and an empty log within the one test.
    SetUp();
    // The missing file gets no entry, so it fails in loading; the other loads and fails in Play.
    if (C.Exists) Files[Path(C.Name)] = {100, 128000, true};
    Files[Path("a.mp3")] = {207, 128000};
    Drop({C.Name, "a.mp3"});
    // More passes than failing, starting and drawing need, so a file tried again would show up as
    // a second error.
    Idle(4);
    EXPECT_EQ(uitest::TakeErrors(), std::vector<std::string>{C.Error});
    // No "stop" either: the failed file had not begun to play.
    EXPECT_EQ(Log, std::vector<std::string>{"play a.mp3"});
    EXPECT_EQ(Form->PopupMenu1.Count(), 0);
    EXPECT_EQ(Display(), "0:00 of 3:27 (128 KBps)");
    Log.clear();
  }
}

TEST_F(MiniPlayer, AFailureWhileAnotherFilePlaysDoesNotFreezeTheDisplay) {
  Files[Path("a.mp3")] = {207, 128000};
  Files[Path("bad.mp3")] = {100, 128000, true};
  Drop({"a.mp3"});
  Idle();
  Drop({"bad.mp3"});
  Form->PopupMenu1.Items(0).Click(); // loading stops a.mp3, then starting bad.mp3 fails
  // An error raised in a click goes to the application's handler like one from an idle pass; it
  // does not reach the test as an exception.
  EXPECT_EQ(uitest::TakeErrors(), std::vector<std::string>{"Output device failure"});
  Idle();
  // Nothing plays any more, so the dashes replace a.mp3's last time.
  EXPECT_EQ(Display(), "--:--");
}

TEST_F(MiniPlayer, ClickingAQueuedItemInTheMenuPlaysItAtOnce) {
  Files[Path("a.mp3")] = {207, 128000};
  Files[Path("b.MP3")] = {90, 320000};
  Drop({"a.mp3", "b.MP3"});
  Idle();
  int MenuX = 0, MenuY = 0;
  // Stands in for the user: notes where the menu opened and picks the first queued file.
  Form->PopupMenu1.Chooser = [&](TPopupMenu& Menu, int X, int Y) {
    MenuX = X, MenuY = Y;
    return &Menu.Items(0);
  };
  // The label begins 8 right and 16 down from the form's corner, the press lies 5 and 3 inside it,
  // and button 3 is the right one.
  uitest::MouseDown(Form->Label4, 406 + 8 + 5, 305 + 16 + 3, 3);
  EXPECT_EQ(MenuX, 406 + 8 + 5); // opens where the mouse was pressed
  EXPECT_EQ(MenuY, 305 + 16 + 3);
  // No idle pass lies between the click and b.MP3's start; loading it is what stops a.mp3.
  EXPECT_EQ(Log, (std::vector<std::string>{"play a.mp3", "stop", "play b.MP3"}));
  EXPECT_EQ(Form->PopupMenu1.Count(), 0);
  EXPECT_EQ(Form->Hint(), "b.MP3");
  Idle();
  EXPECT_EQ(Display(), "0:00 of 1:30 (320 KBps)");
}

TEST_F(MiniPlayer, DraggingTheCaptionBarMovesTheStripByTheMousesMovement) {
  TLabel& Bar = Form->Label1;
  // The bar starts one pixel in from the form's corner, so it is grabbed at 10, 5 within itself.
  uitest::MouseDown(Bar, 406 + 1 + 10, 305 + 1 + 5);
  EXPECT_EQ(Bar.Tag, 1);
  EXPECT_TRUE(Bar.MouseCapture());
  // 30 right and 20 down of the grab point: 406 + 30 = 436 and 305 + 20 = 325.
  uitest::MouseMove(Bar, 406 + 1 + 40, 305 + 1 + 25);
  EXPECT_EQ(Form->Left(), 436);
  EXPECT_EQ(Form->Top(), 325);
  // The bar has moved along, so this point is 5, 2 within it against the 10, 5 grabbed: the strip
  // goes 5 left and 3 up, to 431 and 322.
  uitest::MouseMove(Bar, 436 + 1 + 5, 325 + 1 + 2); // left and up of where it was grabbed
  EXPECT_EQ(Form->Left(), 431);
  EXPECT_EQ(Form->Top(), 322);
  uitest::MouseUp(Bar, 436 + 1 + 5, 325 + 1 + 2);
  EXPECT_EQ(Bar.Tag, 0);
  EXPECT_FALSE(Bar.MouseCapture());
  // The last argument says that no button is held; after the release the strip must stay where it
  // is.
  uitest::MouseMove(Bar, 600, 600, false);
  EXPECT_EQ(Form->Left(), 431);
}

TEST_F(MiniPlayer, MinusMinimisesAndXEndsTheProgramStoppingThePlayer) {
  Files[Path("a.mp3")] = {207, 128000};
  Drop({"a.mp3"});
  Idle();
  uitest::MouseDown(Form->Label3, 406 + 130, 305 + 5);
  uitest::MouseUp(Form->Label3, 406 + 130, 305 + 5);
  EXPECT_EQ(Form->WindowState(), TWindowState::wsMinimized);
  EXPECT_FALSE(Application->Terminated());
  uitest::MouseDown(Form->Label2, 406 + 144, 305 + 5);
  uitest::MouseUp(Form->Label2, 406 + 144, 305 + 5);
  // Clicking X just marks the program as ended; the form and its player live on until the reset
  // below.
  EXPECT_TRUE(Application->Terminated());
  Form.reset(); // what the program does once the loop has ended
  // The player was still running when it was destroyed, so "stop" comes before "destroyed".
  EXPECT_EQ(Log, (std::vector<std::string>{"play a.mp3", "stop", "destroyed"}));
}

TEST_F(MiniPlayer, TheQueueMovesOnWhileItsMenuIsOpenAndEscapeOnlyClosesTheMenu) {
  Files[Path("a.mp3")] = {2, 128000};
  Files[Path("b.MP3")] = {90, 320000};
  Drop({"a.mp3", "b.MP3"});
  bool MenuOpen = false, MenuClosed = false;
  std::vector<std::string> LogInMenu;
  std::string DisplayInMenu;
  // Each step pairs a delay in seconds with an action. The running loop makes the idle passes
  // here, not the test.
  uitest::RunLoop(*Form, {
                             {0.2,
                              [&] {
                                // Popup returns once the menu has closed, so the later steps run
                                // while this call is still waiting and MenuClosed is set after
                                // Escape.
                                Form->PopupMenu1.Popup(Form->Left() + 20, Form->Top() + 20);
                                MenuClosed = true;
                              }},
                             {0.2,
                              [&] {
                                // FLTK has a grab window while a menu holds the mouse and
                                // keyboard, which shows that the menu is really open.
                                MenuOpen = Fl::grab() != nullptr;
                                uitest::Advance(2000); // a.mp3's time runs out
                              }},
                             {0.4,
                              [&] {
                                // Copies taken while the menu is open; by the time of the checks
                                // it has closed.
                                LogInMenu = Log;
                                DisplayInMenu = Display();
                                uitest::PressKey(FL_Escape, *Form);
                              }},
                             {0.2, [] {}},
                         });
  EXPECT_TRUE(MenuOpen);
  EXPECT_EQ(LogInMenu, (std::vector<std::string>{"play a.mp3", "stop", "play b.MP3"}));
  EXPECT_EQ(DisplayInMenu, "0:00 of 1:30 (320 KBps)");
  EXPECT_TRUE(MenuClosed);
  // FLTK closes a window on Escape by default, so this shows that the key went to the menu alone.
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(Log, (std::vector<std::string>{"play a.mp3", "stop", "play b.MP3"})); // nothing chosen
}

TEST_F(MiniPlayer, TheDisplayAndTheQueueGoOnWhileAnErrorIsShown) {
  // Kept to be put back at the end, because the other tests collect their errors through this
  // handler.
  const auto Collect = Application->OnException;
  Application->OnException = nullptr; // the real error box
  Files[Path("a.mp3")] = {2, 128000};
  Files[Path("b.MP3")] = {90, 320000};
  Drop({"missing.mp3", "a.mp3", "b.MP3"});
  // One pass each for missing.mp3's failure, a.mp3's start and its first time display.
  Idle(3);
  EXPECT_EQ(Application->ShownErrors(),
            std::vector<std::string>{"Unable to open " + Path("missing.mp3")});
  EXPECT_EQ(Display(), "0:00 of 0:02 (128 KBps)");
  uitest::Advance(2000);
  Idle(2);
  EXPECT_EQ(Display(), "0:00 of 1:30 (320 KBps)");
  // c.mp3 has no entry in Files and needs none: it waits behind b.MP3 and is not loaded.
  Drop({"c.mp3"}); // a drop while the box is open is queued
  ASSERT_EQ(Form->PopupMenu1.Count(), 1);
  EXPECT_EQ(Form->PopupMenu1.Items(0).Caption, "c.mp3");
  EXPECT_EQ(Log, (std::vector<std::string>{"play a.mp3", "stop", "play b.MP3"}));
  EXPECT_EQ(Application->ShownErrors().size(), 1u);
  Application->CloseErrors();
  EXPECT_TRUE(Application->ShownErrors().empty());
  Application->OnException = Collect;
}

TEST_F(MiniPlayer, ARightClickOnTheCaptionBarOpensTheQueueInsteadOfDragging) {
  Files[Path("a.mp3")] = {207, 128000};
  Drop({"a.mp3"});
  int Opened = 0, MenuX = 0, MenuY = 0;
  // Returning null means that nothing was chosen, so the queue is left alone.
  Form->PopupMenu1.Chooser = [&](TPopupMenu&, int X, int Y) -> TMenuItem* {
    ++Opened, MenuX = X, MenuY = Y;
    return nullptr;
  };
  uitest::MouseDown(Form->Label1, 406 + 1 + 30, 305 + 1 + 5, 3);
  // With the left button this move would drag the strip 30 right and 20 down.
  uitest::MouseMove(Form->Label1, 406 + 1 + 60, 305 + 1 + 25);
  uitest::MouseUp(Form->Label1, 406 + 1 + 60, 305 + 1 + 25, 3);
  EXPECT_EQ(Opened, 1);
  EXPECT_EQ(MenuX, 406 + 1 + 30);
  EXPECT_EQ(MenuY, 305 + 1 + 5);
  EXPECT_EQ(Form->Left(), 406); // no drag
  EXPECT_EQ(Form->Top(), 305);
}

TEST_F(MiniPlayer, TheMenuEndsWithStopThatGoesOnWithTheQueueAndClearQueue) {
  Files[Path("a.mp3")] = {207, 128000};
  Files[Path("b.MP3")] = {90, 320000};
  Files[Path("c.mp3")] = {90, 320000};
  // What the menu offered when it was last opened: queued files, fixed entries below them, and
  // whether those were enabled.
  struct TShown {
    std::vector<std::string> Items, Footer;
    std::vector<bool> Enabled;
  } Shown;
  const char* Choose = nullptr;
  Form->PopupMenu1.Chooser = [&](TPopupMenu& Menu, int, int) -> TMenuItem* {
    Shown = {};
    TMenuItem* Chosen = nullptr;
    for (int i = 0; i < Menu.Count(); ++i)
      Shown.Items.push_back(Menu.Items(i).Caption);
    // The fixed entries are a menu of their own, so Count() stays the number of queued files; a
    // menu may also have no footer.
    for (int i = 0; Menu.Footer && i < Menu.Footer->Count(); ++i) {
      TMenuItem& Item = Menu.Footer->Items(i);
      Shown.Footer.push_back(Item.Caption);
      Shown.Enabled.push_back(Item.Enabled);
      // Null for Choose means look without choosing. Item is a reference because the address
      // returned must be that of the menu's own entry.
      if (Choose && Item.Caption == Choose) Chosen = &Item;
    }
    return Chosen;
  };
  // Chooser runs inside MouseDown, so Shown is filled when Open returns.
  const auto Open = [&](const char* Item) {
    Choose = Item;
    uitest::MouseDown(Form->Label4, 406 + 20, 305 + 20, 3);
  };
  Open(nullptr);
  EXPECT_TRUE(Shown.Items.empty());
  EXPECT_EQ(Shown.Footer, (std::vector<std::string>{"Stop", "Clear queue"}));
  EXPECT_EQ(Shown.Enabled, (std::vector<bool>{false, false})); // nothing plays, nothing queued
  Drop({"a.mp3", "b.MP3", "c.mp3"});
  Idle(2);
  EXPECT_EQ(Form->Label4.ShownHint(), "a.mp3"); // the time display names the file playing
  Open("Stop");
  EXPECT_EQ(Shown.Items, (std::vector<std::string>{"b.MP3", "c.mp3"}));
  EXPECT_EQ(Shown.Enabled, (std::vector<bool>{true, true}));
  // Stop ended a.mp3 and kept the queue, so the passes that follow start b.MP3 and draw its time.
  Idle(2);
  EXPECT_EQ(Log, (std::vector<std::string>{"play a.mp3", "stop", "play b.MP3"}));
  EXPECT_EQ(Display(), "0:00 of 1:30 (320 KBps)");
  // c.mp3 was the last one waiting.
  Open("Clear queue");
  EXPECT_EQ(Form->PopupMenu1.Count(), 0);
  Idle();
  EXPECT_EQ(Display(), "0:00 of 1:30 (320 KBps)"); // the file playing plays on
  // With the queue empty there is nothing to go on with, so Stop leads back to the dashes.
  Open("Stop");
  Idle(2);
  EXPECT_EQ(Display(), "--:--");
  EXPECT_EQ(Form->Hint(), "Drop a file on me !");
}

TEST_F(MiniPlayer, AFolderQueuesItsMp3FilesInNaturalOrder) {
  testdata::TTempDir Dir;
  for (const char* Name : {"CD 10/1.mp3", "CD 2/1.mp3", "10 b.mp3", "9 a.mp3", "cover.jpg"}) {
    std::filesystem::create_directories((Dir / Name).parent_path());
    std::ofstream(Dir / Name) << "x";
  }
  Form->DropText(uitest::FileUri(Dir.Path().string()) + "\n");
  std::vector<std::string> Queue;
  // Cuts the temporary folder off each path, since its name differs from run to run.
  for (int i = 0; i < Form->PopupMenu1.Count(); ++i)
    Queue.push_back(Form->PopupMenu1.Items(i).Hint.substr(Dir.Path().string().size()));
  // Subfolders come first, then the folder's own files, and numbers count by value in both: CD 2
  // before CD 10, 9 before 10.
  EXPECT_EQ(Queue,
            (std::vector<std::string>{"/CD 2/1.mp3", "/CD 10/1.mp3", "/9 a.mp3", "/10 b.mp3"}));
}

} // namespace
