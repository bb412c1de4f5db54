// SPDX-License-Identifier: MIT
// Test support: an Xvfb server per test process, the controlled clock, collected errors.
#include "tests/ui/support/UiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/Ticks.h"

namespace uitest {
namespace {

std::atomic<uint32_t> TheNow{1000};
std::vector<std::string> Errors;

// Starts an Xvfb of the test process's own (tests/support/xvfb.sh), so that tests never touch the
// user's display.
// Each process takes its own display number (parallel servers racing for a free one can
// end up sharing it); Xvfb writes the number to a pipe once it accepts clients, and dies
// with the test process. XVFB_LOG names a file for the server's own messages when it will
// not start.
class TXvfbEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    for (int Attempt = 0; Attempt < 20 && FPid <= 0; ++Attempt)
      TryStart(100 + (getpid() * 7 + Attempt * 131) % 30000);
    ASSERT_GT(FPid, 0) << "Xvfb is needed for the window tests (Debian package xvfb)";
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
  void TryStart(int Display) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return;
    const pid_t Parent = getpid();
    const pid_t Pid = fork();
    if (Pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != Parent) _exit(1);
      const int Null = open(getenv("XVFB_LOG") ? getenv("XVFB_LOG") : "/dev/null",
                            O_RDWR | O_CREAT | O_APPEND, 0644);
      dup2(Null, 0);
      dup2(Null, 1);
      dup2(Null, 2);
      close(Pipe[0]);
      const std::string Name = ":" + std::to_string(Display), Fd = std::to_string(Pipe[1]);
      const std::string Script = CADENZO_SOURCE_DIR "/tests/support/xvfb.sh";
      execlp("bash", "bash", Script.c_str(), Fd.c_str(), Name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Pipe[1]);
    std::string Got;
    char C;
    while (Pid > 0 && read(Pipe[0], &C, 1) == 1 && C != '\n')
      Got += C;
    close(Pipe[0]);
    if (Got != std::to_string(Display)) {
      if (Pid > 0) {
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
      }
      return;
    }
    FPid = Pid;
    setenv("DISPLAY", (":" + Got).c_str(), 1);
  }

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

int ButtonState(int Button) {
  return Button == 1 ? FL_BUTTON1 : Button == 3 ? FL_BUTTON3 : FL_BUTTON2;
}

} // namespace

void SetNow(uint32_t Milliseconds) {
  TheNow = Milliseconds;
}
void Advance(uint32_t Milliseconds) {
  TheNow += Milliseconds;
}
uint32_t Now() {
  return TheNow;
}

std::vector<std::string> TakeErrors() {
  std::vector<std::string> Out;
  Out.swap(Errors);
  return Out;
}

void MouseDown(TControl& Control, int X, int Y, int Button) {
  Send(Control, FL_PUSH, X, Y, Button, ButtonState(Button));
}
void MouseMove(TControl& Control, int X, int Y, bool ButtonDown) {
  Send(Control, ButtonDown ? FL_DRAG : FL_MOVE, X, Y, 1, ButtonDown ? FL_BUTTON1 : 0);
}
void MouseUp(TControl& Control, int X, int Y, int Button) {
  Send(Control, FL_RELEASE, X, Y, Button, 0);
}

void PressKey(int Key, TForm& Window) {
  Fl::e_keysym = Key;
  Fl::e_state = 0;
  static char Text[2] = {};
  Text[0] = Key < 0x80 ? char(Key) : Key == FL_Escape ? '\033' : '\0';
  Fl::e_text = Text;
  Fl::e_length = Text[0] ? 1 : 0;
  Fl::handle(FL_KEYBOARD, Fl::grab() ? Fl::grab() : Window.Window());
}

namespace {
struct TStepRun {
  std::vector<TStep> Steps;
  TForm& Form;
  size_t Next = 0;
};
void RunStep(void* Data) {
  auto& Run = *static_cast<TStepRun*>(Data);
  if (Run.Next >= Run.Steps.size()) {
    Run.Form.Hide(); // ends the loop, as Terminate would, but for this run only
    return;
  }
  const size_t This = Run.Next++;
  // The next step is due before this one runs: a step that opens a menu returns only later.
  Fl::add_timeout(Run.Next < Run.Steps.size() ? Run.Steps[Run.Next].Seconds : 0.0, RunStep, Data);
  Run.Steps[This].Do();
}
} // namespace

void RunLoop(TForm& Form, std::vector<TStep> Steps) {
  TStepRun Run{std::move(Steps), Form};
  TForm* const Saved = Application->MainForm();
  Application->SetMainForm(&Form);
  Fl::add_timeout(Run.Steps.empty() ? 0.0 : Run.Steps[0].Seconds, RunStep, &Run);
  Application->Run();
  Fl::remove_timeout(RunStep, &Run);
  Application->SetMainForm(Saved);
  Form.Show();
}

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

// Fontconfig keeps the patterns of the fonts FLTK opened until the process ends; that is the
// library's own cache, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
