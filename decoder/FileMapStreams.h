// SPDX-License-Identifier: MIT
// TFileMapStream: a read-only stream over a whole file mapped into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

class TFileMapStream : public TCustomMemoryStream {
public:
  // Opens and maps FileName; raises Exception("Unable to open " + name), ("Empty file " + name),
  // ("Can't map file " + name) or ("Can't view file " + name), leaving nothing open.
  explicit TFileMapStream(const std::string& FileName);
  ~TFileMapStream() override;

protected:
  // Copies the file's bytes, surviving a file that another program truncated under us: the lost
  // bytes read as the end of the stream instead of killing the process.
  int64_t CopyOut(void* Buffer, int64_t Offset, int64_t Count) override;

private:
  // Bytes read ahead: one read of the file serves the many small reads of a frame loop.
  static constexpr int64_t WindowBytes = 32 * 1024;

  int FFile = -1;        // file descriptor
  void* FView = nullptr; // the mapping of the whole file
  size_t FViewSize = 0;
  std::vector<uint8_t> FWindow; // the file's bytes from FWindowStart on, FWindowCount of them
  int64_t FWindowStart = 0;
  int64_t FWindowCount = 0;
  void Release() noexcept;
  // Count bytes from Offset on into Buffer, straight from the file; fewer at its end.
  int64_t ReadFile(void* Buffer, int64_t Offset, int64_t Count);
  // Done of Count bytes from Offset on were read: fewer means the file shrank, and the stream
  // ends where the file does now. Returns Done.
  int64_t ShrinkOnShortRead(int64_t Offset, int64_t Done, int64_t Count);
};
