// SPDX-License-Identifier: MIT
// TPipeStream: a stream over a pipe, FIFO or terminal that is read once, front to back, keeping
// only a short window of what was read so that a reader may step back a little.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/Classes.h"

class TPipeStream : public TStream {
public:
  // Reads from Fd, which it closes when Owned.
  TPipeStream(int Fd, bool Owned);
  ~TPipeStream() override;

  // Reads that reach before the window (more than KeepBehind bytes back) or past the end return 0.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Moves the position without reading; a later Read skips forward by reading.
  int64_t Seek(int64_t Offset, int Origin) override;
  // The length once the end has been read, 0 before: a pipe's length is not known in advance.
  int64_t Size() const override { return FAtEnd ? FEnd : 0; }
  // The errno of a failed read (the stream then ends there); 0 when the end was a real end.
  int ReadError() const { return FError; }

  static constexpr int64_t KeepBehind = 64 * 1024;

private:
  int FFd;
  bool FOwned;
  std::vector<uint8_t> FWindow; // the bytes from FBase to FEnd
  int64_t FBase = 0;
  int64_t FEnd = 0;
  int64_t FPosition = 0;
  bool FAtEnd = false;
  int FError = 0;

  // Reads one more piece; false at the end or on an error.
  bool ReadMore();
};
