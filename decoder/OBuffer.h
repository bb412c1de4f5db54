// SPDX-License-Identifier: MIT
// TOBuffer: the PCM output sink contract that the synthesis filters and the player write to.
#pragma once

#include <cstdint>

// Samples per channel that one frame yields.
constexpr int SamplesPerFrame(int Layer, uint8_t Version) {
  return Layer == 1 ? 384 : (Layer == 3 && Version == 0 ? 576 : 1152);
}

// Frames collected into one block before a sink hands it to the device.
constexpr int FramesPerBlock = 32;

// Bytes of one block: Channels x 2 bytes x 32 frames x samples per frame.
constexpr int BlockBytes(int Channels, int Layer, uint8_t Version) {
  return Channels * 2 * FramesPerBlock * SamplesPerFrame(Layer, Version);
}

// Signed 16-bit PCM sink, one or two channels interleaved with channel 0 first.
class TOBuffer {
public:
  virtual ~TOBuffer() = default;

  // Prepares the device for the stream and sizes the block; empties a partly filled block.
  virtual void Configure(int Channels, int Frequency, uint8_t Version, int Layer) {
    (void)Channels, (void)Frequency, (void)Version, (void)Layer;
  }
  // The stream ended by itself: what was handed over should play out.
  virtual void Drain() {}
  // Stores one sample of Channel at its write position; a sample beyond the block is dropped.
  virtual void AppendSample(int Channel, int16_t Sample) = 0;
  // Count samples of Channel in a row, as Count calls of AppendSample would store them; a sink
  // may store them in one go.
  virtual void AppendSamples(int Channel, const int16_t* Samples, int Count) {
    for (int i = 0; i < Count; ++i)
      AppendSample(Channel, Samples[i]);
  }
  // One frame's samples are complete; every 32nd call completes a block. Every frame has its
  // layer's samples per channel, but the last before Drain may have fewer (a stream cut to its
  // music ends within a frame).
  virtual void WriteBlock() = 0;
  // Stops output, silences buffered samples, restarts the write positions.
  virtual void Clear() = 0;
  // Stops the device's output.
  virtual void Stop() = 0;
  // The player is ending its decoding thread: a WriteBlock or Drain waiting for the device
  // returns soon, handing nothing more to the device (what it holds plays on until Clear or the
  // next Configure). Any thread; Configure ends it.
  virtual void Interrupt() {}

  // Interleaved PCM of the sink's that the synthesis filters may write a slot straight into,
  // without a call: Left[c] more samples of channel c fit, the next one at Next[c] (one channel)
  // or Next[c] + c (two channels, as frame-wise pairs: the other channel's places between may be
  // read and rewritten unchanged). The sink keeps it in step with what AppendSample stores. A
  // sink that offers none leaves Left at 0, and the samples go to AppendSamples.
  struct TDirectPCM {
    int16_t* Next[2] = {nullptr, nullptr};
    int Left[2] = {0, 0};
    int Channels = 1; // 1 or 2
  };
  TDirectPCM& DirectPCM() { return FDirect; }

protected:
  TDirectPCM FDirect;

  // For a sink that keeps its PCM where FDirect points: stores Count samples of Channel there, as
  // many as fit (the rest is dropped, as AppendSample drops a sample beyond the block).
  void AppendDirect(int Channel, const int16_t* Samples, int Count) {
    if (Channel < 0 || Channel > 1) return;
    const int Fit = Count < FDirect.Left[Channel] ? Count : FDirect.Left[Channel];
    if (Fit <= 0) return;
    const int Step = FDirect.Channels == 2 ? 2 : 1;
    int16_t* To = FDirect.Next[Channel] + (Step == 2 ? Channel : 0);
    for (int i = 0; i < Fit; ++i)
      To[i * Step] = Samples[i];
    FDirect.Next[Channel] += Fit * Step;
    FDirect.Left[Channel] -= Fit;
  }
};
