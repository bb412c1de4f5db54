// SPDX-License-Identifier: MIT
// TTerminalKeys: the keys `cadenzo play` answers to, read from standard input when it is a
// terminal, without waiting and without echo.
#pragma once

#include <string>

class TTerminalKeys {
public:
  enum class TKey { None, Pause, Quit, Back, Forward, Next };

  // Puts the terminal of standard input into a mode that hands over each key at once and echoes
  // none (signal keys such as Ctrl-C still work); nothing when standard input is no terminal.
  // The terminal's own settings come back with the object's end, and while the process is
  // stopped (Ctrl-Z) and after a signal the tool handles.
  TTerminalKeys();
  ~TTerminalKeys();
  TTerminalKeys(const TTerminalKeys&) = delete;
  TTerminalKeys& operator=(const TTerminalKeys&) = delete;

  // The next key pressed: space, q, the left and right arrows, n; None when no key waits. Other
  // keys are passed over.
  TKey Read();

private:
  bool FActive = false;
  std::string FPending; // bytes of an arrow key's sequence read so far
};
