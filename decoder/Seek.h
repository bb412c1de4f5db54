// SPDX-License-Identifier: MIT
// TSeeker: moves a stream to the frame that holds a given sample, found through an index of frame
// positions that a walk over the headers makes, and decodes the frames before it with their PCM
// dropped, so that from the landing frame on the output is that of a decode from the start.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/BitStream.h"
#include "decoder/CRC.h"
#include "decoder/FrameDecoder.h"
#include "decoder/Header.h"

class TSeeker {
public:
  struct TLanding {
    // False when the stream reads only forward (its size is unknown, a pipe) and the sample lies
    // behind the frame loaded: nothing has moved.
    bool Moved = false;
    // A frame is loaded: the next DecodeFrame decodes the landing frame. False past the end.
    bool More = false;
    // Samples per channel of the stream before the landing frame, counted from the first audio
    // frame; past the end, the stream's length.
    int64_t Sample = 0;
    // What a decode from the start outputs before the landing frame, samples per channel at the
    // first frame's rate: Sample but for the leading Layer III frames it skips (their main data
    // begins before the first frame of their run) and for parts of another rate, converted (a
    // landing in such a part: the output's sample nearest to the landing frame's start).
    int64_t Output = 0;
  };

  // Forgets the index: for a new stream.
  void Reset();
  // Moves Stream to the frame that holds Sample (samples per channel of a decode from the
  // start's output) and loads it into Header, as ReadHeader would. Frames is reset and decodes the
  // frames needed before it (their Layer III main data and the filters' history); CRC becomes the
  // header's accumulator for the landing frame. A stream that is not Seekable is decoded
  // forward from the frame loaded to the one that holds Sample. Header must have read the
  // stream's first frame; Loaded: it holds a frame not yet decoded (ReadHeader's result).
  TLanding Seek(TBitStream& Stream, THeader& Header, TFrameDecoder& Frames, TCRC16*& CRC,
                uint8_t Select, bool Loaded, int64_t Sample);

private:
  // What a decode from the start has done before a frame, as far as its output is concerned:
  // the part of one format it is in (whose samples the output converts to the first frame's
  // rate when its own is another), and the run of Layer III frames of one decoder.
  struct TPart {
    uint32_t Word = 0;  // the header of the frame before (0: none)
    int64_t Output = 0; // samples per channel output before the part
    int64_t Input = 0;  // samples per channel the part's frames decoded so far
  };
  struct TRun {
    bool Started = false; // a frame of the run had its main data complete
    int32_t Appended = 0; // main-data bytes the run's frames appended before that
  };
  struct TMark {
    int64_t Offset = 0; // of the frame's header
    int32_t Frame = 0;  // frames before it, from the first audio frame
    int64_t Sample = 0; // samples per channel before it, each frame's own
    int64_t Output = 0; // samples per channel a decode from the start outputs before it
    TPart Part;
    TRun Run;
  };
  // Every MarkEvery-th frame walked so far, from frame 0.
  static constexpr int32_t MarkEvery = 64;
  std::vector<TMark> FMarks;
  TMark FWalked;           // where the walk goes on: the frame after the last one walked
  bool FWalkedAll = false; // the walk has reached the end of the audio
  bool FStarted = false;
  // Where a forward seek left the stream: Frame is the frame loaded.
  TMark FForward{0, -1, 0, 0, {}, {}};

  int32_t FRate = 0; // the output's: the first frame's sampling frequency

  // Walks the headers on until the frame that holds Sample has been walked, or the end.
  void Extend(TBitStream& Stream, THeader& Header, int64_t Sample);
  // Takes the frame at Offset (header Word, Length bytes) after Mark, and Mark then describes
  // the frame after it.
  void Step(TBitStream& Stream, TMark& Mark, int64_t Offset, uint32_t Word, int64_t Length) const;
  // Takes a frame of header Word that a decode from the start decoded (or skipped) after Mark.
  void Advance(TMark& Mark, uint32_t Word, bool Decoded) const;
  TLanding Forward(TBitStream& Stream, THeader& Header, TFrameDecoder& Frames, TCRC16*& CRC,
                   uint8_t Select, bool Loaded, int64_t Sample);
};
