// SPDX-License-Identifier: MIT
// listplayer's rows with their real players, each with its own buffer in the mixing device, on
// the capture device and the controlled clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "listplayer/DSPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TestData.h"
#include "tests/ui/support/CapturePump.h"
#include "tests/ui/support/UiTestSupport.h"

namespace {

class DSPlayer : public ::testing::Test {
protected:
  void SetUp() override {
    uitest::SetNow(1000);
    uitest::TakeErrors();
    std::filesystem::copy_file(uitest::SampleFile(), Dir / "a.mp3");
    std::filesystem::copy_file(uitest::SampleFile(), Dir / "b.MP3");
  }
  void TearDown() override { TDirectSoundOut::ReleaseDirectSound(); }
  testdata::TTempDir Dir;
  uitest::TCapturePump Pump;
};

TEST_F(DSPlayer, ShowsItsTimeUntilItHasRunOut) {
  TDSPlayer Player((Dir / "a.mp3").string());
  EXPECT_TRUE(Player.Playing());
  EXPECT_EQ(Player.StatusText(), "0:00 of 0:06 (128 KBps)");
  uitest::Advance(5999);
  EXPECT_EQ(Player.StatusText(), "0:05 of 0:06 (128 KBps)");
  uitest::Advance(1);
  EXPECT_EQ(Player.StatusText(), "");
}

TEST_F(DSPlayer, AFileThatCannotBeOpenedRaisesAndKeepsNothing) {
  const std::string Missing = (Dir / "missing.mp3").string();
  try {
    TDSPlayer Player(Missing);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Unable to open " + Missing);
  }
}

// Pumps the capture device until it has recorded Frames frames.
void WaitForSound(TCaptureBackend& Backend, long long Frames) {
  const auto Start = std::chrono::steady_clock::now();
  while (Backend.Records().empty() || Backend.Written(0) < Frames) {
    ASSERT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The recorded samples from the first sound on.
std::vector<int16_t> FromFirstSound(const std::vector<int16_t>& Samples) {
  size_t i = 0;
  while (i < Samples.size() && Samples[i] == 0)
    ++i;
  return {Samples.begin() + long(i & ~size_t(1)), Samples.end()};
}

TEST_F(DSPlayer, ADroppedFileIsHeardExactlyAsDecoded) {
  const std::vector<int16_t> Decoded = FromFirstSound(uitest::DecodedSamples(uitest::SampleFile()));
  std::vector<int16_t> Heard;
  {
    TForm1 Form([](const std::string& Name) { return std::make_unique<TDSPlayer>(Name); });
    Form.DropText(uitest::FileUri((Dir / "a.mp3").string()) + "\n");
    ASSERT_EQ(Form.PlayList.Count(), 1);
    WaitForSound(Pump.Backend(), 8 * 44100); // the whole file and the silence after it
    Heard = FromFirstSound(Pump.Backend().Records().at(0).Samples);
  }
  ASSERT_GE(Heard.size(), Decoded.size());
  EXPECT_TRUE(std::equal(Decoded.begin(), Decoded.end(), Heard.begin()));
  EXPECT_TRUE(std::all_of(Heard.begin() + long(Decoded.size()), Heard.end(),
                          [](int16_t S) { return S == 0; }));
}

// As the program makes them: the players of a drop in one group of the device's, which exists
// only once the first is made.
TEST_F(DSPlayer, FilesDroppedTogetherStartTogetherAndClosingStopsThemAll) {
  const std::vector<int16_t> Decoded = FromFirstSound(uitest::DecodedSamples(uitest::SampleFile()));
  const std::string Missing = (Dir / "nothere.mp3").string();
  {
    TForm1 Form([](const std::string& Name) { return std::make_unique<TDSPlayer>(Name); },
                [](const std::function<void()>& MakePlayers) {
                  TDirectSoundOut::TGroup Group;
                  MakePlayers();
                });
    Form.DropText(uitest::FileUri((Dir / "a.mp3").string()) + "\n" + uitest::FileUri(Missing) +
                  "\n" + uitest::FileUri((Dir / "b.MP3").string()) + "\n");
    EXPECT_EQ(uitest::TakeErrors(), std::vector<std::string>{"Unable to open " + Missing});
    ASSERT_EQ(Form.PlayList.Count(), 2);
    Application->Idle();
    EXPECT_EQ(Form.PlayList.Strings(0), "0:00 of 0:06 (128 KBps)");
    EXPECT_EQ(Form.PlayList.Strings(1), "0:00 of 0:06 (128 KBps)");
    WaitForSound(Pump.Backend(), 16 * 44100); // both files through, however far apart they started
  } // closing returns only once both decoding threads have been joined
  const std::vector<TCaptureBackend::TRecord> Records = Pump.Backend().Records();
  ASSERT_EQ(Records.size(), 1u); // one device for every player
  // Started in the same mixing period: every sample the sum of the two, saturated.
  const std::vector<int16_t> Heard = FromFirstSound(Records[0].Samples);
  ASSERT_GE(Heard.size(), Decoded.size());
  for (size_t i = 0; i < Decoded.size(); ++i)
    ASSERT_EQ(Heard[i], std::clamp(2 * Decoded[i], -32768, 32767)) << "sample " << i;
}

TEST_F(DSPlayer, TheGoodFilesOfADropAreHeardWhileItsErrorsAreShown) {
  const auto Collect = Application->OnException;
  Application->OnException = nullptr; // the real error box
  const std::string Missing1 = (Dir / "gone 1.mp3").string(),
                    Missing2 = (Dir / "gone 2.mp3").string();
  {
    TForm1 Form([](const std::string& Name) { return std::make_unique<TDSPlayer>(Name); });
    Form.DropText(uitest::FileUri(Missing1) + "\n" + uitest::FileUri((Dir / "a.mp3").string()) +
                  "\n" + uitest::FileUri(Missing2) + "\n" +
                  uitest::FileUri((Dir / "b.MP3").string()) + "\n");
    EXPECT_EQ(Application->ShownErrors(), (std::vector<std::string>{"Unable to open " + Missing1,
                                                                    "Unable to open " + Missing2}));
    EXPECT_EQ(Form.PlayList.Count(), 2);
    WaitForSound(Pump.Backend(), 2 * 44100);
    const std::vector<int16_t> Heard = Pump.Backend().Records().at(0).Samples;
    EXPECT_TRUE(std::any_of(Heard.begin(), Heard.end(), [](int16_t S) { return S != 0; }));
    EXPECT_EQ(Application->ShownErrors().size(), 2u); // still open
    std::filesystem::copy_file(uitest::SampleFile(), Dir / "c.mp3");
    Form.DropText(uitest::FileUri((Dir / "c.mp3").string()) + "\n"); // taken while it is open
    EXPECT_EQ(Form.PlayList.Count(), 3);
  }
  Application->CloseErrors();
  Application->OnException = Collect;
}

} // namespace
