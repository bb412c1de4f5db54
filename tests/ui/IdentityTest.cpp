// SPDX-License-Identifier: MIT
// The installed programs as a desktop sees them: the desktop entries start them by full path, and
// their windows carry the entries' StartupWMClass and the project's icon (read with xprop).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace {

// A program of the build running in the background for as long as the object lives.
class TRunning {
public:
  TRunning(const std::string& Program, const std::string& Home) {
    FPid = fork();
    if (FPid == 0) {
      setenv("HOME", Home.c_str(), 1);
      execl(Program.c_str(), Program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TRunning() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
};

std::string Read(const std::filesystem::path& File) {
  std::ifstream In(File);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// The window of a process, found by xdotool within ten seconds.
std::string WindowOf(pid_t Pid) {
  for (int i = 0; i < 100; ++i) {
    const auto R = testdata::RunProgram(
        "/usr/bin/xdotool", {"search", "--pid", std::to_string(Pid), "--name", "^Cadenzo$"});
    if (R.ExitStatus == 0 && !R.Out.empty()) return R.Out.substr(0, R.Out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

TEST(InstalledPrograms, EntriesStartThemByFullPathAndTheirWindowsCarryClassAndIcon) {
  testdata::TTempDir Prefix, Home;
  const auto Install = testdata::RunProgram(
      "/usr/bin/cmake", {"--install", CADENZO_BINARY_DIR, "--prefix", Prefix.Path().string()});
  ASSERT_EQ(Install.ExitStatus, 0) << Install.Err;
  std::ofstream(Home / ".asoundrc") << "pcm.!default { type null }\n";
  for (const std::string Program : {"listplayer", "miniplayer"}) {
    SCOPED_TRACE(Program);
    const std::string Entry = Read(Prefix / ("share/applications/cadenzo-" + Program + ".desktop"));
    const std::string Installed = (Prefix / "bin" / Program).string();
    EXPECT_NE(Entry.find("\nExec=" + Installed + " %F\n"), std::string::npos) << Entry;
    std::smatch Class;
    ASSERT_TRUE(std::regex_search(Entry, Class, std::regex("\nStartupWMClass=(\\w+)\n")));
    EXPECT_EQ(access(Installed.c_str(), X_OK), 0);

    TRunning Running(Installed, Home.Path().string());
    const std::string Window = WindowOf(Running.Pid());
    ASSERT_FALSE(Window.empty()) << "no window";
    const auto Props =
        testdata::RunProgram("/usr/bin/xprop", {"-id", Window, "WM_CLASS", "_NET_WM_ICON"});
    EXPECT_NE(Props.Out.find("WM_CLASS(STRING) = \"" + Class[1].str() + "\""), std::string::npos)
        << Props.Out.substr(0, 200);
    for (const char* Size :
         {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)", "Icon (64 x 64)"})
      EXPECT_NE(Props.Out.find(Size), std::string::npos) << Size;
  }
}

} // namespace
