// SPDX-License-Identifier: MIT
// cadenzo info: a stream's parameters after loading, one "key: value" per line.
#include <cstdio>
#include <string>

#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "tools/cadenzo/Commands.h"
#include "tools/cadenzo/Input.h"

namespace {

const char InfoUsage[] =
    "usage: cadenzo info INPUT...\n\n"
    "Prints each file's stream parameters as found in its first frame, one 'key: value' per line\n"
    "(file, layer, version, mode, frequency, bitrate, channels, frames, total_ms, duration), with "
    "a\n"
    "blank line between files. Nothing is decoded.\n";

const char* ModeName(uint8_t Mode) {
  static const char* const Names[] = {"stereo", "joint stereo", "dual channel", "single channel"};
  return Names[Mode & 3];
}

int RunInfo(const std::vector<std::string>& Args) {
  static const option Long[] = {{nullptr, 0, nullptr, 0}};
  std::vector<std::string> Names;
  const std::string Usage =
      ParseOptions(Args, "", Long, Names, [](int, const char*) { return std::string(); });
  if (!Usage.empty()) return UsageError(InfoCommand, Usage);
  if (Names.empty()) return UsageError(InfoCommand, "info takes one or more files");
  int Status = ExitOK;
  bool First = true;
  for (const std::string& Name : Names) {
    TInput Input;
    TMPEGPlayer Player;
    if (std::string Error = Input.Open(Name); !Error.empty()) {
      ReportError(Error);
      Status = ExitError;
      continue;
    }
    Player.LoadFromStream(Input.TakeStream());
    if (!Player.FrameFound()) {
      ReportError("no MPEG audio in " + Input.Shown());
      Status = ExitError;
      continue;
    }
    if (!First) std::printf("\n");
    First = false;
    std::printf("file: %s\nlayer: %d\nversion: %s\nmode: %s\nfrequency: %d\nbitrate: %d\n"
                "channels: %d\nframes: %u\ntotal_ms: %.3f\nduration: %d\n",
                Name.c_str(), Player.Layer(), Player.Version() == 1 ? "MPEG-1" : "MPEG-2",
                ModeName(Player.Mode()), Player.Frequency(), Player.BitRate(),
                Player.OutputChannels(), Player.MaxNumberOfFrames(),
                static_cast<double>(Player.TotalMS()), Player.Duration());
  }
  std::fflush(stdout);
  return Status;
}

} // namespace

const TCommand InfoCommand{"info", "describe files' streams (layer, rate, length, ...)", InfoUsage,
                           RunInfo};
