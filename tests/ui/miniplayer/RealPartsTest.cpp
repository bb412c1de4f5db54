// SPDX-License-Identifier: MIT
// miniplayer's window with its real player and wave sink on the capture device: the queue plays
// through, heard as decoded, and the time display follows the controlled clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "miniplayer/WaveOut.h"
#include "miniplayer/main.h"
#include "tests/support/TestData.h"
#include "tests/ui/support/CapturePump.h"
#include "tests/ui/support/UiTestSupport.h"

namespace {

TEST(MiniPlayerWithSound, PlaysTheQueueThroughTheWaveDeviceAsDecoded) {
  uitest::SetNow(1000);
  testdata::TTempDir Dir;
  std::filesystem::copy_file(uitest::SampleFile(), Dir / "a.mp3");
  std::filesystem::copy_file(uitest::SampleFile(), Dir / "b.MP3");
  uitest::TCapturePump Pump;
  std::vector<int16_t> Decoded = uitest::DecodedSamples(uitest::SampleFile());
  {
    TForm1 Form(TForm1::TParts{[] { return std::make_unique<TMPEGPlayer>(); },
                               [] { return std::make_unique<TWaveOut>(); }});
    Form.DropText(uitest::FileUri((Dir / "a.mp3").string()) + "\n" +
                  uitest::FileUri((Dir / "b.MP3").string()) + "\n" +
                  uitest::FileUri((Dir / "c.wav").string()) + "\n");
    ASSERT_EQ(Form.PopupMenu1.Count(), 2);
    Application->Idle();
    Application->Idle();
    EXPECT_EQ(Form.Label4.Caption(), "0:00 of 0:06 (128 KBps)");
    EXPECT_EQ(Form.Hint(), "a.mp3");
    // The whole of a.mp3 reaches the device before the clock says its time is up.
    const auto Start = std::chrono::steady_clock::now();
    while (Pump.Backend().Records().empty() ||
           Pump.Backend().Written(0) < long(Decoded.size() / 2)) {
      ASSERT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<int16_t> Heard = Pump.Backend().Records().at(0).Samples;
    ASSERT_GE(Heard.size(), Decoded.size());
    EXPECT_TRUE(std::equal(Decoded.begin(), Decoded.end(), Heard.begin()));
    uitest::Advance(6000);
    Application->Idle();
    Application->Idle();
    EXPECT_EQ(Form.Hint(), "b.MP3");
    EXPECT_EQ(Form.PopupMenu1.Count(), 0);
    uitest::Advance(6000);
    Application->Idle();
    EXPECT_EQ(Form.Label4.Caption(), "--:--");
  } // the player is stopped and joined with the window
}

} // namespace
