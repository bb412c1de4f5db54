// SPDX-License-Identifier: MIT
// THeader: the decoded header of the frame read last, frame sizes and the stream-length estimates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "decoder/BitStream.h"
#include "decoder/CRC.h"
#include "platform/rtl/Relaxed.h"

class THeader {
public:
  THeader() { Reset(); }
  THeader(const THeader&) = delete;
  THeader& operator=(const THeader&) = delete;

  // Forgets the current stream: sizes, the CRC accumulator and the first-frame state.
  void Reset();
  // Finds and loads the next frame; CRC is the accumulator for a protected frame, else nullptr.
  bool ReadHeader(TBitStream& Stream, TCRC16*& CRC);
  // The accumulated CRC (which restarts) against the frame's CRC word.
  bool ChecksumOK();
  int32_t CalculateFrameSize();
  int32_t BitRate() const;
  int32_t Frequency() const;
  float MSPerFrame() const;
  // The bit-rate index per channel that chooses a Layer II frame's allocation table (MPEG-1):
  // that of the frame's bit rate for single channel, else that of half of it (unsigned: the
  // indices below 4 give very large ones, which choose the table of the highest rates). A
  // free-format frame's rate is free format's own unless the frame tells otherwise
  // (ChooseFreeFormatTable).
  uint32_t ChannelBitrateIndex() const;
  // Frames of the stream: the VBR tag's count when the first frame has one (unless the walk over
  // the frame headers found more: files joined to it), else the walk's count once it has run,
  // else the audio bytes divided by the length of an unpadded frame of the header read last (0
  // if none).
  uint32_t MaxNumberOfFrames(const TBitStream& Stream) const;
  // Counts the stream's frames by their headers alone (never their bodies), from the first audio
  // frame to the end, as the frame search finds them (parts of other formats included); once
  // per stream, and not for a stream of unknown size. Leaves the stream's position alone, so
  // it runs on the thread that reads the stream.
  void WalkFrames(TBitStream& Stream);
  // Visits the frames from the one whose header is at At on, by their headers alone, as the walk
  // finds them: Visit(Offset, Word, Length) for each, until it returns false or the audio ends.
  // Leaves the stream's position alone.
  void VisitFrames(TBitStream& Stream, int64_t At,
                   const std::function<bool(int64_t Offset, uint32_t Word, int64_t Length)>& Visit);
  // Where the first audio frame starts (past a VBR tag frame), once a header has been read.
  int64_t FirstFrameOffset() const { return FFirstFrameOffset; }
  // The header of the frame read last.
  uint32_t Word() const { return FWord; }
  // The header of the stream's first frame (0 before one was read): the output's format.
  uint32_t FirstWord() const { return FFirstWord; }
  // Bits per second over the whole stream (the walk's or the VBR tag's frames and the audio
  // bytes); the bit rate of the header read last while neither is known.
  int32_t AverageBitRate(const TBitStream& Stream) const;
  float TotalMS(const TBitStream& Stream) const;
  // Whether the walk met parts of other formats (files joined).
  bool OtherFormats() const { return FWalkedMS > 0; }
  // Moves Stream back to the first frame (loop mode), whose format holds again there: a rewind
  // after a later part of another format finds the stream's own first frame. Both moves free the
  // CRC accumulator: the next protected frame gets a new one.
  void Rewind(TBitStream& Stream);
  // Moves Stream to the frame at Offset, the Frame'th, whose header is Word and whose length is
  // Length, as VisitFrames found them (a seek): the frames from there on are read as of Word's
  // format, whichever part was read last, and a free-format frame keeps its part's length,
  // which its own position may not show (no header of its kind after it).
  void MoveTo(TBitStream& Stream, int64_t Offset, int32_t Frame, uint32_t Word, int64_t Length);

  // Fields read by the layer decoders; those a window reads while decoding runs are relaxed
  // atomics.
  TRelaxed<int32_t> Layer = 0;
  int32_t ProtectionBit = 1;
  TRelaxed<int32_t> BitrateIndex = 0;
  TRelaxed<int32_t> PaddingBit = 0;
  int32_t ModeExtension = 0;
  TRelaxed<uint8_t> Version = 0;
  // With Version 0: MPEG-2.5, the rates 11.025, 12 and 8 kHz (SampleFrequency 0, 1, 2).
  TRelaxed<bool> MPEG25 = false;
  TRelaxed<uint8_t> Mode = 0;
  TRelaxed<uint8_t> SampleFrequency = 0;
  uint32_t NumberOfSubbands = 0;
  uint32_t IntensityStereoBound = 0;
  bool Copyright = false;
  bool Original = false;
  uint32_t FrameChecksum = 0;
  int32_t FrameSize = 0;
  int32_t Slots = 0;

  // Whether a word is a frame header with a frame length: 12-bit sync (or the 11 bits of an
  // MPEG-2.5 Layer III header), a layer, a sampling frequency and a bit rate that are not
  // reserved (free format has no length of its own).
  static bool IsFrameHeader(uint32_t Word);
  // The length in bytes of the frame a header word starts, header included (0 for no header
  // and for free format).
  static uint32_t FrameLength(uint32_t Word);
  // The sampling frequency in Hz of a frame header word (1 for the reserved index).
  static int32_t FrequencyOf(uint32_t Word);
  // A free-format header: IsFrameHeader but for the bit rate index, which is 0.
  static bool IsFreeFormatHeader(uint32_t Word);
  // Two headers of one stream: the same version, layer and sampling frequency, and both single
  // channel or neither.
  static bool SameKind(uint32_t A, uint32_t B);

  // Two headers of one format: the same version and sampling frequency, and both single
  // channel or neither (the layer may change).
  static bool SameFormat(uint32_t A, uint32_t B);
  // Parts of another format begun so far (files joined): the frame read last is of the part of
  // this number, from 0; a part's first frame is confirmed by the two after it.
  uint32_t Part() const { return FParts; }

  // Frame count of a Xing/Info or VBRI tag in the first frame; 0 when there is none.
  uint32_t VBRFrames() const { return FVBRFrames; }

  // The encoder's delay and padding from the LAME extension of a Xing/Info tag: samples per
  // channel that the encoder added before and after the music.
  struct TEncoderPadding {
    bool Known = false;
    uint32_t Delay = 0;   // 12 bits
    uint32_t Padding = 0; // 12 bits
    uint32_t Frames = 0;  // the tag's frame count as written (0: none), believed or not
  };
  TEncoderPadding EncoderPadding() const { return FEncoderPadding; }

private:
  bool FFirstFrame = false;
  std::unique_ptr<TCRC16> FCRC;
  TRelaxed<uint32_t> FVBRFrames = 0;
  TEncoderPadding FEncoderPadding; // set while the first frame is read, before any thread runs
  TRelaxed<int64_t> FFirstFrameOffset = 0;
  uint32_t FFirstWord = 0; // the first frame's header
  uint32_t FWord = 0;      // the header read last
  uint32_t FPartWord = 0;  // the first header of the part read last: what its frames agree with
  bool FNewPart = false;   // the header found last begins a part
  TRelaxed<uint32_t> FParts = 0;
  bool FWalked = false;
  TRelaxed<uint32_t> FWalkedFrames = 0; // set once the walk has run
  TRelaxed<int64_t> FWalkedBytes = 0;
  TRelaxed<double> FWalkedMS = 0; // every frame's time, when the walk met parts of other formats

  // A free-format part's frame length without padding, found from the distance between its
  // first headers and then kept; 0 for other parts. FFirstFreeBytes: the first part's.
  uint32_t FFreeFormatBytes = 0;
  uint32_t FFirstFreeBytes = 0;

  bool OfThisStream(uint32_t Word) const;
  // Takes Word's version, sampling frequency and sync pattern as those of the frames that follow.
  void AdoptFormat(TBitStream& Stream, uint32_t Word);
  // FrameLength, or a free-format header's length when its part's is FreeBytes (0: unknown).
  static uint32_t LengthOf(uint32_t Word, uint32_t FreeBytes);
  // The unpadded frame length of the free-format part whose first header is Word, at At; 0 when
  // the headers after it give none.
  uint32_t FreeFormatLength(TBitStream& Stream, uint32_t Word, int64_t At) const;
  // The bit-rate index of a fixed-rate frame as long as this free-format one.
  int32_t FixedRateIndex() const;
  // A free-format MPEG-1 Layer II frame does not say which allocation table it was coded with:
  // free format's own (that of the highest rates), which encoders use, or that of the bit rate of
  // its length, in a stream whose bit-rate index was cleared after encoding. The second is taken
  // when the frame cannot hold what the first asks for and can hold what the second does.
  void ChooseFreeFormatTable(const TBitStream& Stream);
  // NumberOfSubbands and IntensityStereoBound of the frame's allocation table.
  void SetSubbands();
  // The bit-rate index whose allocation table a free-format Layer II frame was coded with; 0:
  // free format's own.
  uint32_t FTableIndex = 0;
  // A free-format Layer I or II frame's FixedRateIndex, else 0. Its CRC check also accepts the
  // sum of the header with that index, which a stream whose bit-rate index was cleared after
  // encoding carries.
  uint32_t FFixedRateIndex = 0;

  bool FindHeader(TBitStream& Stream, uint32_t& Header);
  // FreeBytes: the free-format length of Word's part.
  bool Confirmed(TBitStream& Stream, uint32_t Word, int64_t At, int Followers, uint32_t FreeBytes);
  void Decode(uint32_t Header);
  bool IsVBRTagFrame(const TBitStream& Stream, uint32_t Word, uint32_t& Frames,
                     TEncoderPadding& Padding) const;
  // Whether the Layer III frame of header Word, FrameSize bytes after it, holds a Xing, Info or
  // VBRI tag where encoders put it; Body holds at least the first TagBytes of its body (or all).
  static constexpr int TagBytes = 52;
  static bool HoldsVBRTag(uint32_t Word, int32_t FrameSize, const uint8_t* Body);
};
