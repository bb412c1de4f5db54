// SPDX-License-Identifier: MIT
// TBitStream: sync search, frame loading and bit reading; ID3 tags at either end are not audio.
#include "decoder/BitStream.h"

#include <cstring>

TBitStream::TBitStream(std::unique_ptr<TStream> Stream) : FStream(std::move(Stream)) {
  FTagEnd = LeadingTagSize();
  FAudioStart = FTagEnd;
  const int64_t Size = FStream->Size();
  if (Size - FTagEnd >= 128) {
    char Tag[3] = {};
    FStream->Seek(Size - 128, soFromBeginning);
    if (FStream->Read(Tag, 3) == 3 && std::memcmp(Tag, "TAG", 3) == 0) FTrailingTag = 128;
  }
  Reset();
}

// An ID3v2 tag: "ID3", version (two bytes, neither 0xFF), flags, four-byte syncsafe size, and a
// 10-byte footer when flag bit 4 is set. Returns the bytes it takes, 0 when there is none.
int64_t TBitStream::LeadingTagSize() {
  uint8_t H[10];
  FStream->Seek(0, soFromBeginning);
  if (FStream->Read(H, 10) != 10 || std::memcmp(H, "ID3", 3) != 0) return 0;
  if (H[3] == 0xFF || H[4] == 0xFF || ((H[6] | H[7] | H[8] | H[9]) & 0x80)) return 0;
  const int64_t Body = (int64_t{H[6]} << 21) | (int64_t{H[7]} << 14) | (int64_t{H[8]} << 7) | H[9];
  return 10 + Body + ((H[5] & 0x10) ? 10 : 0);
}

void TBitStream::Reset() {
  FStream->Seek(FAudioStart, soFromBeginning);
  FBitPos = 0;
  FCurrentFrame = -1;
}

int64_t TBitStream::AudioBytes(int64_t FirstFrame) const {
  const int64_t Bytes = FStream->Size() - FTrailingTag - FirstFrame;
  return Bytes > 0 ? Bytes : 0;
}

bool TBitStream::SyncHeader(uint32_t& Header, bool Strict) {
  const uint8_t P1 = static_cast<uint8_t>(FSyncPattern >> 16);
  const uint8_t P2 = static_cast<uint8_t>(FSyncPattern >> 8);
  uint8_t B[4];
  for (;;) {
    if (FStream->Read(B, 4) < 4) return false;
    bool Accepted;
    if (!Strict)
      Accepted = B[0] == 0xFF && (B[1] & 0xF0) == 0xF0;
    else
      Accepted = B[0] == 0xFF && (B[1] & 0xF8) == (P1 & 0xF8) && (B[2] & 0x0C) == (P2 & 0x0C) &&
                 ((B[3] & 0xC0) == 0xC0) == FSingleChannel;
    if (Accepted) break;
    FStream->Seek(-3, soFromCurrent);
  }
  Header = (uint32_t{B[0]} << 24) | (uint32_t{B[1]} << 16) | (uint32_t{B[2]} << 8) | B[3];
  ++FCurrentFrame;
  return true;
}

void TBitStream::RejectHeader() {
  --FCurrentFrame;
  FStream->Seek(-3, soFromCurrent);
}

void TBitStream::SetSyncWord(uint32_t Header) {
  FSyncPattern = Header & 0xFFF80C00u;
  FSingleChannel = ((Header >> 6) & 3) == 3;
}

// Bytes past the frame keep what they held.
bool TBitStream::ReadFrame(int32_t N) {
  FBitPos = 0;
  if (N < 0 || N > BufferBytes) return false;
  const int64_t Got = N > 0 ? FStream->Read(FBytes, N) : 0;
  return Got == N;
}
