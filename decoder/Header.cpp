// SPDX-License-Identifier: MIT
// THeader: header decoding, frame sizes, CRC start, stream-length estimates and VBR tags.
#include "decoder/Header.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/OBuffer.h"
#include "decoder/SubBand2.h"

namespace {

#include "decoder/generated/BitRates.inc"

// [Version, or 2 for MPEG-2.5][SampleFrequency]; the reserved index 3 holds 1 so that nothing
// divides by zero.
constexpr int32_t Frequencies[3][4] = {
    {22050, 24000, 16000, 1}, {44100, 48000, 32000, 1}, {11025, 12000, 8000, 1}};

// MPEG-2.5 (a quarter of the MPEG-1 rates) has an 11-bit sync, its 12th bit 0 with the version
// bit 0; it exists in Layer III alone.
bool IsMPEG25(uint32_t Word) {
  return (Word & 0xFFF80000u) == 0xFFE00000u;
}
// The sync and version bits of a frame header: MPEG-1, MPEG-2, or MPEG-2.5 in Layer III.
bool HasSync(uint32_t Word) {
  return (Word & 0xFFF00000u) == 0xFFF00000u || (IsMPEG25(Word) && ((Word >> 17) & 3) == 1);
}
int RateRow(uint32_t Word) {
  return IsMPEG25(Word) ? 2 : static_cast<int>((Word >> 19) & 1);
}
// [Layer - 1][SampleFrequency]: 384 or 1152 samples at 44.1, 48 and 32 kHz.
constexpr float MSPerFrameTable[3][4] = {{8.707483f, 8.0f, 12.0f, 0.0f},
                                         {26.122450f, 24.0f, 36.0f, 0.0f},
                                         {26.122450f, 24.0f, 36.0f, 0.0f}};

// The smallest frame any header describes (MPEG-2 Layer III, 8 kbit/s, 24 kHz); a tag that
// claims more frames than the stream could hold is not believed.
constexpr int64_t SmallestFrameBytes = 24;

uint32_t BigEndian32(const TBitStream& S, int At) {
  return (uint32_t{S.BodyByte(At)} << 24) | (uint32_t{S.BodyByte(At + 1)} << 16) |
         (uint32_t{S.BodyByte(At + 2)} << 8) | S.BodyByte(At + 3);
}

bool BodyHas(const TBitStream& S, int At, const char* Text) {
  for (int i = 0; i < 4; ++i)
    if (S.BodyByte(At + i) != static_cast<uint8_t>(Text[i])) return false;
  return true;
}

// CRC-16 with the reflected polynomial 0xA001 from 0, as LAME protects its extension.
uint16_t ReflectedCRC16(uint16_t CRC, uint8_t Byte) {
  CRC ^= Byte;
  for (int i = 0; i < 8; ++i)
    CRC = (CRC & 1) ? static_cast<uint16_t>((CRC >> 1) ^ 0xA001) : static_cast<uint16_t>(CRC >> 1);
  return CRC;
}

// The LAME extension at body offset At of a Xing/Info frame (header Word): a 9-byte encoder
// name, then at byte 21 the delay and padding as two 12-bit numbers, at byte 34 a CRC of the frame
// from its header up to there. It is believed when that CRC holds, or when the name is LAME's or
// FFmpeg's (whose extension a tag editor may have touched): other encoders leave other data
// there, or zeros.
THeader::TEncoderPadding ReadEncoderPadding(const TBitStream& S, uint32_t Word, int At,
                                            int32_t FrameSize) {
  constexpr int CRCAt = 34;
  if (At < 0 || At + CRCAt + 2 > FrameSize) return {};
  uint16_t CRC = 0;
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    CRC = ReflectedCRC16(CRC, static_cast<uint8_t>(Word >> Shift));
  for (int i = 0; i < At + CRCAt; ++i)
    CRC = ReflectedCRC16(CRC, S.BodyByte(i));
  const uint16_t Stored =
      static_cast<uint16_t>(S.BodyByte(At + CRCAt) << 8 | S.BodyByte(At + CRCAt + 1));
  if (CRC != Stored && !BodyHas(S, At, "LAME") && !BodyHas(S, At, "Lavc") &&
      !BodyHas(S, At, "Lavf"))
    return {};
  THeader::TEncoderPadding Padding;
  Padding.Known = true;
  const uint32_t B0 = S.BodyByte(At + 21), B1 = S.BodyByte(At + 22), B2 = S.BodyByte(At + 23);
  Padding.Delay = B0 << 4 | B1 >> 4;
  Padding.Padding = (B1 & 15) << 8 | B2;
  return Padding;
}

// The length of a frame in bytes, header included; unsigned arithmetic, truncating division.
uint32_t FrameBytes(int32_t Layer, uint8_t Version, uint32_t BitRate, uint32_t Frequency,
                    uint32_t Padding) {
  if (Layer == 1) return (12 * BitRate / Frequency + Padding) * 4;
  uint32_t n = 144 * BitRate / Frequency;
  if (Version == 0 && Layer == 3) n >>= 1; // 576 samples per frame; Layer II keeps 1152
  return n + Padding;
}

// Whether the allocation and scale-factor fields of the Layer I frame at At hold no forbidden
// value (allocation 15, scale factor 63): a cheap test of a Layer I candidate, since program code
// and data are full of FF FF pairs.
bool Layer1FieldsAllowed(TBitStream& Stream, uint32_t Word, int64_t At) {
  const uint32_t Mode = (Word >> 6) & 3;
  const int Channels = Mode == 3 ? 1 : 2;
  const int Bound = Mode == 1 ? 4 * static_cast<int>((Word >> 4) & 3) + 4 : 32;
  // At most 64 allocations of 4 bits and 64 scale factors of 6 bits.
  uint8_t Bytes[80] = {};
  const int64_t Body = At + 4 + (((Word >> 16) & 1) == 0 ? 2 : 0);
  // Only the frame's own bytes are looked at; fields past them read as zeros.
  const int64_t FrameEnd = At + THeader::FrameLength(Word);
  const auto Have = [&] { return std::min(Stream.AudioEnd(), FrameEnd) - Body; };
  const int64_t Asked = Have();
  if (Asked <= 0) return true;
  // A pipe learns its end by reading: a peek past it is made again up to the end.
  if (!Stream.PeekBytes(Body, Bytes, static_cast<int>(std::min<int64_t>(Asked, 80)))) {
    const int64_t Known = Have();
    if (Known <= 0 || Known >= Asked ||
        !Stream.PeekBytes(Body, Bytes, static_cast<int>(std::min<int64_t>(Known, 80))))
      return true;
  }
  uint32_t Bit = 0;
  auto Get = [&](uint32_t N) {
    uint32_t V = 0;
    for (uint32_t i = 0; i < N; ++i, ++Bit)
      V = V << 1 | (Bit < 640 ? (Bytes[Bit >> 3] >> (7 - (Bit & 7))) & 1 : 0);
    return V;
  };
  uint32_t Allocation[32][2];
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < Channels; ++ch) {
      Allocation[sb][ch] = sb < Bound || ch == 0 ? Get(4) : Allocation[sb][0];
      if (Allocation[sb][ch] == 15) return false;
    }
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < Channels; ++ch)
      if (Allocation[sb][ch] != 0 && Get(6) == 63) return false;
  return true;
}

// Whether the Layer III frame at At of Length bytes holds a Xing, Info or VBRI tag where
// THeader::IsVBRTagFrame looks for one (a joined file's tag frame, which is no audio).
bool TagFrameAt(TBitStream& Stream, uint32_t Word, int64_t At, int64_t Length) {
  if (((Word >> 17) & 3) != 1) return false;
  const bool Mono = ((Word >> 6) & 3) == 3;
  const int SideInfo = ((Word >> 19) & 1) != 0 ? (Mono ? 17 : 32) : (Mono ? 9 : 17);
  const int64_t Body = Length - 4;
  const auto Has = [&](int Offset, const char* Text) {
    uint8_t Bytes[4];
    return Stream.PeekBytes(At + 4 + Offset, Bytes, 4) && std::memcmp(Bytes, Text, 4) == 0;
  };
  for (const int Offset : {SideInfo, SideInfo + 2}) {
    if (Offset == SideInfo + 2 && ((Word >> 16) & 1) != 0) break;
    if (Offset + 12 <= Body && (Has(Offset, "Xing") || Has(Offset, "Info"))) return true;
  }
  return 32 + 18 <= Body && Has(32, "VBRI");
}

// The bytes a header's padding bit adds: a slot, of 4 bytes in Layer I.
uint32_t PaddingBytes(uint32_t Word) {
  return ((Word >> 17) & 3) == 3 ? 4 * ((Word >> 9) & 1) : (Word >> 9) & 1;
}

} // namespace

void THeader::Reset() {
  FrameSize = 0;
  Slots = 0;
  FCRC.reset();
  FFirstFrame = false;
  FVBRFrames = 0;
  FEncoderPadding = {};
  FFirstFrameOffset = 0;
  FFirstWord = 0;
  FWord = 0;
  FPartWord = 0;
  FNewPart = false;
  FParts = 0;
  FWalked = false;
  FWalkedMS = 0;
  FWalkedFrames = 0;
  FWalkedBytes = 0;
  FFreeFormatBytes = 0;
  FFirstFreeBytes = 0;
  FFixedRateIndex = 0;
  FTableIndex = 0;
}

bool THeader::IsFrameHeader(uint32_t Word) {
  return HasSync(Word) && ((Word >> 17) & 3) != 0 && ((Word >> 12) & 15) != 15 &&
         ((Word >> 12) & 15) != 0 && ((Word >> 10) & 3) != 3;
}

bool THeader::IsFreeFormatHeader(uint32_t Word) {
  return HasSync(Word) && ((Word >> 17) & 3) != 0 && ((Word >> 12) & 15) == 0 &&
         ((Word >> 10) & 3) != 3;
}

uint32_t THeader::LengthOf(uint32_t Word, uint32_t FreeBytes) {
  if (FreeBytes == 0 || !IsFreeFormatHeader(Word)) return FrameLength(Word);
  return FreeBytes + PaddingBytes(Word);
}

// The first header of a free-format part: the frame's length is the distance to the next header
// of its kind, also free format, and a third one must follow at that length again.
uint32_t THeader::FreeFormatLength(TBitStream& Stream, uint32_t Word, int64_t At) const {
  const uint32_t Padding = PaddingBytes(Word);
  // The body must fit the bit stream's buffer, and a Layer III frame must hold its header, CRC
  // and side information.
  constexpr int64_t Longest = TBitStream::BufferBytes + 4;
  int64_t Shortest = 24;
  if (((Word >> 17) & 3) == 1) {
    const bool Mono = ((Word >> 6) & 3) == 3;
    const int64_t SideInfo = ((Word >> 19) & 1) ? (Mono ? 17 : 32) : (Mono ? 9 : 17);
    Shortest = std::max<int64_t>(Shortest, 4 + (((Word >> 16) & 1) == 0 ? 2 : 0) + SideInfo + 1);
  }
  for (int64_t Next = At + Shortest; Next <= At + Longest; ++Next) {
    uint32_t Second = 0;
    if (!Stream.PeekWord(Next, Second)) return 0;
    if (!IsFreeFormatHeader(Second) || !SameKind(Word, Second) || ((Word ^ Second) & 0x1000Fu))
      continue;
    const uint32_t Bytes = static_cast<uint32_t>(Next - At) - Padding;
    const int64_t Third = Next + LengthOf(Second, Bytes);
    uint32_t Word3 = 0;
    const bool Peeked = Stream.PeekWord(Third, Word3); // a pipe finds its end by reading
    const int64_t Left = Stream.AudioEnd() - Third;
    if ((Left >= 0 && Left < 4) || (Peeked && IsFreeFormatHeader(Word3) && SameKind(Word, Word3)))
      return Bytes;
  }
  return 0;
}

int32_t THeader::FrequencyOf(uint32_t Word) {
  return Frequencies[RateRow(Word)][(Word >> 10) & 3];
}

uint32_t THeader::FrameLength(uint32_t Word) {
  if (!IsFrameHeader(Word)) return 0;
  const int32_t L = 4 - static_cast<int32_t>((Word >> 17) & 3);
  const uint8_t V = static_cast<uint8_t>((Word >> 19) & 1);
  const uint32_t br = static_cast<uint32_t>(BitRates[V][L - 1][(Word >> 12) & 15]);
  const uint32_t f = static_cast<uint32_t>(Frequencies[RateRow(Word)][(Word >> 10) & 3]);
  return FrameBytes(L, V, br, f, (Word >> 9) & 1);
}

bool THeader::SameKind(uint32_t A, uint32_t B) {
  // Sync, version and layer bits, the sampling frequency, and whether both are single channel.
  return ((A ^ B) & 0xFFFE0C00u) == 0 && (((A >> 6) & 3) == 3) == (((B >> 6) & 3) == 3);
}

// A header found away from where the frame before it ended is believed only when the headers of
// the next Followers frames follow at their lengths, of the same kind and with the same
// protection and emphasis bits (encoders keep them; FFmpeg's tag frame has other copyright and
// original bits than its audio), or when the audio ends first.
bool THeader::Confirmed(TBitStream& Stream, uint32_t Word, int64_t At, int Followers,
                        uint32_t FreeBytes) {
  constexpr uint32_t Constant = 0x10003u;
  // The reserved emphasis, and a word that repeats right after itself (a table in a program's
  // data) start no stream.
  uint32_t Body = 0;
  if ((Word & 3) == 2 || (Stream.PeekWord(At + 4, Body) && Body == Word)) return false;
  const bool Layer1 = ((Word >> 17) & 3) == 3;
  for (int Seen = 0; Seen < Followers; ++Seen) {
    if (Layer1 && !Layer1FieldsAllowed(Stream, Word, At)) return false;
    const int64_t Next = At + LengthOf(Word, FreeBytes);
    uint32_t Follower = 0;
    const bool Peeked = Stream.PeekWord(Next, Follower); // a pipe finds its end by reading
    const int64_t Left = Stream.AudioEnd() - Next;
    // The audio ends with this frame, or (a cut file) within a frame already confirmed.
    if (Left < 4 && (Left >= 0 || Seen > 0)) return true;
    if (!Peeked || LengthOf(Follower, FreeBytes) == 0 || !SameKind(Word, Follower) ||
        ((Word ^ Follower) & Constant) != 0)
      return false;
    Word = Follower;
    At = Next;
  }
  return true;
}

// A header right where the frame read last ended needs no proof; any other is confirmed first,
// the first of a stream by two frames after it, one after lost sync by one. Candidates that are
// no frame header (reserved layer or frequency, forbidden or free bit rate) are passed
// over.
bool THeader::FindHeader(TBitStream& Stream, uint32_t& Header) {
  const int64_t Expected = Stream.Position();
  for (;;) {
    // Loose after the first frame too: a header of another format may start a new part.
    if (!Stream.SyncHeader(Header, false)) return false;
    const int64_t At = Stream.Position() - 4;
    if (FFirstFrame && !OfThisStream(Header)) {
      // Another sampling frequency, version or channel count (files joined): believed as a
      // stream's first header is, when two more frames of its own format follow.
      const uint32_t Free = IsFreeFormatHeader(Header) ? FreeFormatLength(Stream, Header, At) : 0;
      if ((IsFrameHeader(Header) || Free != 0) && Confirmed(Stream, Header, At, 2, Free)) {
        FFreeFormatBytes = Free;
        FNewPart = true;
        return true;
      }
      Stream.RejectHeader();
      continue;
    }
    // A free-format header whose part has no length yet (the first frame, or free format after
    // fixed-rate frames of its format), or whose frame is not followed at that length (a part of
    // another length): the length its headers give, if any.
    const uint32_t Kept = FFreeFormatBytes;
    const int Followers = At == Expected ? 2 : 5;
    if (IsFreeFormatHeader(Header) && (Kept == 0 || !Confirmed(Stream, Header, At, 1, Kept))) {
      const uint32_t Found = FreeFormatLength(Stream, Header, At);
      if (Found != 0 && Found != Kept && Confirmed(Stream, Header, At, Followers, Found)) {
        FFreeFormatBytes = Found;
        return true;
      }
    }
    if (LengthOf(Header, Kept) != 0 &&
        ((FFirstFrame && At == Expected) ||
         Confirmed(Stream, Header, At, FFirstFrame ? 1 : Followers, Kept)))
      return true;
    Stream.RejectHeader();
  }
}

void THeader::Decode(uint32_t h) {
  FWord = h;
  Layer = 4 - static_cast<int32_t>((h >> 17) & 3);
  ProtectionBit = (h >> 16) & 1;
  BitrateIndex = (h >> 12) & 15;
  PaddingBit = (h >> 9) & 1;
  Mode = static_cast<uint8_t>((h >> 6) & 3);
  ModeExtension = (h >> 4) & 3;
  Copyright = (h & 8) != 0;
  Original = (h & 4) != 0;
  FTableIndex = 0;
  SetSubbands();
}

uint32_t THeader::ChannelBitrateIndex() const {
  const auto Index = static_cast<uint32_t>(BitrateIndex == 0 ? FTableIndex : BitrateIndex.Load());
  return Mode == 3 ? Index : (Index == 4 ? 1 : Index - 4);
}

void THeader::SetSubbands() {
  const uint32_t c = ChannelBitrateIndex();
  if (Layer == 1)
    NumberOfSubbands = 32;
  else if (Layer == 2 && Version == 0)
    NumberOfSubbands = 30; // lower sampling frequencies: one allocation table at every rate
  else if (c == 1 || c == 2)
    NumberOfSubbands = SampleFrequency == 2 ? 12 : 8;
  else if (SampleFrequency == 1 || (c >= 3 && c <= 5))
    NumberOfSubbands = 27;
  else
    NumberOfSubbands = 30;
  IntensityStereoBound = Mode == 1 ? 4 * ModeExtension + 4 : 0;
  if (NumberOfSubbands < IntensityStereoBound) IntensityStereoBound = NumberOfSubbands;
}

int32_t THeader::FixedRateIndex() const {
  const int32_t Rate = BitRate();
  const auto& Row = BitRates[Version & 1][Layer - 1];
  int32_t Nearest = 1;
  for (int32_t i = 2; i < 15; ++i)
    if (std::abs(Row[i] - Rate) < std::abs(Row[Nearest] - Rate)) Nearest = i;
  return Nearest;
}

void THeader::ChooseFreeFormatTable(const TBitStream& Stream) {
  const uint32_t FrameBits = 8 * static_cast<uint32_t>(FrameSize + 4);
  if (Layer2FrameBits(Stream, *this) <= FrameBits) return;
  FTableIndex = FFixedRateIndex;
  SetSubbands();
  if (Layer2FrameBits(Stream, *this) <= FrameBits) return;
  FTableIndex = 0;
  SetSubbands();
}

bool THeader::ReadHeader(TBitStream& Stream, TCRC16*& CRC) {
  uint32_t h = 0;
  for (;;) {
    FNewPart = false;
    if (!FindHeader(Stream, h)) return false;
    const bool First = !FFirstFrame;
    const bool NewPart = FNewPart;
    if (First || NewPart) AdoptFormat(Stream, h);
    if (NewPart) FParts = FParts + 1;
    if (First) {
      FFirstFrame = true;
      FFirstWord = h;
      FFirstFreeBytes = FFreeFormatBytes;
      FFirstFrameOffset = Stream.Position() - 4;
      // A rewind goes back to this frame rather than to the junk before it.
      Stream.SetAudioStart(FFirstFrameOffset);
    }
    Decode(h);
    CalculateFrameSize();
    if (BitRate() == 0 && FFreeFormatBytes == 0) return false;
    if (!Stream.ReadFrame(FrameSize)) return false;
    uint32_t TagFrames = 0;
    if (First && IsVBRTagFrame(Stream, h, TagFrames, FEncoderPadding)) {
      // The tag frame carries no audio: the stream starts after it, also when it is rewound.
      const int64_t AudioStart = Stream.Position();
      Stream.SetAudioStart(AudioStart);
      Stream.UncountFrame();
      FFirstFrameOffset = AudioStart;
      const int64_t MostFrames = Stream.AudioBytes(AudioStart) / SmallestFrameBytes + 1;
      FVBRFrames = TagFrames > 0 && TagFrames <= MostFrames ? TagFrames : 0;
      continue;
    }
    TEncoderPadding Unused;
    if (NewPart && IsVBRTagFrame(Stream, h, TagFrames, Unused)) {
      // A joined file's tag frame is no audio either.
      Stream.UncountFrame();
      continue;
    }
    break;
  }
  FFixedRateIndex = 0;
  if (BitrateIndex == 0 && Layer != 3) {
    FFixedRateIndex = static_cast<uint32_t>(FixedRateIndex());
    if (Layer == 2 && Version == 1) ChooseFreeFormatTable(Stream);
  }
  if (ProtectionBit == 0) {
    FrameChecksum = Stream.GetBits(16);
    if (!FCRC) FCRC = std::make_unique<TCRC16>();
    FCRC->AddBits(h, 16);
    CRC = FCRC.get();
  } else {
    CRC = nullptr;
  }
  return true;
}

// A Layer III first frame whose body holds "Xing" or "Info" as many bytes after the header as
// the side information takes, or "VBRI" 32 bytes after it. Frames is the frame count it gives (0
// when it gives none). LAME puts the tag at that offset in CRC-protected frames too (the CRC word
// takes two of the side information's bytes); a tag after the CRC word is accepted as well.
bool THeader::HoldsVBRTag(uint32_t Word, int32_t FrameSize, const uint8_t* Body) {
  if (((Word >> 17) & 3) != 1) return false;
  const auto Has = [&](int At, const char* Text) {
    return std::equal(Text, Text + 4, Body + At,
                      [](char C, uint8_t B) { return static_cast<uint8_t>(C) == B; });
  };
  const bool Mono = ((Word >> 6) & 3) == 3;
  const int SideInfo = ((Word >> 19) & 1) ? (Mono ? 17 : 32) : (Mono ? 9 : 17);
  for (const int At : {SideInfo, SideInfo + 2}) {
    if (At == SideInfo + 2 && ((Word >> 16) & 1) != 0) break;
    if (At + 12 <= FrameSize && (Has(At, "Xing") || Has(At, "Info"))) return true;
  }
  return 32 + 18 <= FrameSize && Has(32, "VBRI");
}

bool THeader::IsVBRTagFrame(const TBitStream& Stream, uint32_t Word, uint32_t& Frames,
                            TEncoderPadding& Padding) const {
  if (Layer != 3 || !HoldsVBRTag(Word, FrameSize, Stream.Body())) return false;
  const bool Mono = Mode == 3;
  const int SideInfo = Version == 1 ? (Mono ? 17 : 32) : (Mono ? 9 : 17);
  for (const int At : {SideInfo, SideInfo + 2}) {
    if (At == SideInfo + 2 && ProtectionBit != 0) break;
    if (At + 12 <= FrameSize && (BodyHas(Stream, At, "Xing") || BodyHas(Stream, At, "Info"))) {
      const uint32_t Flags = BigEndian32(Stream, At + 4);
      Frames = (Flags & 1) ? BigEndian32(Stream, At + 8) : 0;
      // The fields the flags announce: frames, bytes, a 100-byte table of contents, quality.
      const int Extension = At + 8 + ((Flags & 1) ? 4 : 0) + ((Flags & 2) ? 4 : 0) +
                            ((Flags & 4) ? 100 : 0) + ((Flags & 8) ? 4 : 0);
      Padding = ReadEncoderPadding(Stream, Word, Extension, FrameSize);
      Padding.Frames = Frames;
      return true;
    }
  }
  if (32 + 18 <= FrameSize && BodyHas(Stream, 32, "VBRI")) {
    Frames = BigEndian32(Stream, 32 + 14);
    return true;
  }
  return false;
}

bool THeader::ChecksumOK() {
  if (!FCRC) return false;
  const uint32_t Length = FCRC->Length();
  const uint16_t Sum = FCRC->Checksum(), Stored = static_cast<uint16_t>(FrameChecksum);
  if (Sum == Stored) return true;
  if (FFixedRateIndex == 0 || Length < 16) return false;
  // The CRC is linear in the message: the fixed-rate header's sum differs from this one's by the
  // sum from 0 of the bit-rate bits that differ, followed by as many zeros as bits came after
  // them.
  uint32_t Change = 0;
  const auto Step = [&Change](uint32_t Bit) {
    const uint32_t Top = (Change >> 15) & 1;
    Change = (Change << 1) & 0xFFFF;
    if (Top ^ Bit) Change ^= TCRC16::Polynomial;
  };
  for (int i = 15; i >= 0; --i)
    Step(((FFixedRateIndex << 12) >> i) & 1);
  for (uint32_t i = 16; i < Length; ++i)
    Step(0);
  return static_cast<uint16_t>(Sum ^ Change) == Stored;
}

int32_t THeader::CalculateFrameSize() {
  const uint32_t br = static_cast<uint32_t>(BitRate());
  const uint32_t f = static_cast<uint32_t>(Frequency());
  const uint32_t Padding = static_cast<uint32_t>(PaddingBit.Load());
  const uint32_t n = BitrateIndex == 0 && FFreeFormatBytes != 0
                         ? FFreeFormatBytes + (Layer == 1 ? 4 * Padding : Padding)
                         : FrameBytes(Layer, Version, br, f, Padding);
  if (Layer == 3) {
    const uint32_t s = Version == 1 ? (Mode == 3 ? 17 : 32) : (Mode == 3 ? 9 : 17);
    const uint32_t Overhead = s + (ProtectionBit == 0 ? 2 : 0) + 4;
    Slots = n > Overhead ? static_cast<int32_t>(n - Overhead) : 0;
  } else {
    Slots = 0;
  }
  FrameSize = static_cast<int32_t>(n - 4);
  return FrameSize;
}

int32_t THeader::BitRate() const {
  const int32_t L = Layer;
  if (L < 1 || L > 3) return 0;
  if (BitrateIndex == 0 && FFreeFormatBytes != 0) {
    // Free format: the bit rate that gives the stream's frame length.
    const int64_t Samples = L == 1 ? 384 : (L == 3 && Version == 0 ? 576 : 1152);
    return static_cast<int32_t>(int64_t{FFreeFormatBytes} * 8 * Frequency() / Samples);
  }
  return BitRates[Version & 1][L - 1][BitrateIndex & 15];
}

int32_t THeader::Frequency() const {
  return Frequencies[MPEG25 ? 2 : Version & 1][SampleFrequency & 3];
}

float THeader::MSPerFrame() const {
  const int32_t L = Layer;
  if (L < 1 || L > 3) return 0.0f;
  // Half the sampling frequency: a Layer I or II frame lasts twice as long (Layer III frames
  // halve their samples too); a quarter of it: a Layer III frame lasts twice as long.
  const float MS = MSPerFrameTable[L - 1][SampleFrequency & 3];
  return (Version == 0 && L != 3) || MPEG25 ? 2.0f * MS : MS;
}

void THeader::Rewind(TBitStream& Stream) {
  Stream.Reset();
  FCRC.reset();
  if (!FFirstFrame) return;
  AdoptFormat(Stream, FFirstWord);
  FFreeFormatBytes = FFirstFreeBytes;
  FParts = 0;
}

void THeader::MoveTo(TBitStream& Stream, int64_t Offset, int32_t Frame, uint32_t Word,
                     int64_t Length) {
  Stream.MoveTo(Offset, Frame);
  FCRC.reset();
  AdoptFormat(Stream, Word);
  if (IsFreeFormatHeader(Word))
    FFreeFormatBytes = static_cast<uint32_t>(Length) - PaddingBytes(Word);
}

void THeader::AdoptFormat(TBitStream& Stream, uint32_t Word) {
  Version = static_cast<uint8_t>((Word >> 19) & 1);
  MPEG25 = IsMPEG25(Word);
  SampleFrequency = static_cast<uint8_t>((Word >> 10) & 3);
  Stream.SetSyncWord(Word & 0xFFF80CC0u);
  FPartWord = Word;
}

bool THeader::SameFormat(uint32_t A, uint32_t B) {
  return ((A ^ B) & 0xFFF80C00u) == 0 && (((A >> 6) & 3) == 3) == (((B >> 6) & 3) == 3);
}

bool THeader::OfThisStream(uint32_t Word) const {
  return SameFormat(Word, FPartWord);
}

void THeader::VisitFrames(
    TBitStream& Stream, int64_t At,
    const std::function<bool(int64_t Offset, uint32_t Word, int64_t Length)>& Visit) {
  const int64_t End = Stream.AudioEnd();
  uint32_t Part = FFirstWord;      // the format of the frames walked last
  uint32_t Free = FFirstFreeBytes; // and their free-format length
  // A header that begins a part, as the frame search takes it: of another format, or in free
  // format of a length of its own.
  const auto StartsPart = [&](uint32_t Word, int64_t Offset, bool Resync) {
    const bool Same = SameFormat(Word, Part), FreeFormat = IsFreeFormatHeader(Word);
    if (Same && !(FreeFormat && (Free == 0 || !Confirmed(Stream, Word, Offset, 1, Free))))
      return false;
    const uint32_t Bytes = FreeFormat ? FreeFormatLength(Stream, Word, Offset) : 0;
    if ((!IsFrameHeader(Word) && Bytes == 0) || (Same && Bytes == Free) ||
        !Confirmed(Stream, Word, Offset, Same && Resync ? 5 : 2, Bytes))
      return false;
    Free = Bytes;
    return true;
  };
  const auto OfPart = [&](uint32_t Word) {
    return SameFormat(Word, Part) && LengthOf(Word, Free) != 0;
  };
  while (At + 4 <= End) {
    uint32_t Word = 0;
    bool NewPart = false;
    if (Stream.PeekWord(At, Word) && ((NewPart = StartsPart(Word, At, false)) || OfPart(Word))) {
      Part = Word;
      const int64_t Length = LengthOf(Word, Free);
      if (At + Length > End) break; // a frame cut short is not decoded
      // A part's VBR tag frame is no audio, as the frame search takes it.
      uint8_t Body[TagBytes] = {};
      const int32_t Peek = static_cast<int32_t>(std::min<int64_t>(Length - 4, TagBytes));
      if (NewPart && Peek > 0 && Stream.PeekBytes(At + 4, Body, Peek) &&
          HoldsVBRTag(Word, static_cast<int32_t>(Length - 4), Body)) {
        At += Length;
        continue;
      }
      if (!Visit(At, Word, Length)) return;
      At += Length;
      continue;
    }
    // Lost sync: on at the next header that the frame search would confirm.
    for (++At; At + 4 <= End; ++At)
      if (Stream.PeekWord(At, Word) &&
          ((OfPart(Word) && Confirmed(Stream, Word, At, 1, Free)) || StartsPart(Word, At, true)))
        break;
  }
}

void THeader::WalkFrames(TBitStream& Stream) {
  if (!FFirstFrame || FWalked || Stream.StreamSize() <= 0) return;
  FWalked = true;
  uint32_t Frames = 0;
  int64_t Bytes = 0;
  double MS = 0;
  uint32_t Part = FFirstWord;
  bool Parts = false;
  uint32_t Last = FFirstWord;
  VisitFrames(Stream, FFirstFrameOffset, [&](int64_t At, uint32_t Word, int64_t Length) {
    // A joined file's tag frame is no audio: the frame loop skips it.
    const bool NewPart = !SameFormat(Word, Last);
    Last = Word;
    if (NewPart && TagFrameAt(Stream, Word, At, Length)) return true;
    ++Frames;
    Bytes += Length;
    const int32_t L = 4 - static_cast<int32_t>((Word >> 17) & 3);
    const uint8_t V = static_cast<uint8_t>((Word >> 19) & 1);
    MS += 1000.0 * SamplesPerFrame(L, V) / FrequencyOf(Word);
    Parts = Parts || !SameFormat(Word, Part);
    return true;
  });
  FWalkedBytes = Bytes;
  FWalkedMS = Parts ? MS : 0.0;
  FWalkedFrames = Frames;
}

int32_t THeader::AverageBitRate(const TBitStream& Stream) const {
  uint32_t Frames = FVBRFrames;
  int64_t Bytes = Stream.AudioBytes(FFirstFrameOffset);
  if (Frames == 0 && FWalkedFrames != 0) {
    Frames = FWalkedFrames;
    Bytes = FWalkedBytes;
  }
  const int32_t L = Layer;
  if (Frames == 0 || L < 1 || L > 3) return BitRate();
  const int64_t Samples = int64_t{Frames} * (L == 1 ? 384 : (L == 3 && Version == 0 ? 576 : 1152));
  return static_cast<int32_t>(
      std::llround(8.0 * static_cast<double>(Bytes) * Frequency() / static_cast<double>(Samples)));
}

uint32_t THeader::MaxNumberOfFrames(const TBitStream& Stream) const {
  // The walk finds more frames than the tag of a file that others were joined to.
  const uint32_t Tagged = FVBRFrames, Walked = FWalkedFrames;
  if (Tagged != 0 && Walked <= Tagged) return Tagged;
  if (Walked != 0) return Walked;
  const uint32_t br = static_cast<uint32_t>(BitRate());
  const uint32_t f = static_cast<uint32_t>(Frequency());
  uint32_t Unpadded;
  if (Layer == 1) {
    Unpadded = 4 * (12 * br / f);
  } else {
    Unpadded = 144 * br / f;
    if (Version == 0 && Layer == 3) Unpadded >>= 1;
  }
  if (Unpadded == 0) return 0;
  const int64_t Frames = Stream.AudioBytes(FFirstFrameOffset) / Unpadded;
  return Frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Frames);
}

float THeader::TotalMS(const TBitStream& Stream) const {
  // Parts of other formats: each frame's own time.
  if (const double Walked = FWalkedMS; Walked > 0) return static_cast<float>(Walked);
  return static_cast<float>(static_cast<double>(MaxNumberOfFrames(Stream)) * MSPerFrame());
}
