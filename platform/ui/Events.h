// SPDX-License-Identifier: MIT
// What every part of the window layer shares: the object base, the event types, and the way an
// exception that leaves an event handler reaches the application's error box.
#pragma once

#include <exception>
#include <functional>

class TObject {
public:
  virtual ~TObject() = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlags : unsigned {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32
};
using TShiftState = unsigned;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

// Where an exception that leaves an event handler goes. The application points it at its error
// box; the controls and menus below the application reach the box only through it.
extern void (*ApplicationHandleException)(const std::exception& E);

// Runs Handler, sending an exception that leaves it to ApplicationHandleException.
template <class F> void GuardedCall(F&& Handler) {
  try {
    Handler();
  } catch (const std::exception& E) {
    if (ApplicationHandleException) ApplicationHandleException(E);
  }
}
