// SPDX-License-Identifier: MIT
// TFileMapStream: a read-only stream over a whole file mapped into memory.
#pragma once

#include <string>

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
  int FFile = -1;        // file descriptor
  void* FView = nullptr; // the mapping of the whole file
  size_t FViewSize = 0;
  void Release() noexcept;
};
