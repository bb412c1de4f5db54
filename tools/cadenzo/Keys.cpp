// SPDX-License-Identifier: MIT
// TTerminalKeys: the terminal's modes set and given back (also around Ctrl-Z), and the keys
// read from its bytes.
#include "tools/cadenzo/Keys.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's own settings and the player's, for the signal handlers (tcsetattr may be
// called from one).
termios Saved{}, Playing{};
volatile sig_atomic_t Active = 0;
struct sigaction OldStop {
}, OldContinue{};

// Ctrl-Z: the terminal as it was while stopped, stopped as by default, and the player's settings
// again once continued (or at once when the stop does not apply, as to an orphaned process).
void OnStop(int) {
  if (Active) tcsetattr(STDIN_FILENO, TCSANOW, &Saved);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  if (Active) tcsetattr(STDIN_FILENO, TCSANOW, &Playing);
  signal(SIGTSTP, OnStop);
}

// Continued after a stop that could not be handled (SIGSTOP): the player's settings again.
void OnContinue(int) {
  if (Active) tcsetattr(STDIN_FILENO, TCSANOW, &Playing);
}

} // namespace

TTerminalKeys::TTerminalKeys() {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &Saved) != 0) return;
  Playing = Saved;
  Playing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  Playing.c_cc[VMIN] = 0;
  Playing.c_cc[VTIME] = 0;
  struct sigaction Stop {
  }, Continue{};
  Stop.sa_handler = OnStop;
  Continue.sa_handler = OnContinue;
  sigemptyset(&Stop.sa_mask);
  sigemptyset(&Continue.sa_mask);
  sigaction(SIGTSTP, &Stop, &OldStop);
  sigaction(SIGCONT, &Continue, &OldContinue);
  Active = 1;
  FActive = tcsetattr(STDIN_FILENO, TCSANOW, &Playing) == 0;
}

TTerminalKeys::~TTerminalKeys() {
  if (!Active) return;
  Active = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &Saved);
  sigaction(SIGTSTP, &OldStop, nullptr);
  sigaction(SIGCONT, &OldContinue, nullptr);
}

TTerminalKeys::TKey TTerminalKeys::Read() {
  if (!FActive) return TKey::None;
  pollfd Wait{STDIN_FILENO, POLLIN, 0};
  char Bytes[64];
  if (poll(&Wait, 1, 0) == 1 && (Wait.revents & POLLIN)) {
    const ssize_t N = read(STDIN_FILENO, Bytes, sizeof Bytes);
    if (N > 0) FPending.append(Bytes, static_cast<size_t>(N));
  }
  while (!FPending.empty()) {
    const char First = FPending[0];
    if (First != '\033') {
      FPending.erase(0, 1);
      switch (First) {
      case ' ':
        return TKey::Pause;
      case 'q':
      case 'Q':
        return TKey::Quit;
      case 'n':
      case 'N':
        return TKey::Next;
      default:
        continue;
      }
    }
    // An arrow is ESC [ C or ESC O C (right), D (left); its bytes may come in two reads.
    if (FPending.size() < 3) return TKey::None;
    const bool Arrow = FPending[1] == '[' || FPending[1] == 'O';
    const char Final = FPending[2];
    FPending.erase(0, Arrow ? 3 : 1);
    if (Arrow && Final == 'C') return TKey::Forward;
    if (Arrow && Final == 'D') return TKey::Back;
  }
  return TKey::None;
}
