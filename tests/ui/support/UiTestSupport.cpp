// Test support: an Xvfb server per test process, the controlled clock, collected errors.
#include "tests/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>
#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/Ticks.h"

extern char** environ;

namespace uitest {
namespace {

std::atomic<uint32_t> TheNow{1000};
std::vector<std::string> Errors;

// Starts Xvfb on a display it picks itself (-displayfd), so tests never touch the user's.
class TXvfbEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const std::string Fd = std::to_string(Pipe[1]);
    const char* Argv[] = {"Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    ASSERT_EQ(posix_spawnp(&FPid, "Xvfb", &Actions, nullptr, const_cast<char**>(Argv), environ), 0)
        << "Xvfb is needed for the window tests (Debian package xvfb)";
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Display;
    char C;
    while (read(Pipe[0], &C, 1) == 1 && C != '\n') Display += C;
    close(Pipe[0]);
    ASSERT_FALSE(Display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + Display).c_str(), 1);
    Application->Initialize();
    Application->OnException = [](const std::string& Message) { Errors.push_back(Message); };
    SetTickSource([] { return TheNow.load(); });
  }
  void TearDown() override {
    SetTickSource(nullptr);
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }

private:
  pid_t FPid = 0;
};

const auto* const Registered = ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment);

void Send(TControl& Control, int Event, int ScreenX, int ScreenY, int Button, int State) {
  Fl::e_x_root = ScreenX;
  Fl::e_y_root = ScreenY;
  Fl::e_x = ScreenX - Control.Parent().Left();
  Fl::e_y = ScreenY - Control.Parent().Top();
  Fl::e_keysym = FL_Button + Button;
  Fl::e_state = State;
  Control.Widget()->handle(Event);
}

int ButtonState(int Button) { return Button == 1 ? FL_BUTTON1 : Button == 3 ? FL_BUTTON3 : FL_BUTTON2; }

} // namespace

void SetNow(uint32_t Milliseconds) { TheNow = Milliseconds; }
void Advance(uint32_t Milliseconds) { TheNow += Milliseconds; }
uint32_t Now() { return TheNow; }

std::vector<std::string> TakeErrors() {
  std::vector<std::string> Out;
  Out.swap(Errors);
  return Out;
}

void MouseDown(TControl& Control, int X, int Y, int Button) { Send(Control, FL_PUSH, X, Y, Button, ButtonState(Button)); }
void MouseMove(TControl& Control, int X, int Y, bool ButtonDown) {
  Send(Control, ButtonDown ? FL_DRAG : FL_MOVE, X, Y, 1, ButtonDown ? FL_BUTTON1 : 0);
}
void MouseUp(TControl& Control, int X, int Y, int Button) { Send(Control, FL_RELEASE, X, Y, Button, 0); }

std::string FileUri(const std::string& Path) {
  static const char* const Hex = "0123456789ABCDEF";
  std::string Uri = "file://";
  for (unsigned char C : Path) {
    if (isalnum(C) || C == '/' || C == '.' || C == '-' || C == '_') {
      Uri += char(C);
    } else {
      Uri += '%';
      Uri += Hex[C >> 4];
      Uri += Hex[C & 15];
    }
  }
  return Uri;
}

} // namespace uitest
