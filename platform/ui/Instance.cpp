// SPDX-License-Identifier: MIT
// The instance socket: the path per user and display, handing files over, and listening for them
// on FLTK's message loop.
#include "platform/ui/Instance.h"

#include <FL/Fl.H>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace shell {

namespace {

constexpr size_t MaxMessage = 1 << 20; // the names one start may hand over, in bytes
constexpr int AnswerMs = 5000;         // how long a second start waits for the first
constexpr char Taken = '1';            // the running instance's answer

// The folder of the sockets, made if need be; empty unless it is the user's own, mode 0700.
std::string SocketFolder() {
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!Runtime || Runtime[0] != '/') return {};
  const std::string Folder = std::string(Runtime) + "/cadenzo";
  if (mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat St;
  if (lstat(Folder.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != getuid() ||
      (St.st_mode & 077) != 0)
    return {};
  return Folder;
}

// The display's name as a file name: host and display number, without the screen.
std::string DisplayName() {
  const char* D = std::getenv("DISPLAY");
  if (!D || !*D) return {};
  std::string Name = D;
  const size_t Colon = Name.rfind(':');
  if (Colon != std::string::npos) {
    const size_t Dot = Name.find('.', Colon);
    if (Dot != std::string::npos) Name.erase(Dot);
  }
  for (char& C : Name)
    if (!isalnum(static_cast<unsigned char>(C)) && C != '.' && C != '-' && C != '_') C = '_';
  return Name;
}

bool FillAddress(const std::string& Path, sockaddr_un& Address) {
  Address = {};
  Address.sun_family = AF_UNIX;
  if (Path.empty() || Path.size() >= sizeof Address.sun_path) return false;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

// A socket of the user's own at Path (not a link, nor a file of someone else's).
bool IsOwnSocket(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0 && S_ISSOCK(St.st_mode) && St.st_uid == getuid();
}

class TFd {
public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }

private:
  int FFd;
};

int Connect(const std::string& Path) {
  sockaddr_un Address;
  if (!FillAddress(Path, Address) || !IsOwnSocket(Path)) return -1;
  TFd S(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (S.Get() < 0 ||
      connect(S.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0)
    return -1;
  return S.Release();
}

bool WaitFor(int Fd, short Events) {
  pollfd P{Fd, Events, 0};
  int R;
  do
    R = poll(&P, 1, AnswerMs);
  while (R < 0 && errno == EINTR);
  return R == 1 && (P.revents & Events);
}

} // namespace

std::string InstanceSocketPath(const std::string& Program) {
  const std::string Folder = SocketFolder(), Display = DisplayName();
  if (Folder.empty() || Display.empty()) return {};
  return Folder + "/" + Program + "-" + Display;
}

bool HandToRunningInstance(const std::string& Program, const std::vector<std::string>& Files) {
  TFd S(Connect(InstanceSocketPath(Program)));
  if (S.Get() < 0) return false;
  std::string Message;
  for (const std::string& File : Files)
    Message.append(File).push_back('\0');
  if (Message.size() > MaxMessage) return false;
  for (size_t Sent = 0; Sent < Message.size();) {
    if (!WaitFor(S.Get(), POLLOUT)) return false;
    const ssize_t N = send(S.Get(), Message.data() + Sent, Message.size() - Sent, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Sent += size_t(N);
  }
  shutdown(S.Get(), SHUT_WR);
  char Answer = 0;
  return WaitFor(S.Get(), POLLIN) && read(S.Get(), &Answer, 1) == 1 && Answer == Taken;
}

struct TInstanceServer::TClient {
  TInstanceServer* Server;
  int Socket;
  std::string Message;
};

TInstanceServer::TInstanceServer(const std::string& Program) : FPath(InstanceSocketPath(Program)) {
  sockaddr_un Address;
  if (!FillAddress(FPath, Address)) return;
  TFd S(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (S.Get() < 0) return;
  const auto Bind = [&] {
    const mode_t Saved = umask(077); // the socket file is made 0600
    const int R = bind(S.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
    umask(Saved);
    return R == 0;
  };
  if (!Bind()) {
    // A socket nobody listens on is left by an instance that ended without removing it.
    const int Live = Connect(FPath);
    if (Live >= 0) {
      close(Live);
      return; // another instance started at the same moment: this one runs on its own
    }
    if (errno != ECONNREFUSED || !IsOwnSocket(FPath) || unlink(FPath.c_str()) != 0 || !Bind())
      return;
  }
  if (chmod(FPath.c_str(), 0600) != 0 || listen(S.Get(), 8) != 0) {
    unlink(FPath.c_str());
    return;
  }
  FSocket = S.Release();
  Fl::add_fd(FSocket, FL_READ, Accept, this);
}

TInstanceServer::~TInstanceServer() {
  while (!FClients.empty())
    Finish(*FClients.back(), false);
  if (FSocket < 0) return;
  Fl::remove_fd(FSocket);
  close(FSocket);
  unlink(FPath.c_str());
}

void TInstanceServer::Accept(int Socket, void* Data) {
  auto& Server = *static_cast<TInstanceServer*>(Data);
  const int C = accept4(Socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (C < 0) return;
  ucred Peer{};
  socklen_t Size = sizeof Peer;
  if (getsockopt(C, SOL_SOCKET, SO_PEERCRED, &Peer, &Size) != 0 || Peer.uid != getuid()) {
    close(C);
    return;
  }
  Server.FClients.push_back(std::make_unique<TClient>(TClient{&Server, C, {}}));
  Fl::add_fd(C, FL_READ, Receive, Server.FClients.back().get());
}

// Reads what a second start sends, without waiting: the message loop comes back when more is there.
void TInstanceServer::Receive(int Socket, void* Data) {
  auto& Client = *static_cast<TClient*>(Data);
  char Buffer[4096];
  const ssize_t N = read(Socket, Buffer, sizeof Buffer);
  if (N < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (N > 0 && Client.Message.size() + size_t(N) <= MaxMessage) {
    Client.Message.append(Buffer, size_t(N));
    return;
  }
  Client.Server->Finish(Client, N == 0);
}

void TInstanceServer::Finish(TClient& Client, bool Complete) {
  std::vector<std::string> Files;
  if (Complete) {
    for (size_t Start = 0; Start < Client.Message.size();) {
      const size_t End = Client.Message.find('\0', Start);
      if (End == std::string::npos) break;
      if (End > Start) Files.push_back(Client.Message.substr(Start, End - Start));
      Start = End + 1;
    }
    const char Answer = Taken;
    (void)!write(Client.Socket, &Answer, 1);
  }
  Fl::remove_fd(Client.Socket);
  close(Client.Socket);
  const auto It = std::find_if(FClients.begin(), FClients.end(),
                               [&](const auto& C) { return C.get() == &Client; });
  if (It != FClients.end()) FClients.erase(It); // Client is gone from here on
  if (Complete && OnFiles) OnFiles(std::move(Files));
}

} // namespace shell
