// SPDX-License-Identifier: MIT
// cadenzo decode: the player's frame loop into a WAV or raw PCM file, or standard output.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"
#include "tools/cadenzo/Commands.h"
#include "tools/cadenzo/FileSink.h"

namespace {

const char DecodeUsage[] =
    "usage: cadenzo decode [--force] INPUT [OUTPUT]\n\n"
    "Decodes INPUT to 16-bit PCM. OUTPUT ending in .wav gets a WAV file, any other name raw\n"
    "signed 16-bit little-endian samples (channels interleaved), '-' raw samples on standard\n"
    "output. Without OUTPUT, INPUT's name with .wav is written. An existing file is kept\n"
    "unless --force is given.\n\n"
    "  -f, --force   overwrite OUTPUT if it exists\n";

bool EndsWithWav(const std::string& Name) {
  return UpperCase(ExtractFileExt(Name)) == ".WAV";
}

std::string DefaultOutput(const std::string& Input) {
  const std::string Ext = ExtractFileExt(Input);
  return Input.substr(0, Input.size() - Ext.size()) + ".wav";
}

// Shows how far the decode is on a terminal's standard error.
class TProgress {
public:
  TProgress(std::string Name, uint32_t TotalFrames)
      : FName(std::move(Name)), FTotal(TotalFrames), FShown(isatty(STDERR_FILENO) == 1) {}
  ~TProgress() {
    if (FShown && FPercent >= 0) std::fprintf(stderr, "\r\033[K");
  }
  // At most ten updates a second: a fast decode should not flood the terminal.
  void Update(uint64_t Frames) {
    if (!FShown || FTotal == 0 || Frames % 64 != 0) return;
    const uint32_t Now = GetTickCount();
    if (FPercent >= 0 && Now - FShownAt < 100) return;
    const int Percent = static_cast<int>(Frames >= FTotal ? 99 : Frames * 100 / FTotal);
    if (Percent == FPercent) return;
    FPercent = Percent;
    FShownAt = Now;
    std::fprintf(stderr, "\rdecoding %s: %d%%", FName.c_str(), Percent);
  }

private:
  std::string FName;
  uint64_t FTotal;
  bool FShown;
  int FPercent = -1;
  uint32_t FShownAt = 0;
};

// Decodes into File; an error message, or empty on success.
std::string DecodeInto(TMPEGPlayer& Player, const std::string& Input, FILE* File,
                       TFileSink::TFormat Format) {
  TFileSink Sink(File, Format);
  TProgress Progress(Input, Player.MaxNumberOfFrames());
  Sink.OnFrame = [&](uint64_t Frames) { Progress.Update(Frames); };
  Player.DecodeAll(Sink);
  if (!Sink.Finish())
    return std::string("cannot write output: ") + std::strerror(errno ? errno : EIO);
  return {};
}

// mkstemp makes the file private; give it the permissions a newly created file would have.
void MakeReadable(int Fd) {
  const mode_t Mask = umask(0);
  umask(Mask);
  fchmod(Fd, 0666 & ~Mask);
}

// Writes to a new file beside Output, then renames it into place: a failed decode leaves no
// partial file, and without Force an existing file is never replaced.
int DecodeToFile(TMPEGPlayer& Player, const std::string& Input, const std::string& Output,
                 bool Force) {
  struct stat Status {};
  if (!Force && lstat(Output.c_str(), &Status) == 0) {
    ReportError(Output + " exists (use --force to overwrite it)");
    return ExitError;
  }
  std::string Temp = Output + ".partXXXXXX";
  const int Fd = mkstemp(Temp.data());
  if (Fd < 0) {
    ReportError("cannot create " + Output + ": " + std::strerror(errno));
    return ExitError;
  }
  MakeReadable(Fd);
  FILE* File = fdopen(Fd, "wb");
  std::string Error;
  if (!File) {
    close(Fd);
    Error = std::string("cannot write ") + Output + ": " + std::strerror(errno);
  } else {
    static char Buffer[1 << 16];
    setvbuf(File, Buffer, _IOFBF, sizeof Buffer);
    try {
      Error = DecodeInto(Player, Input, File,
                         EndsWithWav(Output) ? TFileSink::TFormat::Wav : TFileSink::TFormat::Raw);
    } catch (const std::exception& E) {
      Error = E.what();
    }
    if (std::fclose(File) != 0 && Error.empty())
      Error = std::string("cannot write ") + Output + ": " + std::strerror(errno);
  }
  if (Error.empty()) {
    const int Renamed =
        Force ? rename(Temp.c_str(), Output.c_str())
              : renameat2(AT_FDCWD, Temp.c_str(), AT_FDCWD, Output.c_str(), RENAME_NOREPLACE);
    if (Renamed != 0)
      Error = errno == EEXIST ? Output + " exists (use --force to overwrite it)"
                              : "cannot write " + Output + ": " + std::strerror(errno);
  }
  if (!Error.empty()) {
    unlink(Temp.c_str());
    ReportError(Error);
    return ExitError;
  }
  return ExitOK;
}

int RunDecode(const std::vector<std::string>& Args) {
  TDecodeArgs Parsed;
  const std::string Error = ParseDecodeArgs(Args, Parsed);
  if (!Error.empty()) return UsageError(DecodeCommand, Error);
  const std::string& Input = Parsed.Input;
  const std::string& Output = Parsed.Output;
  const bool Force = Parsed.Force;

  TMPEGPlayer Player;
  try {
    Player.LoadFromFile(Input);
  } catch (const Exception& E) {
    ReportError(E.what());
    return ExitError;
  }
  if (!Player.FrameFound()) {
    ReportError("no MPEG audio frames in " + Input);
    return ExitError;
  }
  if (Output == "-") {
    // A few frames per write rather than the default buffer's pieces.
    static char Buffer[1 << 14];
    setvbuf(stdout, Buffer, _IOFBF, sizeof Buffer);
    try {
      const std::string Error = DecodeInto(Player, Input, stdout, TFileSink::TFormat::Raw);
      if (!Error.empty()) {
        ReportError(Error);
        return ExitError;
      }
    } catch (const std::exception& E) {
      ReportError(E.what());
      return ExitError;
    }
    return ExitOK;
  }
  return DecodeToFile(Player, Input, Output, Force);
}

} // namespace

std::string ParseDecodeArgs(const std::vector<std::string>& Args, TDecodeArgs& Parsed) {
  Parsed = {};
  std::vector<std::string> Names;
  bool OptionsDone = false;
  for (const std::string& A : Args) {
    if (!OptionsDone && (A == "-f" || A == "--force"))
      Parsed.Force = true;
    else if (!OptionsDone && A == "--")
      OptionsDone = true;
    else if (!OptionsDone && A.size() > 1 && A[0] == '-')
      return "unknown option " + A;
    else
      Names.push_back(A);
  }
  if (Names.empty() || Names.size() > 2) return "decode takes INPUT and an optional OUTPUT";
  Parsed.Input = Names[0];
  Parsed.Output = Names.size() == 2 ? Names[1] : DefaultOutput(Names[0]);
  return {};
}

const TCommand DecodeCommand{"decode", "decode a file to WAV or raw 16-bit PCM", DecodeUsage,
                             RunDecode};
