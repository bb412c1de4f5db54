// SPDX-License-Identifier: MIT
// One running instance of a program per user and display: a second start hands its files to the
// first through a Unix socket in $XDG_RUNTIME_DIR and ends, as desktop players do.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

// The socket of Program's instance on this display: $XDG_RUNTIME_DIR/cadenzo/PROGRAM-DISPLAY;
// empty without a runtime folder or a display.
std::string InstanceSocketPath(const std::string& Program);

// Hands Files (absolute paths) to the running instance of Program; true once it has taken them,
// false when none can be reached (no socket, a stale one, a socket or folder that is not the
// user's own, or no answer within a few seconds).
bool HandToRunningInstance(const std::string& Program, const std::vector<std::string>& Files);

// Makes this process the running instance of Program: it listens on the socket, which only the
// user can reach (mode 0600 in a folder of mode 0700 that the user owns), taking the place of a
// stale one. The files a later start hands over reach OnFiles from the message loop (an empty
// list when it brought none). Listens for as long as the object lives.
class TInstanceServer {
public:
  explicit TInstanceServer(const std::string& Program);
  ~TInstanceServer();
  TInstanceServer(const TInstanceServer&) = delete;
  TInstanceServer& operator=(const TInstanceServer&) = delete;

  bool Listening() const { return FSocket >= 0; }
  std::function<void(std::vector<std::string> Files)> OnFiles;

private:
  struct TClient;
  static void Accept(int Socket, void* Server);
  static void Receive(int Socket, void* Client);
  void Finish(TClient& Client, bool Complete);

  std::string FPath;
  int FSocket = -1;
  std::vector<std::unique_ptr<TClient>> FClients;
};

} // namespace shell
