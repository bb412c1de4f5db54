// SPDX-License-Identifier: MIT
// TTrimmingSink: a sink in front of another that drops what an encoder added before and after
// the music (its delay and padding, with the synthesis delay), frame-exact, and hands the rest
// on in frames of the stream's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/Header.h"
#include "decoder/OBuffer.h"

// Hands Output the first Count samples per channel of Pending (Channels interleaved) a frame of
// FrameSamples per WriteBlock, and a shorter rest as a frame of its own only when Last; removes
// them from Pending and returns how many went.
size_t HandOnFrames(TOBuffer& Output, std::vector<int16_t>& Pending, int Channels, size_t Count,
                    int FrameSamples, bool Last);

class TTrimmingSink : public TOBuffer {
public:
  // Samples per channel by which the decoder's output lags the encoder's input (the hybrid and
  // polyphase filter banks): an encoder's delay is counted without them.
  static constexpr uint64_t DecoderDelay = 529;
  static constexpr int MaxFrameSamples = 1152;

  // What to cut from a stream, in samples per channel of the decoder's output: Skip at the
  // start, and Drop before the end the tag gives (Expected: its frames' samples), which is where
  // the encoder put its padding. A stream cut short before that keeps what it has; frames past
  // it (files joined after the tagged one) are kept whole. Without Expected the padding is the
  // last Drop samples of the stream.
  struct TTrim {
    uint64_t Skip = 0;
    uint64_t Drop = 0;
    uint64_t Expected = 0; // 0: unknown
  };
  // The cut for a stream whose first frame gives Padding, with FrameSamples per frame.
  static TTrim ForEncoderPadding(const THeader::TEncoderPadding& Padding, int FrameSamples);
  // Samples per channel left of a stream of Decoded samples per channel.
  static uint64_t MusicSamples(const TTrim& Trim, uint64_t Decoded);
  // Where the music's sample Music lies in the decoded stream, and how many samples of the
  // music come before the decoded stream's sample Decoded (as the stream goes on past it).
  static uint64_t DecodedAt(const TTrim& Trim, uint64_t Music);
  static uint64_t MusicBefore(const TTrim& Trim, uint64_t Decoded);

  // Sends what Trim leaves to Output, which Configure then configures.
  void Start(TOBuffer& Output, const TTrim& Trim);

  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override;
  // After Configure: the next sample appended is the decoded stream's sample Decoded (decoding
  // goes on from a frame sought to).
  void StartAt(uint64_t Decoded) { FDecoded = Decoded; }
  // The stream has ended: the rest of the music goes on, then Output drains.
  void Drain() override;
  void AppendSample(int Channel, int16_t Sample) override { AppendSamples(Channel, &Sample, 1); }
  void AppendSamples(int Channel, const int16_t* Samples, int Count) override {
    AppendDirect(Channel, Samples, Count);
  }
  // Samples per channel of each frame handed on (but a last, shorter one): the configured
  // layer's, whatever the layer of the frames written.
  int FrameSamples() const { return FFrameSamples; }
  void WriteBlock() override;
  void Clear() override;
  void Stop() override;
  // Ends the stream as Drain does, without draining Output, and cuts the stream that follows
  // (its start again, in loop mode) as the first.
  void Restart();

private:
  TOBuffer* FOutput = nullptr;
  TTrim FTrim;
  int FChannels = 1;
  int FFrameSamples = MaxFrameSamples;
  // The frame being decoded, its channels interleaved as Output takes them (two channels'
  // synthesis then runs in one pass).
  int16_t FFrame[2 * MaxFrameSamples] = {};
  // Samples of the music that Output has not had, interleaved; without the tag's length the
  // last FTrim.Drop of them per channel are held until the stream is known to go on.
  std::vector<int16_t> FPending;
  uint64_t FDecoded = 0; // samples per channel of the stream so far
  uint64_t FPassed = 0;  // samples per channel of the stream handed to Output
  size_t FCarried = 0;   // pending samples of the stream before a Restart, which go first

  void StartFrame();
  // Hands Output the first Count pending samples, a frame per WriteBlock; a shorter rest goes as
  // a frame of its own only when Last.
  void Pass(size_t Count, bool Last);
  // The stream's end: what is left of its music is passed on (as a last, shorter frame when
  // Last; else a rest stays pending).
  void Finish(bool Last);
};
