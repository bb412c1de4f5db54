// SPDX-License-Identifier: MIT
// TPieceFeed: a local stream socket that a thread of its own writes in pieces of chosen sizes, each
// read before the next is written, so that a reader's read returns one piece; the feed ends with
// a real end, a read error after the data (the writer resets the connection), or an error at once.
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <vector>

class TPieceFeed {
public:
  enum class TEnd { Close, Reset, ErrorAtOnce };
  // The error a reader gets from each ending.
  static int ErrorOf(TEnd End) {
    return End == TEnd::Close ? 0 : End == TEnd::Reset ? ECONNRESET : EISDIR;
  }

  // Byte(I) for I in [0, Length) is written in pieces of Pieces' sizes in turn (each 1 to
  // 65536 bytes, the most a pipe stream reads at once); after MaxPieces, the rest goes at once.
  TPieceFeed(std::function<uint8_t(int64_t)> Byte, int64_t Length, std::vector<uint32_t> Pieces,
             TEnd End)
      : FByte(std::move(Byte)), FLength(Length), FPieces(std::move(Pieces)) {
    if (End == TEnd::ErrorAtOnce) {
      FReader = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); // read() fails with EISDIR
      return;
    }
    int Fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) != 0) return;
    FReader = Fds[0];
    FWriter = Fds[1];
    // Unread bytes in the writer's own queue make its close a reset for the reader, which
    // still gets every byte written before it.
    if (End == TEnd::Reset) (void)send(FReader, "x", 1, MSG_NOSIGNAL);
    FThread = std::thread([this] { Write(); });
  }
  ~TPieceFeed() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FWriter >= 0) close(FWriter);
  }
  TPieceFeed(const TPieceFeed&) = delete;
  TPieceFeed& operator=(const TPieceFeed&) = delete;

  // The reading end, for the reader to own and close (-1 if none could be made).
  int ReaderFd() const { return FReader; }

private:
  std::function<uint8_t(int64_t)> FByte;
  int64_t FLength;
  std::vector<uint32_t> FPieces;
  int FReader = -1;
  int FWriter = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;

  static constexpr size_t MaxPieces = 512;

  // Until the reader has taken everything written (or stopped reading).
  void AwaitRead() {
    for (int Spins = 0; !FStop; ++Spins) {
      int Unread = 0;
      if (ioctl(FWriter, TIOCOUTQ, &Unread) != 0 || Unread == 0) return;
      if (Spins < 64)
        std::this_thread::yield();
      else
        usleep(20);
    }
  }

  void Write() {
    std::vector<uint8_t> Piece;
    size_t Sent = 0;
    for (int64_t At = 0; At < FLength && !FStop; ++Sent) {
      int64_t N =
          Sent < MaxPieces && !FPieces.empty() ? FPieces[Sent % FPieces.size()] : FLength - At;
      N = std::min<int64_t>({N, FLength - At, 65536});
      Piece.resize(static_cast<size_t>(N));
      for (int64_t I = 0; I < N; ++I)
        Piece[static_cast<size_t>(I)] = FByte(At + I);
      for (size_t Done = 0; Done < Piece.size();) {
        const ssize_t W = send(FWriter, Piece.data() + Done, Piece.size() - Done, MSG_NOSIGNAL);
        if (W < 0 && errno == EINTR) continue;
        if (W <= 0) return; // the reader has gone
        Done += static_cast<size_t>(W);
      }
      At += N;
      AwaitRead();
    }
    close(FWriter); // the end, or with the reader's byte unread, the reset
    FWriter = -1;
  }
};
