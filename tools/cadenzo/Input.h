// SPDX-License-Identifier: MIT
// TInput: one input of the tool opened as a stream for the player: a regular file is mapped,
// standard input ("-"), a FIFO or a device is read as a pipe.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "tools/cadenzo/Output.h"

class TInput {
public:
  TInput() = default;
  ~TInput();
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  // Opens Name; empty on success, else the message ("Unable to open NAME: reason", ...). With
  // Whole, a pipe is read to its end into memory first, so that its length is known.
  std::string Open(const std::string& Name, bool Whole = false);
  // A pipe's bytes when they were read whole, else nullptr.
  const std::vector<uint8_t>* Bytes() const { return FPipe && !FBytes.empty() ? &FBytes : nullptr; }
  // The stream for TMPEGPlayer::LoadFromStream (once).
  std::unique_ptr<TStream> TakeStream() { return std::move(FStream); }
  // The name as messages show it.
  const std::string& Shown() const { return FShown; }
  bool IsPipe() const { return FPipe; }
  TFileId Id() const { return {FStatus.st_dev, FStatus.st_ino}; }
  // After decoding: a message when the file shrank or was rewritten meanwhile (the decode is
  // then incomplete), or a pipe failed; empty when the whole input was read.
  std::string CheckComplete() const;

private:
  std::string FShown;
  std::unique_ptr<TStream> FStream;
  class TPipeStream* FPipeStream = nullptr; // FStream while it is a pipe's, for its read errors
  int FFd = -1;                             // held to see whether the file changes
  struct stat FStatus {};
  bool FPipe = false;
  std::vector<uint8_t> FBytes;
};
