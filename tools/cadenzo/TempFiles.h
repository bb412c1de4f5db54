// SPDX-License-Identifier: MIT
// Temporary outputs that a terminating signal removes before the tool ends by that signal.
#pragma once

#include <string>

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every registered temporary file, then end the
// process by the same signal (so its status is 128 + the signal's number), unless the signal was
// ignored when the tool started. SIGXFSZ is ignored: a write past the file size limit fails with
// an error instead. Slots is the most temporaries that exist at once.
void InstallTempFileCleanup(int Slots);

// A temporary file's name, removed by a terminating signal while the guard lives.
class TTempFileGuard {
public:
  TTempFileGuard() = default;
  ~TTempFileGuard() { Release(); }
  TTempFileGuard(const TTempFileGuard&) = delete;
  TTempFileGuard& operator=(const TTempFileGuard&) = delete;

  // Creates a new file from Pattern (ending in XXXXXX, which mkstemp replaces), registered
  // before any signal can come between the creation and the registration. The descriptor, or
  // -1 with errno set.
  int Create(std::string& Pattern);
  // No longer removed by a signal (renamed into place, or removed already).
  void Release();

private:
  int FSlot = -1;
};
