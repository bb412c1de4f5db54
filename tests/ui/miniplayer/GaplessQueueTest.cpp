// SPDX-License-Identifier: MIT
// miniplayer's queue of two files cut from one recording: on the capture device the second
// follows the first's music without a gap or a sample between, and each is its music alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "miniplayer/WaveOut.h"
#include "miniplayer/main.h"
#include "tests/support/CaptureBackend.h"
#include "tests/support/TestData.h"
#include "tests/ui/support/CapturePump.h"
#include "tests/ui/support/UiTestSupport.h"

namespace {

// The data chunk of a WAV file as samples (lame --decode writes a 44-byte header).
std::vector<int16_t> WavSamples(const std::filesystem::path& Wav) {
  const std::vector<uint8_t> B = testdata::ReadFile(Wav);
  std::vector<int16_t> S((B.size() - 44) / 2);
  std::memcpy(S.data(), B.data() + 44, S.size() * 2);
  return S;
}

TEST(MiniPlayerGapless, TwoQueuedFilesReachTheDeviceBackToBack) {
  if (std::system("command -v lame >/dev/null && command -v sox >/dev/null") != 0)
    GTEST_SKIP() << "lame and sox make the files";
  uitest::SetNow(1000);
  testdata::TTempDir Dir;
  const std::string D = Dir.Path().string();
  // One tone cut in two at a sample no frame length divides.
  ASSERT_EQ(std::system(("cd " + D +
                         " && sox -n -r 44100 -c 2 -b 16 whole.wav synth 2.5 sine 440 sine 660"
                         " gain -6 && sox whole.wav a.wav trim 0 50001s && sox whole.wav b.wav"
                         " trim 50001s && lame --quiet -b 192 a.wav a.mp3 && lame --quiet -b 192"
                         " b.wav b.mp3 && lame --quiet --decode a.mp3 a.dec.wav && lame --quiet"
                         " --decode b.mp3 b.dec.wav")
                            .c_str()),
            0);
  std::vector<int16_t> Want = uitest::DecodedSamples(Dir / "a.mp3");
  const std::vector<int16_t> B = uitest::DecodedSamples(Dir / "b.mp3");
  // The music alone: as long as lame's own decoder makes it.
  ASSERT_EQ(Want.size(), WavSamples(Dir / "a.dec.wav").size());
  ASSERT_EQ(B.size(), WavSamples(Dir / "b.dec.wav").size());
  ASSERT_EQ(Want.size(), 2u * 50001);
  Want.insert(Want.end(), B.begin(), B.end());

  // The clock moves only when the test moves it: the window moves on to b while a is heard.
  TCaptureBackend Capture;
  SetAudioBackendForTests(&Capture);
  {
    TForm1 Form(TForm1::TParts{[] { return std::make_unique<TMPEGPlayer>(); },
                               [] { return std::make_unique<TWaveOut>(); }});
    Form.DropText(uitest::FileUri((Dir / "a.mp3").string()) + "\n" +
                  uitest::FileUri((Dir / "b.mp3").string()) + "\n");
    Application->Idle();
    EXPECT_EQ(Form.Hint(), "a.mp3");
    const auto Start = std::chrono::steady_clock::now();
    while (Form.Hint() != "b.mp3" || !Form.Player().Ended()) {
      ASSERT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(60));
      Capture.Advance(20);
      Application->Idle();
    }
    // b's last blocks: out with the clock, until the device takes no more.
    for (int Still = 0;
         Still < 50 && Capture.Written(0) < static_cast<long long>(Want.size() / 2);) {
      const long long Before = Capture.Written(0);
      Capture.Advance(200);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Still = Capture.Written(0) == Before ? Still + 1 : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Capture.OpenCalls(), 1);
    const std::vector<int16_t> Heard = Capture.Records().at(0).Samples;
    ASSERT_EQ(Heard.size(), Want.size());
    const auto Differ = std::mismatch(Want.begin(), Want.end(), Heard.begin());
    EXPECT_TRUE(Differ.first == Want.end())
        << "first difference at sample " << (Differ.first - Want.begin()) << " of " << Want.size();
  }
  SetAudioBackendForTests(nullptr);
}

} // namespace
