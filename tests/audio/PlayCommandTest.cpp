// SPDX-License-Identifier: MIT
// cadenzo play end to end: through ALSA's file plugin (this test's own ALSA configuration) what
// is heard equals what cadenzo decode writes; without a device the players' messages; Ctrl-C.
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

const std::string Tool = CADENZO_BINARY_DIR "/tools/cadenzo/cadenzo";

class PlayCommand : public testing::Test {
protected:
  // Writes an ALSA configuration whose default device is Definition.
  std::string Config(const std::string& Definition) {
    const auto Path = Dir / "asound.conf";
    std::ofstream(Path) << "pcm.!default {\n" << Definition << "}\n";
    return Path.string();
  }
  std::string FileDevice() {
    return Config("  type file\n  slave.pcm { type null }\n  file \"" + Heard().string() +
                  "\"\n  format \"raw\"\n");
  }
  std::filesystem::path Heard() const { return Dir / "heard.raw"; }
  // Runs a shell command line; its exit status.
  int Run(const std::string& Line) {
    const int Status = std::system(Line.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  std::string Read(const std::string& Name) {
    std::ifstream In(Dir / Name);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  testdata::TTempDir Dir;
};

TEST_F(PlayCommand, PlaysWhatDecodeWritesOneFileAfterTheOtherAndMixed) {
  // Two files of one format: the device stays open and hears both, each whole, in order.
  REQUIRE_VECTOR(First, "conformance/l1-fl2.bit");
  REQUIRE_VECTOR(Second, "conformance/l2-fl11.bit");
  const std::string Env = "ALSA_CONFIG_PATH='" + FileDevice() + "' ";
  ASSERT_EQ(Run(Tool + " decode '" + First.string() + "' '" + (Dir / "1.raw").string() + "'"), 0);
  ASSERT_EQ(Run(Tool + " decode '" + Second.string() + "' '" + (Dir / "2.raw").string() + "'"), 0);
  const auto One = testdata::ReadFile(Dir / "1.raw");
  const auto Two = testdata::ReadFile(Dir / "2.raw");

  ASSERT_EQ(Run(Env + Tool + " play '" + First.string() + "' '" + Second.string() + "' >'" +
                (Dir / "out.txt").string() + "'"),
            0);
  const auto Sequence = testdata::ReadFile(Heard());
  ASSERT_GE(Sequence.size(), One.size() + Two.size());
  EXPECT_TRUE(std::equal(One.begin(), One.end(), Sequence.begin()));
  // One player plays both, and its synthesis filters keep their history from file to file: the
  // second file's first 480 samples of each channel carry the end of the first.
  const long Settled = 1024 * 4;
  EXPECT_NE(std::search(Sequence.begin() + static_cast<long>(One.size()), Sequence.end(),
                        Two.begin() + Settled, Two.end()),
            Sequence.end());
  // Not a terminal: one line per status change.
  const std::string Lines = Read("out.txt");
  EXPECT_TRUE(std::regex_search(Lines, std::regex("^0:00 of 0:00 \\(\\d+ KBps\\)\n")));
  EXPECT_TRUE(std::regex_search(Lines, std::regex("\n0:01 of 0:01 \\(\\d+ KBps\\)\n$")));

  // Mixed: a stereo 44.1 kHz file alone comes out of the mixer unchanged.
  std::filesystem::remove(Heard());
  ASSERT_EQ(Run(Env + Tool + " play --mix '" + Second.string() + "' >/dev/null"), 0);
  const auto Mixed = testdata::ReadFile(Heard());
  ASSERT_GE(Mixed.size(), Two.size());
  EXPECT_TRUE(std::equal(Two.begin(), Two.end(), Mixed.begin()));
}

TEST_F(PlayCommand, WithoutADeviceReportsThePlayersMessages) {
  REQUIRE_VECTOR(Layer3, "conformance/l3-sin1k0db.bit");
  const std::string Env = "ALSA_CONFIG_PATH='" + Config("  type hw\n  card 99\n") + "' ";
  const std::string Err = " 2>'" + (Dir / "err.txt").string() + "' >/dev/null";
  // ALSA's own reason follows the players' message.
  EXPECT_EQ(Run(Env + Tool + " play '" + Layer3.string() + "'" + Err), 1);
  EXPECT_EQ(Read("err.txt"), "cadenzo: Output device failure: Invalid argument\n");
  EXPECT_EQ(Run(Env + Tool + " play --mix '" + Layer3.string() + "'" + Err), 1);
  EXPECT_EQ(Read("err.txt"), "cadenzo: DirectSound general error: Invalid argument\n");
  EXPECT_EQ(
      Run("CADENZO_ALSA_DEVICE=nosuch " + Env + Tool + " play '" + Layer3.string() + "'" + Err), 1);
  EXPECT_EQ(Read("err.txt"), "cadenzo: Output device failure: No such file or directory\n");
  EXPECT_EQ(Run(Env + Tool + " play '" + (Dir / "missing.mp3").string() + "'" + Err), 1);
  EXPECT_EQ(Read("err.txt"), "cadenzo: Unable to open " + (Dir / "missing.mp3").string() + "\n");
}

// CADENZO_ALSA_DEVICE names the device instead of ALSA's default (here one that does not exist);
// set but empty, it is ignored.
TEST_F(PlayCommand, CadenzoAlsaDeviceChoosesTheDevice) {
  REQUIRE_VECTOR(Layer2, "conformance/l2-fl11.bit");
  const auto Conf = Dir / "asound.conf";
  std::ofstream(Conf) << "pcm.!default { type hw card 99 }\npcm.tofile {\n  type file\n"
                      << "  slave.pcm { type null }\n  file \"" << Heard().string()
                      << "\"\n  format \"raw\"\n}\n";
  const std::string Env = "ALSA_CONFIG_PATH='" + Conf.string() + "' ";
  const std::string Quiet = " >/dev/null 2>&1";
  ASSERT_EQ(Run(Tool + " decode '" + Layer2.string() + "' '" + (Dir / "2.raw").string() + "'"), 0);
  const auto Decoded = testdata::ReadFile(Dir / "2.raw");
  for (const std::string Mode : {"", "--mix "}) {
    std::filesystem::remove(Heard());
    EXPECT_EQ(Run("CADENZO_ALSA_DEVICE=tofile " + Env + Tool + " play " + Mode + "'" +
                  Layer2.string() + "'" + Quiet),
              0)
        << Mode;
    const auto Sound = testdata::ReadFile(Heard());
    ASSERT_GE(Sound.size(), Decoded.size()) << Mode;
    EXPECT_TRUE(std::equal(Decoded.begin(), Decoded.end(), Sound.begin())) << Mode;
  }
  EXPECT_EQ(Run("CADENZO_ALSA_DEVICE= " + Env + Tool + " play '" + Layer2.string() + "'" + Quiet),
            1);
}

TEST_F(PlayCommand, CtrlCStopsCleanly) {
  REQUIRE_VECTOR(Layer3, "conformance/l3-sin1k0db.bit");
  for (const std::string Mode : {"", "--mix "}) {
    const std::string Line = "ALSA_CONFIG_PATH='" + FileDevice() + "' " + Tool + " play " + Mode +
                             "'" + Layer3.string() +
                             "' >/dev/null 2>&1 & P=$!; sleep 1; "
                             "kill -INT $P; wait $P";
    EXPECT_EQ(Run(Line), 130) << Mode;
    // Stopped long before the file's eight seconds.
    EXPECT_LT(std::filesystem::file_size(Heard()), 44100u * 4 * 6) << Mode;
  }
}

} // namespace
