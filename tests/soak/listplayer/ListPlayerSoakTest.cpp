// SPDX-License-Identifier: MIT
// listplayer under drop after drop of one to eight files of mixed rates, each drop played out and
// its rows retired: memory, descriptors and threads come back, and a file at the output rate
// dropped alone reaches the device sample for sample.
#include "listplayer/DSPlayer.h"
#include "listplayer/xmain.h"
#include "tests/soak/SoakSupport.h"

using namespace soak;

TEST(ListPlayerSoak, DropAfterDropGivesEverythingBack) {
  const int Drops = Setting("CADENZO_SOAK_DROPS", 40);
  const int Warm = std::min(100, Drops / 2); // drops before the memory is measured
  TSoakRun Run(TDirectSoundOut::ReleaseDirectSound);
  ASSERT_FALSE(HasFailure());
  const std::vector<TSoakFile>& Files = Run.Files;
  TSoakDevice& Device = Run.Device;
  TChoices Choice;
  int Exact = 0;
  {
    TForm1 Form([](const std::string& Name) { return std::make_unique<TDSPlayer>(Name); });
    for (int Drop = 0; Drop < Drops; ++Drop) {
      // Every fourth drop the stereo file at the output rate alone, else one to eight of any.
      const bool Alone = Drop % 4 == 0;
      const int Count = Alone ? 1 : 1 + Choice.Next(8);
      std::string Text;
      double Longest = 0;
      for (int i = 0; i < Count; ++i) {
        const TSoakFile& F = Files[Alone ? 0 : size_t(Choice.Next(int(Files.size())))];
        Text += uitest::FileUri(F.Path) + "\r\n";
        Longest = std::max(Longest, F.Seconds);
      }
      Device.Take();
      const long long Before = Device.Frames();
      Form.DropText(Text);
      ASSERT_EQ(Form.PlayList.Count(), Count) << "drop " << Drop;
      // The rows' buffers go on playing silence until the rows retire: the sound is through
      // once the longest file has played after the last one started (a few periods at most).
      const long long Through = Before + (long long)((Longest + 0.3) * MixerRate);
      ASSERT_TRUE(WaitFor([&] { return Device.Frames() >= Through; }))
          << "drop " << Drop << ": its sound never reached the device";
      uitest::Advance(uint32_t(Longest * 1000) + 1000);
      Application->Idle();
      ASSERT_EQ(Form.PlayList.Count(), 0) << "drop " << Drop << ": rows left";
      Device.WaitQuiet(); // the buffers are gone, the silence after them written
      const std::vector<int16_t> Heard = WithoutSilence(Device.Take());
      if (Alone) {
        ASSERT_TRUE(Heard == WithoutSilence(Files[0].Decoded))
            << "drop " << Drop << ": " << Heard.size() << " samples heard, "
            << WithoutSilence(Files[0].Decoded).size() << " decoded";
        ++Exact;
      }
      if (Drop == 0) Run.Idle = Resources();
      if (Drop + 1 == Warm) Run.AfterWarm = Resources();
    }
    Run.Finish("listplayer",
               std::to_string(Drops) + " drops, " + std::to_string(Exact) +
                   " compared sample for sample",
               Resources());
  }
}
