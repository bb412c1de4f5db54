// SPDX-License-Identifier: MIT
// TInput: opening an input by what it is, and noticing a file that changed while it was read.
#include "tools/cadenzo/Input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decoder/FileMapStreams.h"
#include "decoder/PipeStream.h"
#include "platform/rtl/SysUtils.h"

// Opens a name or standard input and offers it as a stream: regular files are mapped, anything
// else is read as a pipe, at once into memory when Whole is set. Open comes first and
// CheckComplete after decoding, when it reports a pipe's read error or a file whose size or
// modification time has moved since Open. FFd is held only for regular files and closed here.
TInput::~TInput() {
  if (FFd >= 0) close(FFd);
}

std::string TInput::Open(const std::string& Name, bool Whole) {
  const bool Standard = Name == "-";
  FShown = Standard ? "standard input" : Name;
  int Fd = Standard ? STDIN_FILENO : open(Name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return "Unable to open " + FShown + ": " + std::strerror(errno);
  if (fstat(Fd, &FStatus) != 0 || S_ISDIR(FStatus.st_mode)) {
    const int Error = errno && !S_ISDIR(FStatus.st_mode) ? errno : EISDIR;
    if (!Standard) close(Fd);
    return "Unable to open " + FShown + ": " + std::strerror(Error);
  }
  if (!S_ISREG(FStatus.st_mode)) {
    FPipe = true;
    if (Whole) {
      TPipeStream Pipe(Fd, !Standard);
      uint8_t Piece[65536];
      for (int64_t N; (N = Pipe.Read(Piece, sizeof Piece)) > 0;)
        FBytes.insert(FBytes.end(), Piece, Piece + N);
      if (Pipe.ReadError() != 0)
        return "error reading " + FShown + ": " + std::strerror(Pipe.ReadError());
      // Made only after the last insert, since a growing FBytes may move its storage.
      FStream = std::make_unique<TBytesStream>(FBytes.data(), static_cast<int64_t>(FBytes.size()));
      return {};
    }
    auto Pipe = std::make_unique<TPipeStream>(Fd, !Standard);
    // A plain pointer beside the owning FStream; the stream must still exist when CheckComplete
    // asks it for errors.
    FPipeStream = Pipe.get();
    FStream = std::move(Pipe);
    return {};
  }
  // The descriptor's own file is mapped, whatever its name has come to mean meanwhile.
  if (Standard) Fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  FFd = Fd;
  const std::string Path = "/proc/self/fd/" + std::to_string(Fd);
  try {
    FStream = std::make_unique<TFileMapStream>(Path);
  } catch (const Exception& E) {
    std::string Message = E.what(); // the design's text, with the name as the user gave it
    // Only a path at the very end of the message is replaced.
    if (Message.size() >= Path.size() &&
        Message.compare(Message.size() - Path.size(), Path.size(), Path) == 0)
      Message.replace(Message.size() - Path.size(), Path.size(), FShown);
    return Message;
  }
  return {};
}

std::string TInput::CheckComplete() const {
  if (FPipeStream && FPipeStream->ReadError() != 0)
    return "error reading " + FShown + ": " + std::strerror(FPipeStream->ReadError());
  if (FFd < 0) return {};
  struct stat Now {};
  if (fstat(FFd, &Now) != 0 || Now.st_size != FStatus.st_size ||
      Now.st_mtim.tv_sec != FStatus.st_mtim.tv_sec ||
      Now.st_mtim.tv_nsec != FStatus.st_mtim.tv_nsec)
    return FShown + " changed while it was decoded";
  return {};
}
