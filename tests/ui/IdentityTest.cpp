// SPDX-License-Identifier: MIT
// The installed programs as a desktop sees them: the desktop entries start them by full path, and
// their windows carry the entries' StartupWMClass and the project's icon (read with xprop).
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None) would break it.
#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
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
  TRunning(const std::string& Program, const std::string& Home, const char* GdkScale = nullptr) {
    FPid = fork();
    if (FPid == 0) {
      setenv("HOME", Home.c_str(), 1);
      if (GdkScale) setenv("GDK_SCALE", GdkScale, 1);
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

// Sets the X resources of the display, as a desktop's settings do (xrdb).
void SetResources(const std::string& Text) {
  Display* const D = fl_display;
  XChangeProperty(D, DefaultRootWindow(D), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(Text.data()), int(Text.size()));
  XSync(D, False);
}

TEST(ScaledStart, TheStripGrowsByTheDesktopsScale) {
  testdata::TTempDir Home;
  std::ofstream(Home / ".asoundrc") << "pcm.!default { type null }\n";
  struct TCase {
    const char* GdkScale;
    const char* Resources;
    const char* Geometry; // x, y, width, height
  } const Cases[] = {
      {nullptr, "", "406 305 153 32"},
      {"2", "", "718 610 306 64"}, // 812 610, moved onto the screen's 1024 pixels
      {nullptr, "Xft.antialias:\t1\nXft.dpi:\t144\n", "609 458 230 48"},
      {"2", "Xft.dpi:\t144\n", "718 610 306 64"}, // GDK_SCALE first
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Geometry);
    SetResources(C.Resources);
    TRunning Running(CADENZO_BINARY_DIR "/miniplayer/miniplayer", Home.Path().string(), C.GdkScale);
    const std::string Window = WindowOf(Running.Pid());
    ASSERT_FALSE(Window.empty()) << "no window";
    XWindowAttributes A;
    ::Window Child;
    int X = 0, Y = 0;
    const ::Window W = std::stoul(Window);
    ASSERT_TRUE(XGetWindowAttributes(fl_display, W, &A));
    XTranslateCoordinates(fl_display, W, A.root, 0, 0, &X, &Y, &Child);
    EXPECT_EQ(std::to_string(X) + " " + std::to_string(Y) + " " + std::to_string(A.width) + " " +
                  std::to_string(A.height),
              C.Geometry);
  }
  SetResources("");
}

} // namespace
