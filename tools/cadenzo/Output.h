// SPDX-License-Identifier: MIT
// TOutput: where one decode goes, chosen so that no input and no device is ever replaced.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/cadenzo/TempFiles.h"

// A file's identity: two names (links, hard links) of one file have the same.
struct TFileId {
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool operator==(const TFileId&) const = default;
};

// Whether Name ends in .mp1, .mp2, .mp3, .mpa or .mpga, in any letter case.
bool HasMPEGAudioExtension(const std::string& Name);

class TOutput {
public:
  TOutput() = default;
  ~TOutput();
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  // Opens Name for writing ("-": standard output). Refused: a file that is one of Inputs, a
  // name of MPEG audio, an existing file without Force, a directory. A regular file is written
  // to a temporary beside it (beside a symbolic link's target), which Commit renames into place;
  // anything else that exists (a device, a FIFO, a socket) is written in place. Empty on
  // success, else the message.
  std::string Open(const std::string& Name, bool Force, const std::vector<TFileId>& Inputs);
  FILE* File() const { return FFile; }
  // Completes the output: closes it and renames a temporary into place. Empty, or the message.
  std::string Commit();
  // Removes a temporary; what was written in place stays.
  void Discard();

private:
  std::string FName;   // as given
  std::string FTarget; // the name the temporary replaces (a symbolic link's target)
  std::string FTemp;   // empty when written in place
  bool FForce = false;
  FILE* FFile = nullptr;
  bool FOwnsFile = false;
  TTempFileGuard FGuard;

  std::string OpenInPlace(int Fd);
  std::string OpenTemporary(mode_t Mode);
  std::string WriteError(int Error) const;
};
