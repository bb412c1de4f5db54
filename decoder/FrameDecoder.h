// SPDX-License-Identifier: MIT
// TFrameDecoder: one frame of any layer from the bit stream into a sink, through the layer's
// decoder and the two synthesis filters; the codec's whole decoding step, without a thread.
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/BitStream.h"
#include "decoder/Header.h"
#include "decoder/OBuffer.h"
#include "decoder/SynthFilter.h"
#include "platform/rtl/Relaxed.h"

class TLayerIII_Decoder;
class TSubbandSet;

class TFrameDecoder {
public:
  TFrameDecoder();
  ~TFrameDecoder();
  TFrameDecoder(const TFrameDecoder&) = delete;
  TFrameDecoder& operator=(const TFrameDecoder&) = delete;

  // Forgets the stream decoded so far (the Layer III reservoir and overlap, the synthesis
  // filters' history, the count of concealed frames): for a new stream, or a seek. A frame of
  // another part than the one decoded last (THeader::Part) forgets the decoding state alike.
  void Reset();
  // Decodes the frame whose header Header has just read from Stream into Output, with CRC the
  // header's accumulator for the frame (null when the frame carries none). Select: 0 both
  // channels, 1 the first, 2 the second, 3 both averaged. The Layer III decoder made for a
  // stream keeps Stream, Header and Select until the layer changes or Reset; each frame goes to
  // the Output it is decoded with.
  void DecodeFrame(TBitStream& Stream, THeader& Header, TCRC16* CRC, uint8_t Select,
                   TOBuffer& Output);
  // Frames of the stream whose damaged or missing data was muted (Layer III: see
  // TLayerIII_Decoder::DecodeFrame; Layers I and II: a failed CRC check); any thread may ask.
  uint64_t ConcealedFrames() const { return FConcealedFrames; }

private:
  TSynthesisFilter FFilter0{0, 32768.0f};
  TSynthesisFilter FFilter1{1, 32768.0f};
  int32_t FCurrentLayer = 0;
  uint32_t FPart = 0; // the header's part of the frame decoded last
  TRelaxed<uint64_t> FConcealedFrames = 0;
  std::unique_ptr<TLayerIII_Decoder> FLayer3;
  std::unique_ptr<TSubbandSet> FSubbands; // made at the first Layer I or II frame, then reused

  void ResetDecoding();
  void DecodeSubbandFrame(TBitStream& Stream, THeader& Header, TCRC16* CRC, uint8_t Select,
                          TOBuffer& Output);
};
