// SPDX-License-Identifier: MIT
// TOutput: the checks before anything is written, the temporary beside the target, the rename.
#include "tools/cadenzo/Output.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/rtl/SysUtils.h"

namespace {

constexpr size_t BufferBytes = 1 << 16;

bool IsInput(const struct stat& Status, const std::vector<TFileId>& Inputs) {
  const TFileId Id{Status.st_dev, Status.st_ino};
  return std::find(Inputs.begin(), Inputs.end(), Id) != Inputs.end();
}

std::string Reason(int Error) {
  return std::strerror(Error);
}

// The permissions a file created now gets.
mode_t NewFileMode() {
  const mode_t Mask = umask(0);
  umask(Mask);
  return 0666 & ~Mask;
}

// At most Bytes bytes of Name, not cutting a UTF-8 sequence.
std::string Shortened(const std::string& Name, size_t Bytes) {
  if (Name.size() <= Bytes) return Name;
  while (Bytes > 0 && (static_cast<unsigned char>(Name[Bytes]) & 0xC0) == 0x80)
    --Bytes;
  return Name.substr(0, Bytes);
}

// A stream socket's peer, as the other end of a FIFO.
int ConnectSocket(const std::string& Name) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Name.size() >= sizeof Address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(Address.sun_path, Name.c_str(), Name.size() + 1);
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  if (connect(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
    const int Error = errno;
    close(Fd);
    errno = Error;
    return -1;
  }
  return Fd;
}

} // namespace

bool HasMPEGAudioExtension(const std::string& Name) {
  const std::string Ext = UpperCase(ExtractFileExt(ExtractFileName(Name)));
  return Ext == ".MP1" || Ext == ".MP2" || Ext == ".MP3" || Ext == ".MPA" || Ext == ".MPGA";
}

TOutput::~TOutput() {
  Discard();
}

std::string TOutput::Open(const std::string& Name, bool Force, const std::vector<TFileId>& Inputs) {
  FName = Name;
  FForce = Force;
  if (Name == "-") {
    struct stat Status {};
    if (fstat(STDOUT_FILENO, &Status) == 0 && IsInput(Status, Inputs))
      return "standard output is an input file: it is not written to";
    FFile = stdout;
    FOwnsFile = false;
    return {};
  }
  const std::string NotPCM = " is named as MPEG audio: PCM is not written to it";
  if (HasMPEGAudioExtension(Name)) return Name + NotPCM;
  struct stat Status {};
  if (stat(Name.c_str(), &Status) != 0) {
    const int Error = errno;
    struct stat Link {};
    if (Error == ENOENT && lstat(Name.c_str(), &Link) == 0)
      return "cannot write " + Name + ": it is a symbolic link to nothing";
    if (Error != ENOENT) return WriteError(Error);
    FTarget = Name;
    return OpenTemporary(NewFileMode());
  }
  if (IsInput(Status, Inputs)) return Name + " is an input file: it is not overwritten";
  if (S_ISDIR(Status.st_mode)) return WriteError(EISDIR);
  if (!S_ISREG(Status.st_mode)) {
    // Written in place; opening a FIFO waits for its reader, as a shell's redirection does.
    const int Fd = S_ISSOCK(Status.st_mode) ? ConnectSocket(Name)
                                            : open(Name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) return WriteError(errno);
    struct stat Opened {};
    if (fstat(Fd, &Opened) != 0 || S_ISREG(Opened.st_mode) || IsInput(Opened, Inputs)) {
      close(Fd); // replaced meanwhile: not ours to write in place
      return "cannot write " + Name + ": it changed while it was opened";
    }
    return OpenInPlace(Fd);
  }
  if (!Force) return Name + " exists (use --force to overwrite it)";
  // A symbolic link stays; the file it names is replaced.
  std::unique_ptr<char, decltype(&free)> Real(realpath(Name.c_str(), nullptr), &free);
  if (!Real) return WriteError(errno);
  FTarget = Real.get();
  if (HasMPEGAudioExtension(FTarget)) return FTarget + NotPCM;
  return OpenTemporary(Status.st_mode & 07777);
}

std::string TOutput::OpenInPlace(int Fd) {
  FFile = fdopen(Fd, "wb");
  if (!FFile) {
    const int Error = errno;
    close(Fd);
    return WriteError(Error);
  }
  FOwnsFile = true;
  setvbuf(FFile, nullptr, _IOFBF, BufferBytes);
  return {};
}

// A short hidden name beside the target: it never makes a name that fits fail for its length.
std::string TOutput::OpenTemporary(mode_t Mode) {
  const size_t Slash = FTarget.rfind('/');
  const std::string Dir = Slash == std::string::npos ? "" : FTarget.substr(0, Slash + 1);
  const std::string Base = Slash == std::string::npos ? FTarget : FTarget.substr(Slash + 1);
  std::string Temp = Dir + "." + Shortened(Base, 32) + ".XXXXXX";
  const int Fd = FGuard.Create(Temp);
  if (Fd < 0) return "cannot create " + FName + ": " + Reason(errno);
  FTemp = Temp;
  fchmod(Fd, Mode);
  return OpenInPlace(Fd);
}

std::string TOutput::Commit() {
  if (!FFile) return {};
  FILE* File = FFile;
  FFile = nullptr;
  const bool Closed = FOwnsFile ? std::fclose(File) == 0 : std::fflush(File) == 0;
  if (!Closed) {
    const int Error = errno;
    Discard();
    return WriteError(Error);
  }
  if (FTemp.empty()) return {};
  int Renamed;
  if (FForce) {
    Renamed = rename(FTemp.c_str(), FTarget.c_str());
  } else {
    Renamed = renameat2(AT_FDCWD, FTemp.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_NOREPLACE);
    // A file system without the flag: a new link fails as well when the name exists.
    if (Renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      Renamed = link(FTemp.c_str(), FTarget.c_str());
      if (Renamed == 0) unlink(FTemp.c_str());
    }
  }
  if (Renamed != 0) {
    const int Error = errno;
    Discard();
    return Error == EEXIST ? FName + " exists (use --force to overwrite it)" : WriteError(Error);
  }
  FTemp.clear();
  FGuard.Release(); // after the rename: a signal before it still removes the temporary
  return {};
}

void TOutput::Discard() {
  if (FFile && FOwnsFile) std::fclose(FFile);
  FFile = nullptr;
  if (!FTemp.empty()) unlink(FTemp.c_str());
  FTemp.clear();
  FGuard.Release(); // after the unlink, for the same reason
}

std::string TOutput::WriteError(int Error) const {
  return "cannot write " + FName + ": " + Reason(Error);
}
