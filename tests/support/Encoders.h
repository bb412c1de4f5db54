// SPDX-License-Identifier: MIT
// Debian's encoders from a test: finding them, a test signal made with sox, and a stream made
// from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace testdata {

// The program's path in the system's folders; empty when it is not installed.
inline std::string FindProgram(const std::string& Name) {
  for (const char* Dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string Path = std::string(Dir) + "/" + Name;
    if (access(Path.c_str(), X_OK) == 0) return Path;
  }
  return {};
}

// Seconds of 44.1 kHz stereo from sox: plucked strings and noise, unlike in the two channels.
inline std::filesystem::path SoxSignal(const std::filesystem::path& Wav, int Seconds) {
  const auto R =
      RunProgram(FindProgram("sox"), {"-n", "-r", "44100", "-c", "2", Wav.string(), "synth",
                                      std::to_string(Seconds), "pluck", "C3", "pluck", "G3",
                                      "whitenoise", "remix", "1,3", "2v0.5,3v0.3", "norm", "-6"});
  EXPECT_EQ(R.ExitStatus, 0) << R.Err;
  return Wav;
}

// Runs Encoder (lame, twolame, ...) with Options on Wav into Out.
inline std::filesystem::path Encode(const std::string& Encoder, std::vector<std::string> Options,
                                    const std::filesystem::path& Wav,
                                    const std::filesystem::path& Out) {
  Options.insert(Options.end(), {Wav.string(), Out.string()});
  const auto R = RunProgram(FindProgram(Encoder), Options);
  EXPECT_EQ(R.ExitStatus, 0) << Encoder << ": " << R.Err;
  return Out;
}

} // namespace testdata
