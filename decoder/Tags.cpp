// SPDX-License-Identifier: MIT
// The audio range of a file: ID3v2 tags in a row, RIFF/WAVE chunks, trailing APEv2 and ID3v1.
#include "decoder/Tags.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int64_t ID3v2HeaderBytes = 10;
constexpr int64_t ID3v1Bytes = 128;
constexpr int64_t APEFooterBytes = 32;

bool ReadAt(TStream& Stream, int64_t At, void* Buffer, int64_t Count) {
  if (At < 0) return false;
  Stream.Seek(At, soFromBeginning);
  return Stream.Read(Buffer, Count) == Count;
}

uint32_t Little32(const uint8_t* P) {
  return uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
}

// An ID3v2 tag at At: "ID3", a version of two bytes (neither 0xFF), flags, a four-byte syncsafe
// size and a 10-byte footer when flag bit 4 is set. Returns the offset after it, or At when there
// is no tag there. A tag that claims more bytes than the file holds is taken to be its header
// alone, so that the audio it would hide is still searched.
int64_t SkipID3v2(TStream& Stream, int64_t At, int64_t Size) {
  uint8_t H[ID3v2HeaderBytes];
  if (!ReadAt(Stream, At, H, ID3v2HeaderBytes) || std::memcmp(H, "ID3", 3) != 0) return At;
  if (H[3] == 0xFF || H[4] == 0xFF || ((H[6] | H[7] | H[8] | H[9]) & 0x80)) return At;
  const int64_t Body = (int64_t{H[6]} << 21) | (int64_t{H[7]} << 14) | (int64_t{H[8]} << 7) | H[9];
  const int64_t End = At + ID3v2HeaderBytes + Body + ((H[5] & 0x10) ? 10 : 0);
  return End <= Size ? End : At + ID3v2HeaderBytes;
}

// A RIFF/WAVE file: its data chunk when the format tag is MPEG (0x50 Layers I/II, 0x55 Layer
// III); an empty range for any other format. False when the stream is no RIFF/WAVE file or has no
// format and data chunk, so that it is searched as a plain stream.
bool WaveRange(TStream& Stream, int64_t Size, TAudioRange& Range) {
  uint8_t Riff[12];
  if (!ReadAt(Stream, 0, Riff, 12) || std::memcmp(Riff, "RIFF", 4) != 0 ||
      std::memcmp(Riff + 8, "WAVE", 4) != 0)
    return false;
  int FormatTag = -1;
  for (int64_t At = 12; At + 8 <= Size;) {
    uint8_t Chunk[8];
    if (!ReadAt(Stream, At, Chunk, 8)) break;
    const int64_t Length = Little32(Chunk + 4);
    const int64_t Body = At + 8;
    if (std::memcmp(Chunk, "fmt ", 4) == 0) {
      uint8_t Tag[2];
      if (Length >= 2 && ReadAt(Stream, Body, Tag, 2)) FormatTag = Tag[0] | Tag[1] << 8;
    } else if (std::memcmp(Chunk, "data", 4) == 0 && FormatTag >= 0) {
      const bool MPEG = FormatTag == 0x50 || FormatTag == 0x55;
      Range.Start = Body;
      Range.End = MPEG ? (Body + Length < Size ? Body + Length : Size) : Body;
      return true;
    }
    At = Body + Length + (Length & 1); // chunks are padded to an even length
  }
  return false;
}

// An APEv2 tag ending at End: a 32-byte footer "APETAGEX", version, size (items and footer),
// item count and flags (bit 31: a 32-byte header precedes the items). Returns where it starts,
// End when there is none.
int64_t APETagStart(TStream& Stream, int64_t Start, int64_t End) {
  uint8_t F[APEFooterBytes];
  if (End - Start < APEFooterBytes || !ReadAt(Stream, End - APEFooterBytes, F, APEFooterBytes) ||
      std::memcmp(F, "APETAGEX", 8) != 0)
    return End;
  const int64_t Bytes = int64_t{Little32(F + 12)} + ((F[23] & 0x80) ? APEFooterBytes : 0);
  return Bytes >= APEFooterBytes && Bytes <= End - Start ? End - Bytes : End;
}

} // namespace

TAudioRange FindAudioRange(TStream& Stream) {
  // A stream of unknown size (0: a pipe, a read callback) ends where its data does; its end is
  // not looked at for tags.
  const bool Sized = Stream.Size() > 0;
  const int64_t Size = Sized ? Stream.Size() : INT64_MAX;
  TAudioRange Range;
  if (WaveRange(Stream, Size, Range)) return Range;
  int64_t Start = 0;
  for (int64_t Next; (Next = SkipID3v2(Stream, Start, Size)) != Start;)
    Start = Next;
  if (!Sized) return {Start, Size};
  int64_t End = Size;
  char Tag[3] = {};
  if (End - Start >= ID3v1Bytes && ReadAt(Stream, End - ID3v1Bytes, Tag, 3) &&
      std::memcmp(Tag, "TAG", 3) == 0)
    End -= ID3v1Bytes;
  return {Start, APETagStart(Stream, Start, End)};
}
