// SPDX-License-Identifier: MIT
// Forms and the application object: the message loop with its idle handler, the standard
// error box, stay-on-top, borderless and minimised windows, and files dropped on a form.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Menus.h"

class TFormWindow;
class Fl_Window;

enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TFormBorderStyle { bsSizeable, bsNone };
enum class TWindowState { wsNormal, wsMinimized };

class TForm : public TWinControl {
public:
  TForm();
  ~TForm() override;

  int Left() const override;
  int Top() const override;
  void SetLeft(int Left);
  void SetTop(int Top);
  void SetPosition(int Left, int Top);
  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientSize(int Width, int Height);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Caption);

  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle Style);
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Style);
  TWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TWindowState State);

  // The form's window handle, valid from construction (for DragAcceptFiles).
  HWND Handle() const override;
  // The X window once the form is shown, else 0.
  unsigned long XWindow() const;

  void Show();
  void Hide();
  // As the window manager's close button: hides the form; closing the main form ends Run.
  void Close();
  bool Visible() const;

  // Messages sent to the form (WM_DROPFILES); a form handles the ones it knows and passes on.
  virtual void WndProc(TMessage& Message);

  // Delivers what a drop brought (file URIs or paths, one per line) as WM_DROPFILES, when the
  // form accepts files and the text names at least one local file.
  void DropText(const std::string& Text) override;
  // Delivers local file names as one drop, as DropText does (the command line's files).
  void DropFiles(std::vector<std::string> Names);
  // Files handed over by a later start of the program: one drop of them, or with none the form
  // comes forward.
  void OpenFiles(std::vector<std::string> Names);

  Fl_Window* Window() const;

protected:
  Fl_Group& ClientGroup() const override;
  void Changed() override;

private:
  friend class TFormWindow;
  void ApplyStayOnTop();

  std::unique_ptr<TFormWindow> FWindow;
  std::string FCaption;
  TFormStyle FFormStyle = TFormStyle::fsNormal;
  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  TWindowState FWindowState = TWindowState::wsNormal;
};

using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

class TApplication : public TObject {
public:
  // Opens the display and sets up fonts and tooltips; WindowClass names the program's windows
  // to the desktop (WM_CLASS, matched by its desktop entry). Raises Exception without a display.
  void Initialize(const std::string& WindowClass = "cadenzo");
  // Creates a form; the first one created becomes the main form.
  template <class TF, class... TArgs> TF& CreateForm(std::unique_ptr<TF>& Form, TArgs&&... Args) {
    Form = std::make_unique<TF>(std::forward<TArgs>(Args)...);
    if (!FMainForm) FMainForm = Form.get();
    return *Form;
  }
  TForm* MainForm() const { return FMainForm; }
  void SetMainForm(TForm* Form) { FMainForm = Form; }

  // Shows the main form and runs the message loop until Terminate or until the main form closes.
  void Run();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }

  // Called whenever no message waits, also while a menu is open. Done starts true: the loop
  // then waits for the next message (or for the time WakeAfter asked for); a handler that sets
  // it false is called again at once.
  TIdleEvent OnIdle;
  // One idle pass (as the loop makes it); returns Done.
  bool Idle();
  // The loop makes an idle pass within Milliseconds even when no message comes; a later call
  // replaces the time asked for. Zero cancels it.
  void WakeAfter(uint32_t Milliseconds);
  // Handles every message waiting, without blocking.
  void ProcessMessages();

  // The application window's handle (for the sound device's cooperative level).
  HWND Handle() const;
  std::string Title = "Cadenzo";

  // Shows an exception that left a handler in the standard error box; the program goes on.
  // The box holds nothing up: while it is open, playing, drops and menus go on, and further
  // messages join the ones it lists.
  void HandleException(const std::exception& E);
  void ShowException(const std::string& Message);
  // Replaces the error box (tests collect the messages).
  std::function<void(const std::string& Message)> OnException;
  // The messages the error box lists while it is open; empty once it is closed.
  std::vector<std::string> ShownErrors() const;
  // Closes the error box as its OK button does.
  void CloseErrors();

  // Runs Handler, sending an exception that leaves it to the error box.
  template <class F> void Guarded(F&& Handler) { GuardedCall(std::forward<F>(Handler)); }

  TApplication();

  ~TApplication() override;

private:
  static void IdleCallback(void* Application);
  static void CheckCallback(void* Application);
  static void WakeCallback(void* Application);

  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  bool FInitialized = false;
  std::unique_ptr<class TErrorBox> FErrorBox;
};

extern TApplication* const Application;
