// SPDX-License-Identifier: MIT
// TBitStream: candidate search, frame loading and bit reading within the audio range of the file.
#include "decoder/BitStream.h"

#include <cstring>

#include "decoder/Tags.h"

TBitStream::TBitStream(std::unique_ptr<TStream> Stream)
    : FStream(std::move(Stream)), FSeekable(FStream->Size() > 0) {
  const TAudioRange Range = FindAudioRange(*FStream);
  FAudioStart = Range.Start;
  FAudioEnd = Range.End > Range.Start ? Range.End : Range.Start;
  Reset();
}

void TBitStream::Reset() {
  FStream->Seek(FAudioStart, soFromBeginning);
  FBitPos = 0;
  FCurrentFrame = -1;
}

void TBitStream::MoveTo(int64_t Offset, int32_t Frame) {
  FStream->Seek(Offset, soFromBeginning);
  FBitPos = 0;
  FCurrentFrame = Frame - 1;
}

int64_t TBitStream::AudioBytes(int64_t FirstFrame) const {
  const int64_t End = FAudioEnd < FStream->Size() ? FAudioEnd : FStream->Size();
  const int64_t Bytes = End - FirstFrame;
  return Bytes > 0 ? Bytes : 0;
}

bool TBitStream::SyncHeader(uint32_t& Header, bool Strict) {
  const uint8_t P1 = static_cast<uint8_t>(FSyncPattern >> 16);
  const uint8_t P2 = static_cast<uint8_t>(FSyncPattern >> 8);
  uint8_t B[4];
  for (;;) {
    if (Position() + 4 > FAudioEnd || FStream->Read(B, 4) < 4) return false;
    bool Accepted;
    if (!Strict)
      // 12-bit sync, or MPEG-2.5 Layer III's 11 bits with the version bit 0.
      Accepted = B[0] == 0xFF && ((B[1] & 0xF0) == 0xF0 || (B[1] & 0xFE) == 0xE2);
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

bool TBitStream::PeekBytes(int64_t At, uint8_t* Bytes, int Count) {
  if (At < FAudioStart || At + Count > FAudioEnd) return false;
  const int64_t Here = Position();
  FStream->Seek(At, soFromBeginning);
  const bool Whole = FStream->Read(Bytes, Count) == Count;
  FStream->Seek(Here, soFromBeginning);
  return Whole;
}

bool TBitStream::PeekWord(int64_t At, uint32_t& Word) {
  uint8_t B[4] = {};
  const bool Whole = PeekBytes(At, B, 4);
  Word = (uint32_t{B[0]} << 24) | (uint32_t{B[1]} << 16) | (uint32_t{B[2]} << 8) | B[3];
  return Whole;
}

void TBitStream::RejectHeader() {
  --FCurrentFrame;
  FStream->Seek(-3, soFromCurrent);
}

void TBitStream::SetSyncWord(uint32_t Header) {
  FSyncPattern = Header & 0xFFF80C00u;
  FSingleChannel = ((Header >> 6) & 3) == 3;
}

// Bytes past the frame read as zeros: a damaged frame that reads past its end gets the same
// bits however it was reached, from the start or by a seek, not what a longer frame before left.
bool TBitStream::ReadFrame(int32_t N) {
  FBitPos = 0;
  // A frame that runs into a tag at the end is cut short: the tag's bytes are no audio.
  if (N < 0 || N > BufferBytes || Position() + N > AudioEnd()) return false;
  const int64_t Got = N > 0 ? FStream->Read(FBytes, N) : 0;
  const int32_t Kept = Got > 0 ? static_cast<int32_t>(Got) : 0;
  if (FFilled > Kept) std::memset(FBytes + Kept, 0, static_cast<size_t>(FFilled - Kept));
  FFilled = Kept;
  return Got == N;
}
