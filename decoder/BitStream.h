// SPDX-License-Identifier: MIT
// TBitStream: finds frame headers in a byte stream, loads frame bodies and reads their bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Relaxed.h"

class TBitStream {
public:
  static constexpr int BufferWords = 433; // 1,732 bytes: the largest frame body
  static constexpr int BufferBytes = BufferWords * 4;

  explicit TBitStream(std::unique_ptr<TStream> Stream);
  TBitStream(const TBitStream&) = delete;
  TBitStream& operator=(const TBitStream&) = delete;

  // Back to the start of the audio (the first frame found, or past leading tags before that).
  void Reset();
  // To the frame header at Offset, which becomes frame number Frame (CurrentFrame once found).
  void MoveTo(int64_t Offset, int32_t Frame);
  // Size of the wrapped stream; never moves its position (the GUI thread asks while we read).
  int64_t StreamSize() const { return FStream->Size(); }
  // Whether the stream's size was known when it was wrapped: a file or memory, read anywhere at
  // will; not a pipe, which reads forward.
  bool Seekable() const { return FSeekable; }
  // Finds the next candidate frame header within the audio (loose rule: 12-bit sync; strict: the
  // stored pattern). Whether it is a frame is the header's to judge (THeader::ReadHeader).
  bool SyncHeader(uint32_t& Header, bool Strict);
  // The four bytes at offset At as a big-endian word, without moving the read position; false
  // when they are not all within the audio.
  bool PeekWord(int64_t At, uint32_t& Word);
  // Count bytes at offset At, without moving the read position; false unless all are audio.
  bool PeekBytes(int64_t At, uint8_t* Bytes, int Count);
  // Fixes the pattern of the strict rule from the first header of the stream.
  void SetSyncWord(uint32_t Header);
  // Loads N bytes of frame body; false when fewer arrive (before the end of the audio), N is
  // negative or N exceeds the buffer.
  bool ReadFrame(int32_t N);

  // The next N (0..17) bits of the frame body, most significant first. Past the buffer: zeros.
  // Eight bytes from the byte that holds the next bit, as one big-endian number, always hold
  // the field (at most 7 + 17 bits); the buffer has room for that load at its last byte.
  uint32_t GetBits(uint32_t N) {
    const uint64_t Window = WindowAt(FBitPos);
    FBitPos += N;
    // The top 32 bits shifted by 32 - N: N = 0 shifts a 64-bit number by 32 and gives 0.
    return static_cast<uint32_t>((Window >> 32) >> (32 - N));
  }
  // Two consecutive fields of N0 and N1 bits (1..17 each) from one window.
  void GetPair(uint32_t N0, uint32_t N1, uint32_t& First, uint32_t& Second) {
    uint64_t Window = WindowAt(FBitPos);
    FBitPos += N0 + N1;
    First = static_cast<uint32_t>(Window >> (64 - N0));
    Window <<= N0;
    Second = static_cast<uint32_t>(Window >> (64 - N1));
  }
  // Three consecutive N-bit fields (N 1..16) from one window: 7 + 48 bits fit in its 64.
  void GetTriple(uint32_t N, uint32_t (&Fields)[3]) {
    uint64_t Window = WindowAt(FBitPos);
    FBitPos += 3 * N;
    // Each field from the top of the window, which then moves on by N.
    const uint32_t Down = 64 - N;
    Fields[0] = static_cast<uint32_t>(Window >> Down);
    Window <<= N;
    Fields[1] = static_cast<uint32_t>(Window >> Down);
    Window <<= N;
    Fields[2] = static_cast<uint32_t>(Window >> Down);
  }
  float GetBitsFloat(uint32_t N) { return static_cast<float>(GetBits(N)); }
  // The read position in body bits: a reader that takes many fields keeps it in a register
  // (WindowAt) and puts it back.
  uint32_t BitPosition() const { return FBitPos; }
  void SetBitPosition(uint32_t At) { FBitPos = At; }

  // The 64 body bits from bit At on, zeros past the buffer.
  uint64_t WindowAt(uint32_t At) const {
    if (At >= BufferBytes * 8) return 0;
    uint64_t Window;
    std::memcpy(&Window, FBytes + (At >> 3), 8);
    return __builtin_bswap64(Window) << (At & 7);
  }

  // Index of the frame header found last, counted from 0 since the last Reset (-1 before).
  int32_t CurrentFrame() const { return FCurrentFrame; }

  // Byte position of the wrapped stream (the next byte to be read).
  int64_t Position() { return FStream->Seek(0, soFromCurrent); }
  // Where Reset goes back to; the header moves it past a first frame that is not audio.
  int64_t AudioStart() const { return FAudioStart; }
  void SetAudioStart(int64_t Offset) { FAudioStart = Offset; }
  // Bytes of the stream that hold audio frames: from the first frame to the end of the audio
  // (before a trailing ID3v1 tag, or the end of a WAVE data chunk). FirstFrame is the offset of
  // the first frame header.
  int64_t AudioBytes(int64_t FirstFrame) const;
  // One past the last byte of audio. A stream of unknown size (a pipe) has an end once a read
  // has reached it.
  int64_t AudioEnd() const {
    return FAudioEnd == INT64_MAX && FStream->Size() > 0 ? FStream->Size() : FAudioEnd;
  }
  // Forgets the header just found (it was not a usable frame) and moves one byte past its start.
  void RejectHeader();
  // Byte I of the loaded frame body (I below BufferBytes).
  uint8_t BodyByte(int I) const { return FBytes[I]; }
  // The loaded frame body: BufferBytes bytes.
  const uint8_t* Body() const { return FBytes; }
  // Stops counting the frame found last, which was not audio.
  void UncountFrame() { --FCurrentFrame; }
  // Skips Count body bytes without loading them.
  void Skip(int64_t Count) { FStream->Seek(Count, soFromCurrent); }

  static constexpr uint32_t Masks[18] = {0,   1,    3,    7,    15,   31,    63,    127,   255,
                                         511, 1023, 2047, 4095, 8191, 16383, 32767, 65535, 131071};

private:
  std::unique_ptr<TStream> FStream;
  // The frame body in stream order, then eight zero bytes that a field's load may reach into.
  alignas(8) uint8_t FBytes[BufferBytes + 8] = {};
  uint32_t FBitPos = 0; // bits of the body already read
  int32_t FFilled = 0;  // bytes of FBytes that may be other than zero
  uint32_t FSyncPattern = 0;
  bool FSingleChannel = false;
  int32_t FCurrentFrame = -1;
  TRelaxed<int64_t> FAudioStart = 0;
  int64_t FAudioEnd = 0;
  bool FSeekable = false;
};
