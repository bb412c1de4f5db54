// SPDX-License-Identifier: MIT
// miniplayer through a long queue of files of mixed rates, dropped a few at a time while it plays,
// with files skipped for the next: every file reaches the device exactly as decoded (a skipped
// one as its start), and memory, descriptors and threads come back.
#include "miniplayer/WaveOut.h"
#include "miniplayer/main.h"
#include "platform/rtl/SysUtils.h"
#include "tests/soak/SoakSupport.h"

using namespace soak;

TEST(MiniPlayerSoak, ALongQueueWithSkipsGivesEverythingBack) {
  const int Queued = Setting("CADENZO_SOAK_FILES", 24);
  const int Warm = std::min(100, Queued / 2); // files before the memory is measured
  TSoakRun Run(nullptr);
  ASSERT_FALSE(HasFailure());
  const std::vector<TSoakFile>& Files = Run.Files;
  TSoakDevice& Device = Run.Device;
  TChoices Choice;
  TResources End;
  int Played = 0, Skipped = 0;
  {
    TForm1 Form(TForm1::TParts{[] { return std::make_unique<TMPEGPlayer>(); },
                               [] { return std::make_unique<TWaveOut>(); }});
    std::vector<size_t> Queue; // files dropped and not started, in order
    int Dropped = 0;
    auto DropSome = [&] {
      std::string Text;
      for (int n = 1 + Choice.Next(30); n > 0 && Dropped < Queued; --n, ++Dropped) {
        const size_t F = size_t(Choice.Next(int(Files.size())));
        Text += uitest::FileUri(Files[F].Path) + "\n";
        Queue.push_back(F);
      }
      Form.DropText(Text);
    };
    std::vector<int16_t> Heard; // of the playing file, so far, without silence
    size_t Current = 0;
    bool Started = false; // by a skip
    while (Started || Dropped < Queued || !Queue.empty()) {
      if (!Started) {
        if (Queue.empty() || Choice.Next(10) == 0) DropSome();
        ASSERT_EQ(size_t(Form.PopupMenu1.Count()), Queue.size());
        if (Queue.empty()) break;
        Current = Queue.front();
        Application->Idle(); // the last file's time is up: the next one starts
        Queue.erase(Queue.begin());
        ++Played;
      }
      Started = false;
      const TSoakFile& F = Files[Current];
      ASSERT_EQ(Form.Hint(), ExtractFileName(F.Path)) << "file " << Played;
      const std::vector<int16_t> Whole = WithoutSilence(F.Decoded);
      if (!Queue.empty() && Choice.Next(7) == 0) {
        // Skipped for the next file soon after it started: what was heard of it is its start,
        // and what follows belongs to the next file.
        const long long Before = Device.Frames();
        ASSERT_TRUE(WaitFor([&] { return Device.Frames() > Before + 2048; }));
        Form.PopupMenu1.Items(0).Click(); // picked: stops this file, joining its thread
        const std::vector<int16_t> Taken = WithoutSilence(Device.Take());
        Heard.insert(Heard.end(), Taken.begin(), Taken.end());
        size_t Same = 0;
        while (Same < Heard.size() && Same < Whole.size() && Heard[Same] == Whole[Same])
          ++Same;
        ASSERT_GT(Same, 0u) << "file " << Played << ": nothing of the skipped file was heard";
        Heard.erase(Heard.begin(), Heard.begin() + long(Same));
        Current = Queue.front();
        Queue.erase(Queue.begin());
        ++Played;
        ++Skipped;
        Started = true;
        continue;
      }
      // Played out once the device has had all of it. A file of the same format queued behind it
      // follows without a gap: what comes after its samples is the next file's.
      ASSERT_TRUE(WaitFor([&] {
        const std::vector<int16_t> Taken = WithoutSilence(Device.Take());
        Heard.insert(Heard.end(), Taken.begin(), Taken.end());
        return Heard.size() >= Whole.size();
      })) << "file "
          << Played << " (" << F.Path << "): " << Heard.size() << " samples heard, " << Whole.size()
          << " decoded";
      ASSERT_TRUE(std::equal(Whole.begin(), Whole.end(), Heard.begin()))
          << "file " << Played << " (" << F.Path << ") is not heard as decoded";
      Heard.erase(Heard.begin(), Heard.begin() + long(Whole.size()));
      uitest::Advance(uint32_t(F.Seconds * 1000) + 1000);
      if (Played == 1) Run.Idle = Resources(); // a file has ended, the next not begun
      if (Played >= Warm && Run.AfterWarm.RssKB == 0) Run.AfterWarm = Resources();
    }
    Device.WaitQuiet();
    const std::vector<int16_t> After = WithoutSilence(Device.Take());
    Heard.insert(Heard.end(), After.begin(), After.end());
    EXPECT_EQ(Heard.size(), 0u) << "samples heard after the last file";
    End = Resources();
    Application->Idle();
    EXPECT_EQ(Form.Label4.Caption(), "--:--");
  }
  Run.Finish("miniplayer",
             std::to_string(Played) + " files, " + std::to_string(Skipped) + " skipped", End);
}
