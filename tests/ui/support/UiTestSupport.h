// SPDX-License-Identifier: MIT
// What the window tests share: an Xvfb display of their own, a clock the test moves, the
// error box's messages, and mouse events sent to a control as FLTK would deliver them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Forms.h"

namespace uitest {

// Milliseconds the controlled clock shows; every suite runs on it.
void SetNow(uint32_t Milliseconds);
void Advance(uint32_t Milliseconds);
uint32_t Now();

// Messages the error box would have shown since the last call.
std::vector<std::string> TakeErrors();

// Mouse events at a screen position, delivered to Control's widget.
void MouseDown(TControl& Control, int ScreenX, int ScreenY, int Button = 1);
void MouseMove(TControl& Control, int ScreenX, int ScreenY, bool ButtonDown = true);
void MouseUp(TControl& Control, int ScreenX, int ScreenY, int Button = 1);

// A key pressed on the window that has the keyboard (an open menu's, else Window's).
void PressKey(int Key, TForm& Window);
// Runs the application's message loop with Form as the main form, calling each step from the
// loop (FLTK timeouts, as events would arrive) Seconds after the one before; the loop ends after
// the last step, with Form shown. A step may open a menu, whose own loop the later steps then
// run in.
struct TStep {
  double Seconds;
  std::function<void()> Do;
};
void RunLoop(TForm& Form, std::vector<TStep> Steps);

// A file:// URI for a local path, escaped as file managers send it.
std::string FileUri(const std::string& Path);

} // namespace uitest
