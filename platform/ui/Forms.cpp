// SPDX-License-Identifier: MIT
// Forms on FLTK windows and the application's message loop.
#include "platform/ui/Forms.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Tooltip.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/FltkGlue.h"
#include "platform/ui/WindowIcon.h"

using namespace ui_glue;

// ---- the FLTK window behind a form ----

class TFormWindow : public Fl_Double_Window {
public:
  explicit TFormWindow(TForm& Owner) : Fl_Double_Window(0, 0, 100, 100), FOwner(Owner) {
    end();
    resizable(nullptr); // the controls follow their anchors instead of FLTK's rule
    callback(
        [](Fl_Widget*, void* Form) {
          // FLTK closes a window on Escape; only a close request (the window manager's close
          // button) does so here.
          const bool Escape = (Fl::event() == FL_SHORTCUT || Fl::event() == FL_KEYBOARD) &&
                              Fl::event_key() == FL_Escape;
          if (!Escape) static_cast<TForm*>(Form)->Close();
        },
        &Owner);
  }

  int handle(int Event) override {
    switch (Event) {
    case FL_DND_ENTER:
    case FL_DND_DRAG:
    case FL_DND_LEAVE:
    case FL_DND_RELEASE:
    case FL_PASTE: {
      // Where no control lies below the mouse, FLTK sends the drop to the window's group,
      // which passes it on to the control below; only that path completes a drop.
      const int Taken = Fl_Double_Window::handle(Event);
      return Taken ? Taken : std::max(FOwner.DropEvent(Event), 0);
    }
    case FL_MOVE:
      for (TControl* C : FOwner.Controls())
        if (C->MouseCapture()) return C->Widget()->handle(FL_MOVE);
      break;
    case FL_PUSH: {
      const int Taken = Fl_Double_Window::handle(Event);
      if (!Taken && Fl::event_button() == FL_RIGHT_MOUSE && FOwner.PopupMenu) {
        FOwner.PopupMenu->Popup(Dp(Fl::event_x_root()), Dp(Fl::event_y_root()));
        return 1;
      }
      return Taken;
    }
    default:
      break;
    }
    return Fl_Double_Window::handle(Event);
  }

  void resize(int X, int Y, int W, int H) override {
    const int OldW = w(), OldH = h();
    Fl_Double_Window::resize(X, Y, W, H);
    if (W != OldW || H != OldH) FOwner.ClientResized(W - OldW, H - OldH);
  }

private:
  TForm& FOwner;
};

namespace {

// GDK_SCALE when the desktop sets it (a whole factor), else Xft.dpi from the X resources over
// 96; never below 1.
double DesktopScale(Display* D) {
  if (const char* Gdk = std::getenv("GDK_SCALE"); Gdk && *Gdk) {
    const double S = std::strtod(Gdk, nullptr);
    if (S >= 1 && S <= 8) return S;
  }
  const char* Resources = XResourceManagerString(D);
  if (!Resources) return 1;
  const std::string R = Resources;
  for (size_t At = R.find("Xft.dpi:"); At != std::string::npos; At = R.find("Xft.dpi:", At + 1)) {
    if (At > 0 && R[At - 1] != '\n') continue;
    const double Dpi = std::strtod(R.c_str() + At + 8, nullptr);
    if (Dpi >= 96 && Dpi <= 768) return Dpi / 96;
  }
  return 1;
}

void SetStayOnTop(Fl_Window& Window, bool OnTop) {
  if (!Window.shown()) return;
  Display* const D = fl_display;
  const ::Window W = fl_xid(&Window);
  const Atom State = XInternAtom(D, "_NET_WM_STATE", False);
  const Atom AboveAtom = XInternAtom(D, "_NET_WM_STATE_ABOVE", False);
  // The property is what a window manager reads when it maps the window; the message is how
  // one that has mapped it already learns of the change.
  if (OnTop)
    XChangeProperty(D, W, State, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&AboveAtom), 1);
  else
    XDeleteProperty(D, W, State);
  XEvent E{};
  E.xclient.type = ClientMessage;
  E.xclient.window = W;
  E.xclient.message_type = State;
  E.xclient.format = 32;
  E.xclient.data.l[0] = OnTop ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
  E.xclient.data.l[1] = long(AboveAtom);
  E.xclient.data.l[3] = 1; // from an application
  XSendEvent(D, RootWindow(D, fl_screen), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &E);
  XFlush(D);
}
} // namespace

// ---- TForm ----

TForm::TForm() : FWindow(std::make_unique<TFormWindow>(*this)) {
  Fl_Group::current(nullptr);
  Changed();
}

TForm::~TForm() {
  // Derived forms have destroyed their controls already; the window goes last.
  Hide();
}

int TForm::Left() const {
  return Dp(FWindow->x());
}
int TForm::Top() const {
  return Dp(FWindow->y());
}
void TForm::SetLeft(int Left) {
  FWindow->position(Px(Left), FWindow->y());
}
void TForm::SetTop(int Top) {
  FWindow->position(FWindow->x(), Px(Top));
}
void TForm::SetPosition(int Left, int Top) {
  FWindow->position(Px(Left), Px(Top));
}
int TForm::ClientWidth() const {
  return Dp(FWindow->w());
}
int TForm::ClientHeight() const {
  return Dp(FWindow->h());
}

void TForm::SetClientSize(int Width, int Height) {
  const int W = Px(Width), H = Px(Height);
  FWindow->size(W, H);
  if (FBorderStyle == TFormBorderStyle::bsNone) FWindow->size_range(W, H, W, H);
}

void TForm::SetCaption(const std::string& Caption) {
  FCaption = Caption;
  FWindow->copy_label(Caption.c_str());
}

void TForm::SetFormStyle(TFormStyle Style) {
  FFormStyle = Style;
  if (Visible()) ApplyStayOnTop();
}

void TForm::SetBorderStyle(TFormBorderStyle Style) {
  FBorderStyle = Style;
  if (Style == TFormBorderStyle::bsNone) {
    FWindow->clear_border();
    FWindow->size_range(FWindow->w(), FWindow->h(), FWindow->w(), FWindow->h());
  } else {
    FWindow->border(1);
    FWindow->size_range(Px(40), Px(30), 0, 0);
  }
}

void TForm::SetWindowState(TWindowState State) {
  FWindowState = State;
  if (!Visible()) return;
  if (State == TWindowState::wsMinimized)
    FWindow->iconize();
  else
    FWindow->show();
}

void TForm::Changed() {
  FWindow->color(FlColor(Color()));
  // Controls without a tooltip of their own show the window's.
  ui_glue::SetTooltip(*FWindow, ShowHint() ? Hint().c_str() : "");
  FWindow->redraw();
}

Fl_Group& TForm::ClientGroup() const {
  return *FWindow;
}

HWND TForm::Handle() const {
  return static_cast<Fl_Widget*>(FWindow.get());
}

unsigned long TForm::XWindow() const {
  return FWindow->shown() ? fl_xid(FWindow.get()) : 0;
}

Fl_Window* TForm::Window() const {
  return FWindow.get();
}

void TForm::Show() {
  if (FWindowState == TWindowState::wsMinimized && !FWindow->shown()) {
    FWindow->iconize(); // shown as an icon from the start
  } else {
    FWindow->show();
  }
  ApplyStayOnTop();
}

void TForm::Hide() {
  if (FWindow->shown()) FWindow->hide();
}

void TForm::Close() {
  Hide();
  if (Application->MainForm() == this) Application->Terminate();
}

bool TForm::Visible() const {
  return FWindow->shown() && FWindow->visible_r();
}

void TForm::WndProc(TMessage& Message) {
  (void)Message;
}

void TForm::DropText(const std::string& Text) {
  DropFiles(shell::DroppedFiles(Text));
}

void TForm::DropFiles(std::vector<std::string> Names) {
  if (!shell::AcceptsFiles(Handle()) || Names.empty()) return;
  TMessage Message;
  Message.Msg = WM_DROPFILES;
  Message.WParam = shell::NewDrop(std::move(Names));
  Application->Guarded([&] { WndProc(Message); });
}

void TForm::OpenFiles(std::vector<std::string> Names) {
  if (Names.empty())
    Show();
  else
    DropFiles(std::move(Names));
}

void TForm::ApplyStayOnTop() {
  SetStayOnTop(*FWindow, FFormStyle == TFormStyle::fsStayOnTop);
}

// ---- the error box ----

// The standard error box, kept out of the way of everything else: it lists the messages of the
// errors since it was opened, each on a line of its own, and runs no loop of its own.
class TErrorBox {
public:
  TErrorBox() : FWindow(Px(380), Px(100)) {
    FWindow.begin();
    FLines.type(FL_NORMAL_BROWSER);
    FLines.format_char(0); // messages carry file names: no formatting codes
    FLines.box(FL_FLAT_BOX);
    FLines.color(FL_BACKGROUND_COLOR);
    FOK.callback([](Fl_Widget*, void* Box) { static_cast<TErrorBox*>(Box)->Close(); }, this);
    FOK.shortcut(FL_Escape); // Return is the button's own
    FWindow.end();
    FWindow.callback([](Fl_Widget*, void* Box) { static_cast<TErrorBox*>(Box)->Close(); }, this);
    FWindow.set_non_modal();
  }

  void Add(const std::string& Title, const std::string& Message) {
    FMessages.push_back(Message);
    if (FMessages.size() <= MaxLines)
      FLines.add(Message.c_str());
    else if (FMessages.size() == MaxLines + 1)
      FLines.add("...");
    FWindow.copy_label(Title.c_str());
    const int Width = Px(380), Margin = Px(10), ButtonWidth = Px(80), ButtonHeight = Px(26);
    FLines.textsize(Px(14));
    FOK.labelsize(Px(14));
    const int Shown = FLines.size();
    const int ListHeight = std::min(Shown, int(VisibleLines)) * Px(18) + Px(8);
    const int H = Margin + ListHeight + Margin + ButtonHeight + Margin;
    FLines.resize(Margin, Margin, Width - 2 * Margin, ListHeight);
    FOK.resize(Width - Margin - ButtonWidth, H - Margin - ButtonHeight, ButtonWidth, ButtonHeight);
    if (!FWindow.shown()) {
      // Where the mouse is, as a box that answers what the user just did.
      int X, Y;
      Fl::get_mouse(X, Y);
      FWindow.resize(std::max(0, X - Width / 2), std::max(0, Y - H / 2), Width, H);
      FWindow.show();
      SetStayOnTop(FWindow, true);
    } else {
      FWindow.size(Width, H);
      FLines.bottomline(FLines.size());
    }
    FOK.take_focus();
  }

  std::vector<std::string> Messages() const {
    return FMessages; // cleared when the box closes
  }

  void Close() {
    FWindow.hide();
    FLines.clear();
    FMessages.clear();
  }

private:
  static constexpr size_t VisibleLines = 8, MaxLines = 200;
  Fl_Double_Window FWindow;
  TTextBrowser FLines{0, 0, 10, 10};
  Fl_Return_Button FOK{0, 0, 10, 10, "OK"};
  std::vector<std::string> FMessages;
};

// ---- TApplication ----

namespace {
TApplication TheApplication;
}
TApplication* const Application = &TheApplication;

TApplication::TApplication() {
  ApplicationHandleException = [](const std::exception& E) { Application->HandleException(E); };
}

namespace {

// The display went away (its server ended, the connection broke): nothing can be shown or asked
// any more. The program ends at once with status 1, as Xlib's own handler ends it, but without
// running the destructors of static objects while the decoding and sound threads still run,
// which would abort it.
int DisplayLost(Display* D) {
  std::fprintf(stderr, "%s: the X display %s went away\n", Fl_Window::default_xclass(),
               DisplayString(D));
  std::fflush(stderr);
  _exit(1);
}

} // namespace

void TApplication::Initialize(const std::string& WindowClass) {
  if (FInitialized) return;
  static std::string Class; // FLTK keeps the pointer
  Class = WindowClass;
  Fl_Window::default_xclass(Class.c_str());
  const char* Name = std::getenv("DISPLAY");
  if (!Name || !*Name) throw Exception("No X display (DISPLAY is not set)");
  // Opened here and handed to FLTK, which would otherwise end the process when it fails.
  Display* const D = XOpenDisplay(Name);
  if (!D) throw Exception(std::string("Cannot open X display ") + Name);
  fl_open_display(D);
  XSetIOErrorHandler(DisplayLost);
  SetScale(DesktopScale(D));
  Fl_Tooltip::size(Px(FL_NORMAL_SIZE));
  // _NET_WM_ICON of every window: FLTK copies the images.
  std::vector<std::unique_ptr<Fl_PNG_Image>> Icons;
  std::vector<const Fl_RGB_Image*> Shown;
  for (size_t i = 0; i < WindowIconCount; ++i) {
    Icons.push_back(
        std::make_unique<Fl_PNG_Image>(nullptr, WindowIcons[i].Data, int(WindowIcons[i].Size)));
    if (Icons.back()->w() > 0) Shown.push_back(Icons.back().get());
  }
  Fl_Window::default_icons(Shown.data(), int(Shown.size()));
  Fl_Tooltip::enable(1);
  FInitialized = true;
}

// FLTK calls its idle callback from every loop that waits for events, its menus' and boxes' own
// loops included, so that the idle handler keeps the players' displays and queues going while a
// menu is open. Done removes the callback until the next message has been handled: each loop
// runs FLTK's checks whenever it has handled what came (events, a timeout), and the check puts
// the callback back, so that the loop sleeps in its wait for events between passes.
void TApplication::IdleCallback(void* Application) {
  if (static_cast<TApplication*>(Application)->Idle()) Fl::remove_idle(IdleCallback, Application);
}

void TApplication::CheckCallback(void* Application) {
  if (!Fl::has_idle(IdleCallback, Application)) Fl::add_idle(IdleCallback, Application);
}

void TApplication::Run() {
  if (!FMainForm) return;
  if (!FMainForm->Visible()) FMainForm->Show();
  const auto Running = [&] { return !FTerminated && FMainForm && FMainForm->Window()->shown(); };
  Fl::add_check(CheckCallback, this);
  while (Running())
    Fl::wait();
  Fl::remove_check(CheckCallback, this);
  Fl::remove_idle(IdleCallback, this);
}

// Nothing to do: the timeout makes the loop's wait return, and its check brings the idle pass.
void TApplication::WakeCallback(void*) {}

void TApplication::WakeAfter(uint32_t Milliseconds) {
  Fl::remove_timeout(WakeCallback, this);
  if (Milliseconds > 0) Fl::add_timeout(Milliseconds / 1000.0, WakeCallback, this);
}

bool TApplication::Idle() {
  bool Done = true;
  if (OnIdle) Guarded([&] { OnIdle(this, Done); });
  return Done;
}

void TApplication::ProcessMessages() {
  Fl::check();
}

HWND TApplication::Handle() const {
  return const_cast<TApplication*>(this);
}

void TApplication::HandleException(const std::exception& E) {
  ShowException(E.what());
}

void TApplication::ShowException(const std::string& Message) {
  if (OnException) {
    OnException(Message);
    return;
  }
  if (!FErrorBox) FErrorBox = std::make_unique<TErrorBox>();
  FErrorBox->Add(Title, Message);
}

std::vector<std::string> TApplication::ShownErrors() const {
  return FErrorBox ? FErrorBox->Messages() : std::vector<std::string>();
}

void TApplication::CloseErrors() {
  if (FErrorBox) FErrorBox->Close();
}

TApplication::~TApplication() = default;
