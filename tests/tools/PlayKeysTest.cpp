// SPDX-License-Identifier: MIT
// cadenzo play on a terminal: space pauses and resumes, the arrows seek 10 s, n skips to the next
// file, q quits as Ctrl-C does; what the device heard shows each of them, and the terminal gets
// its settings back. Keys from a standard input that is no terminal are not read.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/Encoders.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t Rate = 44100;
constexpr int64_t Spf = 1152;

class PlayKeys : public testing::Test {
protected:
  void SetUp() override {
    if (!testdata::PlayBuilt()) GTEST_SKIP() << "cadenzo play is not built (CADENZO_PROGRAMS=OFF)";
    if (testdata::FindProgram("lame").empty() || testdata::FindProgram("sox").empty())
      GTEST_SKIP() << "lame and sox are needed";
    // The device writes to a file through a pipe that appends: a device closed while paused and
    // opened again adds to what was heard.
    std::ofstream(Dir / "asound.conf")
        << "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
        << "  file \"|cat >>'" << (Dir / "heard.raw").string() << "'\"\n  format \"raw\"\n}\n";
    for (const auto& [Name, Seconds] : {std::pair{"long", 30}, {"short", 6}}) {
      const fs::path Wav = testdata::SoxSignal(Dir / (std::string(Name) + ".wav"), Seconds);
      testdata::Encode("lame", {"--quiet", "-b", "128"}, Wav, Dir / (std::string(Name) + ".mp3"));
      const auto R = testdata::RunProgram(testdata::CadenzoTool(),
                                          {"decode", "--no-gapless",
                                           (Dir / (std::string(Name) + ".mp3")).string(),
                                           (Dir / (std::string(Name) + ".raw")).string()});
      ASSERT_EQ(R.ExitStatus, 0) << R.Err;
    }
  }

  // Runs cadenzo play FILES with a pseudo-terminal as its standard input, output and error,
  // typing each key after its pause ("SIGTERM" sends that); its exit status, what the terminal
  // showed, and whether the terminal echoes and reads lines again afterwards.
  struct TSession {
    int Status = -1;
    std::string Screen;
    bool Restored = false;
  };
  TSession Play(const std::vector<std::string>& Files,
                const std::vector<std::pair<double, std::string>>& Keys) {
    const std::string Tool = testdata::CadenzoTool();
    // Every decoded sample is played, so that a seek's first sample is a frame's first.
    std::vector<std::string> Args = {Tool, "play", "--no-gapless"};
    for (const std::string& F : Files)
      Args.push_back((Dir / F).string());
    std::vector<char*> Argv;
    for (std::string& A : Args)
      Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const std::string Config = (Dir / "asound.conf").string();
    int Master = -1;
    const pid_t Pid = forkpty(&Master, nullptr, nullptr, nullptr);
    if (Pid == 0) {
      setenv("ALSA_CONFIG_PATH", Config.c_str(), 1);
      execv(Tool.c_str(), Argv.data());
      _exit(127);
    }
    TSession S;
    std::thread Reader([&] {
      char Buffer[4096];
      for (ssize_t N; (N = read(Master, Buffer, sizeof Buffer)) > 0;)
        S.Screen.append(Buffer, static_cast<size_t>(N));
    });
    for (const auto& [Pause, Key] : Keys) {
      std::this_thread::sleep_for(std::chrono::duration<double>(Pause));
      if (Key == "SIGTERM")
        kill(Pid, SIGTERM);
      else
        EXPECT_EQ(write(Master, Key.data(), Key.size()), static_cast<ssize_t>(Key.size()));
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    termios After{};
    S.Restored =
        tcgetattr(Master, &After) == 0 && (After.c_lflag & ECHO) && (After.c_lflag & ICANON);
    close(Master); // ends the reader
    Reader.join();
    S.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return S;
  }

  // What the device heard as runs of the decoded files: each run starts at a frame of one of
  // them (a seek lands on a frame) and goes on while the samples agree. Silence between runs (a
  // block completed at the end of a file) is passed over.
  struct TRun {
    std::string File;
    int64_t Start = 0, End = 0; // sample frames of the file
  };
  std::vector<TRun> HeardRuns() {
    const auto Heard = testdata::ReadFile(Dir / "heard.raw");
    const std::pair<std::string, std::vector<uint8_t>> Files[] = {
        {"long", testdata::ReadFile(Dir / "long.raw")},
        {"short", testdata::ReadFile(Dir / "short.raw")}};
    constexpr size_t FrameBytes = Spf * 4;
    std::vector<TRun> Runs;
    for (size_t At = 0; At + FrameBytes <= Heard.size();) {
      bool Found = false;
      for (const auto& [Name, Pcm] : Files) {
        for (size_t From = 0; !Found && From + FrameBytes <= Pcm.size(); From += FrameBytes) {
          if (!std::equal(Pcm.begin() + From, Pcm.begin() + From + FrameBytes, Heard.begin() + At))
            continue;
          size_t n = FrameBytes;
          while (At + n < Heard.size() && From + n < Pcm.size() && Heard[At + n] == Pcm[From + n])
            ++n;
          n &= ~size_t{3};
          Runs.push_back(
              {Name, static_cast<int64_t>(From / 4), static_cast<int64_t>((From + n) / 4)});
          At += n;
          Found = true;
        }
        if (Found) break;
      }
      if (!Found && Heard[At] == 0 && Heard[At + 1] == 0 && Heard[At + 2] == 0 &&
          Heard[At + 3] == 0) {
        At += 4;
        continue;
      }
      if (!Found) {
        ADD_FAILURE() << "the device heard a sample frame at " << At / 4 << " of no file's frame";
        break;
      }
    }
    return Runs;
  }

  testdata::TTempDir Dir;
};

TEST_F(PlayKeys, PauseSeekSkipAndQuit) {
  const TSession S =
      Play({"long.mp3", "short.mp3"},
           {{1.5, " "}, {1.0, " "}, {1.0, "\033[C"}, {1.0, "\033[D"}, {1.0, "n"}, {1.0, "q"}});
  EXPECT_EQ(S.Status, 130);
  EXPECT_TRUE(S.Restored);
  EXPECT_NE(S.Screen.find(" [paused]"), std::string::npos) << S.Screen;
  const std::vector<TRun> R = HeardRuns();
  ASSERT_EQ(R.size(), 5u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(R[i].File, "long") << i;
  EXPECT_EQ(R[0].Start, 0);
  // The device is written ahead of what is heard, by less than three blocks of 32 frames: a
  // resume lands before where writing had come, and within that.
  const int64_t Ahead = 3 * 32 * Spf;
  EXPECT_LE(R[1].Start, R[0].End);
  EXPECT_GE(R[1].Start, R[0].End - Ahead);
  // Right 10 s from what was heard; then left 10 s.
  EXPECT_GE(R[2].Start, R[1].End - Ahead + 10 * Rate - Spf);
  EXPECT_LE(R[2].Start, R[1].End + 10 * Rate);
  EXPECT_GE(R[3].Start, R[2].Start - 10 * Rate - Spf);
  EXPECT_LE(R[3].Start, R[2].End - 10 * Rate);
  EXPECT_EQ(R[4].File, "short");
  EXPECT_EQ(R[4].Start, 0);
}

// Left before 10 s starts the file again; right past the end goes on to the next file, which
// plays to its end; a pause holds the position shown.
TEST_F(PlayKeys, SeekingStopsAtTheEnds) {
  const TSession S =
      Play({"short.mp3", "long.mp3"},
           {{1.0, "\033[D"}, {1.0, "\033[C"}, {1.0, " "}, {1.0, "\033[C"}, {0.5, " "}, {1.0, "q"}});
  EXPECT_EQ(S.Status, 130);
  EXPECT_TRUE(S.Restored);
  const std::vector<TRun> R = HeardRuns();
  ASSERT_GE(R.size(), 3u);
  EXPECT_EQ(R[0].File, "short");
  EXPECT_EQ(R[1].File, "short");
  EXPECT_EQ(R[1].Start, 0); // left from about 1 s
  EXPECT_EQ(R[2].File, "long");
  EXPECT_EQ(R[2].Start, 0); // right from about 1 s of a 6 s file: its end
  // Paused in the second file and moved right while paused: it resumes 10 s on.
  ASSERT_EQ(R.size(), 4u);
  EXPECT_EQ(R[3].File, "long");
  EXPECT_GE(R[3].Start, R[2].End - 3 * 32 * Spf + 10 * Rate - Spf);
  EXPECT_LE(R[3].Start, R[2].End + 10 * Rate);
}

// A signal ends play as Ctrl-C does, and the terminal's settings come back.
TEST_F(PlayKeys, TerminationGivesTheTerminalBack) {
  const TSession S = Play({"long.mp3"}, {{1.0, "SIGTERM"}});
  EXPECT_EQ(S.Status, 128 + SIGTERM);
  EXPECT_TRUE(S.Restored);
}

// Standard input that is not a terminal is never read for keys: "q" piped in does not stop it.
TEST_F(PlayKeys, KeysOnlyFromATerminal) {
  const std::string Line = "printf q | ALSA_CONFIG_PATH='" + (Dir / "asound.conf").string() +
                           "' '" + testdata::CadenzoTool() + "' play --no-gapless '" +
                           (Dir / "short.mp3").string() + "' >/dev/null 2>&1";
  const int Status = std::system(Line.c_str());
  EXPECT_EQ(WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, 0);
  const std::vector<TRun> R = HeardRuns();
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0].Start, 0);
  EXPECT_EQ(R[0].End, static_cast<int64_t>(fs::file_size(Dir / "short.raw") / 4));
}

} // namespace
