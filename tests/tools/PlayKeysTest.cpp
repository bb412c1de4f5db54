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
#include <cmath>
#include <cstring>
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

  // Runs cadenzo play FILES (and options) with a pseudo-terminal as its standard input, output and
  // error, typing each key after its pause ("SIGTERM" sends that); its exit status, what the
  // terminal showed, and whether the terminal echoes and reads lines again afterwards.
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
      Args.push_back(F.front() == '-' ? F : (Dir / F).string()); // an option as it is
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

  // What the device heard as runs of the decoded files Names: each run starts at a frame of one
  // of them (a seek lands on a frame) and goes on while the samples agree, in both channels or
  // the left one alone. Silence between runs (a block completed at the end of a file, a pause) is
  // passed over.
  struct TRun {
    std::string File;
    int64_t Start = 0, End = 0; // sample frames of the file
    int64_t HeardAt = 0;        // the sample frame of what was heard where it starts
  };
  std::vector<TRun> HeardRuns(const std::vector<std::string>& Names = {"long", "short"},
                              bool LeftOnly = false) {
    const std::vector<int16_t> Heard = Samples("heard");
    std::vector<std::pair<std::string, std::vector<int16_t>>> Files;
    for (const std::string& Name : Names)
      Files.emplace_back(Name, Samples(Name));
    const auto Same = [&](const std::vector<int16_t>& Pcm, size_t PcmFrame, size_t HeardFrame) {
      return Pcm[2 * PcmFrame] == Heard[2 * HeardFrame] &&
             (LeftOnly || Pcm[2 * PcmFrame + 1] == Heard[2 * HeardFrame + 1]);
    };
    const size_t HeardFrames = Heard.size() / 2;
    std::vector<TRun> Runs;
    for (size_t At = 0; At + Spf <= HeardFrames;) {
      bool Found = false;
      for (const auto& [Name, Pcm] : Files) {
        const size_t Frames = Pcm.size() / 2;
        for (size_t From = 0; !Found && From + Spf <= Frames; From += Spf) {
          size_t n = 0;
          while (n < Spf && Same(Pcm, From + n, At + n))
            ++n;
          if (n < Spf) continue;
          while (At + n < HeardFrames && From + n < Frames && Same(Pcm, From + n, At + n))
            ++n;
          Runs.push_back({Name, static_cast<int64_t>(From), static_cast<int64_t>(From + n),
                          static_cast<int64_t>(At)});
          At += n;
          Found = true;
        }
        if (Found) break;
      }
      if (!Found && Heard[2 * At] == 0 && (LeftOnly || Heard[2 * At + 1] == 0)) {
        ++At;
        continue;
      }
      if (!Found) {
        ADD_FAILURE() << "the device heard a sample frame at " << At << " of no file's frame";
        break;
      }
    }
    return Runs;
  }

  // The 16-bit stereo samples of Dir/NAME.raw.
  std::vector<int16_t> Samples(const std::string& Name) {
    const auto Bytes = testdata::ReadFile(Dir / (Name + ".raw"));
    std::vector<int16_t> Pcm(Bytes.size() / 2);
    std::memcpy(Pcm.data(), Bytes.data(), Pcm.size() * 2);
    return Pcm;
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

// With --mix, space and the arrows move every file together, each at its own rate: a file of
// 44.1 kHz heard in the left channel alone and a sweep of 32 kHz in the right one, whose pitch
// tells where in it the device was.
TEST_F(PlayKeys, MixedFilesPauseAndSeekTogether) {
  const auto Sox = [](std::vector<std::string> Args) {
    const auto R = testdata::RunProgram(testdata::FindProgram("sox"), Args);
    ASSERT_EQ(R.ExitStatus, 0) << R.Err;
  };
  Sox({"-D", (Dir / "long.wav").string(), (Dir / "left.wav").string(), "remix", "1", "0"});
  // A sweep from 200 Hz that rises fourfold every 15 s.
  constexpr double SweepSeconds = 30, Low = 200, High = 3200;
  Sox({"-D", "-n", "-r", "32000", "-c", "2", "-b", "16", (Dir / "sweep.wav").string(), "synth",
       "30", "sine", "200-3200", "vol", "0.5", "remix", "0", "1"});
  for (const std::string Name : {"left", "sweep"}) {
    testdata::Encode("lame", {"--quiet", "-m", "s", "-b", "128"}, Dir / (Name + ".wav"),
                     Dir / (Name + ".mp3"));
    const auto R = testdata::RunProgram(testdata::CadenzoTool(),
                                        {"decode", "--no-gapless", (Dir / (Name + ".mp3")).string(),
                                         (Dir / (Name + ".raw")).string()});
    ASSERT_EQ(R.ExitStatus, 0) << R.Err;
  }
  const std::vector<int16_t> Left = Samples("left");
  for (size_t i = 1; i < Left.size(); i += 2)
    ASSERT_EQ(Left[i], 0) << "the left file's right channel is silent";

  const TSession S =
      Play({"--mix", "left.mp3", "sweep.mp3"},
           {{1.5, " "}, {1.0, " "}, {1.0, "\033[C"}, {1.0, "\033[D"}, {1.0, "n"}, {1.0, "q"}});
  EXPECT_EQ(S.Status, 130);
  EXPECT_TRUE(S.Restored);
  EXPECT_NE(S.Screen.find("  |  "), std::string::npos) << S.Screen;
  EXPECT_NE(S.Screen.find(" [paused]"), std::string::npos) << S.Screen;

  // The mixer starts buffers that play together in one period, up to this much after they are
  // asked to: a player's clock runs ahead of what was heard by as much.
  const int64_t Start = Rate / 4;
  const std::vector<TRun> R = HeardRuns({"left"}, true);
  ASSERT_EQ(R.size(), 4u); // start, resume, right, left; n changes nothing
  EXPECT_EQ(R[0].Start, 0);
  const int64_t Ahead = 3 * 32 * Spf; // written ahead of what is heard, as above
  EXPECT_LE(R[1].Start, R[0].End + Start);
  EXPECT_GE(R[1].Start, R[0].End - Ahead);
  EXPECT_GE(R[2].Start, R[1].End - Ahead + 10 * Rate - Spf);
  EXPECT_LE(R[2].Start, R[1].End + 10 * Rate + Start);
  EXPECT_GE(R[3].Start, R[2].Start - 10 * Rate - Spf);
  EXPECT_LE(R[3].Start, R[2].End - 10 * Rate + Start);

  // The sweep's runs, in seconds of it and of what was heard, from the pitch of the right
  // channel over windows of 50 ms: a run ends where the pitch falls silent or jumps.
  const std::vector<int16_t> Heard = Samples("heard");
  const int64_t Window = Rate / 20;
  struct TSpan {
    double Start = -1, End = -1; // of the sweep
    double HeardEnd = -1;        // of what was heard
  };
  std::vector<TSpan> Spans;
  std::vector<int64_t> Windows; // of the last run
  double Last = -1;
  const auto EndRun = [&] {
    // Without the windows at either end, which may span a change.
    if (Windows.size() >= 6) Spans.back().HeardEnd = Windows[Windows.size() - 2] * 0.05 + 0.05;
    if (!Spans.empty() && Spans.back().HeardEnd < 0) Spans.pop_back();
    Windows.clear();
  };
  for (int64_t W = 1; (W + 1) * Window < static_cast<int64_t>(Heard.size() / 2); ++W) {
    std::vector<int64_t> Rising;
    for (int64_t F = W * Window; F < (W + 1) * Window; ++F)
      if (Heard[2 * F - 1] < 0 && Heard[2 * F + 1] >= 0) Rising.push_back(F);
    double Time = -1;
    if (Rising.size() >= 5) {
      const double Pitch = static_cast<double>(Rising.size() - 1) * Rate /
                           static_cast<double>(Rising.back() - Rising.front());
      Time = SweepSeconds * std::log(Pitch / Low) / std::log(High / Low);
    }
    if (Time < 0 || (Last >= 0 && std::abs(Time - Last - 0.05) > 0.5)) EndRun();
    Last = Time;
    if (Time < 0) continue;
    if (Windows.empty()) Spans.emplace_back();
    Windows.push_back(W);
    if (Windows.size() == 2) Spans.back().Start = Time - 0.025;
    Spans.back().End = Time + 0.025;
  }
  EndRun();
  // The sweep paused with the left file and resumed where it was heard (up to the clock's lead):
  // it goes on through that pause, with a short silence from the resampler or none.
  const double SweepAhead = 3 * 32 * Spf / 32000.0, Slack = 0.25 + 0.1;
  for (size_t i = 1; i < Spans.size(); ++i)
    if (Spans[i].Start >= Spans[i - 1].End - SweepAhead &&
        Spans[i].Start <= Spans[i - 1].End + Slack) {
      Spans[i - 1].End = Spans[i].End;
      Spans[i - 1].HeardEnd = Spans[i].HeardEnd;
      Spans.erase(Spans.begin() + static_cast<long>(i--));
    }
  std::string Found;
  for (const TSpan& Span : Spans)
    Found += " " + std::to_string(Span.Start) + "-" + std::to_string(Span.End);
  ASSERT_EQ(Spans.size(), 3u) << Found; // start and resume, right, left
  EXPECT_LT(Spans[0].Start, Slack);
  EXPECT_GT(Spans[0].HeardEnd, static_cast<double>(R[1].HeardAt) / Rate + 0.5) << Found;
  EXPECT_GE(Spans[1].Start, Spans[0].End - SweepAhead + 10 - Slack);
  EXPECT_LE(Spans[1].Start, Spans[0].End + 10 + Slack);
  EXPECT_GE(Spans[2].Start, Spans[1].Start - 10 - Slack);
  EXPECT_LE(Spans[2].Start, Spans[1].End - 10 + Slack);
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
