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
  };

  // Forgets the index: for a new stream.
  void Reset();
  // Moves Stream to the frame that holds Sample (samples per channel from the first audio
  // frame) and loads it into Header, as ReadHeader would. Frames is reset and decodes the frames
  // needed before it (their Layer III main data and the filters' history); CRC becomes the
  // header's accumulator for the landing frame. A stream that is not Seekable is decoded
  // forward from the frame loaded to the one that holds Sample. Header must have read the
  // stream's first frame; Loaded: it holds a frame not yet decoded (ReadHeader's result).
  TLanding Seek(TBitStream& Stream, THeader& Header, TFrameDecoder& Frames, TCRC16*& CRC,
                uint8_t Select, bool Loaded, int64_t Sample);

private:
  struct TMark {
    int64_t Offset = 0; // of the frame's header
    int32_t Frame = 0;  // frames before it, from the first audio frame
    int64_t Sample = 0; // samples per channel before it
  };
  // Every MarkEvery-th frame walked so far, from frame 0.
  static constexpr int32_t MarkEvery = 64;
  std::vector<TMark> FMarks;
  TMark FWalked;           // where the walk goes on: the frame after the last one walked
  bool FWalkedAll = false; // the walk has reached the end of the audio
  bool FStarted = false;

  // Walks the headers on until the frame that holds Sample has been walked, or the end.
  void Extend(TBitStream& Stream, THeader& Header, int64_t Sample);
  TLanding Forward(TBitStream& Stream, THeader& Header, TFrameDecoder& Frames, TCRC16*& CRC,
                   uint8_t Select, bool Loaded, int64_t Sample);
};
