// SPDX-License-Identifier: MIT
// Test helpers: a decode loop over a Layer III stream.
#include "tests/decoder/Layer3Decode.h"

#include "decoder/Header.h"

namespace l3test {

// Reads headers and decodes frames in turn until no header is found, then hands over what the sink
// recorded. The decoder is created at the first Layer III header, since that header and
// ChannelSelect fix the sink's channel count.
TDecoded DecodeLayer3(const std::vector<uint8_t>& Bytes, uint8_t ChannelSelect) {
  TBitStream Stream(std::make_unique<TBytesStream>(Bytes.data(), Bytes.size()));
  THeader Header;
  TCRC16* CRC = nullptr;
  TSynthesisFilter Filter0(0, 32768.0f), Filter1(1, 32768.0f);
  TRecordingSink Sink;
  std::unique_ptr<TLayerIII_Decoder> Decoder;
  TDecoded Result;
  while (Header.ReadHeader(Stream, CRC)) {
    // Another layer ends the run, so the next Layer III frame gets a new decoder without state
    // from before the gap.
    if (Header.Layer != 3) {
      Decoder.reset();
      continue;
    }
    if (!Decoder) {
      Sink.Channels =
          Header.Mode == 3 || ChannelSelect == 1 || ChannelSelect == 2 || ChannelSelect == 3 ? 1
                                                                                             : 2;
      Result.Channels = Sink.Channels;
      Decoder = std::make_unique<TLayerIII_Decoder>(Stream, Header, Filter0, Filter1, Sink,
                                                    ChannelSelect);
    }
    // Counted before decoding, so frames that yield no samples count too and Frames can exceed
    // Blocks.
    ++Result.Frames;
    Decoder->DecodeFrame();
  }
  Result.Samples = std::move(Sink.Samples);
  Result.Blocks = Sink.Blocks;
  return Result;
}

} // namespace l3test
